/*
 * Runs the progress dialog modally on a real GTK main loop and checks how it fills, reports a
 * cancel, closes and draws attention to the program window. DoModal blocks the test, so whatever
 * has to happen meanwhile is posted to a message target beforehand and runs once the loop turns.
 * Those handlers and the job threads capture the test's locals by reference. Jobs are therefore
 * joined and targets removed before the locals go away.
 */
#include "tools/progressDlg.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include "../platform/mainLoopPump.h"
#include "platform/appWindow.h"

namespace {

// The dialog's owner: counts cancel requests and tells the job.
struct Owner {
    // The handler keeps a pointer to this object, so an Owner has to stay where it was built until
    // its destructor removes the target.
    Owner() {
        target = plat::AddMessageTarget([this](UINT message, WPARAM, LPARAM) {
            if (message == TOOL_MSG_CANCEL) {
                ++cancels;
                cancel = true;
            }
            return LRESULT(0);
        });
    }
    ~Owner() { plat::RemoveMessageTarget(target); }
    plat::MessageTarget target;
    int cancels = 0;
    // Atomic because a job thread polls it while the handler sets it; cancels is read only after
    // DoModal has returned.
    std::atomic<bool> cancel{false};
};

class ProgressDlgGui : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no dialog is created without a
    // display.
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
};

TEST_F(ProgressDlgGui, AFastJobFillsTheBarAndClosesIt) {
    Owner owner;
    CProgressDlg dialog(owner.target, nullptr);
    dialog.SetMode(PROGRESS_MODE_FOLDER_SCAN);
    std::thread job;
    // Written by the job thread and read after join(), which orders the two accesses, so a plain
    // double is enough. The -1 shows when the job never got that far.
    double seen = -1;
    // The job starts once the dialog runs; it posts progress (an empty range
    // first) and sends the close, as the scans do.
    plat::MessageTarget starter = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        job = std::thread([&] {
            plat::PostAppMessage(dialog.Handle(), TOOL_MSG_NOTIFY, 0, 0);
            // Range 4, position 3: the fraction read below has to be 3 / 4 = 0.75.
            plat::PostAppMessage(dialog.Handle(), TOOL_MSG_NOTIFY, 4, 3);
            LRESULT ignored;
            plat::SendAppMessage(dialog.Handle(), WM_NULL, 0, 0, &ignored);  // the posts were handled
            seen = dialog.Fraction();
            plat::SendAppMessage(dialog.Handle(), TOOL_MSG_NOTIFY2, 0, 0, &ignored);
        });
        return LRESULT(0);
    });
    plat::PostAppMessage(starter, WM_NULL, 0, 0);
    EXPECT_EQ(dialog.DoModal(), 2);
    // Joining must wait until DoModal is over: the job's sends wait for this thread's loop to
    // handle them, so an earlier join would block both sides.
    job.join();
    plat::RemoveMessageTarget(starter);
    EXPECT_DOUBLE_EQ(seen, 0.75);
    EXPECT_EQ(owner.cancels, 0);
    EXPECT_FALSE(dialog.Shown());
}

TEST_F(ProgressDlgGui, ACancelledJobStopsAndTheDialogStaysUntilItsOwnerClosesIt) {
    Owner owner;
    CProgressDlg dialog(owner.target, nullptr);
    dialog.SetMode(PROGRESS_MODE_CARD_SCAN);
    std::atomic<int> steps{0};
    std::thread job;
    plat::MessageTarget starter = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        job = std::thread([&] {
            // Bounds the loop, so a cancel that never arrives fails the count at the end instead
            // of hanging the test.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!owner.cancel && std::chrono::steady_clock::now() < guard) {
                // The position runs 1 to 999 and then wraps to 0, so it stays below the range of
                // 1000 however long the job goes on.
                plat::PostAppMessage(dialog.Handle(), TOOL_MSG_NOTIFY, 1000, ++steps % 1000);
                std::this_thread::yield();
            }
            LRESULT ignored;
            // The cancel only sets the owner's flag; it is this send, after the job has left its
            // loop, that lets DoModal return.
            plat::SendAppMessage(dialog.Handle(), TOOL_MSG_NOTIFY2, 0, 0, &ignored);
        });
        return LRESULT(0);
    });
    plat::PostAppMessage(starter, WM_NULL, 0, 0);
    // The user presses cancel while the job runs (what the button and Escape do).
    plat::MessageTarget user = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        dialog.OnCancelCommand();
        return LRESULT(0);
    });
    plat::PostAppMessage(user, WM_NULL, 0, 0);
    EXPECT_EQ(dialog.DoModal(), 2);
    job.join();
    plat::RemoveMessageTarget(starter);
    plat::RemoveMessageTarget(user);
    EXPECT_EQ(owner.cancels, 1);
}

TEST_F(ProgressDlgGui, ACloseBeforeTheDialogShowsEndsItAsSoonAsItShows) {
    Owner owner;
    CProgressDlg dialog(owner.target, nullptr);
    dialog.SetMode(PROGRESS_MODE_KML);
    LRESULT ignored;
    // Fatal on purpose: if the close were not taken here, nothing later would end DoModal.
    ASSERT_EQ(plat::SendAppMessage(dialog.Handle(), TOOL_MSG_NOTIFY2, 0, 0, &ignored), plat::SendResult::Handled);
    EXPECT_EQ(dialog.DoModal(), 2);  // returns without anyone closing it again
}

// A job that ends by itself, done or failed, calls the user back through the
// program window's taskbar entry until the window is used again; a cancel
// does not.
TEST_F(ProgressDlgGui, AJobThatEndsFlashesTheProgramWindowUntilItIsUsed) {
    // The window needs a client, but the test drives focus directly, so every callback here does
    // nothing or reports the input as not handled.
    struct NoInput : plat::AppWindowClient {
        plat::HitArea HitTest(int, int) override { return plat::HitArea::Client; }
        bool OnMouse(const plat::MouseEvent&) override { return false; }
        void OnKeyDown(UINT) override {}
        bool UsePicture(const std::function<void(const plat::PixelImage&)>&) override { return false; }
        void OnSize(plat::SizeKind, int, int) override {}
        void OnDrop(const std::vector<std::string>&, int) override {}
        void OnCloseRequest() override {}
        void OnPaintNotice(const std::string&) override {}
    } client;
    plat::AppWindow main(&client);
    ASSERT_TRUE(main.Create("main", 320, 200));
    main.Show(false);
    auto* native = GTK_WINDOW(main.Native());
    // Feeds GTK a made-up focus event, so the result does not depend on a window manager or on
    // which window really has the focus.
    auto focus = [&](bool in) {
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        // gdk_event_free drops a reference to the event's window, so the event has to be given one
        // of its own.
        event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(native))));
        event->focus_change.in = in;
        gtk_widget_send_focus_change(GTK_WIDGET(native), event);
        gdk_event_free(event);
    };
    for (const int result : {0, 1, 2}) {
        SCOPED_TRACE(result);
        focus(false);  // the user is elsewhere while the job runs
        Owner owner;
        CProgressDlg dialog(owner.target, main.Native());
        dialog.SetMode(PROGRESS_MODE_BACKUP);
        bool flashing = false;
        plat::MessageTarget job = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
            dialog.Finish(result);
            // Sampled right after Finish, while the window is still without focus; the focus event
            // further down would clear the hint.
            flashing = gtk_window_get_urgency_hint(native);
            return LRESULT(0);
        });
        plat::PostAppMessage(job, WM_NULL, 0, 0);
        // The result given to Finish does not come back from DoModal: it is 2 for all three
        // outcomes.
        EXPECT_EQ(dialog.DoModal(), 2);
        plat::RemoveMessageTarget(job);
        // Results 0 and 1 are the job ending by itself, 2 is the cancelled one, which must leave
        // the hint off.
        EXPECT_EQ(flashing, result != 2);
        focus(true);
        EXPECT_FALSE(gtk_window_get_urgency_hint(native)) << "the window was used again";
    }
}

TEST_F(ProgressDlgGui, CardInitialisationCannotBeCancelled) {
    Owner owner;
    CProgressDlg dialog(owner.target, nullptr);
    dialog.SetMode(PROGRESS_MODE_CARD_INIT);
    plat::MessageTarget user = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        dialog.OnCancelCommand();
        // The cancel is expected to have no effect in this mode, so the handler ends the dialog
        // itself or DoModal would not return.
        dialog.Finish(0);
        return LRESULT(0);
    });
    plat::PostAppMessage(user, WM_NULL, 0, 0);
    EXPECT_EQ(dialog.DoModal(), 2);
    plat::RemoveMessageTarget(user);
    // Handles what is still queued, so a cancel posted to the owner would be counted before the
    // check for 0.
    PumpUntil([] { return !g_main_context_pending(nullptr); }, 5);
    EXPECT_EQ(owner.cancels, 0);
}

}  // namespace
