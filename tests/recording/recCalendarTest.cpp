/*
 * Checks how the calendar's records are ordered and cleared: files in a group, groups, months and
 * the items in a day's lists. The ordering tests build records out of order, call one sort or
 * comparison and read the result by position. Months are held by unique_ptr while other lists
 * point into their days, so sorting has to move the owners and leave the months where they are.
 */
#include "recording/recCalendar.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/dateTimeMaker.h"

namespace {

// The path repeats the letter and number, so a test can tell whether a sort moved the whole record
// or only its keys.
_KOV_SRecFile File(int letter, int number, _KOV_SDateTime written = {}, int orderMode = 0) {
    _KOV_SRecFile f;
    f.letter = letter;
    f.number = number;
    f.writeTime = written;
    f.orderMode = orderMode;
    f.path = L"/card/NORMAL/" + std::to_wstring(letter) + L"_" + std::to_wstring(number);
    return f;
}

TEST(RecCalendar, DayItemStartToDateTime) {
    _KOV_SRecDayItem item;
    item.year = 2016;
    item.month = 5;
    item.day = 6;
    // 3725 seconds are 1 * 3600 + 2 * 60 + 5, hence 01:02:05; 86399 below is the last second that
    // still belongs to the day.
    item.startSecond = 3725;
    EXPECT_TRUE(DayItemStartToDateTime(item) == Dt(2016, 5, 6, 1, 2, 5));
    item.startSecond = 86399;
    EXPECT_TRUE(DayItemStartToDateTime(item) == Dt(2016, 5, 6, 23, 59, 59));
}

TEST(RecCalendar, GroupFilesByLetterThenNumber) {
    _KOV_SRecFileGroup group;
    group.files = {File(1, 5), File(0, 9), File(1, 2), File(0, 1)};
    SortGroupFiles(group);
    std::vector<std::pair<int, int>> order;
    for (const auto& f : group.files) order.emplace_back(f.letter, f.number);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 1}, {0, 9}, {1, 2}, {1, 5}}));
}

TEST(RecCalendar, GroupFilesByWriteTimeWhenFirstFileSaysSo) {
    _KOV_SRecFileGroup group;
    // Letters and numbers disagree with the write times on purpose; the times
    // cross a month end, so a field-wise comparison would get it wrong.
    group.files = {File(0, 1, Dt(2016, 2, 1, 0, 0, 5), 1), File(0, 2, Dt(2016, 1, 31, 23, 59, 0), 0),
                   File(0, 3, Dt(2016, 1, 31, 23, 59, 30), 0)};
    // Only the file that is first before sorting has orderMode 1, and it ends up last, so the mode
    // has to be read once at the start. By number the order would be 1, 2, 3; by time it is 2, 3,
    // 1.
    SortGroupFiles(group);
    ASSERT_EQ(group.files.size(), 3u);
    EXPECT_EQ(group.files[0].number, 2);
    EXPECT_EQ(group.files[1].number, 3);
    EXPECT_EQ(group.files[2].number, 1);
    EXPECT_EQ(group.files[2].path, L"/card/NORMAL/0_1");  // records move whole
}

TEST(RecCalendar, GroupAndMonthOrders) {
    _KOV_SRecFileGroup a, b, c;
    a.dateTime = Dt(2016, 5, 30);
    b.dateTime = Dt(2015, 12, 1);
    c.dateTime = Dt(2016, 1, 1);
    std::vector<_KOV_SRecFileGroup> groups = {a, b, c};
    std::sort(groups.begin(), groups.end(), GroupLess);
    EXPECT_EQ(groups[0].dateTime.year, 2015);
    EXPECT_EQ(groups[1].dateTime.month, 1);
    EXPECT_EQ(groups[2].dateTime.month, 5);
    // std::sort needs a strict order: an element must never come before itself.
    EXPECT_FALSE(GroupLess(a, a));

    _KOV_SRecCalendar calendar;
    for (auto [y, m] : {std::pair{2016, 3}, {2015, 11}, {2016, 1}}) {
        auto month = std::make_unique<_KOV_SRecMonth>();
        month->year = y;
        month->month = m;
        month->days[4].lists[REC_LIST_NORMAL].emplace_back();
        // usedDays holds a plain pointer into the month, valid only as long as the month keeps its
        // address.
        month->usedDays.push_back(&month->days[4]);
        calendar.months.push_back(std::move(month));
    }
    SortMonths(calendar);
    EXPECT_EQ(calendar.months[0]->month, 11);
    EXPECT_EQ(calendar.months[1]->month, 1);
    EXPECT_EQ(calendar.months[2]->month, 3);
    // Months never move, so pointers into their days stay good.
    for (const auto& m : calendar.months) EXPECT_EQ(m->usedDays[0], &m->days[4]);
}

TEST(RecCalendar, DayListsByStartThenEnd) {
    _KOV_SRecDay day;
    auto add = [&day](int list, int start, int end) {
        _KOV_SRecDayItem item;
        item.startSecond = start;
        item.endSecond = end;
        day.lists[list].push_back(item);
    };
    add(REC_LIST_LOG, 600, 700);
    add(REC_LIST_LOG, 100, 900);
    add(REC_LIST_LOG, 100, 200);
    add(REC_LIST_EVENT, 5, 6);
    // An item running past midnight ends after 86399.
    add(REC_LIST_NORMAL, 85800, 600 + 86400);
    add(REC_LIST_NORMAL, 85800, 86000);
    SortDayLists(day);
    const auto& logs = day.lists[REC_LIST_LOG];
    EXPECT_EQ(logs[0].endSecond, 200);
    EXPECT_EQ(logs[1].endSecond, 900);
    EXPECT_EQ(logs[2].startSecond, 600);
    // 600 + 86400 is 87000, which sorts after 86000. Had the end been wrapped to 600, this item
    // would come first.
    EXPECT_EQ(day.lists[REC_LIST_NORMAL][1].endSecond, 87000);
    EXPECT_FALSE(day.Empty());
    day.Clear();
    EXPECT_TRUE(day.Empty());
}

TEST(RecCalendar, ClearingEmptiesEverything) {
    _KOV_SRecCalendar calendar;
    auto month = std::make_unique<_KOV_SRecMonth>();
    month->days[0].lists[REC_LIST_EVENT].emplace_back();
    month->usedDays.push_back(&month->days[0]);
    // The calendar's item lists point at items that the months own, so clearing the calendar has
    // to empty both.
    calendar.items[REC_LIST_EVENT].push_back(&month->days[0].lists[REC_LIST_EVENT][0]);
    month->Clear();
    EXPECT_TRUE(month->usedDays.empty());
    EXPECT_TRUE(month->days[0].Empty());
    calendar.months.push_back(std::move(month));
    calendar.Clear();
    EXPECT_TRUE(calendar.months.empty());
    for (const auto& list : calendar.items) EXPECT_TRUE(list.empty());
}

}  // namespace
