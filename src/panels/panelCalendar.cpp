/*
 * Shows one month as a grid in which days with recordings are buttons, and sends the media list to
 * the time of a chosen day. When data has loaded, OnDataLoaded picks a day, and ShowMonth looks up
 * its month, rebuilds the page, adds the day buttons and sets the arrows, in that order. Arrow
 * clicks come back as a posted command and take the same path. m_page holds the grid, while
 * m_month points into the reader's data and is null when no month's data is attached. A null m_top
 * marks the stopped panel.
 */
#include "panels/panelCalendar.h"

#include "panels/skinIndex.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/dateTimeHelper.h"

#include <algorithm>
#include <cwchar>

namespace {
constexpr int PIC_PREV_MONTH = 240;
constexpr int PIC_NEXT_MONTH = 236;
constexpr int PIC_DAY = 244;
constexpr int MARK_SIZE = 4;

// The arrows' places: 20 % in from either side, 10 % down.
_KOV_SDrawPosition ArrowPlace(int next) {
    return {
        {20, next ? DRAW_ORIGIN_FAR : DRAW_ORIGIN_NEAR, next ? DRAW_ALIGN_END : DRAW_ALIGN_START, DRAW_UNIT_PERCENT},
        {10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
}
}  // namespace

// Day 1 goes into the column of its weekday, with 0 for Sunday as in the header that Draw prints,
// and the rest follow row by row. A 31-day month that starts on a Saturday puts day 2 at the start
// of the second row and day 30 at the start of the sixth. The row test keeps the writes inside the
// grid.
void BuildCalendarPage(int year, int month, _KOV_SCalendarPage* page) {
    *page = _KOV_SCalendarPage{};
    page->year = year;
    page->month = month;
    _KOV_SDateTime first;
    first.year = year;
    first.month = month;
    first.day = 1;
    int column = GetDayOfWeek(&first);
    int row = 0;
    for (int day = 1; day <= DaysInMonth(year, month) && row < CALENDAR_ROWS; ++day) {
        page->cells[row][column].present = 1;
        page->cells[row][column].day = day;
        if (++column == CALENDAR_COLUMNS) {
            column = 0;
            ++row;
        }
    }
}

// Relies on months and used days being in ascending order. It prefers the latest recorded day that
// isn't after today, and returns false with chosen untouched when no month has a used day.
bool ChooseCalendarDay(const _KOV_SRecCalendar& calendar, const _KOV_SDateTime& today, _KOV_SDateTime* chosen) {
    const auto choose = [chosen](const _KOV_SRecDay* day) {
        *chosen = _KOV_SDateTime{};
        chosen->year = day->year;
        chosen->month = day->month;
        chosen->day = day->day;
        return true;
    };
    for (auto it = calendar.months.rbegin(); it != calendar.months.rend(); ++it) {
        const _KOV_SRecMonth& month = **it;
        if (month.usedDays.empty()) continue;  // nothing to show there
        // The distance in whole months, which also works across a year's end: January against the
        // December before gives 12 - 11 = 1, a future month.
        const int order = (month.year - today.year) * 12 + (month.month - today.month);
        if (order > 0) continue;
        if (order < 0) return choose(month.usedDays.back());
        // In the current month the last used day up to today wins. With today the 15th, used days
        // 3, 10 and 20 give the 10th, while 20 and 28 give the 20th because none has come yet.
        const _KOV_SRecDay* last = nullptr;
        for (const _KOV_SRecDay* day : month.usedDays)
            if (day->day <= today.day) last = day;
        return choose(last ? last : month.usedDays.front());
    }
    // Reached only when the months with recordings all lie in the future; the earliest recorded
    // day is then the nearest one.
    for (const auto& month : calendar.months)
        if (!month->usedDays.empty()) return choose(month->usedDays.front());
    return false;
}

// Finds the earliest start among the day's lists by comparing only their first items, so each list
// must be sorted by start. A day without items gives just its date.
_KOV_SDateTime DayGotoTime(const _KOV_SRecDay& day) {
    _KOV_SDateTime at;
    at.year = day.year;
    at.month = day.month;
    at.day = day.day;
    const _KOV_SRecDayItem* earliest = nullptr;
    for (const auto& list : day.lists)
        if (!list.empty() && (!earliest || list.front().startSecond < earliest->startSecond)) earliest = &list.front();
    if (earliest) {
        // The start is a count of seconds that can go far beyond 59, and normalising carries it
        // into minutes and hours: 3725 becomes 1:02:05. If that fails, the second is put back to
        // 0.
        at.second = earliest->startSecond;
        if (!NormalizeDateTime(&at)) at.second = 0;
    }
    return at;
}

KOV_CPanelCalendar::KOV_CPanelCalendar(KOV_CPanelOwner* owner, KOV_CDataReader* reader)
    : KOV_CCommandPanel(owner, PANEL_ID_CALENDAR), m_reader(reader ? reader : &DataReader()) {}

KOV_CPanelCalendar::~KOV_CPanelCalendar() {
    // The threads have to finish first, since they could still be using the buttons that Release
    // destroys.
    JoinThreads("calendar");
    Release();
}

// Buttons are removed before their images are unloaded, and both happen while the control still
// exists. Safe to repeat, as each control is tested first.
void KOV_CPanelCalendar::Release() {
    if (m_top) {
        m_top->RemoveAllButtons();
        for (int d : {DEF_CAPTION, DEF_PREV, DEF_NEXT}) m_top->UnloadButtonImages(&m_defs[d]);
        m_top.reset();
    }
    if (m_days) {
        m_days->RemoveAllButtons();
        m_days->UnloadButtonImages(&m_defs[DEF_DAY]);
        m_days.reset();
    }
    m_dayButtons.clear();
    // The old caption went with its control. Without this mark, ShowPage would try to remove that
    // id from the next control.
    m_captionId = -1;
}

void KOV_CPanelCalendar::OnInit() {
    Release();
    m_top = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    m_days = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    // The defaults go in first, because this call would otherwise wipe the fonts and pictures set
    // below.
    for (auto& def : m_defs) InitButtonDef(&def);
    m_defs[DEF_CAPTION].font = SKIN_FONT_CALENDAR_MONTH;
    ButtonPicturesFrom(&m_defs[DEF_PREV], PIC_PREV_MONTH);
    ButtonPicturesFrom(&m_defs[DEF_NEXT], PIC_NEXT_MONTH);
    ButtonPicturesFrom(&m_defs[DEF_DAY], PIC_DAY);
    m_defs[DEF_DAY].font = SKIN_FONT_CALENDAR_DAY_BTN;
    m_top->LoadButtonImages(&m_defs[DEF_PREV]);
    m_top->LoadButtonImages(&m_defs[DEF_NEXT]);
    m_days->LoadButtonImages(&m_defs[DEF_DAY]);

    const int gridWidth = m_width * 80 / 100;
    const int gridHeight = m_height * 75 / 100 - 10;
    // Divides by 700 to take 80 percent of the width and a seventh of that in one step. A panel
    // 800 wide gets cells of 91 pixels from a left edge of 80, and rounding leaves 3 of the 640
    // grid pixels unused on the right.
    m_cellWidth = m_width * 80 / 700;
    m_cellHeight = gridHeight / CALENDAR_ROWS;
    m_gridLeft = (m_width - gridWidth) / 2;
    m_gridTop = m_height - gridHeight;

    _KOV_SDateTime now;
    GetNowDateTime(&now);
    m_month = nullptr;
    ShowPage(now.year, now.month);
    AddDayButtons();
    for (int next : {0, 1}) {
        _KOV_SButtonInfo info;
        InitButtonInfo(&info);
        info.position = ArrowPlace(next);
        info.click = &KOV_CPanelCalendar::OnArrowClick;
        info.user = this;
        // The arrows start disabled, as it isn't known yet whether a neighbouring month exists;
        // SetArrows decides that once a month is shown.
        info.enabled = 0;
        (next ? m_nextId : m_prevId) = m_top->AddButton(&m_defs[next ? DEF_NEXT : DEF_PREV], &info);
        m_arrowEnabled[next] = 0;
    }
    Draw();
    m_surface->NextBuffer();
}

RECT KOV_CPanelCalendar::CellRect(int row, int column) const {
    const int left = m_gridLeft + column * m_cellWidth;
    const int top = m_gridTop + row * m_cellHeight;
    return {left, top, left + m_cellWidth, top + m_cellHeight};
}

POINT KOV_CPanelCalendar::ArrowCentre(int next) const {
    const _KOV_SButtonDef& def = m_defs[next ? DEF_NEXT : DEF_PREV];
    // Uses the same ArrowPlace as the buttons themselves, so the centre follows them if their
    // place changes.
    const _KOV_SDrawPosition place = ArrowPlace(next);
    int x = 0, y = 0;
    CalcDrawPosition(m_width, m_height, &place, def.width, def.height, &x, &y);
    return {x + def.width / 2, y + def.height / 2};
}

void KOV_CPanelCalendar::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    int changed = m_top ? m_top->OnInput(command, wParam, lParam) : 0;
    if (m_days && m_days->OnInput(command, wParam, lParam)) changed = 1;
    // Handle stands first in the condition so that it runs even when a button has already asked
    // for a redraw; the other way round, the command would be dropped.
    if (Handle(command, wParam, lParam) || changed) Redraw();
}

int KOV_CPanelCalendar::Handle(PanelCmd command, WPARAM wParam, LPARAM) {
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE: Reset(); return 1;
        case PANEL_CMD_DATA_LOADED: return OnDataLoaded();
        case PANEL_CMD_STOP: Release(); return 0;
        case CALENDAR_CMD_MONTH_STEP: StepMonth(static_cast<int>(wParam)); return 1;
        default: return 0;
    }
}

void KOV_CPanelCalendar::Reset() {
    if (!m_top) return;
    // The data reader's months go with the next scan: let go of them now.
    m_month = nullptr;
    _KOV_SDateTime now;
    GetNowDateTime(&now);
    ShowPage(now.year, now.month);
}

// Returns 0 and leaves the page as it is when there is no calendar or no recorded day in it.
int KOV_CPanelCalendar::OnDataLoaded() {
    if (!m_top) return 0;
    _KOV_SRecCalendar* calendar = nullptr;
    m_reader->GetCalendar(&calendar);
    _KOV_SDateTime today;
    GetNowDateTime(&today);
    _KOV_SDateTime chosen;
    if (!calendar || !ChooseCalendarDay(*calendar, today, &chosen)) return 0;
    ShowMonth(chosen.year, chosen.month);
    // The reload is posted ahead of the time to go to, and both go out only after the page shows
    // the chosen month.
    m_owner->PostDataToMediaList(PANEL_CMD_RELOAD_MONTHS, nullptr, 0);
    if (m_month) SendGotoTime(m_month->days[chosen.day - 1]);
    return 1;
}

void KOV_CPanelCalendar::StepMonth(int button) {
    int year = 0, month = 0;
    // The id of the clicked arrow gives the direction. Any other id, or no neighbouring month,
    // leaves the page unchanged.
    const int found = button == m_prevId   ? m_reader->GetPrevMonth(m_page.year, m_page.month, &year, &month)
                      : button == m_nextId ? m_reader->GetNextMonth(m_page.year, m_page.month, &year, &month)
                                           : 0;
    if (found) ShowMonth(year, month);
}

// m_month must be set before AddDayButtons reads it, and the page must be built before the day
// buttons and the arrows, which both work from m_page.
void KOV_CPanelCalendar::ShowMonth(int year, int month) {
    m_reader->FindMonth(year, month, &m_month);
    ShowPage(year, month);
    AddDayButtons();
    SetArrows();
}

void KOV_CPanelCalendar::ShowPage(int year, int month) {
    // The caption is a button without a click handler, replaced on each page because its text
    // holds the year and month.
    if (m_captionId >= 0) m_top->RemoveButton(m_captionId);
    m_days->RemoveAllButtons();
    // The stored ids belong to the buttons just removed, so a later click must not be matched
    // against them.
    m_dayButtons.clear();
    BuildCalendarPage(year, month, &m_page);
    _KOV_SButtonInfo info;
    InitButtonInfo(&info);
    FormatYearMonth(info.caption, BUTTON_CAPTION_LENGTH, year, month);
    info.position = {{50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT},
                     {10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
    m_captionId = m_top->AddButton(&m_defs[DEF_CAPTION], &info);
}

// Only days with recordings get a button; Draw prints the others as plain numbers. Each pass also
// notes in the cell which lists have items, for the coloured marks. It needs a freshly built page,
// with no day buttons left from the last one.
void KOV_CPanelCalendar::AddDayButtons() {
    if (!m_month) return;
    for (int row = 0; row < CALENDAR_ROWS; ++row) {
        for (int column = 0; column < CALENDAR_COLUMNS; ++column) {
            _KOV_SCalendarCell& cell = m_page.cells[row][column];
            if (!cell.present) continue;
            const _KOV_SRecDay& day = m_month->days[cell.day - 1];
            if (day.Empty()) continue;
            const RECT box = CellRect(row, column);
            _KOV_SButtonInfo info;
            InitButtonInfo(&info);
            info.centreX = (box.left + box.right) / 2;
            info.centreY = (box.top + box.bottom) / 2;
            std::swprintf(info.caption, BUTTON_CAPTION_LENGTH, L"%d", cell.day);
            info.click = &KOV_CPanelCalendar::OnDayClick;
            info.user = this;
            _KOV_SCalendarDayButton button;
            button.day.year = m_page.year;
            button.day.month = m_page.month;
            button.day.day = cell.day;
            button.button = m_days->AddButton(&m_defs[DEF_DAY], &info);
            m_dayButtons.push_back(button);
            for (int k = 0; k < REC_LIST_COUNT; ++k) cell.marks[k] = day.lists[k].empty() ? 0 : 1;
        }
    }
}

void KOV_CPanelCalendar::SetArrows() {
    int year = 0, month = 0;
    // Only the result counts here; the year and month found are thrown away.
    m_arrowEnabled[0] = m_reader->GetPrevMonth(m_page.year, m_page.month, &year, &month);
    m_arrowEnabled[1] = m_reader->GetNextMonth(m_page.year, m_page.month, &year, &month);
    m_top->EnableButton(m_prevId, m_arrowEnabled[0]);
    m_top->EnableButton(m_nextId, m_arrowEnabled[1]);
}

void KOV_CPanelCalendar::SendGotoTime(const _KOV_SRecDay& day) {
    const _KOV_SDateTime at = DayGotoTime(day);
    m_owner->PostDataToMediaList(PANEL_CMD_GOTO_TIME, &at, static_cast<int>(sizeof at));
}

void KOV_CPanelCalendar::OnArrowClick(void* user, int id) {
    auto* self = static_cast<KOV_CPanelCalendar*>(user);
    // The step is posted instead of done here, because it removes and adds buttons in the very
    // control that is reporting this click.
    self->PostThreadCommand(CALENDAR_CMD_MONTH_STEP, static_cast<WPARAM>(id), 0);
}

void KOV_CPanelCalendar::OnDayClick(void* user, int id) {
    auto* self = static_cast<KOV_CPanelCalendar*>(user);
    // After a reset no month is attached, so there is no day data to take a time from.
    if (!self->m_month) return;
    for (const _KOV_SCalendarDayButton& button : self->m_dayButtons)
        if (button.button == id) return self->SendGotoTime(self->m_month->days[button.day.day - 1]);
}

void KOV_CPanelCalendar::Draw() {
    if (!m_top) return;  // stopped: the pictures are gone
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    const POINT edge1[2] = {{10, 0}, {m_width - 10, 0}};
    const POINT edge2[2] = {{10, 1}, {m_width - 10, 1}};
    m_surface->Polyline(edge1, 2, SKIN_PEN_PANEL_EDGE_1);
    m_surface->Polyline(edge2, 2, SKIN_PEN_PANEL_EDGE_2);
    m_top->DrawButtons();
    m_days->DrawButtons();

    int tw = 0, th = 0;
    // The height of the Sunday text serves the whole header row, which keeps the seven names on
    // one line.
    m_surface->GetTextExtent(GetUiText(UI_TEXT_SUNDAY), SKIN_FONT_CALENDAR_DOW_SUNDAY, &tw, &th);
    const int headerTop = m_height * 25 / 100 - th / 2;
    for (int column = 0; column < CALENDAR_COLUMNS; ++column) {
        const int font = column == 0   ? SKIN_FONT_CALENDAR_DOW_SUNDAY
                         : column == 6 ? SKIN_FONT_CALENDAR_DOW_SATURDAY
                                       : SKIN_FONT_CALENDAR_DOW_WEEKDAY;
        m_surface->TextCentred(m_gridLeft + column * m_cellWidth, headerTop, m_cellWidth, th,
                               GetUiText(UI_TEXT_SUNDAY + column), font);
    }

    // The colours follow the order of the day's lists, since the same index picks the mark, its
    // height and its colour.
    const int markColours[REC_LIST_COUNT] = {SKIN_COLOUR_MEDIA_LIST_EVENT, SKIN_COLOUR_MEDIA_LIST_NORMAL,
                                             SKIN_COLOUR_MEDIA_LIST_LOG};
    for (int row = 0; row < CALENDAR_ROWS; ++row) {
        for (int column = 0; column < CALENDAR_COLUMNS; ++column) {
            const _KOV_SCalendarCell& cell = m_page.cells[row][column];
            if (!cell.present) continue;
            const RECT box = CellRect(row, column);
            if (m_month && !m_month->days[cell.day - 1].Empty()) {
                // The day button shows the number; the cell shows the kinds.
                const int tops[REC_LIST_COUNT] = {4, (m_cellHeight - MARK_SIZE) / 2, m_cellHeight - 8};
                // The marks sit at the top, middle and bottom of the cell's left side. In a cell
                // 58 high they start at 4, 27 and 50, so the last ends 4 pixels above the lower
                // edge.
                for (int k = 0; k < REC_LIST_COUNT; ++k)
                    if (cell.marks[k])
                        m_surface->FillBox(box.left + 4, box.top + tops[k], MARK_SIZE, MARK_SIZE, markColours[k]);
            } else {
                // Two digits and the terminator fit, as a day number never exceeds 31.
                wchar_t number[4];
                std::swprintf(number, 4, L"%d", cell.day);
                m_surface->TextCentred(box.left, box.top, m_cellWidth, m_cellHeight, number, SKIN_FONT_CALENDAR_DAY);
            }
        }
    }
}
