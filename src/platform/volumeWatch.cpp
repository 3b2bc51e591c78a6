/*
 * Start connects two signals of GIO's volume monitor to one heap-held handler, and both notices
 * pass through Tell, which turns a mount into its root path and calls the handler. Stop undoes
 * this; Start and the destructor run it first, so a watch has at most one set of connections.
 */
#include "platform/volumeWatch.h"

#include <gio/gio.h>

namespace plat {

namespace {

using Handler = std::function<void(const std::string&)>;

void Tell(GMount* mount, Handler* handler) {
  if (!mount) return;
  GFile* root = g_mount_get_root(mount);
  char* path = root ? g_file_get_path(root) : nullptr;
  // A root without a local path gives null and no notice.
  if (path) (*handler)(path);
  g_free(path);
  if (root) g_object_unref(root);
}

void OnMountRemoved(GVolumeMonitor*, GMount* mount, gpointer data) { Tell(mount, static_cast<Handler*>(data)); }

// A volume that goes while still mounted names its mount; its mount-removed
// notice may come too, and a second notice for the same root changes nothing.
void OnVolumeRemoved(GVolumeMonitor*, GVolume* volume, gpointer data) {
  GMount* mount = g_volume_get_mount(volume);
  Tell(mount, static_cast<Handler*>(data));
  if (mount) g_object_unref(mount);
}

}  // namespace

VolumeWatch::~VolumeWatch() { Stop(); }

bool VolumeWatch::Start(std::function<void(const std::string& root)> onRemoved) {
  Stop();
  GVolumeMonitor* monitor = g_volume_monitor_get();
  if (!monitor) return false;
  m_monitor = monitor;
  m_onRemoved = new Handler(std::move(onRemoved));
  m_handlers[0] = g_signal_connect(monitor, "mount-removed", G_CALLBACK(OnMountRemoved), m_onRemoved);
  m_handlers[1] = g_signal_connect(monitor, "volume-removed", G_CALLBACK(OnVolumeRemoved), m_onRemoved);
  return true;
}

void VolumeWatch::Stop() {
  if (!m_monitor) return;
  // The monitor is shared and may outlive this watch, so the signal handlers, which hold
  // m_onRemoved, must be disconnected before it is deleted.
  for (unsigned long& id : m_handlers) {
    if (id) g_signal_handler_disconnect(m_monitor, id);
    id = 0;
  }
  g_object_unref(m_monitor);
  m_monitor = nullptr;
  delete m_onRemoved;
  m_onRemoved = nullptr;
}

}  // namespace plat
