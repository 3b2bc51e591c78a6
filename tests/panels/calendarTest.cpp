/*
 * Checks the calendar's date logic on its own, then the calendar panel together with the menu bar.
 * The first tests call the page builder, the day chooser and the goto-time function directly, on
 * hand-made data with fixed dates. The last test runs both panels against a recording owner: a
 * folder path dropped on the menu bar is scanned into the shared data reader and comes out as the
 * calendar's page, its drawn marks and the goto messages the owner wrote down. The panels handle
 * posted commands asynchronously, so that test waits for a message or a barrier before it reads a
 * result.
 */
#include "fixtures/sampleCard.h"
#include "panels/panelCalendar.h"
#include "panels/panelHarness.h"
#include "panels/panelMenuBar.h"
#include "shell/dateTimeHelper.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

using namespace paneltest;

// Rows and columns count from 0, with Sunday in column 0. The last cell follows from the first
// column: for February 2024, 4 + 29 - 1 = 32, and 32 / 7 gives row 4, remainder column 4.
struct GridCase {
    int year, month;
    int firstColumn;
    int days;
    int lastRow, lastColumn;
};

TEST(CalendarPage, Grids) {
    const GridCase cases[] = {
        {2024, 2, 4, 29, 4, 4},  // leap year: Thursday the 1st, the 29th again a Thursday
        {2100, 2, 1, 28, 4, 0},  // divisible by 100, not by 400: no 29th
        {2026, 8, 6, 31, 5, 1},  // 31 days from a Saturday: all six rows
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.year * 100 + c.month);
        _KOV_SCalendarPage page;
        BuildCalendarPage(c.year, c.month, &page);
        int present = 0, lastDay = 0;
        for (int row = 0; row < CALENDAR_ROWS; ++row)
            for (int column = 0; column < CALENDAR_COLUMNS; ++column)
                if (page.cells[row][column].present) {
                    ++present;
                    // The walk goes row by row, so counting up along with it proves that the days
                    // run from 1 without a gap, a repeat or a swap, which the total alone would
                    // not show.
                    EXPECT_EQ(++lastDay, page.cells[row][column].day);
                }
        EXPECT_EQ(c.days, present);
        EXPECT_EQ(1, page.cells[0][c.firstColumn].day);
        EXPECT_EQ(c.days, page.cells[c.lastRow][c.lastColumn].day);
        EXPECT_EQ(c.year, page.year);
        EXPECT_EQ(c.month, page.month);
    }
}

// A calendar with an item on each given day ({year, month, day}); a month
// given with day 0 is there without any used day.
std::unique_ptr<_KOV_SRecCalendar> MakeCalendar(std::vector<std::array<int, 3>> days) {
    auto calendar = std::make_unique<_KOV_SRecCalendar>();
    for (const auto& [year, month, day] : days) {
        _KOV_SRecMonth* found = nullptr;
        for (auto& m : calendar->months)
            if (m->year == year && m->month == month) found = m.get();
        if (!found) {
            calendar->months.push_back(std::make_unique<_KOV_SRecMonth>());
            found = calendar->months.back().get();
            found->year = year;
            found->month = month;
        }
        // Must come before the item is stored: day 0 would index days[-1], as days[0] holds the
        // 1st.
        if (day == 0) continue;
        _KOV_SRecDayItem item;
        // One hour per day number, wrapped to stay within a day: the 5th starts at 05:00, the 28th
        // at 100800 - 86400 = 14400, which is 04:00.
        item.startSecond = 3600 * day % 86400;
        found->days[day - 1].lists[REC_LIST_NORMAL].push_back(item);
    }
    // Runs once all items are in, since it finishes the calendar as a whole before the chooser
    // sees it.
    KOV_CDataReader::FinishCalendar(calendar.get());
    return calendar;
}

TEST(CalendarPage, MonthChoice) {
    // A fixed today keeps the expected choices the same whenever the test runs.
    _KOV_SDateTime today;
    today.year = 2024;
    today.month = 5;
    today.day = 15;
    struct Case {
        const char* name;
        std::vector<std::array<int, 3>> days;
        std::array<int, 3> chosen;
    } cases[] = {
        {"every month after today: the oldest's first day", {{2024, 7, 3}, {2024, 6, 20}, {2024, 6, 9}}, {2024, 6, 9}},
        {"this month, only after today: its first day", {{2024, 5, 20}, {2024, 5, 28}, {2024, 3, 1}}, {2024, 5, 20}},
        {"this month: the last day up to today", {{2024, 5, 2}, {2024, 5, 15}, {2024, 5, 16}}, {2024, 5, 15}},
        {"an older month: its last day", {{2024, 4, 2}, {2024, 4, 30}, {2023, 12, 1}}, {2024, 4, 30}},
        {"a newer month is passed over", {{2024, 9, 1}, {2024, 2, 10}}, {2024, 2, 10}},
        {"this month without used days is passed over", {{2024, 5, 0}, {2024, 1, 7}}, {2024, 1, 7}},
        {"an older month without used days is passed over", {{2024, 4, 0}, {2024, 3, 0}, {2023, 8, 8}}, {2023, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto calendar = MakeCalendar(c.days);
        _KOV_SDateTime chosen;
        ASSERT_TRUE(ChooseCalendarDay(*calendar, today, &chosen));
        EXPECT_EQ(c.chosen, (std::array<int, 3>{chosen.year, chosen.month, chosen.day}));
    }
    // A month that exists but has no used day offers nothing to choose, so the answer is false and
    // the output is not looked at.
    auto empty = MakeCalendar({{2024, 5, 0}});
    _KOV_SDateTime chosen;
    EXPECT_FALSE(ChooseCalendarDay(*empty, today, &chosen));
}

TEST(CalendarPage, GotoTimeIsTheDaysEarliestStart) {
    _KOV_SRecDay day;
    day.year = 2024;
    day.month = 2;
    day.day = 29;
    // With no item in any list the day falls back to midnight.
    _KOV_SDateTime at = DayGotoTime(day);
    EXPECT_EQ((std::array<int, 6>{2024, 2, 29, 0, 0, 0}),
              (std::array<int, 6>{at.year, at.month, at.day, at.hour, at.minute, at.second}));
    _KOV_SRecDayItem item;
    item.startSecond = 5 * 3600 + 61;
    day.lists[REC_LIST_EVENT].push_back(item);
    // 04:00:02 must win over 05:01:01 although it is added later and to another list, so the
    // minimum has to be taken across the lists.
    item.startSecond = 4 * 3600 + 2;
    day.lists[REC_LIST_LOG].push_back(item);
    at = DayGotoTime(day);
    EXPECT_EQ((std::array<int, 6>{2024, 2, 29, 4, 0, 2}),
              (std::array<int, 6>{at.year, at.month, at.day, at.hour, at.minute, at.second}));
}

// The menu bar opens the sample card; the calendar shows it; the media list
// is the stand-in owner's record of data messages.
TEST(CalendarInProcess, OpensTheSampleCardAndMovesTheListOnADayClick) {
    // Declaration order matters: locals are destroyed in reverse, so the panels go first, then the
    // owner they refer to, and the folder last.
    TempFolder folder;
    const std::filesystem::path root = folder.Path() / "card";
    fixtures::MakeSampleCard(root.string());
    RecordingOwner owner;
    RunningPanel<KOV_CPanelMenuBar> bar(owner, 400, 40, false);
    RunningPanel<KOV_CPanelCalendar> calendar(owner, 210, 200, false);
    owner.Hold(PANEL_SLOT_MENU_BAR, bar.get());
    owner.Hold(PANEL_SLOT_CALENDAR, calendar.get());

    const std::wstring path = root.wstring();
    // The size counts the terminating null. The block is handed over with the post, so the test
    // neither frees it nor touches it afterwards.
    auto* text = static_cast<wchar_t*>(std::malloc((path.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(text, path.c_str(), path.size() + 1);
    bar->PostThreadCommand(PANEL_CMD_DROP_DRIVE, reinterpret_cast<WPARAM>(text), 0);
    // The goto message shows that the scan is over and a day was chosen; the barrier then lets the
    // calendar finish its work before its page is read from this thread.
    ASSERT_TRUE(owner.WaitFor("data", PANEL_CMD_GOTO_TIME));
    ASSERT_TRUE(calendar.Barrier());
    EXPECT_EQ(0u, owner.Window(MAIN_MSG_PROGRESS_DIALOG).wParam);  // a card: it holds the log image
    // The main window was told the card as the scan started, then that it is loaded.
    const std::vector<OwnerCall> told = owner.Calls("source");
    ASSERT_EQ(2u, told.size());
    EXPECT_EQ(path, told[0].source);
    EXPECT_EQ(L"", told[0].loaded);
    EXPECT_EQ(path, told[1].source);
    EXPECT_EQ(path, told[1].loaded);

    // The only month, with marks per kind at the computed cells.
    const _KOV_SCalendarPage& page = calendar->Page();
    EXPECT_EQ(2026, page.year);
    EXPECT_EQ(12, page.month);
    // 1 December 2026 is a Tuesday, column 2, so the 8th lies at 2 + 7 = 9: row 1, column 2.
    struct Mark {
        int day, row, column;
        std::array<int, 3> marks;
    } marks[] = {{8, 1, 2, {1, 1, 1}}, {9, 1, 3, {1, 1, 0}}, {10, 1, 4, {1, 1, 1}}};
    for (const Mark& m : marks) {
        const _KOV_SCalendarCell& cell = page.cells[m.row][m.column];
        EXPECT_EQ(m.day, cell.day);
        EXPECT_EQ(m.marks, (std::array<int, 3>{cell.marks[0], cell.marks[1], cell.marks[2]})) << m.day;
        const RECT box = calendar->CellRect(m.row, m.column);
        int found = 0;
        // Marks are recognised by their x, 4 px inside the cell. The bottom edge is excluded so
        // that a box starting in the cell below is not counted here.
        for (const harness::DrawCall& c : calendar.Drawer()->Calls(harness::DrawOp::FillBox))
            found += c.x == box.left + 4 && c.y >= box.top && c.y < box.bottom;
        EXPECT_EQ(m.marks[0] + m.marks[1] + m.marks[2], found) << m.day;
    }
    EXPECT_EQ(3u, calendar->DayButtons().size());
    EXPECT_EQ(1u, owner.Count("data", PANEL_CMD_RELOAD_MONTHS));

    // The first GOTO is the chosen day's earliest start.
    _KOV_SRecCalendar* loaded = nullptr;
    DataReader().GetCalendar(&loaded);
    _KOV_SDateTime today, chosen;
    // The panel chose with the real clock, so the expected day is worked out the same way: the 8th
    // before that date, the 9th on 9 December 2026, the 10th from then on.
    GetNowDateTime(&today);
    ASSERT_TRUE(ChooseCalendarDay(*loaded, today, &chosen));
    _KOV_SRecMonth* month = nullptr;
    DataReader().FindMonth(2026, 12, &month);
    auto gotoOf = [&](int day) {
        const _KOV_SDateTime at = DayGotoTime(month->days[day - 1]);
        // The message carries the struct as raw bytes, so the expected time is turned into the
        // same form for comparing.
        return std::string(reinterpret_cast<const char*>(&at), sizeof at);
    };
    EXPECT_EQ(gotoOf(chosen.day), owner.Calls("data").back().data);

    // A click on the 8th moves the list to 08:30:00 of that day.
    owner.Clear();
    // Row 1, column 2 is the cell of the 8th, as checked above.
    const RECT box = calendar->CellRect(1, 2);
    const LPARAM centre = PackPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    calendar->PostThreadCommand(PANEL_CMD_LBUTTONDOWN, 0, centre);
    calendar->PostThreadCommand(PANEL_CMD_LBUTTONUP, 0, centre);
    ASSERT_TRUE(calendar.Barrier());
    ASSERT_EQ(1u, owner.Count("data", PANEL_CMD_GOTO_TIME));
    _KOV_SDateTime at;
    // The size is asserted first because the copy below reads exactly that many bytes.
    ASSERT_EQ(sizeof at, owner.Calls("data")[0].data.size());
    std::memcpy(&at, owner.Calls("data")[0].data.data(), sizeof at);
    EXPECT_EQ((std::array<int, 6>{2026, 12, 8, 8, 30, 0}),
              (std::array<int, 6>{at.year, at.month, at.day, at.hour, at.minute, at.second}));

    // The loaded path answers the card; a reset empties the calendar's page.
    wchar_t loadedPath[260] = {};
    // A send rather than a post: the panel fills this local buffer, which is read once the call
    // has answered. The 260 is its length in characters, not bytes.
    ASSERT_TRUE(bar->SendThreadCommand(PANEL_CMD_GET_LOADED_PATH, reinterpret_cast<WPARAM>(loadedPath), 260, 10000));
    EXPECT_EQ(path, loadedPath);
    calendar->PostThreadCommand(PANEL_CMD_RESET_SOURCE, 0, 0);
    ASSERT_TRUE(calendar.Barrier());
    EXPECT_TRUE(calendar->DayButtons().empty());
    EXPECT_TRUE(calendar->ArrowEnabled(0) == false && calendar->ArrowEnabled(1) == false);
}

}  // namespace
