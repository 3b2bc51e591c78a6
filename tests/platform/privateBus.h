#pragma once
// A message bus of the test's own, where stand-ins for the desktop's services
// answer instead of the real ones.
#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

// A private message bus for a stand-in service; Address() is empty when
// dbus-daemon is missing.
class PrivateBus {
public:
    PrivateBus() {
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        const bool found = daemon != nullptr;
        g_free(daemon);
        if (!found) return;
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        m_address = g_test_dbus_get_bus_address(m_bus);
    }
    ~PrivateBus() {
        if (!m_bus) return;
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& Address() const { return m_address; }

private:
    GTestDBus* m_bus = nullptr;
    std::string m_address;
};

// A service on a bus: the interfaces of an introspection text published on
// objects under a well-known name, each call handed to `answer` on the
// service's own thread, which must answer the invocation.
class StandInService {
public:
    using Answer = std::function<void(const std::string& method, GVariant* parameters, GDBusMethodInvocation*)>;
    struct Published {
        const char* object;
        int interface;  // its index in the introspection text
    };

    StandInService(const std::string& busAddress, const char* interfaces, std::vector<Published> objects,
                   const char* name, Answer answer)
        : m_answer(std::move(answer)) {
        std::promise<bool> ready;
        m_thread = std::thread([&] { Serve(busAddress, interfaces, objects, name, ready); });
        m_ready = ready.get_future().get();
    }
    ~StandInService() {
        // The loop may not run yet: a quit before its run is forgotten, so the
        // quit is a source of its context, which runs once the loop does.
        if (m_loop) {
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                m_loop, nullptr);
            g_source_attach(quit, g_main_loop_get_context(m_loop));
            g_source_unref(quit);
        }
        m_thread.join();
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;
    bool Ready() const { return m_ready; }

private:
    // The arguments live until ready is told.
    void Serve(const std::string& busAddress, const char* interfaces, const std::vector<Published>& objects,
               const char* name, std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(busAddress.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interfaces, nullptr);
        bool ok = bus && node;
        static const GDBusInterfaceVTable vtable = {&StandInService::OnCall, nullptr, nullptr, {}};
        std::vector<guint> registrations;
        for (const Published& p : objects) {
            if (!ok) break;
            const guint id = g_dbus_connection_register_object(bus, p.object, node->interfaces[p.interface], &vtable,
                                                               this, nullptr, nullptr);
            ok = id != 0;
            registrations.push_back(id);
        }
        if (ok) {
            GVariant* owned =
                g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            ok = owned != nullptr;
            if (owned) g_variant_unref(owned);
        }
        if (ok) m_loop = g_main_loop_new(context, FALSE);
        ready.set_value(ok);
        if (ok) g_main_loop_run(m_loop);
        for (guint id : registrations)
            if (id) g_dbus_connection_unregister_object(bus, id);
        if (m_loop) g_main_loop_unref(m_loop);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void OnCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
        static_cast<StandInService*>(user)->m_answer(method, parameters, invocation);
    }

    const Answer m_answer;
    GMainLoop* m_loop = nullptr;  // written before ready is told
    bool m_ready = false;
    std::thread m_thread;
};

}  // namespace standin
