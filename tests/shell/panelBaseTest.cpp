/*
 * Runs small panels on real threads to check the life of a KOV_CPanelBase: Start hands back what
 * OnStarted returned, Stop asks the loop to quit, and JoinThreads waits until the thread is gone.
 * The test panel loops on GetThreadCommand until it gets MT_RESULT_QUIT and then sets an atomic
 * flag. That flag belongs to the test, so it can still be read after the panel is deleted. Other
 * tests use a panel without starting it, for its exception codes and its picture.
 */
#include "shell/ownerHarness.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "threadNames.h"

using namespace shelltest;

namespace {

// Implements only what every panel must: no surface operations.
class BarePanel : public KOV_CPanelBase {
public:
    // Either pointer may be null: without ended the end goes unrecorded, without release the
    // thread takes commands at once. The flags must outlive the thread, which reads and writes
    // them through these pointers.
    BarePanel(std::atomic<bool>* ended, std::atomic<bool>* release)
        : KOV_CPanelBase(nullptr), m_ended(ended), m_release(release) {}
    void OnInit() override {}
    int OnStarted() override { return 42; }
    const wchar_t* GetPanelName() override { return L"BarePanel"; }
    int ThreadMain() override {
        // Never takes a command until released: a panel whose thread is slow.
        while (m_release && !m_release->load()) std::this_thread::yield();
        int c;
        WPARAM w;
        LPARAM l;
        // Commands other than quit are taken and dropped. The flag is set after the loop, so true
        // means the thread really got its quit.
        while (GetThreadCommand(&c, &w, &l) != MT_RESULT_QUIT) {}
        if (m_ended) m_ended->store(true);
        return 0;
    }

private:
    std::atomic<bool>* m_ended;
    std::atomic<bool>* m_release;
};

TEST(PanelBase, StartReturnsOnStartedAndStopEndsTheThread) {
    std::atomic<bool> ended{false};
    BarePanel panel(&ended, nullptr);
    EXPECT_EQ(panel.Start(), 42);
    EXPECT_NE(panel.GetThreadId(), 0u);
    panel.Stop();
    panel.JoinThreads("test");
    EXPECT_TRUE(ended.load());
}

// A panel's thread runs at normal priority (the movie panel's too: raising
// it changed nothing measurable), named after the panel.
class NamedPanel : public BarePanel {
public:
    using BarePanel::BarePanel;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMovie"; }
    int ThreadMain() override {
        // On Linux the nice value belongs to a thread, so it has to be read here, on the panel's
        // own thread, before the loop starts.
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return BarePanel::ThreadMain();
    }
    // 100 lies outside the nice range of -20 to 19, so a thread that never stored its value cannot
    // pass for priority 0.
    std::atomic<int> nice{100};
};

TEST(PanelBase, ThreadRunsAtNormalPriorityNamedAfterThePanel) {
    std::atomic<bool> ended{false};
    NamedPanel panel(&ended, nullptr);
    panel.Start();
    // Counted while the thread still runs; after the join there would be nothing to find.
    EXPECT_EQ(ThreadsNamed("panel-movie"), 1);
    panel.Stop();
    panel.JoinThreads("test");
    ASSERT_TRUE(ended.load());
    EXPECT_EQ(panel.nice.load(), 0);
}

// The name drops KOV_C and the word Panel, at either end, and goes to lower case:
// KOV_CDebugInfoPanel gives panel-debuginfo. A null name leaves the bare prefix.
TEST(PanelBase, ThreadNamesComeFromThePanelNames) {
    struct Case {
        const wchar_t* panel;
        const char* thread;
    };
    for (const Case& c :
         {Case{L"KOV_CPanelMovie", "panel-movie"}, Case{L"KOV_CPanelGMap", "panel-gmap"},
          Case{L"KOV_CPanelMovieControl", "panel-moviecontrol"}, Case{L"KOV_CDebugInfoPanel", "panel-debuginfo"},
          Case{L"BarePanel", "panel-bare"}, Case{nullptr, "panel-"}})
        EXPECT_EQ(PanelThreadName(c.panel), c.thread);
}

TEST(PanelBase, SurfaceOperationsAPanelLacksThrowTheirCodes) {
    BarePanel panel(nullptr, nullptr);
    // Gives -1 when f throws nothing; an exception of another type passes through and fails the
    // test.
    auto code = [](auto&& f) {
        try {
            f();
        } catch (const KOV_EPanelException& e) {
            return e.Code();
        }
        return -1;
    };
    int w, h;
    EXPECT_EQ(code([&] { panel.GetPicture(); }), PANEL_ERR_NO_SURFACE);
    EXPECT_EQ(code([&] { panel.Resize(10, 10); }), PANEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(code([&] { panel.CreateSurface(10, 10); }), PANEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(code([&] { panel.CreateFixedSurface(&w, &h); }), PANEL_ERR_NOT_SUPPORTED);
}

// What the owner does before it deletes a panel: a stop that timed out is
// followed by a join, and only then the delete.
TEST(PanelBase, StopOfASlowThreadReturnsAndTheJoinBeforeDeleteWaitsForTheThread) {
    std::atomic<bool> ended{false}, release{false}, deleted{false};
    auto* panel = new BarePanel(&ended, &release);
    panel->Start();
    panel->Stop();  // the thread takes neither STOP nor WM_QUIT yet
    EXPECT_FALSE(ended.load());
    std::atomic<bool> endedBeforeDelete{false};
    std::thread deleter([&] {
        panel->JoinThreads("test");
        delete panel;
        endedBeforeDelete = ended.load();
        deleted = true;
    });
    // The loop cannot end while release is false, so the deleter is still before or inside its
    // join, whether or not it has begun to run.
    EXPECT_FALSE(deleted.load());
    release = true;
    deleter.join();
    EXPECT_TRUE(endedBeforeDelete.load());
}

TEST(PanelBase, RestartEndsTheOldThreadFirst) {
    std::atomic<bool> ended{false}, release{false};
    BarePanel panel(&ended, &release);
    panel.Start();
    const uint32_t first = panel.GetThreadId();
    // The release must come from another thread, because the second Start blocks this one until
    // the old loop ends. The flag stays true, so the new thread does not wait.
    std::thread releaser([&] { release = true; });
    EXPECT_EQ(panel.Start(), 42);  // waits for the first loop to end
    releaser.join();
    EXPECT_TRUE(ended.load());
    EXPECT_NE(panel.GetThreadId(), first);
    panel.Stop();
}

TEST(PanelBase, FixedPanelReportsItsSizeAndGivesItsPicture) {
    TestPanel panel(nullptr, RGB(1, 2, 3), 30, 20);
    int w = 0, h = 0;
    panel.CreateFixedSurface(&w, &h);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    _KOV_SPicHandle* p = panel.GetPicture();
    ASSERT_NE(p, nullptr);
    // The last pixel of 30 x 20, so the colour must reach the far corner.
    EXPECT_EQ(PixelAt(p, 29, 19), RGB(1, 2, 3));
}

}  // namespace
