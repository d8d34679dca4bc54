#include "support/atspi_client.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTest>

namespace testing_support {
namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// An a(so) answer: the children of an accessible object.
std::vector<AtspiObject> objects_in(const QDBusMessage& reply) {
    std::vector<AtspiObject> objects;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return objects;
    }
    const auto array = reply.arguments().at(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        AtspiObject object;
        QDBusObjectPath path;
        array.beginStructure();
        array >> object.service >> path;
        array.endStructure();
        object.path = path.path();
        objects.push_back(object);
    }
    array.endArray();
    return objects;
}

QVariant first_argument(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().at(0);
}

}  // namespace

std::optional<QDBusConnection> connect_atspi_bus() {
    const QDBusReply<QString> address =
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (!address.isValid()) {
        return std::nullopt;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(address.value(), QStringLiteral("atspi-test-client"));
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    return bus;
}

QDBusMessage atspi_call(const QDBusConnection& bus, const AtspiObject& object,
                        const QString& interface, const QString& method,
                        const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(object.service, object.path, interface, method);
    message.setArguments(arguments);
    const int timeout_ms = 5000;
    QDBusPendingCall pending = bus.asyncCall(message, timeout_ms);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, timeout_ms + 1000)) {
        return message.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer"));
    }
    return pending.reply();
}

std::optional<AtspiObject> this_application(const QDBusConnection& bus) {
    const AtspiObject desktop{QStringLiteral("org.a11y.atspi.Registry"), kRootPath};
    const AtspiObject daemon{QStringLiteral("org.freedesktop.DBus"),
                             QStringLiteral("/org/freedesktop/DBus")};
    for (const AtspiObject& app :
         objects_in(atspi_call(bus, desktop, kAccessible, QStringLiteral("GetChildren")))) {
        const QVariant pid =
            first_argument(atspi_call(bus, daemon, QStringLiteral("org.freedesktop.DBus"),
                                      QStringLiteral("GetConnectionUnixProcessID"), {app.service}));
        if (pid.isValid() && pid.toLongLong() == QCoreApplication::applicationPid()) {
            return AtspiObject{app.service, kRootPath};
        }
    }
    return std::nullopt;
}

std::vector<AtspiObject> atspi_children(const QDBusConnection& bus, const AtspiObject& object) {
    return objects_in(atspi_call(bus, object, kAccessible, QStringLiteral("GetChildren")));
}

std::vector<AtspiObject> atspi_tree(const QDBusConnection& bus, const AtspiObject& root) {
    std::vector<AtspiObject> all{root};
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (const AtspiObject& child : atspi_children(bus, all[i])) {
            all.push_back(child);
        }
    }
    return all;
}

std::vector<AtspiObject> find_by_role(const QDBusConnection& bus, const AtspiObject& root,
                                      std::uint32_t role) {
    std::vector<AtspiObject> found;
    for (const AtspiObject& object : atspi_tree(bus, root)) {
        const QVariant answer =
            first_argument(atspi_call(bus, object, kAccessible, QStringLiteral("GetRole")));
        if (answer.isValid() && answer.toUInt() == role) {
            found.push_back(object);
        }
    }
    return found;
}

QString atspi_role_name(const QDBusConnection& bus, const AtspiObject& object) {
    return first_argument(atspi_call(bus, object, kAccessible, QStringLiteral("GetRoleName")))
        .toString();
}

QString atspi_name(const QDBusConnection& bus, const AtspiObject& object) {
    return atspi_property(bus, object, kAccessible, QStringLiteral("Name")).toString();
}

// GetRelationSet answers a(ua(so)): each relation's type and the objects it points to.
std::vector<AtspiObject> atspi_related(const QDBusConnection& bus, const AtspiObject& object,
                                       std::uint32_t relation) {
    std::vector<AtspiObject> related;
    const QVariant answer =
        first_argument(atspi_call(bus, object, kAccessible, QStringLiteral("GetRelationSet")));
    if (!answer.isValid()) {
        return related;
    }
    const auto set = answer.value<QDBusArgument>();
    set.beginArray();
    while (!set.atEnd()) {
        quint32 type = 0;
        set.beginStructure();
        set >> type;
        set.beginArray();
        while (!set.atEnd()) {
            AtspiObject target;
            QDBusObjectPath path;
            set.beginStructure();
            set >> target.service >> path;
            set.endStructure();
            target.path = path.path();
            if (type == relation) {
                related.push_back(target);
            }
        }
        set.endArray();
        set.endStructure();
    }
    set.endArray();
    return related;
}

// GetState answers au: the low 32 states, then the high 32.
std::uint64_t atspi_states(const QDBusConnection& bus, const AtspiObject& object) {
    const QVariant answer =
        first_argument(atspi_call(bus, object, kAccessible, QStringLiteral("GetState")));
    if (!answer.isValid()) {
        return 0;
    }
    const auto array = answer.value<QDBusArgument>();
    std::uint64_t states = 0;
    int word = 0;
    array.beginArray();
    while (!array.atEnd()) {
        quint32 bits = 0;
        array >> bits;
        if (word < 2) {
            states |= static_cast<std::uint64_t>(bits) << (32 * word);
        }
        ++word;
    }
    array.endArray();
    return states;
}

QStringList atspi_interfaces(const QDBusConnection& bus, const AtspiObject& object) {
    return first_argument(atspi_call(bus, object, kAccessible, QStringLiteral("GetInterfaces")))
        .toStringList();
}

QVariant atspi_property(const QDBusConnection& bus, const AtspiObject& object,
                        const QString& interface, const QString& name) {
    const QVariant answer =
        first_argument(atspi_call(bus, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("Get"), {interface, name}));
    return answer.value<QDBusVariant>().variant();
}

}  // namespace testing_support
