// The form's values without a window: what the dialogs read back is what a
// user could have left in the widgets.
#include "platform/formWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ids start at 1, which leaves 0 free to mean no control, as in the "none" row of the default
// button test.
enum { NUMBER = 1, RADIO_A, RADIO_B, RADIO_OTHER, LIST, START, OTHER };

TEST(FormWindowTest, ANumberKeepsWhatIsTypedAndAnswersItClampedIntoItsRange) {
    struct Case {
        std::string typed;
        int value;
    };
    // With the range 2 to 9, "0" and "-5" are raised to 2 and "99" is lowered to 9. Empty text and
    // text that is no number read as the lower end.
    const std::vector<Case> cases = {{"7", 7}, {"0", 2}, {"99", 9}, {"", 2}, {"x", 2}, {"-5", 2}};
    plat::FormWindow form;
    form.Add(NUMBER, plat::FormKind::Number, {0, 0, 1});
    form.SetSliderRange(NUMBER, 2, 9, 1);
    for (const auto& c : cases) {
        form.SetText(NUMBER, c.typed);
        EXPECT_EQ(form.Value(NUMBER), c.value) << c.typed;
        // Reading the value must not rewrite the text, so this is checked after Value.
        EXPECT_EQ(form.Text(NUMBER), c.typed);
    }
    // A value set by the program follows the same rule: 40 is kept as text and is clamped to 9
    // only when read.
    form.SetValue(NUMBER, 40);
    EXPECT_EQ(form.Text(NUMBER), "40");
    EXPECT_EQ(form.Value(NUMBER), 9);
}

TEST(FormWindowTest, CheckingARadioUnchecksOnlyItsOwnGroup) {
    plat::FormWindow form;
    // The last argument is the radio's group: the first two share group 1 and the third is alone
    // in group 2.
    form.Add(RADIO_A, plat::FormKind::Radio, {0, 0, 1}, "a", 1);
    form.Add(RADIO_B, plat::FormKind::Radio, {1, 0, 1}, "b", 1);
    form.Add(RADIO_OTHER, plat::FormKind::Radio, {2, 0, 1}, "other", 2);
    form.SetChecked(RADIO_A, true);
    form.SetChecked(RADIO_OTHER, true);
    // Checked last, so it must clear RADIO_A in its own group and leave the earlier tick in group
    // 2.
    form.SetChecked(RADIO_B, true);
    EXPECT_FALSE(form.Checked(RADIO_A));
    EXPECT_TRUE(form.Checked(RADIO_B));
    EXPECT_TRUE(form.Checked(RADIO_OTHER));
}

TEST(FormWindowTest, CheckListTicksStayInRangeAndAHandlerSetBeforeARunHearsChanges) {
    plat::FormWindow form;
    form.Add(LIST, plat::FormKind::CheckList, {0, 0, 1});
    form.SetItems(LIST, {{"one", 0, false}, {"two", 0, true}});
    form.SetItemChecked(LIST, 0, true);
    // The list has two items, so 5 and -1 lie outside it on either side; both calls change nothing
    // and add no item.
    form.SetItemChecked(LIST, 5, true);
    form.SetItemChecked(LIST, -1, true);
    ASSERT_EQ(form.Items(LIST).size(), 2u);
    EXPECT_TRUE(form.Items(LIST)[0].checked);
    EXPECT_TRUE(form.Items(LIST)[1].checked);
    // An id that was never added gives an empty list.
    EXPECT_TRUE(form.Items(99).empty());
    std::vector<int> heard;
    form.SetHandler([&](int id) { heard.push_back(id); });
    // The handler has run by the time Fire returns, with no window or main loop involved.
    form.Fire(LIST);
    EXPECT_EQ(heard, std::vector<int>{LIST});
}

}  // namespace

// Enter presses the default button as a click would, and only where a click
// could: a disabled or hidden button, or none, takes nothing.
TEST(FormWindowTest, EnterPressesTheDefaultButtonWhereAClickCould) {
    struct Case {
        const char* what;
        int defaultButton;
        bool enabled;
        bool shown;
        std::vector<int> heard;
    };
    const std::vector<Case> cases = {
        {"enabled", START, true, true, {START}},  {"disabled", START, false, true, {}},
        {"hidden", START, true, false, {}},       {"none", 0, true, true, {}},
        {"not a button", NUMBER, true, true, {}},
    };
    for (const auto& c : cases) {
        plat::FormWindow form;
        form.Add(NUMBER, plat::FormKind::Number, {0, 0, 1});
        form.Add(START, plat::FormKind::Button, {1, 0, 1}, "start");
        // An enabled button that is never the default: Enter must not fall back to it when the
        // default cannot be pressed.
        form.Add(OTHER, plat::FormKind::Button, {1, 1, 1}, "other");
        form.SetDefaultButton(c.defaultButton);
        form.Enable(START, c.enabled);
        form.Show(START, c.shown);
        std::vector<int> heard;
        form.SetHandler([&](int id) { heard.push_back(id); });
        form.Activate();
        // Comparing the whole list also catches a second press or a press of the wrong button.
        EXPECT_EQ(heard, c.heard) << c.what;
    }
}
