#pragma once
// The month page beside the media list: the month between two arrows, the
// weekday header and a 7 x 6 grid of days, where days holding recordings are
// buttons marked per kind. After a scan it picks the month and day to show
// and moves the media list there; a day click moves the list to that day.
#include "panels/commandPanel.h"
#include "recording/dataReader.h"

#include <memory>
#include <vector>

constexpr int CALENDAR_COLUMNS = 7;  // Sunday .. Saturday
constexpr int CALENDAR_ROWS = 6;

struct _KOV_SCalendarCell {
    int present = 0;
    int day = 0;
    int marks[REC_LIST_COUNT] = {};  // REC_LIST_EVENT, _NORMAL, _LOG
};

struct _KOV_SCalendarPage {
    int year = 0;
    int month = 0;
    _KOV_SCalendarCell cells[CALENDAR_ROWS][CALENDAR_COLUMNS];  // [week row][weekday]
};

struct _KOV_SCalendarDayButton {
    _KOV_SDateTime day;
    int button = -1;
};

// The grid of a month: row 0 starts at the weekday of the 1st.
void BuildCalendarPage(int year, int month, _KOV_SCalendarPage* page);
// The day a freshly loaded calendar opens at: in the current month the last
// used day up to today (else its first used day), in an older month its last
// used day; months after today's and months without a used day are passed
// over. When no month qualifies, the first used day of the oldest month
// holding one. False when no month holds a used day.
bool ChooseCalendarDay(const _KOV_SRecCalendar& calendar, const _KOV_SDateTime& today, _KOV_SDateTime* chosen);
// Where the media list goes for a day: its earliest recording's start, or
// the day's midnight without one.
_KOV_SDateTime DayGotoTime(const _KOV_SRecDay& day);

class KOV_CPanelCalendar : public KOV_CCommandPanel {
public:
    // reader: where the calendar comes from (the process's own by default).
    explicit KOV_CPanelCalendar(KOV_CPanelOwner* owner, KOV_CDataReader* reader = nullptr);
    ~KOV_CPanelCalendar() override;

    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelCalendar"; }

    // Read on the panel's thread or after a barrier.
    const _KOV_SCalendarPage& Page() const { return m_page; }
    const std::vector<_KOV_SCalendarDayButton>& DayButtons() const { return m_dayButtons; }
    // The box of a cell in the panel.
    RECT CellRect(int row, int column) const;
    // The centre of the previous (0) or next (1) arrow.
    POINT ArrowCentre(int next) const;
    bool ArrowEnabled(int next) const { return m_arrowEnabled[next ? 1 : 0] != 0; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    static constexpr PanelCmd CALENDAR_CMD_MONTH_STEP = PANEL_CMD_PRIVATE;
    enum Def : int { DEF_CAPTION, DEF_PREV, DEF_NEXT, DEF_DAY, DEF_COUNT };

    int Handle(PanelCmd command, WPARAM wParam, LPARAM lParam);
    void Reset();
    int OnDataLoaded();
    void StepMonth(int button);
    // Page, caption, day buttons and arrows of a month with data.
    void ShowMonth(int year, int month);
    void ShowPage(int year, int month);
    void AddDayButtons();
    void SetArrows();
    void SendGotoTime(const _KOV_SRecDay& day);
    void Release();
    static void OnArrowClick(void* user, int id);
    static void OnDayClick(void* user, int id);

    KOV_CDataReader* const m_reader;
    std::unique_ptr<KOV_CPanelButtonControl> m_top;   // caption and arrows
    std::unique_ptr<KOV_CPanelButtonControl> m_days;  // day buttons
    _KOV_SButtonDef m_defs[DEF_COUNT];
    int m_captionId = -1;
    int m_prevId = -1;
    int m_nextId = -1;
    int m_arrowEnabled[2] = {};

    int m_gridLeft = 0;
    int m_gridTop = 0;
    int m_cellWidth = 0;
    int m_cellHeight = 0;

    // The shown month as the data reader gave it (null after a reset); it
    // stays valid until the next scan, before which every panel is reset.
    _KOV_SRecMonth* m_month = nullptr;
    _KOV_SCalendarPage m_page;
    std::vector<_KOV_SCalendarDayButton> m_dayButtons;
};
