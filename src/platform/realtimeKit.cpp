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

std::mutex g_silentLock;
std::set<std::string> g_silentBuses;  // under g_silentLock

bool SilentBus(const std::string& address) {
    std::lock_guard hold(g_silentLock);
    return g_silentBuses.contains(address);
}

void NoteSilentBus(const std::string& address) {
    std::lock_guard hold(g_silentLock);
    g_silentBuses.insert(address);
}

// One call of the service's, on a connection of its own.
bool CallRealtimeKit(const char* method, GVariant* parameters, int timeoutMs, std::string* error) {
    // Floating until a call takes it: held here, it goes whether or not the call is made.
    const std::unique_ptr<GVariant, decltype(&g_variant_unref)> held(g_variant_ref_sink(parameters), g_variant_unref);
    GError* failure = nullptr;
    // A connection of our own, not GIO's shared one: the address is read
    // afresh and nothing of the bus outlives the call.
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure);
    if (KitCallFailed(failure, "no system bus", error)) return false;
    const std::string address = found;
    g_free(found);
    if (SilentBus(address)) {
        if (error) *error = "RealtimeKit did not answer on " + address + " before";
        return false;
    }
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &failure);
    if (failure) NoteSilentBus(address);
    if (KitCallFailed(failure, "no connection to the system bus", error)) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kRealtimeKit, kRealtimeKitObject, kRealtimeKit, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &failure);
    if (reply) g_variant_unref(reply);
    if (failure && NoServiceAnswered(failure)) NoteSilentBus(address);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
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
