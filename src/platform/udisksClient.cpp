/*
 * Each operation gets a bus connection, asks the service's manager which object stands for the
 * block device, and calls one method on that object, blocking the calling thread until a reply or
 * a timeout. CallOnDevice holds that path; the public methods differ in interface, method,
 * arguments and what they read from the reply. A failure along the path gives a null reply and, if
 * the caller passed error, a message, and the public method turns it into -1.
 */
#include "platform/udisksClient.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <memory>

namespace plat {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr int kShortCallMs = 60000;  // unmount and mount: a slow card or a password prompt

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using ServiceConnection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// Takes ownership of failure and frees it, so callers must not touch it afterwards. The message
// starts with what, as in "Unmount: " followed by GIO's text; error may be null.
bool ServiceFailed(GError* failure, const char* what, std::string* error) {
    if (!failure) return false;
    if (error) *error = std::string(what) + ": " + failure->message;
    g_error_free(failure);
    return true;
}

// The system bus connection is the one GIO shares within the process, while an address gets a
// private connection; either way the result owns one reference. MESSAGE_BUS_CONNECTION makes GIO
// say hello to the bus at that address, which a bus requires before it routes calls to a named
// service.
ServiceConnection ConnectToService(const std::string& address, std::string* error) {
    GError* failure = nullptr;
    GDBusConnection* connection = address.empty()
                                      ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure)
                                      : g_dbus_connection_new_for_address_sync(
                                            address.c_str(),
                                            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                            nullptr, nullptr, &failure);
    if (ServiceFailed(failure, "no connection to the disk service", error)) return nullptr;
    return ServiceConnection(connection);
}

// One call; floating parameters are consumed, as by GDBus. File descriptors
// the reply carries go to *handed when it is given, else they are closed.
OwnedVariant CallService(GDBusConnection* connection, const std::string& object, const char* interface,
                         const char* method, GVariant* parameters, const char* replyType, int timeoutMs,
                         std::string* error, GUnixFDList** handed = nullptr) {
    GError* failure = nullptr;
    // GIO fails the call if the reply is not of replyType, so callers can unpack a non-null reply
    // without checking its type. The interactive flag lets the service ask for a password, and
    // that wait counts against timeoutMs.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, kService, object.c_str(), interface, method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, timeoutMs, nullptr, handed, nullptr, &failure);
    if (ServiceFailed(failure, method, error)) return nullptr;
    return OwnedVariant(reply);
}

// The service's object for a block device.
bool ResolveBlock(GDBusConnection* connection, const std::string& device, std::string* object, std::string* error) {
    GVariantBuilder spec;
    g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(device.c_str()));
    // The null stands for an empty options dictionary; g_variant_new also consumes the spec
    // builder.
    OwnedVariant found =
        CallService(connection, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager", "ResolveDevice",
                    g_variant_new("(a{sv}a{sv})", &spec, nullptr), "(ao)", kShortCallMs, error);
    if (!found) return false;
    OwnedVariant paths(g_variant_get_child_value(found.get(), 0));
    // An empty array is a successful call, so no GError describes it and the message is made here.
    if (g_variant_n_children(paths.get()) == 0) {
        if (error) *error = "the disk service does not know " + device;
        return false;
    }
    // The first match is used. Its string belongs to the variant, so it is copied into *object
    // while first is alive.
    OwnedVariant first(g_variant_get_child_value(paths.get(), 0));
    *object = g_variant_get_string(first.get(), nullptr);
    return true;
}

// Resolves device and calls method on its object; null (with *error) on failure.
OwnedVariant CallOnDevice(const std::string& address, const std::string& device, const char* interface,
                          const char* method, GVariant* parameters, const char* replyType, int timeoutMs,
                          std::string* error, GUnixFDList** handed = nullptr) {
    // Sinking turns the floating reference into an owned one; the call below then takes its own
    // reference instead of consuming this one.
    OwnedVariant owned(g_variant_ref_sink(parameters));  // also when the call never happens
    ServiceConnection connection = ConnectToService(address, error);
    std::string object;
    if (!connection || !ResolveBlock(connection.get(), device, &object, error)) return nullptr;
    return CallService(connection.get(), object, interface, method, parameters, replyType, timeoutMs, error, handed);
}

}  // namespace

int UdisksClient::Unmount(const std::string& device, std::string* error) const {
    // A reply of type () is empty but not null, so the pointer alone tells success.
    return CallOnDevice(m_busAddress, device, "org.freedesktop.UDisks2.Filesystem", "Unmount",
                        g_variant_new("(a{sv})", nullptr), "()", kShortCallMs, error)
               ? 0
               : -1;
}

int UdisksClient::Format(const std::string& device, const std::string& type, const std::string& label,
                         const std::vector<std::string>& mkfsArgs, int timeoutMs, std::string* error) const {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    // For example, mkfsArgs {"-F", "32"} become the string array ['-F', '32']; no arguments give
    // an empty array, which the builder can end because its type is given above.
    for (const std::string& arg : mkfsArgs) g_variant_builder_add(&args, "s", arg.c_str());
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "label", g_variant_new_string(label.c_str()));
    g_variant_builder_add(&options, "{sv}", "mkfs-args", g_variant_builder_end(&args));
    // timeoutMs covers just the Format call; resolving the device before it has its own limit of
    // kShortCallMs.
    return CallOnDevice(m_busAddress, device, "org.freedesktop.UDisks2.Block", "Format",
                        g_variant_new("(sa{sv})", type.c_str(), &options), "()", timeoutMs, error)
               ? 0
               : -1;
}

int UdisksClient::OpenForRestore(const std::string& device, int* fd, std::string* error) const {
    GUnixFDList* handed = nullptr;
    OwnedVariant reply = CallOnDevice(m_busAddress, device, "org.freedesktop.UDisks2.Block", "OpenForRestore",
                                      g_variant_new("(a{sv})", nullptr), "(h)", kShortCallMs, error, &handed);
    std::unique_ptr<GUnixFDList, ObjectUnref> list(handed);  // closes the list's own copies
    if (!reply) return -1;
    // The h value is an index into the descriptor list, not a descriptor itself.
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    GError* failure = nullptr;
    // g_unix_fd_list_get duplicates the descriptor, so opened outlives the list and is the
    // caller's to close.
    const int opened = list ? g_unix_fd_list_get(list.get(), index, &failure) : -1;
    if (ServiceFailed(failure, "OpenForRestore", error)) return -1;
    // A reply without a descriptor list gets here with no GError set.
    if (opened < 0) {
        if (error) *error = "OpenForRestore: the disk service handed no descriptor";
        return -1;
    }
    *fd = opened;
    return 0;
}

int UdisksClient::Rescan(const std::string& device, std::string* error) const {
    return CallOnDevice(m_busAddress, device, "org.freedesktop.UDisks2.Block", "Rescan",
                        g_variant_new("(a{sv})", nullptr), "()", kShortCallMs, error)
               ? 0
               : -1;
}

int UdisksClient::Mount(const std::string& device, std::string* mountedAt, std::string* error) const {
    OwnedVariant reply = CallOnDevice(m_busAddress, device, "org.freedesktop.UDisks2.Filesystem", "Mount",
                                      g_variant_new("(a{sv})", nullptr), "(s)", kShortCallMs, error);
    // On failure *mountedAt keeps its old value.
    if (!reply) return -1;
    OwnedVariant path(g_variant_get_child_value(reply.get(), 0));
    *mountedAt = g_variant_get_string(path.get(), nullptr);
    return 0;
}

}  // namespace plat
