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

// AT-SPI's numbers for roles (AtspiRole) and states (AtspiStateType).
inline constexpr std::uint32_t kRolePushButton = 43;
inline constexpr std::uint32_t kRoleSpinButton = 52;
inline constexpr unsigned kStateFocused = 12;

// The objects directly below `object`.
std::vector<AtspiObject> atspi_children(const QDBusConnection& bus, const AtspiObject& object);

// `root` and every object below it, breadth first.
std::vector<AtspiObject> atspi_tree(const QDBusConnection& bus, const AtspiObject& root);

// Every object at or below `root` whose role is `role`.
std::vector<AtspiObject> find_by_role(const QDBusConnection& bus, const AtspiObject& root,
                                      std::uint32_t role);

// The role's name as a screen reader reads it ("frame", "push button" ...), and the object's
// name; empty when the object does not answer.
QString atspi_role_name(const QDBusConnection& bus, const AtspiObject& object);
QString atspi_name(const QDBusConnection& bus, const AtspiObject& object);

// The object's states, bit n for AtspiStateType n.
std::uint64_t atspi_states(const QDBusConnection& bus, const AtspiObject& object);

// AT-SPI's numbers for relations (AtspiRelationType).
inline constexpr std::uint32_t kRelationLabelFor = 1;
inline constexpr std::uint32_t kRelationLabelledBy = 2;

// The objects that `object` stands in relation `relation` to (GetRelationSet).
std::vector<AtspiObject> atspi_related(const QDBusConnection& bus, const AtspiObject& object,
                                       std::uint32_t relation);

// The AT-SPI interfaces that `object` offers ("org.a11y.atspi.Text" ...).
QStringList atspi_interfaces(const QDBusConnection& bus, const AtspiObject& object);

// A property of one of `object`'s interfaces, such as "CaretOffset" of "org.a11y.atspi.Text".
QVariant atspi_property(const QDBusConnection& bus, const AtspiObject& object,
                        const QString& interface, const QString& name);

}  // namespace testing_support
