/*
 * Turns mount and unmount signals into a single callback for each mount that goes. A source hands
 * added and removed roots to its sink, which queues them under a lock and posts a message; the
 * message target drains the queue and keeps a set of the mounts present. A removal counts only if
 * its root is in that set. Start puts the target in place before the source, because the GIO
 * source reports the existing mounts from within its own Start.
 */
#include "platform/driveWatch.h"

#include <gio/gio.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace plat {
namespace {

constexpr UINT kDriveEvents = WM_APP + 0x7F0;  // only ever sent to the watch's own target

// Roots are compared as plain strings, so "/media/card/" and "/media/card" have to become the same
// key. The size test leaves "/" as it is.
std::string Trimmed(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string RootOf(GMount* mount) {
    std::string root;
    GFile* file = g_mount_get_root(mount);
    if (!file) return root;
    if (char* path = g_file_get_path(file)) {
        root = Trimmed(path);
        g_free(path);
    }
    g_object_unref(file);
    return root;
}

class GioDriveSource : public DriveEventSource {
public:
    ~GioDriveSource() override { Stop(); }

    bool Start(Sink sink) override {
        Stop();
        m_monitor = g_volume_monitor_get();
        if (!m_monitor) return false;
        m_sink = std::move(sink);
        GList* mounts = g_volume_monitor_get_mounts(m_monitor);
        for (GList* item = mounts; item; item = item->next) Added(G_MOUNT(item->data));
        g_list_free_full(mounts, g_object_unref);
        Connect("mount-added", G_CALLBACK(+[](GVolumeMonitor*, GMount* m, GioDriveSource* s) { s->Added(m); }));
        // Reports the drive while it is still mounted; the mount-removed that follows finds the
        // root already out of the watch's set and has no effect.
        Connect("mount-pre-unmount", G_CALLBACK(+[](GVolumeMonitor*, GMount* m, GioDriveSource* s) { s->Removed(m); }));
        Connect("mount-removed", G_CALLBACK(+[](GVolumeMonitor*, GMount* m, GioDriveSource* s) { s->Removed(m); }));
        // The root comes from the map filled when the mount was added. It is copied out first
        // because the erase destroys the stored string.
        Connect("volume-removed", G_CALLBACK(+[](GVolumeMonitor*, GVolume* v, GioDriveSource* s) {
                    auto found = s->m_volumes.find(v);
                    if (found == s->m_volumes.end()) return;
                    std::string root = found->second;
                    s->m_volumes.erase(found);
                    s->m_sink.removed(root);
                }));
        return true;
    }

    // Handlers go before the reference: the monitor is shared within the process and can outlive
    // this object, while each handler holds a bare pointer to it.
    void Stop() override {
        if (!m_monitor) return;
        for (gulong handler : m_handlers) g_signal_handler_disconnect(m_monitor, handler);
        m_handlers.clear();
        m_volumes.clear();
        g_object_unref(m_monitor);
        m_monitor = nullptr;
        m_sink = Sink{};
    }

private:
    void Connect(const char* signal, GCallback callback) {
        m_handlers.push_back(g_signal_connect(m_monitor, signal, callback, this));
    }

    void Added(GMount* mount) {
        std::string root = RootOf(mount);
        if (root.empty()) return;  // no local mount point: nothing a card root can name
        if (GVolume* volume = g_mount_get_volume(mount)) {
            m_volumes[volume] = root;  // the key only identifies; it is never dereferenced
            g_object_unref(volume);
        }
        m_sink.added(root);
    }

    void Removed(GMount* mount) {
        std::string root = RootOf(mount);
        if (!root.empty()) m_sink.removed(root);
    }

    GVolumeMonitor* m_monitor = nullptr;
    std::vector<gulong> m_handlers;
    std::map<GVolume*, std::string> m_volumes;
    Sink m_sink;
};

}  // namespace

// Held by the message handler and the sink's closures as well as the watch, so it stays valid for
// as long as one of them does.
struct DriveWatch::State {
    std::mutex lock;
    // Guarded by lock:
    std::deque<std::pair<bool, std::string>> events;  // (added, root)
    MessageTarget target = 0;
};

std::unique_ptr<DriveEventSource> MakeGioDriveSource() { return std::make_unique<GioDriveSource>(); }

DriveWatch::~DriveWatch() { Stop(); }

bool DriveWatch::Start(std::function<void(const std::string& root)> onRemoved,
                       std::unique_ptr<DriveEventSource> source) {
    Stop();
    auto state = std::make_shared<State>();
    // Main thread only, so needs no lock: the mounts present now.
    auto present = std::make_shared<std::set<std::string>>();
    m_target = AddMessageTarget([state, present, onRemoved](UINT message, WPARAM, LPARAM) {
        if (message != kDriveEvents) return LRESULT(0);
        std::deque<std::pair<bool, std::string>> events;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            // Swapping leaves the lock free while onRemoved runs, so a source thread can go on
            // queueing. One message may drain several events; the messages left over then find the
            // queue empty.
            events.swap(state->events);
        }
        for (const auto& [added, root] : events) {
            if (added) {
                present->insert(root);
            } else if (present->erase(root) != 0) {
                // One removal can arrive as an unmount, a mount and a volume removed.
                onRemoved(root);
            }
        }
        return LRESULT(0);
    });
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->target = m_target;
    }
    auto queue = [state](bool added, const std::string& root) {
        MessageTarget target;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->events.emplace_back(added, Trimmed(root));
            target = state->target;
        }
        PostAppMessage(target, kDriveEvents, 0, 0);
    };
    m_state = state;
    m_source = source ? std::move(source) : MakeGioDriveSource();
    DriveEventSource::Sink sink{[queue](const std::string& root) { queue(true, root); },
                                [queue](const std::string& root) { queue(false, root); }};
    if (!m_source->Start(std::move(sink))) {
        Stop();
        return false;
    }
    return true;
}

void DriveWatch::Stop() {
    // The source stops first, since its sink would otherwise post to a target that is already
    // gone.
    if (m_source) m_source->Stop();
    m_source.reset();
    if (m_target) RemoveMessageTarget(m_target);
    m_target = 0;
    m_state.reset();
}

}  // namespace plat
