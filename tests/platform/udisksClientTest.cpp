#include "platform/udisksClient.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "platform/cardDevice.h"
#include "testSupport.h"

namespace {

// The methods of the disk service we call, with the service's signatures: a
// call whose arguments do not fit them is refused as the real service would.
const char* kDiskServiceInterfaces = R"(<node>
  <interface name="org.freedesktop.UDisks2.Manager">
    <method name="ResolveDevice">
      <arg name="devspec" type="a{sv}" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="devices" type="ao" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Block">
    <method name="Format">
      <arg name="type" type="s" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Filesystem">
    <method name="Mount">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="mount_path" type="s" direction="out"/>
    </method>
    <method name="Unmount">
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr const char* kStandInBlockObject = "/org/freedesktop/UDisks2/block_devices/mmcblk0p1";
constexpr const char* kStandInMountPath = "/media/user/RURAZEDE1";

// The disk service on a private bus, with one card partition (/dev/mmcblk0p1)
// standing on an image file: it formats the image with mkfs.fat as the
// service would, records each call, and refuses the method named in refuse.
class StandInDiskService {
public:
    StandInDiskService(const std::string& busAddress, std::string image, std::string refuse)
        : m_image(std::move(image)), m_refuse(std::move(refuse)) {
        std::promise<bool> ready;
        m_thread = std::thread([this, busAddress, &ready] { Serve(busAddress, ready); });
        m_ready = ready.get_future().get();
    }
    ~StandInDiskService() {
        if (m_loop) g_main_loop_quit(m_loop);
        m_thread.join();
    }
    bool Ready() const { return m_ready; }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }

private:
    void Serve(const std::string& busAddress, std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(busAddress.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kDiskServiceInterfaces, nullptr);
        bool ok = bus && node;
        static const GDBusInterfaceVTable vtable = {&StandInDiskService::OnCall, nullptr, nullptr, {}};
        std::vector<guint> registrations;
        auto publish = [&](const char* object, int interface) {
            guint id = g_dbus_connection_register_object(bus, object, node->interfaces[interface], &vtable, this,
                                                         nullptr, nullptr);
            ok = ok && id != 0;
            registrations.push_back(id);
        };
        if (ok) {
            publish("/org/freedesktop/UDisks2/Manager", 0);
            publish(kStandInBlockObject, 1);
            publish(kStandInBlockObject, 2);
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.UDisks2", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                10000, nullptr, nullptr);
            ok = ok && owned;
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
        static_cast<StandInDiskService*>(user)->Answer(method, parameters, invocation);
    }

    void Answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        gchar* text = g_variant_print(parameters, FALSE);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_calls.push_back(method + " " + text);
        }
        g_free(text);
        if (method == m_refuse) {
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                                       "Not authorized to perform operation");
            return;
        }
        if (method == "ResolveDevice") {
            const char* path = "";
            GVariant* spec = g_variant_get_child_value(parameters, 0);
            g_variant_lookup(spec, "path", "&s", &path);
            const bool known = std::string(path) == "/dev/mmcblk0p1";
            g_variant_unref(spec);
            GVariantBuilder found;
            g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
            if (known) g_variant_builder_add(&found, "o", kStandInBlockObject);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &found));
        } else if (method == "Format") {
            const char* label = "";
            GVariant* options = g_variant_get_child_value(parameters, 1);
            g_variant_lookup(options, "label", "&s", &label);
            std::vector<std::string> argv = {"mkfs.fat", "-I", "-n", label};
            if (GVariant* args = g_variant_lookup_value(options, "mkfs-args", G_VARIANT_TYPE("as"))) {
                for (gsize i = 0; i < g_variant_n_children(args); ++i) {
                    GVariant* arg = g_variant_get_child_value(args, i);
                    argv.push_back(g_variant_get_string(arg, nullptr));
                    g_variant_unref(arg);
                }
                g_variant_unref(args);
            }
            argv.push_back(m_image);
            g_variant_unref(options);
            if (plat::RunProcess(argv, 60000) == 0) g_dbus_method_invocation_return_value(invocation, nullptr);
            else
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.Failed",
                                                           "Error creating file system");
        } else if (method == "Mount") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", kStandInMountPath));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    const std::string m_image;
    const std::string m_refuse;
    GMainLoop* m_loop = nullptr;  // written before ready is told
    bool m_ready = false;
    std::thread m_thread;

    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

class UdisksClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        const bool found = daemon != nullptr;
        g_free(daemon);
        if (!found) GTEST_SKIP() << "needs dbus-daemon for a private bus (scripts/setup installs it)";
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        address = g_test_dbus_get_bus_address(m_bus);
        image = (temp_.Path() / "card.img").string();
        const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64ll * 1024 * 1024), 0);
        ::close(fd);
    }
    void TearDown() override {
        if (!m_bus) return;
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }
    std::string ImageBytes(size_t offset, size_t n) const { return ReadFileAt(image, offset, n); }

    TempFolder temp_{"travisk-udisks-"};
    GTestDBus* m_bus = nullptr;
    std::string address, image;
};

TEST_F(UdisksClientTest, UnmountsFormatsAndMountsThroughTheDiskService) {
    StandInDiskService service(address, image, "");
    ASSERT_TRUE(service.Ready());
    plat::UdisksClient client(address);
    std::string error, mountedAt;
    EXPECT_EQ(client.Unmount("/dev/mmcblk0p1", &error), 0) << error;
    EXPECT_EQ(client.Format("/dev/mmcblk0p1", "vfat", "RURAZEDE1", {"-F", "32", "-s", "8"}, 60000, &error), 0) << error;
    EXPECT_EQ(client.Mount("/dev/mmcblk0p1", &mountedAt, &error), 0) << error;
    EXPECT_EQ(mountedAt, kStandInMountPath);

    const std::vector<std::string> calls = service.Calls();
    const std::string resolve = "ResolveDevice ({'path': <'/dev/mmcblk0p1'>}, {})";
    const std::vector<std::string> expected = {
        resolve, "Unmount ({},)",
        resolve, "Format ('vfat', {'label': <'RURAZEDE1'>, 'mkfs-args': <['-F', '32', '-s', '8']>})",
        resolve, "Mount ({},)",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(static_cast<unsigned char>(ImageBytes(13, 1)[0]), 8u);  // sectors per cluster
    EXPECT_EQ(ImageBytes(71, 11), "RURAZEDE1  ");
    EXPECT_EQ(ImageBytes(82, 8), "FAT32   ");
}

TEST_F(UdisksClientTest, EveryRefusalComesBackWithTheServicesReason) {
    struct Case {
        const char* what;
        const char* refuse;  // the method the service refuses
        const char* device;
        bool serviceRuns;
        const char* reason;
    } cases[] = {
        {"unmount refused", "Unmount", "/dev/mmcblk0p1", true, "Not authorized"},
        {"format refused", "Format", "/dev/mmcblk0p1", true, "Not authorized"},
        {"mount refused", "Mount", "/dev/mmcblk0p1", true, "Not authorized"},
        {"an unknown device", "", "/dev/sdz9", true, "does not know /dev/sdz9"},
        {"no service on the bus", "", "/dev/mmcblk0p1", false, "ResolveDevice"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StandInDiskService> service;
        if (c.serviceRuns) {
            service = std::make_unique<StandInDiskService>(address, image, c.refuse);
            ASSERT_TRUE(service->Ready()) << c.what;
        }
        plat::UdisksClient client(address);
        std::string error, mountedAt = "unchanged";
        const int results[] = {client.Unmount(c.device, &error),
                               client.Format(c.device, "vfat", "RURAZEDE1", {}, 60000, &error),
                               client.Mount(c.device, &mountedAt, &error)};
        const int refusals = (results[0] != 0) + (results[1] != 0) + (results[2] != 0);
        EXPECT_EQ(refusals, *c.refuse ? 1 : 3) << c.what;
        for (int result : results) EXPECT_TRUE(result == 0 || result == -1) << c.what;
        const bool mounted = std::string(c.refuse) == "Unmount" || std::string(c.refuse) == "Format";
        EXPECT_EQ(mountedAt, mounted ? kStandInMountPath : "unchanged") << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    plat::UdisksClient nowhere("unix:path=" + (temp_.Path() / "no-bus").string());
    std::string error;
    EXPECT_EQ(nowhere.Unmount("/dev/mmcblk0p1", &error), -1);
    EXPECT_NE(error.find("no connection to the disk service"), std::string::npos) << error;
}

}  // namespace
