// The main window on the real GTK frame under a display: a menu row chosen by
// a real X click (xdotool) runs its command.
#include "shell/mainFrameGtk.h"
#include "shell/mainWindowHarness.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

using namespace shelltest;

namespace {

class MainWindowGui : public MainWindowTest {};

TEST_F(MainWindowGui, ARealClickOnTheExitRowClosesTheWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
    KOV_CMainFrameGtk gtkFrame;
    window = std::make_unique<KOV_CMainWindow>(&gtkFrame, panels.Factories());
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(PumpUntil([&] { return gtkFrame.Window().Visible() && window->Owner()->TitleBar(); }));
    window->OnAppMessage(MAIN_MSG_MAIN_MENU, static_cast<WPARAM>(PackPoint(30, 60)), 0);
    auto* item = static_cast<GtkWidget*>(gtkFrame.Menu().Item(MENU_ID_EXIT));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return gtkFrame.Menu().IsOpen() && gtk_widget_get_mapped(item); }));
    // Let the menu finish its first layout before reading where the row lies.
    PumpUntil([] { return !g_main_context_pending(nullptr); });
    GtkAllocation box;
    gtk_widget_get_allocation(item, &box);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(item), &ox, &oy);
    const std::string x = std::to_string(ox + box.x + box.width / 2);
    const std::string y = std::to_string(oy + box.y + box.height / 2);
    const char* argv[] = {"xdotool", "mousemove", "--sync", x.c_str(), y.c_str(), "click", "1", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    EXPECT_TRUE(PumpUntil([&] { return window->Closed(); })) << "the exit row did not run";
    // xdotool ends by itself once its click went out (the loop above served the menu).
    // The libraries' own child watches sometimes reap it first (ECHILD).
    EXPECT_TRUE(PumpUntil([&] {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        return got == pid || (got < 0 && errno == ECHILD);
    }));
    window.reset();
}

}  // namespace
