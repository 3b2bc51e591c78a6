// The form's values without a window: what the dialogs read back is what a
// user could have left in the widgets.
#include "platform/formWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum { NUMBER = 1, RADIO_A, RADIO_B, RADIO_OTHER, LIST };

TEST(FormWindowTest, ANumberKeepsWhatIsTypedAndAnswersItClampedIntoItsRange) {
  struct Case {
    std::string typed;
    int value;
  };
  const std::vector<Case> cases = {{"7", 7}, {"0", 2}, {"99", 9}, {"", 2}, {"x", 2}, {"-5", 2}};
  plat::FormWindow form;
  form.Add(NUMBER, plat::FormKind::Number, {0, 0, 1});
  form.SetSliderRange(NUMBER, 2, 9, 1);
  for (const auto& c : cases) {
    form.SetText(NUMBER, c.typed);
    EXPECT_EQ(form.Value(NUMBER), c.value) << c.typed;
    EXPECT_EQ(form.Text(NUMBER), c.typed);
  }
  form.SetValue(NUMBER, 40);
  EXPECT_EQ(form.Text(NUMBER), "40");
  EXPECT_EQ(form.Value(NUMBER), 9);
}

TEST(FormWindowTest, CheckingARadioUnchecksOnlyItsOwnGroup) {
  plat::FormWindow form;
  form.Add(RADIO_A, plat::FormKind::Radio, {0, 0, 1}, "a", 1);
  form.Add(RADIO_B, plat::FormKind::Radio, {1, 0, 1}, "b", 1);
  form.Add(RADIO_OTHER, plat::FormKind::Radio, {2, 0, 1}, "other", 2);
  form.SetChecked(RADIO_A, true);
  form.SetChecked(RADIO_OTHER, true);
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
  form.SetItemChecked(LIST, 5, true);
  form.SetItemChecked(LIST, -1, true);
  ASSERT_EQ(form.Items(LIST).size(), 2u);
  EXPECT_TRUE(form.Items(LIST)[0].checked);
  EXPECT_TRUE(form.Items(LIST)[1].checked);
  EXPECT_TRUE(form.Items(99).empty());
  std::vector<int> heard;
  form.SetHandler([&](int id) { heard.push_back(id); });
  form.Fire(LIST);
  EXPECT_EQ(heard, std::vector<int>{LIST});
}

}  // namespace
