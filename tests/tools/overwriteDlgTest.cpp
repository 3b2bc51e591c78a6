/*
 * Asks the overwrite question with the message box replaced by a function, so no window opens.
 * Some tests use the dialog directly and one goes through the progress dialog, which hands back
 * the same choices.
 */
#include "tools/overwriteDlg.h"

#include <gtest/gtest.h>

#include "platform/messageBox.h"
#include "tools/progressDlg.h"

namespace {

class OverwriteDlg : public ::testing::Test {
protected:
    // The answerer is global and the tests' functions refer to their local variables, so it is
    // removed after each test.
    void TearDown() override { plat::SetMessageBoxAnswerer(nullptr); }
};

TEST_F(OverwriteDlg, AsksWithTheDescriptionAndTheFourChoicesInOrder) {
    plat::MessageBoxRequest asked;
    plat::SetMessageBoxAnswerer([&](const plat::MessageBoxRequest& request) {
        asked = request;
        return OVERWRITE_ALL;
    });
    COverwriteDlg dialog(nullptr);
    dialog.SetFileName(L"常時録画 2024/05/01 10:00:00 [3分]");
    EXPECT_EQ(dialog.DoModal(), OVERWRITE_ALL);
    EXPECT_EQ(asked.caption, "上書き確認");
    EXPECT_EQ(asked.text, " 常時録画 2024/05/01 10:00:00 [3分] は既に存在します。\n上書きしますか？");
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"はい", "全て上書き", "いいえ", "キャンセル"}));
}

// Buttons count from 0 in the order shown. Numbers outside 0 to 3 become cancel, so an unclear
// answer overwrites nothing.
TEST_F(OverwriteDlg, EveryAnswerComesBackAndAnythingElseIsCancel) {
    struct Case {
        int given;
        int expected;
    };
    for (Case c : {Case{0, OVERWRITE_YES}, Case{1, OVERWRITE_ALL}, Case{2, OVERWRITE_NO}, Case{3, OVERWRITE_CANCEL},
                   Case{-1, OVERWRITE_CANCEL}, Case{7, OVERWRITE_CANCEL}}) {
        plat::SetMessageBoxAnswerer([&](const plat::MessageBoxRequest&) { return c.given; });
        CProgressDlg progress(0, nullptr);
        EXPECT_EQ(progress.AskOverwrite(L"x"), c.expected) << c.given;
    }
}

// A file name is text, never a format.
TEST_F(OverwriteDlg, PercentSignsInTheDescriptionStayAsTheyAre) {
    // Used as a format, these signs would ask for arguments nobody passed.
    COverwriteDlg dialog(nullptr);
    dialog.SetFileName(L"%s%n%d 100%");
    EXPECT_EQ(dialog.Question(), " %s%n%d 100% は既に存在します。\n上書きしますか？");
}

}  // namespace
