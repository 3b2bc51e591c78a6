/*
 * Runs the panel that shows the recording time-line: it lays out frame, view, legend and buttons,
 * paints them, and turns input into list movement. Button and bar callbacks only post commands, so
 * the list changes when OnCommand takes them from the queue. OnCommand settles life-cycle commands
 * itself and passes the rest to ListInput, or to PopupInput while the thumbnail shows; a non-zero
 * result leads to a redraw. OnInit must come before input, because m_buttons exists only between
 * OnInit and a stop, and its being null is how the code knows the panel is stopped.
 */
#include "panels/panelMediaList.h"

#include "panels/skinIndex.h"
#include "recording/dataReader.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/dateTimeHelper.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwchar>
#include <optional>

namespace {

// The scale survives a stop of the panel until its next start; the list
// first opens at one day per row.
std::atomic<int> g_savedMajor{0};
// Both values live outside the panel object, so a newly made panel also opens at the scale the
// last stop saved.
std::atomic<int> g_savedFine{0};

// First skin picture (normal; hover, pressed and disabled follow) and the
// commands of each button to the panel itself; the calendar button's click
// goes to the owner instead (OnButtonClick).
struct ButtonLook {
    // The four pictures are consecutive: 17 for scale down means 17 normal, 18 hover, 19 pressed
    // and 20 disabled.
    int firstPicture;
    std::optional<PanelCmd> click;
    // When empty, OnInit registers no hold callback for the button, so holding it down posts
    // nothing from here.
    std::optional<PanelCmd> hold;
};
// The rows must stay in the order of MediaListButton, since the same index picks the look, the
// definition, the place and the id of a button.
constexpr ButtonLook kButtons[MEDIALIST_BUTTON_COUNT] = {
    {13, std::nullopt, std::nullopt},
    {21, MEDIALIST_CMD_SCALE_UP, MEDIALIST_CMD_ZOOM_IN},
    {17, MEDIALIST_CMD_SCALE_DOWN, MEDIALIST_CMD_ZOOM_OUT},
    {37, MEDIALIST_CMD_ROW_UP, MEDIALIST_CMD_ROW_UP},
    {29, MEDIALIST_CMD_VIEW_UP, std::nullopt},
    {33, MEDIALIST_CMD_ROW_DOWN, MEDIALIST_CMD_ROW_DOWN},
    {25, MEDIALIST_CMD_VIEW_DOWN, std::nullopt},
};
constexpr int kLegendText[REC_LIST_COUNT] = {UI_TEXT_LEGEND_EVENT, UI_TEXT_LEGEND_NORMAL, UI_TEXT_LEGEND_LOG};
constexpr int kLegendColour[REC_LIST_COUNT] = {SKIN_COLOUR_MEDIA_LIST_EVENT, SKIN_COLOUR_MEDIA_LIST_NORMAL,
                                               SKIN_COLOUR_MEDIA_LIST_LOG};
constexpr size_t kYearPrefix = 5;  // "2026/" of a header date
// The header's fonts, largest first: the whole date in the smaller font reads
// better than a date without its year.
constexpr int kHeaderFonts[] = {SKIN_FONT_MEDIALIST_MONTH, SKIN_FONT_MEDIALIST_KEY};

_KOV_SDrawPosition Place(int x, int originX, int alignX, int y, int originY, int alignY) {
    return {{x, originX, alignX, DRAW_UNIT_PIXEL}, {y, originY, alignY, DRAW_UNIT_PIXEL}};
}

}  // namespace

KOV_CPanelMediaList::KOV_CPanelMediaList(KOV_CPanelOwner* owner, KOV_CDataReader& reader)
    : KOV_CCommandPanel(owner, PANEL_ID_MEDIA_LIST), m_reader(reader) {
    // OnResize can lay out the areas without any live buttons and then reads these widths and
    // heights, so they need defined values before OnInit has run.
    for (auto& def : m_defs) InitButtonDef(&def);
}

KOV_CPanelMediaList::~KOV_CPanelMediaList() {
    // The threads have to end first: a command still running could use m_buttons or m_list, which
    // are destroyed before the base class destructor runs.
    JoinThreads("media list");
    Release();
}

// Takes the buttons out before unloading the pictures they refer to, then clears m_buttons, which
// marks the panel as stopped. A second call does nothing, so OnInit, a stop and the destructor can
// each call it.
void KOV_CPanelMediaList::Release() {
    if (!m_buttons) return;
    m_buttons->RemoveAllButtons();
    for (auto& def : m_defs) m_buttons->UnloadButtonImages(&def);
    m_buttons.reset();
}

// Only posts the size. OnResize does the work on the panel's thread, so the caller, which may hold
// the owner's layout lock, doesn't wait for a repaint.
void KOV_CPanelMediaList::Resize(int width, int height) { PostResize(width, height); }

void KOV_CPanelMediaList::OnInit() {
    Release();
    m_buttons = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    for (int b = 0; b < MEDIALIST_BUTTON_COUNT; ++b) {
        InitButtonDef(&m_defs[b]);
        m_defs[b].normalImage = kButtons[b].firstPicture;
        m_defs[b].hoverImage = kButtons[b].firstPicture + 1;
        m_defs[b].pressedImage = kButtons[b].firstPicture + 2;
        m_defs[b].disabledImage = kButtons[b].firstPicture + 3;
        m_buttons->LoadButtonImages(&m_defs[b]);
    }
    // These sizes are read only after the loop above has loaded the pictures; the places below are
    // built from them.
    auto w = [this](int b) { return m_defs[b].width; };
    auto h = [this](int b) { return m_defs[b].height; };
    const int rowUpTop = 10 + h(MEDIALIST_BUTTON_SCALE_UP) + 10;
    // Listed in the order of MediaListButton. With scale buttons 24 high, rowUpTop is 10 + 24 + 10
    // = 44, and the view-up button starts 5 pixels below the row-up button.
    const _KOV_SDrawPosition places[MEDIALIST_BUTTON_COUNT] = {
        Place(20, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, 6, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START),
        Place(36, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, 10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START),
        Place(10 + w(MEDIALIST_BUTTON_SCALE_UP) + 36, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, 10, DRAW_ORIGIN_NEAR,
              DRAW_ALIGN_START),
        Place(13, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, rowUpTop, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START),
        Place(13, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, rowUpTop + h(MEDIALIST_BUTTON_ROW_UP) + 5, DRAW_ORIGIN_NEAR,
              DRAW_ALIGN_START),
        Place(13, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, 30, DRAW_ORIGIN_FAR, DRAW_ALIGN_END),
        Place(13, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, 30 + h(MEDIALIST_BUTTON_ROW_DOWN) + 5, DRAW_ORIGIN_FAR,
              DRAW_ALIGN_END),
    };
    for (int b = 0; b < MEDIALIST_BUTTON_COUNT; ++b) {
        _KOV_SButtonInfo info;
        InitButtonInfo(&info);
        m_places[b] = places[b];
        info.position = places[b];
        info.click = &KOV_CPanelMediaList::OnButtonClick;
        if (kButtons[b].hold) info.hold = &KOV_CPanelMediaList::OnButtonHold;
        info.user = this;
        // The callbacks receive this id and not the index; ButtonOf translates it back.
        m_buttonIds[b] = m_buttons->AddButton(&m_defs[b], &info);
    }
    // Has to follow the placing of the buttons and precede SetView, which needs the m_viewRect
    // computed here.
    LayoutAreas();
    m_list.SetClickHandler(&KOV_CPanelMediaList::OnBarClick, this);
    _KOV_SRecCalendar* calendar = nullptr;
    m_reader.GetWorkCalendar(&calendar);
    m_list.SetCalendar(calendar);
    m_list.SetPointerState(MEDIALIST_POINTER_NONE);
    _KOV_SDateTime now;
    GetNowDateTime(&now);
    m_list.SetView(now, g_savedMajor.load(), g_savedFine.load(), m_viewRect);
    m_laidOut = m_viewRect;
    Draw();
    m_surface->NextBuffer();
}

// Derives every rectangle from m_width, m_height and the button sizes. A 400 by 600 panel gets the
// frame 9, 0, 391, 591 and a view ending at 570; the view's right edge is the left edge of the
// row-up button, so the two never overlap.
void KOV_CPanelMediaList::LayoutAreas() {
    m_frame = {9, 0, m_width - 9, m_height - 9};
    for (int b = 0; b < MEDIALIST_BUTTON_COUNT; ++b) {
        int x = 0, y = 0;
        CalcDrawPosition(m_width, m_height, &m_places[b], m_defs[b].width, m_defs[b].height, &x, &y);
        m_buttonRects[b] = {x, y, x + m_defs[b].width, y + m_defs[b].height};
    }
    int ignored = 0, digitsHeight = 0;
    // Only the height of this sample date matters: it reserves the header's line in the large
    // font, so digits 20 high put the view's top at 46.
    m_surface->GetTextExtent(L"0000/00/00", SKIN_FONT_MEDIALIST_MONTH, &ignored, &digitsHeight);
    m_viewRect = {10, digitsHeight + 26, m_buttonRects[MEDIALIST_BUTTON_ROW_UP].left, m_height - 30};
    int w27 = 0, w28 = 0;
    m_surface->GetTextExtent(GetUiText(kLegendText[1]), SKIN_FONT_MEDIALIST_KEY, &w27, &ignored);
    m_surface->GetTextExtent(GetUiText(kLegendText[2]), SKIN_FONT_MEDIALIST_KEY, &w28, &ignored);
    const int eventLeft = m_viewRect.left + 20;
    m_legendX[0] = m_viewRect.left + 33;
    // Centres the middle text between the outer columns; w28 cancels out. For a view from 10 to
    // 340, eventLeft is 30 and the centre is 43 + 297 / 2 = 191, so a text 40 wide starts at 171.
    m_legendX[1] = eventLeft + 13 + ((m_viewRect.right - w28 - 13) - eventLeft + w28) / 2 - w27 / 2;
    m_legendX[2] = m_viewRect.right - w28;
}

// Returns -1 for an id that belongs to no button, and both callbacks then drop the notice.
int KOV_CPanelMediaList::ButtonOf(int id) const {
    for (int b = 0; b < MEDIALIST_BUTTON_COUNT; ++b)
        if (m_buttonIds[b] == id) return b;
    return -1;
}

void KOV_CPanelMediaList::OnButtonClick(void* user, int id) {
    auto* self = static_cast<KOV_CPanelMediaList*>(user);
    const int b = self->ButtonOf(id);
    if (b < 0) return;
    if (b == MEDIALIST_BUTTON_CALENDAR) {
        if (self->m_owner) self->m_owner->PostOwnerCommand(OWNER_CMD_TOGGLE_MEDIA_LIST, 0, 0);
        return;
    }
    if (kButtons[b].click) self->PostThreadCommand(*kButtons[b].click, 0, 0);
}

// Runs on the button set's timer thread: only posts.
void KOV_CPanelMediaList::OnButtonHold(void* user, int id, int count) {
    auto* self = static_cast<KOV_CPanelMediaList*>(user);
    const int b = self->ButtonOf(id);
    // A notice with a count of 0 posts nothing; each later one posts the command once more, which
    // gives the repeat.
    if (b >= 0 && count > 0 && kButtons[b].hold) self->PostThreadCommand(*kButtons[b].hold, 0, 0);
}

// Only the item's address travels in the command, so the item must still exist when OpenPopup
// handles it. The point is packed into lParam and unpacked there.
void KOV_CPanelMediaList::OnBarClick(void* user, _KOV_SRecDayItem* item, int x, int y) {
    static_cast<KOV_CPanelMediaList*>(user)->PostThreadCommand(MEDIALIST_CMD_OPEN_POPUP, reinterpret_cast<WPARAM>(item),
                                                               PackPoint(x, y));
}

// The first switch holds what must work even when the panel is stopped or the popup shows. Cases
// that return end there; those that break go on to the input handlers.
void KOV_CPanelMediaList::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
            Reset();
            Redraw();
            return;
        case PANEL_CMD_DATA_LOADED: return;
        case PANEL_CMD_RELOAD_MONTHS: {
            _KOV_SRecCalendar* calendar = nullptr;
            m_reader.GetCalendar(&calendar);
            m_list.SetCalendar(calendar);
            return;
        }
        case PANEL_CMD_MARK_ENTRY:
            m_list.MarkEntry(reinterpret_cast<const _KOV_SRecDayItem*>(wParam));
            Redraw();
            return;
        // The scale is saved before the buttons go, and the next OnInit reads it back. From here
        // until then Draw and the input handlers are skipped.
        case PANEL_CMD_STOP: {
            int major = 0, fine = 0;
            m_list.GetScale(&major, &fine);
            g_savedMajor = major;
            g_savedFine = fine;
            Release();
            return;
        }
        case PANEL_CMD_RESIZE: OnResize(LOWORD(wParam), HIWORD(wParam)); return;
        // The flag is set before the command is passed on, so the redraw that follows already has
        // the new state and adds or removes the grey layer.
        case PANEL_CMD_PANEL_SHOWN:
            if (wParam == static_cast<WPARAM>(PANEL_ID_THUMBNAIL)) m_popupShown = lParam != 0;
            break;
        default: break;
    }
    // ListInput and ClosePopup use m_buttons without a check of their own and rely on this one.
    if (!m_buttons) return;  // stopped
    const int changed = PopupShown() ? PopupInput(command, wParam, lParam) : ListInput(command, wParam, lParam);
    if (changed) Redraw();
}

// Returns the list to the present time on the current work calendar but keeps the scale the user
// chose. The marked entry is dropped, as it belonged to the former calendar. Drawing is left to
// the caller.
void KOV_CPanelMediaList::Reset() {
    _KOV_SRecCalendar* calendar = nullptr;
    m_reader.GetWorkCalendar(&calendar);
    m_list.SetCalendar(calendar);
    m_list.SetPointerState(MEDIALIST_POINTER_NONE);
    _KOV_SDateTime now;
    GetNowDateTime(&now);
    int major = 0, fine = 0;
    m_list.GetScale(&major, &fine);
    m_list.SetView(now, major, fine, m_viewRect);
    m_list.MarkEntry(nullptr);
    m_laidOut = m_viewRect;
}

void KOV_CPanelMediaList::OnResize(int width, int height) {
    m_surface->Resize(width, height);
    m_width = width;
    m_height = height;
    if (m_buttons) m_buttons->LayoutButtons();
    LayoutAreas();
    const int laidOutHeight = m_laidOut.bottom - m_laidOut.top;
    const int viewHeight = m_viewRect.bottom - m_viewRect.top;
    // Growing the list over the calendar animates in small steps: the pages
    // (four views high) are made again only after a real growth, or when the
    // width changed, since pages narrower than the view would leave it unpainted.
    const bool widthChanged = m_viewRect.right - m_viewRect.left != m_laidOut.right - m_laidOut.left;
    // Compares with the size the pages were last made for, not with the previous step, so small
    // steps add up. From 400 high, 520 still keeps the pages and 521 makes them again; shrinking
    // alone never does.
    if (widthChanged || viewHeight * 10 > laidOutHeight * 13) {
        m_list.Resize(m_viewRect);
        m_laidOut = m_viewRect;
    }
    // The popup was placed for the old layout. Closing it is only posted, so the Draw below still
    // paints the grey layer until the owner announces the popup hidden.
    if (m_buttons && PopupShown()) ClosePopup();
    Draw();
    m_surface->NextBuffer();
    RequestOwnRedraw();
}

int KOV_CPanelMediaList::ListInput(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    int changed = m_buttons->OnInput(command, wParam, lParam);
    // The list gets the command even when the buttons have reacted to it, so both can follow the
    // pointer.
    changed |= m_list.OnInput(command, wParam, lParam);
    const int half = (m_viewRect.bottom - m_viewRect.top) / 2;
    // Three quarters of the view: half the view, and half of that again.
    const int viewStep = static_cast<int>(std::ceil(half * 1.5));
    switch (command) {
        case PANEL_CMD_PANEL_SHOWN:
            // The popup can also vanish without ClosePopup, so the buttons are enabled again here,
            // when the owner announces it hidden.
            if (wParam == static_cast<WPARAM>(PANEL_ID_THUMBNAIL) && lParam == 0) {
                if (m_owner) m_owner->EnableCalendar();
                EnableButtons(1);
            }
            return 1;
        case PANEL_CMD_GOTO_TIME: {
            const auto* time = reinterpret_cast<const _KOV_SDateTime*>(wParam);
            if (!time || !time->IsValid()) {
                LOG_WARN("medialist", "a date to go to was missing or not a valid date");
                return 0;
            }
            m_list.SetBaseTime(*time);
            return 1;
        }
        case MEDIALIST_CMD_ROW_UP: m_list.ScrollBy(-MEDIALIST_ROW_SCROLL); return 1;
        case MEDIALIST_CMD_ROW_DOWN: m_list.ScrollBy(MEDIALIST_ROW_SCROLL); return 1;
        case MEDIALIST_CMD_VIEW_UP: m_list.ScrollBy(-viewStep); return 1;
        case MEDIALIST_CMD_VIEW_DOWN: m_list.ScrollBy(viewStep); return 1;
        case MEDIALIST_CMD_SCALE_UP: m_list.StepScale(1, half); return 1;
        case MEDIALIST_CMD_SCALE_DOWN: m_list.StepScale(0, half); return 1;
        case MEDIALIST_CMD_ZOOM_IN: m_list.StepZoom(1, half); return 1;
        case MEDIALIST_CMD_ZOOM_OUT: m_list.StepZoom(0, half); return 1;
        case MEDIALIST_CMD_OPEN_POPUP: OpenPopup(wParam, lParam); return 1;
        default: return changed;
    }
}

// Swallows everything except a button release, a close command and the visibility notice. Scroll
// repeats or a date to go to that arrive while the popup shows are therefore dropped, not kept for
// later.
int KOV_CPanelMediaList::PopupInput(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    switch (command) {
        case PANEL_CMD_LBUTTONUP:
        case PANEL_CMD_RBUTTONUP:
        case PANEL_CMD_CLOSE_POPUP: ClosePopup(); return 1;
        case PANEL_CMD_PANEL_SHOWN: return ListInput(command, wParam, lParam);
        default: return 0;
    }
}

void KOV_CPanelMediaList::OpenPopup(WPARAM item, LPARAM point) {
    if (!item) return;
    const int x = GET_X_LPARAM(point);
    const int y = GET_Y_LPARAM(point);
    const RECT thumbnail = m_owner ? m_owner->GetEntryRect(PANEL_SLOT_THUMBNAIL) : RECT{};
    const RECT list = m_owner ? m_owner->GetEntryRect(PANEL_SLOT_MEDIA_LIST) : RECT{};
    const int tw = thumbnail.right - thumbnail.left;
    const int th = thumbnail.bottom - thumbnail.top;
    const RECT& v = m_viewRect;
    // Prefers the right of the point and flips to its left when space is short: in a view 330
    // wide, x = 300 and a popup 160 wide give 140. A result left of the view becomes 5 pixels
    // inside its edge. The vertical position works alike.
    int px = v.right - v.left < x + tw + 5 ? x - tw : x;
    if (px < v.left) px = v.left + 5;
    int py = v.bottom - v.top < y + th + 5 ? y - th : y;
    if (py < v.top) py = v.top + 5;
    // The point is relative to this panel, so the panel's own corner is added. PopupShown stays
    // false until the owner announces the thumbnail.
    if (m_owner)
        m_owner->PostToPanel(PANEL_SLOT_THUMBNAIL, PANEL_CMD_SHOW_THUMBNAIL, item,
                             PackPoint(px + static_cast<int>(list.left), py + static_cast<int>(list.top)));
    EnableButtons(0);
    m_list.SetPointerState(MEDIALIST_POINTER_NONE);
}

// Posts the hiding and leaves m_popupShown alone, so it may run again before the announcement
// arrives; repeating it sets the same states.
void KOV_CPanelMediaList::ClosePopup() {
    if (m_owner) m_owner->PostSetEntryVisible(PANEL_ID_THUMBNAIL, 0);
    EnableButtons(1);
    m_list.SetPointerState(MEDIALIST_POINTER_NONE);
}

void KOV_CPanelMediaList::EnableButtons(int enable) {
    for (int id : m_buttonIds) m_buttons->EnableButton(id, enable);
}

// The order is the stacking: backgrounds first, then buttons, list, edges, legend and header, and
// the grey layer last so that it covers them all.
void KOV_CPanelMediaList::Draw() {
    if (!m_buttons) return;  // stopped: the pictures are gone
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    m_surface->FillRect(&m_frame, SKIN_COLOUR_MEDIA_LIST_BACK);
    m_buttons->DrawButtons();
    m_list.Paint(m_surface, m_viewRect);
    const int x0 = m_viewRect.left + 5;
    const int x1 = x0 + (m_frame.right - m_frame.left) - 30;
    for (int y : {static_cast<int>(m_viewRect.top), static_cast<int>(m_viewRect.bottom)}) {
        const POINT dark1[2] = {{x0, y}, {x1, y}};
        const POINT dark2[2] = {{x0, y + 1}, {x1, y + 1}};
        m_surface->Polyline(dark1, 2, SKIN_PEN_PANEL_EDGE_DARK_1);
        m_surface->Polyline(dark2, 2, SKIN_PEN_PANEL_EDGE_DARK_2);
    }
    // legendY counts up from the panel's bottom, squareY down from its top. With a height of 600,
    // frame bottom 591 and view bottom 570, the text's middle is 18 from the bottom, at 582, and
    // the square spans 577 to 585.
    const int legendY = (m_frame.bottom - m_viewRect.bottom - 2) / 2 + m_height - m_frame.bottom;
    const int squareY = m_viewRect.bottom + (m_frame.bottom - m_viewRect.bottom - 10) / 2 + 2;
    for (int k = 0; k < REC_LIST_COUNT; ++k) {
        m_surface->FillBox(m_legendX[k] - 13, squareY, 8, 8, kLegendColour[k]);
        const _KOV_SDrawPosition place =
            Place(m_legendX[k], DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, legendY, DRAW_ORIGIN_FAR, DRAW_ALIGN_CENTRE);
        m_surface->TextAt(&place, GetUiText(kLegendText[k]), SKIN_FONT_MEDIALIST_KEY);
    }
    DrawHeader();
    if (PopupShown()) m_surface->FillRectAlpha(&m_frame, SKIN_COLOUR_MEDIA_LIST_GRAY_OUT, 127);
}

// Ends at the scale-down button because that one stands left of scale up; 4 pixels stay free on
// either side.
RECT KOV_CPanelMediaList::HeaderRoom() const {
    return {m_buttonRects[MEDIALIST_BUTTON_CALENDAR].right + 4, 0, m_buttonRects[MEDIALIST_BUTTON_SCALE_DOWN].left - 4,
            m_viewRect.top};
}

void KOV_CPanelMediaList::DrawHeader() {
    int major = 0, fine = 0;
    m_list.GetScale(&major, &fine);
    const _KOV_SDateTime top = m_list.TimeAtViewRow(0);
    const int weekday = GetDayOfWeek(&top);
    wchar_t header[64];
    // Scale 0 shows year and month, 1 to 8 add day and weekday, and anything above adds the hour.
    if (major == 0) FormatYearMonth(header, 64, top.year, top.month);
    else if (major <= 8) FormatDateWeekday(header, 64, top.year, top.month, top.day, weekday);
    else FormatDateWeekdayHour(header, 64, top.year, top.month, top.day, weekday, top.hour);
    // The header stays between the calendar button and the scale buttons, in
    // the first font the whole date fits in. With the hour (scales 9 to 12)
    // it fits in none: it leaves out the year, which the list's rows and the
    // calendar show anyway, and keeps the large font.
    const RECT room = HeaderRoom();
    const wchar_t* shown = header;
    int font = SKIN_FONT_MEDIALIST_MONTH;
    int tw = 0, th = 0;
    bool fits = false;
    for (int candidate : kHeaderFonts) {
        font = candidate;
        m_surface->GetTextExtent(header, font, &tw, &th);
        // Leaving the loop here keeps font, tw and th of the font that fits; without a fit they
        // are those of the last font tried and are measured again below.
        if ((fits = tw <= room.right - room.left)) break;
    }
    if (!fits && std::wcslen(header) > kYearPrefix) {
        shown = header + kYearPrefix;
        font = SKIN_FONT_MEDIALIST_MONTH;
        m_surface->GetTextExtent(shown, font, &tw, &th);
    }
    // A smaller font keeps the large one's middle line.
    int ignored = 0, lineHeight = 0;
    m_surface->GetTextExtent(shown, SKIN_FONT_MEDIALIST_MONTH, &ignored, &lineHeight);
    // Centres the text at 43 percent of the width, then keeps it in the room: 400 wide and a text
    // of 120 give 112. The inner max keeps clamp's upper bound from falling below its lower one,
    // so a text wider than the room starts at its left edge.
    const int x = std::clamp(m_width * 43 / 100 - tw / 2, static_cast<int>(room.left),
                             std::max(static_cast<int>(room.left), static_cast<int>(room.right) - tw));
    m_surface->Text(x, 10 + (lineHeight - th) / 2, shown, font);
}
