#include "platform/realtimeKit.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <set>

namespace plat {
namespace {

constexpr const char* kRealtimeKit = "org.freedesktop.RealtimeKit1";
constexpr const char* kRealtimeKitObject = "/org/freedesktop/RealtimeKit1";

bool KitCallFailed(GError* failure, const char* what, std::string* error) {
    if (!failure) return false;
    if (error) *error = std::string(what) + ": " + failure->message;
    g_error_free(failure);
    return true;
}

// Nobody there to answer, as against a service that said no.
bool NoServiceAnswered(const GError* failure) {
    return g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
           g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
           g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// One connection for every call of the process's, made by the first and
// again only when the bus went away or the system bus's address changed (the
// address is read afresh, as every D-Bus client reads it when it connects).
// Our own, not GIO's shared one, which ends the process when the bus goes.
std::mutex g_busLock;
std::string g_busAddress;             // under g_busLock
GDBusConnection* g_bus = nullptr;     // under g_busLock
std::set<std::string> g_silentBuses;  // under g_busLock: nobody answered there

// The connection to address, a reference of the caller's; null with *error,
// also for a bus where nobody answered before.
GDBusConnection* ConnectionTo(const std::string& address, std::string* error) {
    std::lock_guard hold(g_busLock);
    if (g_silentBuses.contains(address)) {
        if (error) *error = "RealtimeKit did not answer on " + address + " before";
        return nullptr;
    }
    if (g_bus && (address != g_busAddress || g_dbus_connection_is_closed(g_bus))) {
        g_object_unref(g_bus);
        g_bus = nullptr;
    }
    if (!g_bus) {
        GError* failure = nullptr;
        g_bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &failure);
        if (failure) g_silentBuses.insert(address);
        if (KitCallFailed(failure, "no connection to the system bus", error)) return nullptr;
        g_busAddress = address;
    }
    return G_DBUS_CONNECTION(g_object_ref(g_bus));
}

void NoteSilentBus(const std::string& address) {
    std::lock_guard hold(g_busLock);
    g_silentBuses.insert(address);
}

// One call of the service's, on the process's one connection to it.
bool CallRealtimeKit(const char* method, GVariant* parameters, int timeoutMs, std::string* error) {
    // Floating until a call takes it: held here, it goes whether or not the call is made.
    const std::unique_ptr<GVariant, decltype(&g_variant_unref)> held(g_variant_ref_sink(parameters), g_variant_unref);
    GError* failure = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure);
    if (KitCallFailed(failure, "no system bus", error)) return false;
    const std::string address = found;
    g_free(found);
    GDBusConnection* bus = ConnectionTo(address, error);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kRealtimeKit, kRealtimeKitObject, kRealtimeKit, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &failure);
    if (reply) g_variant_unref(reply);
    if (failure && NoServiceAnswered(failure)) NoteSilentBus(address);
    g_object_unref(bus);
    return !KitCallFailed(failure, "RealtimeKit", error);
}

}  // namespace

bool RaiseThreadThroughRealtimeKit(long tid, int niceLevel, int timeoutMs, std::string* error) {
    return CallRealtimeKit("MakeThreadHighPriority",
                           g_variant_new("(ti)", static_cast<guint64>(tid), static_cast<gint32>(niceLevel)), timeoutMs,
                           error);
}

bool MakeThreadRealtimeThroughRealtimeKit(long tid, int priority, int timeoutMs, std::string* error) {
    return CallRealtimeKit("MakeThreadRealtime",
                           g_variant_new("(tu)", static_cast<guint64>(tid), static_cast<guint32>(priority)), timeoutMs,
                           error);
}

}  // namespace plat
