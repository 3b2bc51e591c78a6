#pragma once
// The desktop's disk service (udisks2) on a private bus, for the tests of the
// code that asks it to unmount, format, open and mount a card.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cardDevice.h"
#include "platform/privateBus.h"

namespace standin {

// The methods of the disk service we call, with the service's signatures: a
// call whose arguments do not fit them is refused as the real service would.
// OpenForRestore is on an interface of its own here, so that a service
// without it can be stood for (udisks' Block interface holds it).
const char* const kDiskServiceInterfaces = R"(<node>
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
    <method name="Rescan">
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
    <method name="OpenForRestore">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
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
  <interface name="org.freedesktop.UDisks2.Block">
    <method name="Format">
      <arg name="type" type="s" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
    <method name="Rescan">
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";
enum Interface { kManager = 0, kBlock = 1, kFilesystem = 2, kBlockWithoutRestore = 3 };

constexpr const char* kDevice = "/dev/mmcblk0p1";
constexpr const char* kBlockObject = "/org/freedesktop/UDisks2/block_devices/mmcblk0p1";
constexpr const char* kMountPath = "/media/user/RURAZEDE1";

// What the stand-in does besides answering.
struct Behaviour {
    std::string refuse;              // the method it refuses as polkit would
    bool offersRestore = true;       // false: a service without OpenForRestore
    bool takesFormatterArgs = true;  // false: udisks before 2.10, which drops mkfs-args
    std::string device = kDevice;    // the partition's name, as ResolveDevice takes it
    std::string restoreOpens = {};   // handed out by OpenForRestore in the image's place (a card swapped)
    uint64_t swappedCardBytes = 0;   // not 0: the image takes this size before it is handed out (another
                                     // card in the same reader: same device, other size)
};

// The service with one card partition (kDevice unless named otherwise)
// standing on an image file: it formats the image with mkfs.fat as the
// service would, hands out the image (or what stands in its place) for
// OpenForRestore, and records each call.
class StandInDiskService {
public:
    StandInDiskService(const std::string& busAddress, std::string image, Behaviour behaviour = {})
        : m_image(std::move(image)),
          m_behaviour(std::move(behaviour)),
          m_service(busAddress, kDiskServiceInterfaces,
                    {{"/org/freedesktop/UDisks2/Manager", kManager},
                     {kBlockObject, m_behaviour.offersRestore ? kBlock : kBlockWithoutRestore},
                     {kBlockObject, kFilesystem}},
                    "org.freedesktop.UDisks2",
                    [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                        Answer(method, parameters, invocation);
                    }) {}
    bool Ready() const { return m_service.Ready(); }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }

private:
    static void Fail(GDBusMethodInvocation* invocation, const char* message) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.Failed", message);
    }

    void Answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        gchar* text = g_variant_print(parameters, FALSE);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_calls.push_back(method + " " + text);
        }
        g_free(text);
        if (method == m_behaviour.refuse) {
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                                       "Not authorized to perform operation");
            return;
        }
        if (method == "ResolveDevice") {
            const char* path = "";
            GVariant* spec = g_variant_get_child_value(parameters, 0);
            g_variant_lookup(spec, "path", "&s", &path);
            const bool known = path == m_behaviour.device;
            g_variant_unref(spec);
            GVariantBuilder found;
            g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
            if (known) g_variant_builder_add(&found, "o", kBlockObject);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &found));
        } else if (method == "Format") {
            const char* label = "";
            GVariant* options = g_variant_get_child_value(parameters, 1);
            g_variant_lookup(options, "label", "&s", &label);
            std::vector<std::string> argv = {"mkfs.fat", "-I", "-n", label};
            GVariant* args = g_variant_lookup_value(options, "mkfs-args", G_VARIANT_TYPE("as"));
            if (args && m_behaviour.takesFormatterArgs) {
                for (gsize i = 0; i < g_variant_n_children(args); ++i) {
                    GVariant* arg = g_variant_get_child_value(args, i);
                    argv.push_back(g_variant_get_string(arg, nullptr));
                    g_variant_unref(arg);
                }
            }
            if (args) g_variant_unref(args);
            argv.push_back(m_image);
            g_variant_unref(options);
            if (plat::RunProcess(argv, 60000) == 0) g_dbus_method_invocation_return_value(invocation, nullptr);
            else Fail(invocation, "Error creating file system");
        } else if (method == "OpenForRestore") {
            const std::string& opened = m_behaviour.restoreOpens.empty() ? m_image : m_behaviour.restoreOpens;
            if (m_behaviour.swappedCardBytes != 0 &&
                ::truncate(opened.c_str(), static_cast<off_t>(m_behaviour.swappedCardBytes)) != 0)
                return Fail(invocation, "Error swapping the card");
            const int fd = ::open(opened.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return Fail(invocation, "Error opening the device");
            GUnixFDList* handed = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
            g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), handed);
            g_object_unref(handed);
        } else if (method == "Mount") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", kMountPath));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    const std::string m_image;
    const Behaviour m_behaviour;

    std::mutex m_lock;
    std::vector<std::string> m_calls;

    StandInService m_service;  // last: its calls use the members above
};

}  // namespace standin
