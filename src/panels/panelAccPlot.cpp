/*
 * Shows the current record's reading on a round scope with the readings before it, and turns
 * button clicks into a new range, plane or view. Record blocks arrive through OnCommand and are
 * kept in m_blocks. A record update makes RebuildTrail walk back through them into m_trail, which
 * Draw turns into pointers, a bar and numbers. OnInit has to run first, because it loads the
 * pictures and derives the layout from their sizes. m_buttons doubles as the running flag: once
 * Release has emptied it, Draw does nothing.
 */
#include "panels/panelAccPlot.h"

#include "panels/panelAccGraph.h"
#include "panels/skinIndex.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPlotGScales[] = {1000, 2000, 3000, 4000};
constexpr int kScopePictures[] = {196, 197, 198, 199};
constexpr int PIC_TRAIL_POINTER = 200;
constexpr int PIC_POINTER = 201;
constexpr int PLOT_PIC_VALUE_BACK = 202;
constexpr int PIC_BAR_BACK = 227;
constexpr int PLOT_PIC_G_DEFAULT = 184;
constexpr int PLOT_PIC_G_DOWN = 188;
constexpr int PLOT_PIC_G_UP = 192;
constexpr int PLOT_PIC_SWITCH = 203;
constexpr int PIC_XZ = 219;
constexpr int PIC_YZ = 223;

// The row picks the scope picture that matches the range. A range missing from the table falls
// back to row 1, the 2000 entry, which is also the starting range.
int ScaleRow(int g) {
    for (int i = 0; i < 4; ++i)
        if (kPlotGScales[i] == g) return i;
    return 1;
}

}  // namespace

KOV_CPanelAccPlot::KOV_CPanelAccPlot(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_ACC_PLOT) {}

KOV_CPanelAccPlot::~KOV_CPanelAccPlot() {
    // The threads must end before the pictures go, since a thread still drawing would use released
    // handles.
    JoinThreads("G-sensor plot");
    Release();
}

// Runs from OnInit, on the stop command and from the destructor, so it may find things already
// released. Each handle is set to null after its release, which keeps a second call from releasing
// it twice.
void KOV_CPanelAccPlot::Release() {
    if (m_buttons) m_buttons->RemoveButtonSet(m_defs);
    m_buttons.reset();
    if (!m_surface) return;
    for (_KOV_SPicHandle*& p : m_scopes) {
        if (p) m_surface->ReleasePicture(p);
        p = nullptr;
    }
    for (_KOV_SPicHandle** p : {&m_barBack, &m_trailPointer, &m_pointer, &m_valueBack}) {
        if (*p) m_surface->ReleasePicture(*p);
        *p = nullptr;
    }
}

void KOV_CPanelAccPlot::OnInit() {
    // A repeated initialisation would otherwise overwrite the handles of the pictures loaded
    // before and lose them.
    Release();
    for (int i = 0; i < 4; ++i) m_scopes[i] = m_surface->LoadPicture(kScopePictures[i]);
    m_barBack = m_surface->LoadPicture(PIC_BAR_BACK);
    m_trailPointer = m_surface->LoadPicture(PIC_TRAIL_POINTER);
    m_pointer = m_surface->LoadPicture(PIC_POINTER);
    m_valueBack = m_surface->LoadPicture(PLOT_PIC_VALUE_BACK);

    const _KOV_SPicHandle* scope = m_scopes[ScaleRow(m_gScale)];
    m_sw = scope->width;
    m_sh = scope->height;
    _KOV_SDrawPosition place = {{28, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PERCENT},
                                {50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
    CalcDrawPosition(m_width, m_height, &place, m_sw, m_sh, &m_sx, &m_sy);
    m_zw = m_barBack->width;
    m_zh = m_barBack->height;
    // Only the horizontal share changes: the bar keeps the scope's vertical centring but sits 9
    // percent in from the far side instead of 28.
    place.x.value = 9;
    CalcDrawPosition(m_width, m_height, &place, m_zw, m_zh, &m_zx, &m_zy);
    // A scope smaller than 50 pixels across would give segments of no height.
    m_segment = std::max(1, m_sh / 2 / 50);
    int tw = 0;
    m_surface->GetTextExtent(L"0", SKIN_FONT_GSENS_VALUE, &tw, &m_textHeight);

    m_buttons = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    const int firsts[BUTTON_COUNT] = {PLOT_PIC_G_DEFAULT, PLOT_PIC_G_UP, PLOT_PIC_G_DOWN, PIC_XZ, PIC_YZ,
                                      PLOT_PIC_SWITCH};
    // The button set is loaded before the places are worked out, because those are built from the
    // widths in m_defs.
    m_buttons->LoadButtonSet(m_defs, firsts);
    const int gLeft = m_zx + m_zw + 3;
    const int gDefaultTop = m_zy + m_zh / 2 - m_defs[BUTTON_G_DEFAULT].width / 2;
    const _KOV_SDrawPosition switchPlace = GetAccSwitchPlace();
    const _KOV_SDrawPosition places[BUTTON_COUNT] = {
        PixelPlace(gLeft, DRAW_ALIGN_START, gDefaultTop, DRAW_ALIGN_START),
        PixelPlace(gLeft, DRAW_ALIGN_START, gDefaultTop - m_defs[BUTTON_G_UP].width, DRAW_ALIGN_START),
        PixelPlace(gLeft, DRAW_ALIGN_START, gDefaultTop + m_defs[BUTTON_G_DEFAULT].width, DRAW_ALIGN_START),
        PixelPlace(m_zx - 7, DRAW_ALIGN_END, m_zy, DRAW_ALIGN_START),
        PixelPlace(m_zx - 7, DRAW_ALIGN_END, m_zy + m_zh, DRAW_ALIGN_END),
        switchPlace,
    };
    m_vx = switchPlace.x.value;
    m_vy = m_zy;
    for (int b = 0; b < BUTTON_COUNT; ++b) {
        _KOV_SButtonInfo info;
        InitButtonInfo(&info);
        info.position = places[b];
        info.click = &KOV_CPanelAccPlot::OnButtonClick;
        info.user = this;
        m_buttonIds[b] = m_buttons->AddButton(&m_defs[b], &info);
        // The same place and size go through CalcDrawPosition again to get the pixel rectangle
        // that ButtonRect reports.
        int x = 0, y = 0;
        CalcDrawPosition(m_width, m_height, &places[b], m_defs[b].width, m_defs[b].height, &x, &y);
        m_buttonRects[b] = {x, y, x + m_defs[b].width, y + m_defs[b].height};
    }
    m_trail.clear();
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelAccPlot::OnButtonClick(void* user, int id) {
    auto* self = static_cast<KOV_CPanelAccPlot*>(user);
    // An id that matches no button leaves the index at BUTTON_COUNT, which falls to the default
    // case and changes nothing.
    int button = 0;
    while (button < BUTTON_COUNT && self->m_buttonIds[button] != id) ++button;
    const int plane = self->m_plane;
    switch (button) {
        case BUTTON_G_UP: self->m_gScale = NextScale(kPlotGScales, 4, self->m_gScale, -1); break;
        case BUTTON_G_DEFAULT: self->m_gScale = 2000; break;
        case BUTTON_G_DOWN: self->m_gScale = NextScale(kPlotGScales, 4, self->m_gScale, +1); break;
        case BUTTON_XZ:
            // Swaps X and Z between the vertical axis and the bar, so YX becomes YZ and YZ becomes
            // YX. In ZX both axes are already on the scope and the plane stays.
            if (plane != ACC_PLANE_ZX) self->m_plane = plane == ACC_PLANE_YX ? ACC_PLANE_YZ : ACC_PLANE_YX;
            self->PostThreadCommand(ACC_PLOT_CMD_PLANE_CHANGED, 0, 0);
            break;
        case BUTTON_YZ:
            // Swaps Y and Z between the horizontal axis and the bar, so YX becomes ZX and back. In
            // YZ both are already on the scope.
            if (plane != ACC_PLANE_YZ) self->m_plane = plane == ACC_PLANE_YX ? ACC_PLANE_ZX : ACC_PLANE_YX;
            self->PostThreadCommand(ACC_PLOT_CMD_PLANE_CHANGED, 0, 0);
            break;
        case BUTTON_SWITCH:
            if (self->m_owner) self->m_owner->PostOwnerCommand(OWNER_CMD_TOGGLE_GSENSOR_VIEW, 0, 0);
            break;
        default: break;
    }
}

void KOV_CPanelAccPlot::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    // The buttons see the command before the switch does, because the stop case below destroys
    // them.
    bool redraw = m_buttons && m_buttons->OnInput(command, wParam, lParam) != 0;
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
            m_trail.clear();
            redraw = true;
            break;
        case PANEL_CMD_UPDATE_RECORD:
            RebuildTrail();
            AnswerRecord(wParam, lParam);
            return;
        // A new block causes no redraw by itself; its readings enter the trail at the next record
        // update.
        case PANEL_CMD_RECORD_BLOCK: m_blocks.Take(static_cast<int>(wParam)); break;
        case PANEL_CMD_CLEAR_RECORDS:
            m_blocks.Clear();
            m_trail.clear();
            redraw = true;
            break;
        case PANEL_CMD_STOP: Release(); return;
        case ACC_PLOT_CMD_PLANE_CHANGED:
            // A plane change posted by a click can still be waiting when the panel stops, and then
            // there are no buttons left to enable.
            if (!m_buttons) break;
            m_buttons->EnableButton(m_buttonIds[BUTTON_XZ], m_plane != ACC_PLANE_ZX);
            m_buttons->EnableButton(m_buttonIds[BUTTON_YZ], m_plane != ACC_PLANE_YZ);
            redraw = true;
            break;
        default: break;
    }
    if (redraw && m_buttons) Redraw();
}

// Collects up to ACC_PLOT_TRAIL readings ending at the current record. If the blocks don't hold
// that record the trail stays empty. m_pointed then keeps its old value, which Draw ignores for an
// empty trail.
void KOV_CPanelAccPlot::RebuildTrail() {
    m_trail.clear();
    _KOV_SRecInfoItem r;
    PanelRecInfoData().GetCurrentRecord(&r);
    if (!m_blocks.Holds(r.fileIndex, r.index)) return;
    m_pointed = r;
    int block = r.fileIndex;
    int index = r.index;
    while (static_cast<int>(m_trail.size()) < ACC_PLOT_TRAIL && block >= 0) {
        // Below the start of a block the walk moves to the last item of the block before. From
        // index 4 it takes items 4 to 0, then goes on in the previous block. An empty block gives
        // index -1 and is stepped over in the same way.
        if (index < 0) {
            if (--block >= 0) index = static_cast<int>(m_blocks[block].items.size()) - 1;
            continue;
        }
        const _KOV_SRecInfo& rec = m_blocks[block].items[static_cast<size_t>(index)].record;
        m_trail.push_front({rec.gx, rec.gy, rec.gz});
        --index;
    }
}

// Fills the bar from its centre in steps of m_segment, upwards for positive values. With a half
// height of 100 and a range of 2000, a value of 1000 reaches 50 pixels; a value of 10 rounds to no
// pixels and draws nothing.
void KOV_CPanelAccPlot::DrawBar(int value, int colour) {
    if (value == 0) return;
    const int s = m_segment;
    const int centre = m_zy + m_zh / 2;
    const int half = m_zh / 2;
    int end = centre - static_cast<int>(static_cast<long long>(half) * value / m_gScale);
    if (value > 0) {
        // Stopping one segment short of the edge keeps the last box inside the bar when the value
        // exceeds the range.
        end = std::max(end, centre - half + s);
        for (int y = centre; y > end; y -= s) {
            const RECT box = {m_zx, y - s, m_zx + m_zw, y};
            m_surface->FillRect(&box, colour);
        }
    } else {
        end = std::min(end, centre + half - s);
        for (int y = centre; y < end; y += s) {
            const RECT box = {m_zx, y, m_zx + m_zw, y + s};
            m_surface->FillRect(&box, colour);
        }
    }
}

void KOV_CPanelAccPlot::Draw() {
    if (!m_buttons) return;  // stopped: the pictures are gone
    NoteShown(m_trail.empty() ? _KOV_SRecInfoItem{} : m_pointed);
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    m_buttons->DrawButtons();
    m_surface->DrawTransparent(m_scopes[ScaleRow(m_gScale)], m_sx, m_sy);

    const LONG midY = m_sy + m_sh / 2, midX = m_sx + m_sw / 2;
    const POINT horizontal[2] = {{m_sx - 1, midY}, {m_sx + m_sw, midY}};
    const POINT vertical[2] = {{midX, m_sy - 1}, {midX, m_sy + m_sh}};
    m_surface->Polyline(horizontal, 2, m_plane == ACC_PLANE_ZX ? SKIN_PEN_GSEN_PLOT_AXIS_Z : SKIN_PEN_GSEN_PLOT_AXIS_Y);
    m_surface->Polyline(vertical, 2, m_plane == ACC_PLANE_YZ ? SKIN_PEN_GSEN_PLOT_AXIS_Z : SKIN_PEN_GSEN_PLOT_AXIS_X);

    m_surface->Draw(m_barBack, m_zx, m_zy);
    wchar_t text[32];
    FormatDecimal(text, 32, m_gScale / 1000.0, 1);
    _KOV_SDrawPosition at = PixelPlace(m_sx + 2, DRAW_ALIGN_START, m_sy, DRAW_ALIGN_CENTRE);
    m_surface->TextAt(&at, text, SKIN_FONT_GSENS_GRAPH_SCALE);
    FormatDecimal(text, 32, -m_gScale / 1000.0, 1);
    at.y.value = m_sy + m_sh;
    m_surface->TextAt(&at, text, SKIN_FONT_GSENS_GRAPH_SCALE);
    m_surface->Draw(m_valueBack, m_vx, m_vy);

    if (m_trail.empty()) return;
    // The wide type matters for the squares below: two readings of -32768 sum to 2147483648, one
    // more than a 32-bit int holds.
    const long long g = m_gScale;
    const int rx = m_sw / 2, ry = m_sh / 2;
    const int count = static_cast<int>(m_trail.size());
    for (int i = 0; i < count; ++i) {
        const _KOV_SAccReading& reading = m_trail[static_cast<size_t>(i)];
        const int age = count - 1 - i;
        const long long h = m_plane == ACC_PLANE_ZX ? reading.gz : reading.gy;
        const long long v = m_plane == ACC_PLANE_YZ ? reading.gz : reading.gx;
        // Readings outside the circle are left out, not moved to its rim. At range 2000, 1500 on
        // both axes gives 4500000 against 4000000 and is skipped. The bar and the numbers still
        // show the newest reading.
        if (h * h + v * v > g * g) continue;
        _KOV_SPicHandle* picture = age == 0 ? m_pointer : m_trailPointer;
        const int x = static_cast<int>(h * rx / g) + midX - picture->width / 2;
        const int y = midY - static_cast<int>(v * ry / g) - picture->height / 2;
        // The loop runs from oldest to newest, so the current pointer lands on top. The blend
        // value falls by 12 per step of age, down to 27 at age 19, and stays positive for a full
        // trail of 20.
        if (age == 0) m_surface->Draw(picture, x, y);
        else m_surface->DrawBlended(picture, x, y, 255 - 12 * age);
    }
    const _KOV_SAccReading& newest = m_trail.back();
    switch (m_plane) {
        case ACC_PLANE_ZX: DrawBar(newest.gy, SKIN_COLOUR_GSEN_Y); break;
        case ACC_PLANE_YZ: DrawBar(newest.gx, SKIN_COLOUR_GSEN_X); break;
        default: DrawBar(newest.gz, SKIN_COLOUR_GSEN_Z); break;
    }
    const int values[3] = {newest.gx, newest.gy, newest.gz};
    const int rows[3] = {18, 50, 79};
    for (int axis = 0; axis < 3; ++axis) {
        FormatDecimal(text, 32, values[axis] / 1000.0, 2, true);
        m_surface->Text(m_vx + 37, m_vy - m_textHeight / 2 + rows[axis], text, SKIN_FONT_GSENS_VALUE);
    }
}
