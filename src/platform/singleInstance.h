#pragma once
// One running program per user and display, as a desktop session has one:
// the first start listens on an abstract UNIX socket named from a fixed name,
// the user id and the display; a later start of the same user on the same
// display hands its text to the first one and ends, while a start on another
// display runs a program of its own there. Abstract sockets vanish with
// their process, so a crashed first start never locks out the next one. Any
// local user may bind any abstract name, so both sides check who is at the
// other end: the first start takes texts only from its own user, and a later
// start hands over only to its own user; a name another user holds leaves it
// to run alone.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace plat {

class SingleInstance {
public:
    // Alone: no socket could be made, or another user holds the name.
    enum class Role { First, Second, Alone };

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // First: texts from later starts reach onText on the main thread (GLib's
    // default context), up to 4096 bytes each. Second: text was handed over.
    Role Claim(const std::string& name, const std::string& text, std::function<void(const std::string&)> onText);
    void Release();

    // The abstract name (without its leading zero byte) where user's starts
    // on display meet.
    static std::string SocketName(const std::string& name, uid_t user, const std::string& display);
    // The display this process shows its windows on, as GDK picks it from
    // the environment: the Wayland display where GDK_BACKEND allows Wayland
    // first and WAYLAND_DISPLAY names one (a name in XDG_RUNTIME_DIR without
    // that folder), else the X display of DISPLAY without its screen (":1",
    // ":1.0" and "unix:1" are one). "" when neither is set.
    static std::string SessionDisplay();

private:
    void Listen();

    int m_socket = -1;
    uid_t m_user = 0;  // who may hand texts over
    std::thread m_listener;
    std::shared_ptr<std::function<void(const std::string&)>> m_onText;
};

}  // namespace plat
