#pragma once
// A user's typing into a widget of a running window, as the X server's test
// input (xdotool) delivers it: the keys pass through the window and the
// widget as real ones do. xdotool runs beside the caller's main loop, which
// must keep running to take the keys.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/mainLoopPump.h"

extern char** environ;

class RealKeys {
public:
    // Focuses widget and replaces its text with text, then presses Return
    // when enter is set.
    RealKeys(GtkWidget* widget, const std::string& text, bool enter = true) {
        gtk_widget_grab_focus(widget);
        // The X focus goes to the window before the keys leave (the display is
        // synced): without a window manager no one else gives it.
        GtkWidget* window = gtk_widget_get_toplevel(widget);
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        gdk_display_sync(gtk_widget_get_display(window));
        // One key per character (xdotool's "type" would take the rest of
        // the line as text): digits and letters are their own key names.
        std::vector<std::string> args = {"xdotool", "key", "--clearmodifiers", "ctrl+a"};
        for (char c : text) args.push_back(c == '-' ? "minus" : std::string(1, c));
        if (enter) args.push_back("Return");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        started_ = ::posix_spawnp(&pid_, "xdotool", nullptr, nullptr, argv.data(), environ) == 0;
    }
    RealKeys(const RealKeys&) = delete;
    RealKeys& operator=(const RealKeys&) = delete;
    ~RealKeys() { Finish(); }

    // True once xdotool ended well. The loop is served meanwhile; the
    // libraries' own child watches sometimes reap xdotool first (ECHILD).
    bool Finish() {
        if (!started_) return false;
        if (reaped_) return ok_;
        int status = 0;
        reaped_ = PumpUntil([&] {
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (got < 0 && errno == ECHILD) ok_ = true;
            return got == pid_ || (got < 0 && errno == ECHILD);
        });
        return ok_;
    }

private:
    pid_t pid_ = 0;
    bool started_ = false;
    bool reaped_ = false;
    bool ok_ = false;
};
