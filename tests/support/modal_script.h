// Answers the modal dialogs of one user action, one step per dialog, in the order they appear.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

namespace testing_support {

struct SeenModal {
    QString kind;  // "save", "information", "warning", "critical", "question"
    QString title;
    QString text;
    QStringList buttons;  // captions, without their shortcut marks
    // The save dialog's settings.
    QString default_suffix;
    QStringList name_filters;
    QString initial_file;
    QString directory;
};

class ModalScript {
  public:
    using Step = std::function<void(QWidget*)>;
    explicit ModalScript(std::deque<Step> steps);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    const std::vector<SeenModal>& seen() const { return seen_; }
    bool done() const { return steps_.empty(); }

    // Steps.
    static Step save_as(const QString& path);
    static Step cancel_save();
    static Step press(int standard_button);

  private:
    void poll();
    std::deque<Step> steps_;
    std::vector<SeenModal> seen_;
    QPointer<QWidget> last_;
    QTimer timer_;
};

}  // namespace testing_support
