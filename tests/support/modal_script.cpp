#include "support/modal_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>

namespace testing_support {
namespace {

SeenModal describe(QWidget* w) {
    SeenModal seen;
    seen.title = w->windowTitle();
    if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
        seen.kind = QStringLiteral("save");
        seen.default_suffix = dialog->defaultSuffix();
        seen.name_filters = dialog->nameFilters();
        seen.initial_file = dialog->selectedFiles().value(0);
        seen.directory = dialog->directory().absolutePath();
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
            if (qobject_cast<QDialogButtonBox*>(b->parentWidget())) {
                seen.buttons << b->text().remove(u'&');
            }
        }
    } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
        switch (box->icon()) {
            case QMessageBox::Information:
                seen.kind = QStringLiteral("information");
                break;
            case QMessageBox::Warning:
                seen.kind = QStringLiteral("warning");
                break;
            case QMessageBox::Critical:
                seen.kind = QStringLiteral("critical");
                break;
            case QMessageBox::Question:
                seen.kind = QStringLiteral("question");
                break;
            default:
                seen.kind = QStringLiteral("other");
                break;
        }
        seen.text = box->text();
        if (box->textFormat() != Qt::PlainText) {
            seen.kind += QStringLiteral(" (rich text)");
        }
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text().remove(u'&');
        }
    } else {
        seen.kind = QString::fromLatin1(w->metaObject()->className());
    }
    return seen;
}

}  // namespace

ModalScript::ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
    timer_.start();
}

ModalScript::~ModalScript() {
    timer_.stop();
}

void ModalScript::poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == last_ || !w->isVisible()) {
        return;
    }
    last_ = w;
    seen_.push_back(describe(w));
    if (steps_.empty()) {
        // An unexpected dialog: close it so that the test ends and reports what it saw.
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(w);
}

ModalScript::Step ModalScript::save_as(const QString& path) {
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            qobject_cast<QDialog*>(w)->reject();
            return;
        }
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, protected there
    };
}

ModalScript::Step ModalScript::cancel_save() {
    return [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); };
}

ModalScript::Step ModalScript::press(int standard_button) {
    return [standard_button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->button(static_cast<QMessageBox::StandardButton>(standard_button))) {
            qobject_cast<QDialog*>(w)->reject();
            return;
        }
        box->button(static_cast<QMessageBox::StandardButton>(standard_button))->click();
    };
}

}  // namespace testing_support
