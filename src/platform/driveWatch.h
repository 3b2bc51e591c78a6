#pragma once
// Notices that a drive went away: GIO's volume monitor, or a stand-in for
// tests. The watch reports the mount point (the card root) of every mount
// that was unmounted or removed, once per removal, on the main thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/appMessages.h"

namespace plat {

// Where mounts come and go. A source may call its sink on any thread.
class DriveEventSource {
public:
    struct Sink {
        std::function<void(const std::string& root)> added;
        std::function<void(const std::string& root)> removed;
    };
    virtual ~DriveEventSource() = default;
    // Reports every mount there is now as added, then each change. False when
    // there is nothing to watch.
    virtual bool Start(Sink sink) = 0;
    // The sink is not called after Stop returns.
    virtual void Stop() = 0;
};

// GIO's volume monitor on the main thread's context: mount-added,
// mount-pre-unmount and mount-removed, and volume-removed for a volume whose
// mount was seen.
std::unique_ptr<DriveEventSource> MakeGioDriveSource();

class DriveWatch {
public:
    DriveWatch() = default;
    ~DriveWatch();
    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;

    // Main thread. onRemoved gets the root of each mount that went; source
    // null watches GIO's volume monitor.
    bool Start(std::function<void(const std::string& root)> onRemoved,
               std::unique_ptr<DriveEventSource> source = nullptr);
    void Stop();

    struct State;

private:
    std::unique_ptr<DriveEventSource> m_source;
    std::shared_ptr<State> m_state;
    MessageTarget m_target = 0;
};

}  // namespace plat
