#include "panels/panelAccGraph.h"
#include "panels/panelAccPlot.h"
#include "panels/recordStore.h"
#include "panels/panelHarness.h"
#include "render/skinPng.h"
#include "runtime/uiText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using harness::DrawCall;
using harness::DrawOp;
using namespace paneltest;

constexpr int kGraphW = 520, kGraphH = 150;
const wchar_t* const kLoading = L"LOADING．．．";

bool HasText(harness::RecordingDrawer* d, const std::wstring& text) {
    auto texts = d->Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<DrawCall> LinesInPen(harness::RecordingDrawer* d, int pen) {
    std::vector<DrawCall> out;
    for (const DrawCall& c : d->Calls(DrawOp::Polyline))
        if (c.pen == pen) out.push_back(c);
    return out;
}

// Presses and releases at the middle of a rectangle, then waits for the
// panel and for the command the click posts to the panel itself.
template <class P>
void Click(P& panel, const RECT& r) {
    const LPARAM at = PackPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    panel->PostThreadCommand(PANEL_CMD_MOUSEMOVE, 0, at);
    panel->PostThreadCommand(PANEL_CMD_LBUTTONDOWN, 0, at);
    panel->PostThreadCommand(PANEL_CMD_LBUTTONUP, 0, at);
    ASSERT_TRUE(panel.Barrier());
    ASSERT_TRUE(panel.Barrier());
}

class AccGraph : public ::testing::Test {
protected:
    RecordingOwner owner;
    RunningPanel<KOV_CPanelAccGraph> graph{owner, kGraphW, kGraphH, false};
    harness::RecordingDrawer* d = graph.Drawer();
};

TEST_F(AccGraph, ARecordBeforeAnyBlockShowsLoadingAndValuesWithoutCurves) {
    MakePlaylist({{60000, 600}}, [](int) { return GRecord(500, -250, 1000); });
    SetCurrent(GRecord(500, -250, 1000), 30000);
    d->ClearCalls();
    UpdateRecord(graph.get());
    EXPECT_TRUE(HasText(d, kLoading));
    EXPECT_TRUE(HasText(d, L"+0.50"));
    EXPECT_TRUE(HasText(d, L"-0.25"));
    EXPECT_TRUE(HasText(d, L"+1.00"));
    EXPECT_TRUE(LinesInPen(d, 11).empty());
}

// A list whose records come faster than one per millisecond has no step, and a
// current record in a file whose block has not arrived has no list: both show
// "LOADING" instead of dividing by zero or reading past the blocks.
TEST_F(AccGraph, NoStepOrNoBlockForTheRecordShowsLoading) {
    struct Case {
        std::vector<FileSpec> files;
        int blocksSent;
        int time;
    } cases[] = {{{{50, 100}}, 1, 10}, {{{10000, 100}, {10000, 100}}, 1, 15000}};
    for (const Case& c : cases) {
        graph->SendThreadCommand(PANEL_CMD_CLEAR_RECORDS, 0, 0, 1000);
        MakePlaylist(c.files, [](int) { return GRecord(100, 100, 100); });
        for (int b = 0; b < c.blocksSent; ++b) graph->PostThreadCommand(PANEL_CMD_RECORD_BLOCK, b, 0);
        SetCurrent(GRecord(100, 100, 100), c.time);
        d->ClearCalls();
        UpdateRecord(graph.get());
        EXPECT_TRUE(HasText(d, kLoading)) << c.time;
        EXPECT_TRUE(LinesInPen(d, 11).empty()) << c.time;
    }
}

TEST_F(AccGraph, CurvesInTheirPensCentredOnTheRecord) {
    // 100 ms per record, 30 s each side, 320 px wide (84 high): 300 / 64 = 4
    // records per point.
    MakePlaylist({{60000, 600}}, [](int) { return GRecord(500, -500, 1000); });
    graph->PostThreadCommand(PANEL_CMD_RECORD_BLOCK, 0, 0);
    SetCurrent(GRecord(500, -500, 1000), 30000);
    d->ClearCalls();
    UpdateRecord(graph.get());
    EXPECT_FALSE(HasText(d, kLoading));
    const int ys[3] = {42 - 42 * 500 / 2000, 42 + 42 * 500 / 2000, 42 - 42 * 1000 / 2000};
    for (int axis = 0; axis < 3; ++axis) {
        auto lines = LinesInPen(d, 11 + axis);
        ASSERT_EQ(1u, lines.size()) << axis;
        const auto& pts = lines[0].points;
        ASSERT_EQ(150u, pts.size());  // 75 points before the record, 75 from it
        EXPECT_EQ(0, pts.front().x);  // the first record, 30 s before
        EXPECT_EQ(160, pts[75].x);    // the record itself, in the middle
        EXPECT_EQ(160 + 160 * 29600 / 30000, pts.back().x);
        for (const POINT& p : pts) EXPECT_EQ(ys[axis], p.y) << axis;
    }
    // Time labels around the record's recorder-clock time, and the G labels.
    EXPECT_TRUE(HasText(d, L"00:00:30"));
    for (const wchar_t* label : {L"2.0", L"1.0", L"0.0", L"-1.0", L"-2.0"}) EXPECT_TRUE(HasText(d, label)) << label;
}

TEST_F(AccGraph, BlocksOutOfOrderAreIgnored) {
    MakePlaylist({{10000, 100}, {10000, 100}, {10000, 100}}, [](int) { return GRecord(100, 0, 0); });
    for (int index : {1, 0, 2, 0, 1}) graph->PostThreadCommand(PANEL_CMD_RECORD_BLOCK, index, 0);
    struct {
        int time;
        bool loading;
    } expect[] = {{5000, false}, {15000, false}, {25000, true}};
    for (const auto& e : expect) {
        SetCurrent(GRecord(100, 0, 0), e.time);
        d->ClearCalls();
        UpdateRecord(graph.get());
        EXPECT_EQ(e.loading, HasText(d, kLoading)) << e.time;
    }
}

// The graph keeps its own share of the lists: a new playlist in the store
// (and a clear that never reached the panel) leaves them readable.
TEST_F(AccGraph, HeldListsOutliveTheStoresNextPlaylist) {
    MakePlaylist({{60000, 600}}, [](int) { return GRecord(700, 0, 0); });
    graph->PostThreadCommand(PANEL_CMD_RECORD_BLOCK, 0, 0);
    ASSERT_TRUE(graph.Barrier());
    MakePlaylist({{1000, 10}}, [](int) { return GRecord(1, 1, 1); });
    PanelRecInfoData().ClearAll();
    _KOV_SRecInfo r = GRecord(700, 0, 0);
    SetCurrent(r, 500);
    d->ClearCalls();
    UpdateRecord(graph.get());
    EXPECT_TRUE(HasText(d, L"+0.70"));
}

TEST_F(AccGraph, ScaleButtonsAtTheirLimitsChangeNothing) {
    // G up twice from 2000: 1000, then nothing; time down from 30: 60, 120, 600, then nothing.
    struct {
        KOV_CPanelAccGraph::Button button;
        int presses;
    } steps[] = {{KOV_CPanelAccGraph::BUTTON_G_UP, 1}, {KOV_CPanelAccGraph::BUTTON_TIME_DOWN, 3}};
    for (const auto& s : steps)
        for (int i = 0; i < s.presses; ++i) Click(graph, graph->ButtonRect(s.button));
    ASSERT_TRUE(HasText(d, L"1.0"));
    for (auto button : {KOV_CPanelAccGraph::BUTTON_G_UP, KOV_CPanelAccGraph::BUTTON_TIME_DOWN}) {
        // A press that changes a scale redraws once more than one that does not.
        owner.Clear();
        d->ClearCalls();
        Click(graph, graph->ButtonRect(button));
        const size_t atLimit = owner.Count("redraw", PANEL_ID_ACC_GRAPH);
        EXPECT_TRUE(HasText(d, L"1.0"));
        EXPECT_TRUE(HasText(d, L"-0.5"));
        owner.Clear();
        Click(graph, graph->ButtonRect(KOV_CPanelAccGraph::BUTTON_G_DEFAULT));
        EXPECT_EQ(atLimit + 1, owner.Count("redraw", PANEL_ID_ACC_GRAPH));
        Click(graph, graph->ButtonRect(KOV_CPanelAccGraph::BUTTON_G_UP));
    }
    EXPECT_TRUE(owner.Calls("owner").empty());
    Click(graph, graph->ButtonRect(KOV_CPanelAccGraph::BUTTON_SWITCH));
    EXPECT_EQ(1u, owner.Count("owner", OWNER_CMD_TOGGLE_GSENSOR_VIEW));
}

class AccPlot : public ::testing::Test {
protected:
    RecordingOwner owner;
    RunningPanel<KOV_CPanelAccGraph> graph{owner, kGraphW, kGraphH, false};  // lays out the switch
    RunningPanel<KOV_CPanelAccPlot> plot{owner, kGraphW, kGraphH, false};
    harness::RecordingDrawer* d = plot.Drawer();

    void Show(const std::vector<_KOV_SRecInfo>& records) {
        MakePlaylist({{static_cast<int>(records.size()) * 100, static_cast<int>(records.size())}},
                     [&](int i) { return records[static_cast<size_t>(i)]; });
        plot->PostThreadCommand(PANEL_CMD_RECORD_BLOCK, 0, 0);
        SetCurrent(records.back(), static_cast<int>(records.size() - 1) * 100);
        d->ClearCalls();
        UpdateRecord(plot.get());
    }
};

TEST_F(AccPlot, TrailFadesByAgeBehindTheCurrentPointer) {
    Show(std::vector<_KOV_SRecInfo>(25, GRecord(100, 200, 0)));
    std::vector<int> alphas;
    for (const DrawCall& c : d->Calls(DrawOp::DrawBlended)) {
        EXPECT_EQ(200, c.picture);
        alphas.push_back(c.alpha);
    }
    std::vector<int> expected;
    for (int age = 19; age >= 1; --age) expected.push_back(255 - 12 * age);
    EXPECT_EQ(expected, alphas);
    int current = 0;
    for (const DrawCall& c : d->Calls(DrawOp::Draw)) current += c.picture == 201;
    EXPECT_EQ(1, current);
    EXPECT_TRUE(d->Calls(DrawOp::FillRect).empty());  // Z is 0: no bar
}

TEST_F(AccPlot, ReadingBeyondTheScaleLeavesNoPointerButValuesAndAFullBar) {
    Show({GRecord(3000, 0, 4000)});
    for (const DrawCall& c : d->Calls(DrawOp::Draw)) EXPECT_NE(201, c.picture);
    EXPECT_TRUE(HasText(d, L"+3.00"));
    EXPECT_TRUE(HasText(d, L"+4.00"));
    // 120 px bar, segments of 1 px: filled until one segment is left.
    const RECT bar = plot->BarRect();
    const auto boxes = d->Calls(DrawOp::FillRect);
    ASSERT_EQ(59u, boxes.size());
    EXPECT_EQ(bar.top + 60, boxes.front().y + boxes.front().height);
    EXPECT_EQ(bar.top + 1, boxes.back().y);  // one segment short of the end
}

TEST_F(AccPlot, PlaneButtonsSwapAnAxisAndDisableTheirOwnWay) {
    Show({GRecord(0, 0, 500)});
    Click(plot, plot->ButtonRect(KOV_CPanelAccPlot::BUTTON_YZ));  // mode 1: Z across, Y in the bar
    auto drawn = [&](int picture) {
        for (const DrawCall& c : d->Calls())
            if ((c.op == DrawOp::DrawTransparent || c.op == DrawOp::DrawTransparentAt) && c.picture == picture)
                return true;
        return false;
    };
    d->ClearCalls();
    UpdateRecord(plot.get());
    EXPECT_TRUE(drawn(222));   // XZ disabled
    EXPECT_FALSE(drawn(226));  // YZ enabled (hovered: the pointer is still on it)
    for (const DrawCall& c : d->Calls(DrawOp::Polyline)) EXPECT_TRUE(c.pen == 17 || c.pen == 15) << c.pen;
    Click(plot, plot->ButtonRect(KOV_CPanelAccPlot::BUTTON_YZ));
    d->ClearCalls();
    UpdateRecord(plot.get());
    EXPECT_TRUE(drawn(219));
    EXPECT_FALSE(drawn(222));
    EXPECT_FALSE(drawn(226));
}

// Scope pictures of 40 px: segments would be 0 px high and the bar loop
// endless; the panel keeps them at 1 px and answers.
void SmallScopes(int index, plat::DecodedPng& png) {
    if (index < 196 || index > 199) return;
    png.width = png.height = 40;
    png.rows.assign(static_cast<size_t>(40 * 40 * png.channels), 0x80);
}

TEST(AccPlotSmallScope, BarSegmentsAreAtLeastOnePixel) {
    SetSkinPictureOverride(&SmallScopes);
    {
        RecordingOwner owner;
        RunningPanel<KOV_CPanelAccPlot> plot(owner, kGraphW, kGraphH, false);
        MakePlaylist({{100, 1}}, [](int) { return GRecord(0, 0, -4000); });
        plot->PostThreadCommand(PANEL_CMD_RECORD_BLOCK, 0, 0);
        SetCurrent(GRecord(0, 0, -4000), 0);
        UpdateRecord(plot.get());
        EXPECT_EQ(59u, plot.Drawer()->Calls(DrawOp::FillRect).size());
    }
    SetSkinPictureOverride(nullptr);
}

}  // namespace
