/*
 * Draws the G-sensor graph: three curves of acceleration around the current record, with time and
 * g labels, the record's own values and the buttons that change the scales. OnCommand gathers
 * record blocks in m_blocks, and Recompute averages them into m_points, which Draw paints. A scale
 * button only changes the scale and posts a command, so the points are recomputed in OnCommand as
 * well. OnInit must load the pictures and buttons before anything is drawn, and after Release a
 * null m_buttons makes Draw do nothing.
 */
#include "panels/panelAccGraph.h"

#include "panels/skinIndex.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"

#include <algorithm>
#include <cwchar>
#include <mutex>

namespace {

// Full height of half the graph in thousandths of a g. Both tables must stay in rising order, as
// NextScale takes the first entry beyond the current one.
constexpr int kGScales[] = {1000, 2000, 3000, 4000};
// Seconds shown on each side of the current record, so the whole graph spans twice this.
constexpr int kTimeScales[] = {2, 5, 10, 30, 60, 120, 600};
constexpr int kGScaleCount = 4;
constexpr int kTimeScaleCount = 7;

constexpr int PIC_GRAPH_BACK = 182;
constexpr int PIC_VALUE_BACK = 183;
constexpr int PIC_G_DEFAULT = 184;
constexpr int PIC_G_DOWN = 188;
constexpr int PIC_G_UP = 192;
constexpr int PIC_SWITCH = 203;

// Guards g_switchPlace, so a reader gets a whole place and not one half written.
std::mutex g_switchLock;
_KOV_SDrawPosition g_switchPlace = PixelPlace(0, DRAW_ALIGN_START, 0, DRAW_ALIGN_START);

// A time of day moved by seconds, wrapped into the day.
void ShiftTime(const _KOV_SDateTime& t, int seconds, int* h, int* m, int* s) {
    // The second modulo is for negative sums: 00:00:05 moved by -10 gives -5, then 86395, which is
    // 23:59:55.
    int total = ((t.hour * 3600 + t.minute * 60 + t.second + seconds) % 86400 + 86400) % 86400;
    *h = total / 3600;
    *m = total / 60 % 60;
    *s = total % 60;
}

}  // namespace

void SetAccSwitchPlace(const _KOV_SDrawPosition& place) {
    std::lock_guard lk(g_switchLock);
    g_switchPlace = place;
}

_KOV_SDrawPosition GetAccSwitchPlace() {
    std::lock_guard lk(g_switchLock);
    return g_switchPlace;
}

// Gives the next smaller entry for a negative direction, otherwise the next larger, and stays at
// the end entry when there is none. The current value need not be in the table: from 15 the time
// scales go to 10 or 30.
int NextScale(const int* table, int count, int current, int direction) {
    if (direction < 0) {
        for (int i = count - 1; i >= 0; --i)
            if (table[i] < current) return table[i];
        return table[0];
    }
    for (int i = 0; i < count; ++i)
        if (table[i] > current) return table[i];
    return table[count - 1];
}

KOV_CPanelAccGraph::KOV_CPanelAccGraph(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_ACC_GRAPH) {}

KOV_CPanelAccGraph::~KOV_CPanelAccGraph() {
    // The threads end first, so none can still be using the pictures that Release frees.
    JoinThreads("G-sensor graph");
    Release();
}

void KOV_CPanelAccGraph::Release() {
    // The buttons go before the pictures. Each pointer is cleared once released, so repeated calls
    // from OnInit, the stop command and the destructor do no harm.
    if (m_buttons) m_buttons->RemoveButtonSet(m_defs);
    m_buttons.reset();
    if (!m_surface) return;
    for (_KOV_SPicHandle** p : {&m_back, &m_work, &m_valueBack}) {
        if (*p) m_surface->ReleasePicture(*p);
        *p = nullptr;
    }
}

void KOV_CPanelAccGraph::OnInit() {
    // Frees what an earlier OnInit loaded before its pointers are overwritten.
    Release();
    m_back = m_surface->LoadPicture(PIC_GRAPH_BACK);
    m_valueBack = m_surface->LoadPicture(PIC_VALUE_BACK);
    m_bw = m_back->width;
    m_bh = m_back->height;
    m_work = m_surface->CreatePicture(m_bw, m_bh);
    _KOV_SDrawPosition place = {{50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT},
                                {22, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}};
    CalcDrawPosition(m_width, m_height, &place, m_bw, m_bh, &m_gx, &m_gy);
    // The value strip ends at the graph's right edge, so m_gx must be worked out first.
    place = {{m_gx + m_bw, DRAW_ORIGIN_NEAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL},
             {8, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL}};
    CalcDrawPosition(m_width, m_height, &place, m_valueBack->width, m_valueBack->height, &m_vx, &m_vy);
    int tw = 0, th = 0;
    m_surface->GetTextExtent(L"0", SKIN_FONT_GSENS_VALUE, &tw, &th);
    // The height of a digit centres the line of values in its strip.
    m_valueY = m_vy + (m_valueBack->height - th) / 2;

    m_buttons = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    // This table and places below are both indexed by button number, so a new button needs an
    // entry at the same position in each. The up, down and default pictures serve both the g and
    // the time buttons.
    const int firsts[BUTTON_COUNT] = {PIC_G_DEFAULT, PIC_G_UP,   PIC_G_DOWN, PIC_G_UP,
                                      PIC_G_DEFAULT, PIC_G_DOWN, PIC_SWITCH};
    m_buttons->LoadButtonSet(m_defs, firsts);
    auto w = [this](int b) { return m_defs[b].width; };
    auto h = [this](int b) { return m_defs[b].height; };
    const int gLeft = m_gx + m_bw + 3;
    const int gDefaultTop = m_gy + m_bh / 2 - h(BUTTON_G_DEFAULT) / 2;
    // The time buttons are laid out from right to left, each ending where the one after it starts:
    // with the graph's right edge at 400 and buttons 30 wide, they end at 375, 345 and 315.
    const int timeUpRight = m_gx + m_bw - 25;
    const int timeDefaultRight = timeUpRight - w(BUTTON_TIME_UP);
    const int timeDownRight = timeDefaultRight - w(BUTTON_TIME_DEFAULT);
    const _KOV_SDrawPosition places[BUTTON_COUNT] = {
        PixelPlace(gLeft, DRAW_ALIGN_START, gDefaultTop, DRAW_ALIGN_START),
        PixelPlace(gLeft, DRAW_ALIGN_START, gDefaultTop - h(BUTTON_G_UP), DRAW_ALIGN_START),
        PixelPlace(gLeft, DRAW_ALIGN_START, gDefaultTop + h(BUTTON_G_DEFAULT), DRAW_ALIGN_START),
        PixelPlace(timeUpRight, DRAW_ALIGN_END, m_gy - 3, DRAW_ALIGN_END),
        PixelPlace(timeDefaultRight, DRAW_ALIGN_END, m_gy - 3, DRAW_ALIGN_END),
        PixelPlace(timeDownRight, DRAW_ALIGN_END, m_gy - 3, DRAW_ALIGN_END),
        PixelPlace(m_gx, DRAW_ALIGN_START, m_vy, DRAW_ALIGN_START),
    };
    // Published for code outside the panel, which reads it through GetAccSwitchPlace.
    SetAccSwitchPlace(places[BUTTON_SWITCH]);
    for (int b = 0; b < BUTTON_COUNT; ++b) {
        _KOV_SButtonInfo info;
        InitButtonInfo(&info);
        info.position = places[b];
        info.click = &KOV_CPanelAccGraph::OnButtonClick;
        info.user = this;
        m_buttonIds[b] = m_buttons->AddButton(&m_defs[b], &info);
        int x = 0, y = 0;
        CalcDrawPosition(m_width, m_height, &places[b], w(b), h(b), &x, &y);
        m_buttonRects[b] = {x, y, x + w(b), y + h(b)};
    }
    // With no record noted, the first drawing has the grid, g labels and buttons but no curves,
    // values or loading text.
    m_pointCount = -1;
    m_haveRecord = 0;
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelAccGraph::OnButtonClick(void* user, int id) {
    auto* self = static_cast<KOV_CPanelAccGraph*>(user);
    int button = 0;
    while (button < BUTTON_COUNT && self->m_buttonIds[button] != id) ++button;
    const int g = self->m_gScale;
    const int t = self->m_timeScale;
    switch (button) {
        // Up means a larger curve, so it picks the smaller scale: from 2000 to 1000 the same
        // reading stands twice as high.
        case BUTTON_G_UP: self->m_gScale = NextScale(kGScales, kGScaleCount, g, -1); break;
        case BUTTON_G_DEFAULT: self->m_gScale = ACC_G_SCALE_DEFAULT; break;
        case BUTTON_G_DOWN: self->m_gScale = NextScale(kGScales, kGScaleCount, g, +1); break;
        case BUTTON_TIME_UP: self->m_timeScale = NextScale(kTimeScales, kTimeScaleCount, t, -1); break;
        case BUTTON_TIME_DEFAULT: self->m_timeScale = ACC_TIME_SCALE_DEFAULT; break;
        case BUTTON_TIME_DOWN: self->m_timeScale = NextScale(kTimeScales, kTimeScaleCount, t, +1); break;
        case BUTTON_SWITCH:
            if (self->m_owner) self->m_owner->PostOwnerCommand(OWNER_CMD_TOGGLE_GSENSOR_VIEW, 0, 0);
            return;
        default: return;
    }
    // At the end of a table the scale stays as it was, and nothing is posted or redrawn.
    if (self->m_gScale != g || self->m_timeScale != t) self->PostThreadCommand(ACC_GRAPH_CMD_SCALE_CHANGED, 0, 0);
}

void KOV_CPanelAccGraph::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    // The buttons see every command first, and a change in their look is enough for a redraw.
    const int changed = m_buttons ? m_buttons->OnInput(command, wParam, lParam) : 0;
    bool redraw = changed != 0;
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
            m_pointCount = -1;
            m_haveRecord = 0;
            redraw = true;
            break;
        case PANEL_CMD_UPDATE_RECORD:
            // Recomputed before the answer, so the points already belong to the new record.
            Recompute();
            AnswerRecord(wParam, lParam);
            return;
        // A new block alone changes nothing on screen; it is used at the next record update or
        // scale change.
        case PANEL_CMD_RECORD_BLOCK: m_blocks.Take(static_cast<int>(wParam)); break;
        case PANEL_CMD_CLEAR_RECORDS:
            m_blocks.Clear();
            m_pointCount = 0;
            m_haveRecord = 0;
            redraw = true;
            break;
        case PANEL_CMD_STOP: Release(); return;
        case ACC_GRAPH_CMD_SCALE_CHANGED:
            // Without a record there are no points to work out, but the g labels still have to
            // show the new scale.
            if (m_haveRecord) Recompute();
            redraw = true;
            break;
        default: break;
    }
    if (redraw && m_buttons) Redraw();
}

// Fetches the current record and builds the curves around it. m_haveRecord is set and the count
// zeroed before the early returns, so each of them leaves Draw showing the values with the loading
// text.
void KOV_CPanelAccGraph::Recompute() {
    _KOV_SRecInfoItem r;
    PanelRecInfoData().GetCurrentRecord(&r);
    m_item = r;
    m_haveRecord = 1;
    m_pointCount = 0;
    m_firstPoint = ACC_GRAPH_HALF_POINTS;
    // The record must lie in a block that arrived; a block too short for one
    // record per millisecond has no step and shows as loading.
    if (!m_blocks.Holds(r.fileIndex, r.index)) return;
    const _KOV_SRecInfoList& own = m_blocks[r.fileIndex];
    const long long n = static_cast<long long>(own.items.size());
    // The average time between records: 600 records in 60000 ms give 100 ms. n is not 0 here,
    // since Holds found the record in this block.
    const long long perItem = own.duration / n;
    const long long span = static_cast<long long>(m_timeScale) * 1000;
    if (perItem <= 0 || m_bw / 5 <= 0) return;
    // Records averaged into one point, aiming at a point for about every five pixels of the full
    // width in each half. With a graph 400 wide, 30 s at 100 ms are 300 records for 80 points, so
    // step is 3; 2 s are 20 records, and step is held at 1.
    const int step = static_cast<int>(std::max<long long>(1, span / perItem / (m_bw / 5)));

    int block = r.fileIndex;
    // Starts the groups at a multiple of step in the sequence, so they keep the same records while
    // the current one advances and the curves do not flicker. With step 3, sequence 1001 goes back
    // 2 items to 999.
    int index = r.index - (r.sequence % step + step) % step;
    while (index < 0) {
        if (block == 0) {
            index = 0;
            break;
        }
        --block;
        // A negative index counts back from the end of the block before: -2 with 600 items there
        // becomes 598. In block 0 it stops at the first item.
        index += static_cast<int>(m_blocks[block].items.size());
    }
    // Step over empty blocks to the first item at or after the origin.
    while (block < m_blocks.Count() && index >= static_cast<int>(m_blocks[block].items.size())) {
        index = 0;
        ++block;
    }
    if (block >= m_blocks.Count()) return;
    m_originBlock = block;
    m_originIndex = index;
    m_step = step;
    const long long t0 = m_blocks[block].items[static_cast<size_t>(index)].playlistTime;
    const long long halfW = m_bw / 2;
    const long long halfH = m_bh / 2;

    // One point per complete group of step items; direction +1 walks forward
    // from the origin, -1 backward from the item before it.
    auto walk = [&](int dir) {
        int b = block;
        int i = index;
        // The origin itself belongs to the forward walk, so no item is counted twice.
        if (dir < 0) --i;
        const long long limit = dir > 0 ? t0 + span : std::max<long long>(0, t0 - span);
        int points = 0;
        int inGroup = 0;
        long long sum[3] = {};
        long long groupTime = 0;
        // Bounds the slots, as each direction owns one half of m_points.
        while (points < ACC_GRAPH_HALF_POINTS) {
            // Crosses into the next block in the walk's direction, passing over empty ones;
            // running off either end finishes the walk.
            while (b >= 0 && b < m_blocks.Count() && (i < 0 || i >= static_cast<int>(m_blocks[b].items.size()))) {
                b += dir;
                if (b >= 0 && b < m_blocks.Count()) i = dir > 0 ? 0 : static_cast<int>(m_blocks[b].items.size()) - 1;
            }
            if (b < 0 || b >= m_blocks.Count()) break;
            const _KOV_SRecInfoItem& item = m_blocks[b].items[static_cast<size_t>(i)];
            const long long t = item.playlistTime;
            // Both directions end up with the earliest time in the group: the first item taken
            // going forward, the last one going backward.
            if (dir > 0 ? inGroup == 0 : true) groupTime = t;
            sum[0] += item.record.gx;
            sum[1] += item.record.gy;
            sum[2] += item.record.gz;
            if (++inGroup == step) {
                // The origin's time lies at the middle. With halfW 200 and a span of 30000, a
                // group 15000 later is at 300 and one 15000 earlier at 100.
                const long long x =
                    dir > 0 ? halfW + halfW * (groupTime - t0) / span : halfW - halfW * (t0 - groupTime) / span;
                // Forward points fill upwards from the middle and backward points downwards, so
                // the used slots are one unbroken run from left to right.
                const int slot = dir > 0 ? ACC_GRAPH_HALF_POINTS + points : ACC_GRAPH_HALF_POINTS - 1 - points;
                for (int axis = 0; axis < 3; ++axis) {
                    m_points[axis][slot].x = static_cast<LONG>(x);
                    // Zero lies at half height and positive values go up: with halfH 60 and scale
                    // 2000 an average of 1000 gives 30. Larger readings are not clamped, so 3000
                    // gives -30, above the picture.
                    m_points[axis][slot].y = static_cast<LONG>(halfH - halfH * (sum[axis] / step) / m_gScale);
                    sum[axis] = 0;
                }
                inGroup = 0;
                ++points;
            }
            // Tested after the item is added, so the one that reaches the limit still counts. A
            // group left incomplete when the walk ends gives no point.
            if (dir > 0 ? t >= limit : t <= limit) break;
            i += dir;
        }
        return points;
    };
    const int forward = walk(+1);
    const int backward = walk(-1);
    // The backward walk filled the slots just below the middle, so the run starts that many before
    // it.
    m_firstPoint = ACC_GRAPH_HALF_POINTS - backward;
    m_pointCount = forward + backward;
}

void KOV_CPanelAccGraph::Draw() {
    if (!m_buttons) return;  // stopped: the pictures are gone
    // The record the curves are drawn around; none while they are loading.
    NoteShown(m_haveRecord && m_pointCount > 1 ? m_item : _KOV_SRecInfoItem{});
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    m_buttons->DrawButtons();
    const _KOV_SDrawPosition graphPlace = PixelPlace(m_gx, DRAW_ALIGN_START, m_gy, DRAW_ALIGN_START);
    m_surface->DrawAt(m_back, &graphPlace);

    // Grid and curves are drawn on a work picture cleared to the key colour, then laid over the
    // graph's background with that colour left out. The target must be restored before the work
    // picture is drawn.
    m_surface->RedirectTo(m_work);
    m_surface->ClearWith(SKIN_COLOUR_KEY);
    const LONG bw = m_bw, bh = m_bh;
    const POINT grid[6][2] = {{{0, bh / 2}, {bw, bh / 2}},         {{0, bh / 4}, {bw, bh / 4}},
                              {{0, 3 * bh / 4}, {bw, 3 * bh / 4}}, {{bw / 2, 0}, {bw / 2, bh}},
                              {{bw / 4, 0}, {bw / 4, bh}},         {{3 * bw / 4, 0}, {3 * bw / 4, bh}}};
    for (const auto& line : grid) m_surface->Polyline(line, 2, SKIN_PEN_GSEN_GRID);
    // A line needs at least two points; the time labels below keep to the same condition.
    if (m_pointCount > 1) {
        const int pens[3] = {SKIN_PEN_GSEN_GRAPH_X, SKIN_PEN_GSEN_GRAPH_Y, SKIN_PEN_GSEN_GRAPH_Z};
        for (int axis = 0; axis < 3; ++axis)
            m_surface->Polyline(&m_points[axis][static_cast<size_t>(m_firstPoint)], m_pointCount, pens[axis]);
    }
    m_surface->RestoreTarget();
    m_surface->DrawTransparentAt(m_work, &graphPlace);

    wchar_t text[64];
    if (m_pointCount > 1) {
        // Left edge, middle and right edge: a record at 12:00:10 with scale 30 is labelled
        // 11:59:40, 12:00:10 and 12:00:40.
        const int offsets[3] = {-m_timeScale, 0, m_timeScale};
        const int xs[3] = {m_gx, m_gx + m_bw / 2, m_gx + m_bw};
        const int aligns[3] = {DRAW_ALIGN_START, DRAW_ALIGN_CENTRE, DRAW_ALIGN_END};
        for (int k = 0; k < 3; ++k) {
            int h, m, s;
            ShiftTime(m_item.record.recTime, offsets[k], &h, &m, &s);
            FormatTime(text, 64, h, m, s);
            const _KOV_SDrawPosition at = PixelPlace(xs[k], aligns[k], m_gy + m_bh + 1, DRAW_ALIGN_START);
            m_surface->TextAt(&at, text, SKIN_FONT_GSENS_GRAPH_TIME);
        }
    }
    // From top to bottom at quarter heights, matching the horizontal grid lines: scale 2000 gives
    // 2.0, 1.0, 0.0, -1.0 and -2.0.
    const double labels[5] = {m_gScale / 1000.0, m_gScale / 2000.0, 0.0, -m_gScale / 2000.0, -m_gScale / 1000.0};
    for (int k = 0; k < 5; ++k) {
        FormatDecimal(text, 64, labels[k], 1);
        const _KOV_SDrawPosition at = PixelPlace(m_gx - 2, DRAW_ALIGN_END, m_gy + k * m_bh / 4, DRAW_ALIGN_CENTRE);
        m_surface->TextAt(&at, text, SKIN_FONT_GSENS_GRAPH_SCALE);
    }
    if (m_haveRecord && m_pointCount < 1) {
        const _KOV_SDrawPosition at = PercentPlace(50, DRAW_ALIGN_CENTRE, 40, DRAW_ALIGN_CENTRE);
        m_surface->TextAt(&at, GetUiText(UI_TEXT_LOADING), SKIN_FONT_GSENS_LOADING);
    }
    const _KOV_SDrawPosition valuePlace = PixelPlace(m_vx, DRAW_ALIGN_START, m_vy, DRAW_ALIGN_START);
    m_surface->DrawAt(m_valueBack, &valuePlace);
    if (m_haveRecord) {
        const int xs[3] = {m_vx + 40, m_vx + 155, m_vx + 263};
        // The record's own readings, not the averages the curves use: 980 is shown as 0.98.
        const int values[3] = {m_item.record.gx, m_item.record.gy, m_item.record.gz};
        for (int axis = 0; axis < 3; ++axis) {
            FormatDecimal(text, 64, values[axis] / 1000.0, 2, true);
            m_surface->Text(xs[axis], m_valueY, text, SKIN_FONT_GSENS_VALUE);
        }
    }
}
