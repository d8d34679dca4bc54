// Reads and drives this process's widgets over the AT-SPI bus, as a screen reader does from its
// own process. It knows nothing of the program's window.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <cstdint>
#include <optional>
#include <vector>

namespace testing_support {

// One accessible object on the bus: the connection that serves it and its object path.
struct AtspiObject {
    QString service;
    QString path;
};

// A connection of its own to the AT-SPI bus, or nothing when no bus runs.
std::optional<QDBusConnection> connect_atspi_bus();

// Calls `method` of `interface` on `object` and returns the answer, an error message after
// five seconds. The event loop runs meanwhile, so that this process can answer itself.
QDBusMessage atspi_call(const QDBusConnection& bus, const AtspiObject& object,
                        const QString& interface, const QString& method,
                        const QVariantList& arguments = {});

// The application object that this process put on the bus, found through the registry as a
// screen reader finds it; nothing when it is not there.
std::optional<AtspiObject> this_application(const QDBusConnection& bus);

// AT-SPI's numbers for roles (AtspiRole).
inline constexpr std::uint32_t kRolePushButton = 43;
inline constexpr std::uint32_t kRoleSpinButton = 52;

// Every object at or below `root` whose role is `role`.
std::vector<AtspiObject> find_by_role(const QDBusConnection& bus, const AtspiObject& root,
                                      std::uint32_t role);

// The AT-SPI interfaces that `object` offers ("org.a11y.atspi.Text" ...).
QStringList atspi_interfaces(const QDBusConnection& bus, const AtspiObject& object);

// A property of one of `object`'s interfaces, such as "CaretOffset" of "org.a11y.atspi.Text".
QVariant atspi_property(const QDBusConnection& bus, const AtspiObject& object,
                        const QString& interface, const QString& name);

}  // namespace testing_support
