/*
 * Runs a map panel on its own thread against a recording owner and checks the mode, position and
 * route messages that come back. Command() posts a command and then waits at a barrier, so the
 * recorded calls can be read as soon as it returns. The reachability callback reads one shared
 * atomic and counts its calls in another, and a manual clock decides when the panel's timer
 * advances. Tests that use the fixture's panel must call Start() first; one test builds a panel of
 * its own to control the moment the first check may finish.
 */
#include "panels/panelGMap.h"
#include "panels/panelHarness.h"
#include "panels/recordStore.h"
#include "runtime/diagLog.h"
#include "shell/harness/manualTimerClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace {

using namespace paneltest;

_KOV_SRecInfo PlaceAt(double latitude, double longitude, int valid = REC_VALID_POSITION) {
    _KOV_SRecInfo r;
    r.latitude = latitude;
    r.longitude = longitude;
    r.validBits = valid;
    return r;
}

class MapPanel : public ::testing::Test {
protected:
    // Made before the panel, so the reachability timer runs on it.
    harness::ManualTimerClock clock;
    // The test writes this while the callback reads it on the panel's thread, and the counter is
    // shared the same way, so both are atomic.
    std::atomic<int> reachable{1};
    std::atomic<int> checks{0};
    RecordingOwner owner;
    // Declared last and therefore destroyed first, while the owner, the clock and the atomics used
    // by its callback still exist.
    std::unique_ptr<RunningPanel<KOV_CPanelGMap>> map;

    void Start() {
        map = std::make_unique<RunningPanel<KOV_CPanelGMap>>(owner, 320, 240, false, [this] {
            ++checks;
            return reachable.load();
        });
        ASSERT_TRUE(map->Barrier());
    }
    // Without the barrier a test would read the owner's calls while the command might still be
    // waiting in the panel's queue.
    void Command(PanelCmd command, WPARAM w = 0, LPARAM l = 0) {
        (*map)->PostThreadCommand(command, w, l);
        ASSERT_TRUE(map->Barrier());
    }
    std::vector<WPARAM> Modes() {
        std::vector<WPARAM> out;
        for (const OwnerCall& c : owner.Calls("owner"))
            if (c.code == OWNER_CMD_MAP_MODE) out.push_back(c.wParam);
        return out;
    }
    std::vector<OwnerCall> Positions() {
        std::vector<OwnerCall> out;
        for (const OwnerCall& c : owner.Calls("window"))
            if (c.code == MAIN_MSG_MAP_POSITION) out.push_back(c);
        return out;
    }
};

// The first check runs on the panel's thread while whoever started the panel
// goes on.
TEST_F(MapPanel, StartingDoesNotWaitForTheFirstReachabilityCheck) {
    diag::Capture log(LogLevel::Warning);
    plat::Event started(true, false);
    SurfaceCapture surfaces;
    // The callback blocks until the event is set, which happens after Start() has returned. A
    // Start() that waited for the check would hold up that Set() until the guard ran out.
    KOV_CPanelGMap panel(&owner, [&] {
        ++checks;
        return started.Wait(30000) ? 1 : 0;  // hang guard only
    });
    panel.CreateSurface(320, 240);
    panel.Start();
    started.Set();
    ASSERT_TRUE(Barrier(&panel));
    EXPECT_EQ(checks.load(), 1);
    EXPECT_FALSE(log.Contains("timed out")) << log.Text();
    // The callback refers to locals of this test, so the panel has to be stopped and joined before
    // they go out of scope.
    panel.Stop();
    panel.JoinThreads("test map");
}

TEST_F(MapPanel, ModesFollowEnableResetAndReachability) {
    Start();
    struct {
        int reachable;
        PanelCmd command;
        WPARAM wParam;
        WPARAM mode;
    } steps[] = {{1, PANEL_CMD_MAP_ENABLE, 1, MAP_MODE_ONLINE},  {0, PANEL_CMD_MAP_ENABLE, 1, MAP_MODE_OFFLINE},
                 {1, PANEL_CMD_MAP_ENABLE, 0, MAP_MODE_NONE},    {1, PANEL_CMD_RESET, 0, MAP_MODE_NONE},
                 {1, PANEL_CMD_DRIVE_REMOVED, 0, MAP_MODE_NONE}, {1, PANEL_CMD_RESET_SOURCE, 0, MAP_MODE_NONE}};
    for (const auto& s : steps) {
        // Clearing first makes the comparison below exact: one mode message per command, even in
        // the last four steps, where the mode is none each time.
        owner.Clear();
        reachable = s.reachable;
        Command(s.command, s.wParam);
        EXPECT_EQ(std::vector<WPARAM>{s.mode}, Modes()) << s.command << " " << s.wParam;
    }
}

TEST_F(MapPanel, FirstPositionEnablesTheMapAndARepeatedPositionGoesOnce) {
    Start();
    const double lat = 35.6812345, lon = 139.7671234;
    for (int i = 0; i < 3; ++i) {
        SetCurrent(PlaceAt(lat, lon), i * 100);
        Command(PANEL_CMD_UPDATE_RECORD);
    }
    EXPECT_EQ(std::vector<WPARAM>{MAP_MODE_ONLINE}, Modes());
    auto sent = Positions();
    ASSERT_EQ(1u, sent.size());
    // Degrees travel as integers of 1e-7 degree: 139.7671234 becomes about 1397671234. Even 180
    // degrees gives 1800000000, which still fits a signed 32-bit value.
    EXPECT_EQ(static_cast<int>(lat * 1e7), static_cast<int>(sent[0].wParam));
    EXPECT_EQ(static_cast<int>(lon * 1e7), static_cast<int>(sent[0].lParam));
    EXPECT_NE(std::this_thread::get_id(), sent[0].thread);  // sent from the panel's thread
    // A record without a position sends nothing.
    SetCurrent(PlaceAt(36.0, 140.0, 0), 500);
    Command(PANEL_CMD_UPDATE_RECORD);
    EXPECT_EQ(1u, Positions().size());
}

TEST_F(MapPanel, PositionsOffTheGlobeAreSkipped) {
    Start();
    diag::Capture log;
    const double nan = std::nan("");
    // Latitude 91 and longitude -181 lie just outside the valid ranges. NaN, infinity and 1e300
    // have no int value after scaling, and converting them would be undefined behaviour, so they
    // must be dropped before that.
    for (const _KOV_SRecInfo& r : {PlaceAt(nan, 139.0), PlaceAt(35.0, nan), PlaceAt(91.0, 139.0), PlaceAt(35.0, -181.0),
                                   PlaceAt(INFINITY, 0.0), PlaceAt(1e300, 1e300)}) {
        SetCurrent(r, 0);
        Command(PANEL_CMD_UPDATE_RECORD);
    }
    EXPECT_TRUE(Positions().empty());
    EXPECT_TRUE(log.Contains("not on the globe"));
}

TEST_F(MapPanel, LosingTheNetworkSwitchesToTheCompassWithinThirtySeconds) {
    Start();
    Command(PANEL_CMD_MAP_ENABLE, 1);
    owner.Clear();
    reachable = 0;
    const int before = checks.load();
    // 29 steps of 1005 bring the clock to 29145 without a new check; one more step makes 30150 and
    // must bring it.
    ASSERT_TRUE(clock.Advance(29 * 1005));
    ASSERT_TRUE(map->Barrier());
    EXPECT_EQ(before, checks.load());
    ASSERT_TRUE(clock.Advance(1005));  // the thirtieth tick
    ASSERT_TRUE(map->Barrier());
    EXPECT_EQ(std::vector<WPARAM>{MAP_MODE_OFFLINE}, Modes());
    reachable = 1;
    ASSERT_TRUE(clock.Advance(30 * 1005));
    ASSERT_TRUE(map->Barrier());
    // The owner was not cleared in between, so the list holds both switches in order.
    EXPECT_EQ((std::vector<WPARAM>{MAP_MODE_OFFLINE, MAP_MODE_ONLINE}), Modes());
}

TEST_F(MapPanel, RouteIsACopyOfferedWhenAllBlocksAreIn) {
    Start();
    // Six records in blocks of four and two. Record 1 has no valid position and record 2 has a NaN
    // latitude, so records 0, 3, 4 and 5 remain: four points, or eight numbers in the expected
    // route.
    MakePlaylist({{1000, 4}, {1000, 2}}, [](int i) {
        return i == 1 ? PlaceAt(0, 0, 0) : i == 2 ? PlaceAt(std::nan(""), 1.0) : PlaceAt(35.0 + i, 139.0 + i);
    });
    Command(PANEL_CMD_RECORD_BLOCK, 0, 0);
    Command(PANEL_CMD_RECORD_BLOCK, 1, 0);
    Command(PANEL_CMD_RECORD_BLOCK, 0, 1);  // the end notice changes nothing
    Command(PANEL_CMD_RECORD_BLOCKS_DONE);
    const std::vector<double> expected = {35, 139, 38, 142, 39, 143, 40, 144};
    auto route = GetMapRoute();
    EXPECT_EQ(expected, *route);
    ASSERT_EQ(1u, owner.Count("window", MAIN_MSG_MAP_ROUTE));
    EXPECT_EQ(4u, owner.Calls("window").back().wParam);
    // The panel goes on with its own route; the offered one stays as it was.
    Command(PANEL_CMD_RECORD_BLOCK, 1, 0);
    // The blocks come again in reverse order, so a route shared with the panel would show changed
    // contents here.
    Command(PANEL_CMD_RECORD_BLOCK, 0, 0);
    EXPECT_EQ(expected, *route);
}

}  // namespace
