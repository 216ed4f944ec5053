/*
 * Exports the watcher object on the session bus, claims its name and keeps a list of the items
 * that register. Ownership runs through three callbacks: the object is exported when the bus is
 * reached, then owned_ follows the name being gained or lost, so a client that sees the name finds
 * the object there. Registrations append to items_, which both the bus property and items() read.
 * All callbacks arrive through the main context, so nothing happens until the creating program
 * runs its main loop.
 */
#include "status_notifier_watcher.hpp"

namespace hoardline::test_support {
namespace {

// GDBus checks incoming calls against this description and rejects unknown members or wrong
// argument types itself, so the handlers below see only what is declared here. A new method or
// property needs an entry here as well as a branch there.
constexpr const char* INTROSPECTION = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

} // namespace

StatusNotifierWatcher::StatusNotifierWatcher() {
    node_ = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    owner_id_ = g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection* connection, const char*, gpointer data) {
            auto* self = static_cast<StatusNotifierWatcher*>(data);
            // The null setter fits an interface whose properties are all read-only.
            static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
            self->registration_id_ = g_dbus_connection_register_object(
                connection, "/StatusNotifierWatcher", self->node_->interfaces[0], &vtable, self, nullptr, nullptr);
        },
        +[](GDBusConnection*, const char*, gpointer data) { static_cast<StatusNotifierWatcher*>(data)->owned_ = true; },
        +[](GDBusConnection*, const char*, gpointer data) {
            static_cast<StatusNotifierWatcher*>(data)->owned_ = false;
        },
        this, nullptr);
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    // Zero means that the object was never exported, for example because the loop never ran or
    // there was no bus.
    if (registration_id_ != 0) {
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_unregister_object(bus, registration_id_);
            g_object_unref(bus);
        }
    }
    // The node description is released last, as the registration was made from an interface inside
    // it.
    g_bus_unown_name(owner_id_);
    g_dbus_node_info_unref(node_);
}

void StatusNotifierWatcher::on_method(GDBusConnection* connection, const char* sender, const char*, const char*,
                                      const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                      gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item may give its object path only; the bus name is then the sender's.
        const std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
        // Sender ":1.7" giving "/org/x" is stored as ":1.7/org/x", while a plain service name is
        // stored unchanged. Entries stay in order of registration, repeats included, so the last
        // one is the latest to register.
        self->items_.push_back(item);
        // The null destination makes this a broadcast to every listener.
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
    }
    // Both methods return nothing, but the caller still waits for a reply. Registering a host is
    // accepted without being recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierWatcher::on_property(GDBusConnection*, const char*, const char*, const char*,
                                             const char* property, GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const auto& item : self->items_) {
            g_variant_builder_add(&builder, "s", item.c_str());
        }
        return g_variant_builder_end(&builder);
    }
    // True from the start, since applications may hide their tray icon when no host is reported.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
        return g_variant_new_boolean(TRUE);
    }
    // Only ProtocolVersion can reach this line.
    return g_variant_new_int32(0);
}

} // namespace hoardline::test_support
