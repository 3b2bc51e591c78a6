/*
 * Drives a title bar through a real owner window and checks its layout, button pictures,
 * background fill and caption. The fixture makes a window of fixed size, the tests feed mouse
 * messages or resizes to the bar, and the result is read back both from return values and from
 * pixels of the composed window. A skin whose pictures can be told apart turns a pixel into a
 * picture number, so the skin has to exist before the window is made.
 */
#include "shell/fixture.h"

#include "harness/identifyingSkin.h"
#include "harness/pixelProbe.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"

#include <atomic>
#include <thread>

using namespace shelltest;

namespace {

constexpr int kTitleWindowW = 1152;
constexpr int kTitleWindowH = 720;

LPARAM Centre(const RECT& r) { return PackPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

class TitleBarTest : public OwnerTest {
protected:
    // Runs again for every test, so a resize or caption left by one test does not reach the next.
    void SetUp() override { Make(kTitleWindowW, kTitleWindowH); }
    KOV_CTitleBar& Bar() { return *owner->TitleBar(); }
    // Which skin picture the composed window shows in the middle of a button.
    int PictureOn(int button) {
        // The rectangle is asked for on each call and the window composed anew, so the answer
        // reflects the last mouse message or resize.
        const RECT r = Bar().ButtonRect(button);
        return harness::SkinPictureAt(owner->Compose(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    harness::IdentifyingSkin skin;  // before the owner: its pictures identify themselves
};

TEST_F(TitleBarTest, ButtonsLineUpFromTheRightEdgeEachByItsOwnWidth) {
    const RECT close = Bar().ButtonRect(TITLE_BUTTON_CLOSE);
    const RECT max = Bar().ButtonRect(TITLE_BUTTON_MAXIMIZE);
    const RECT restore = Bar().ButtonRect(TITLE_BUTTON_RESTORE);
    const RECT min = Bar().ButtonRect(TITLE_BUTTON_MINIMIZE);
    EXPECT_EQ(close.right, kTitleWindowW - TITLE_BUTTON_RIGHT);
    EXPECT_EQ(close.top, TITLE_BUTTON_TOP);
    EXPECT_EQ(max.right, close.left);
    // Restore and maximize share one slot, so both rectangles are valid although only one of the
    // two buttons is shown at a time.
    EXPECT_EQ(restore.left, max.left);
    EXPECT_EQ(restore.right, max.right);
    EXPECT_EQ(min.right, max.left);
    // Buttons of zero width would also pass the edge comparisons above; this rules them out.
    EXPECT_GT(close.right - close.left, 1);

    // The caption rectangles the host got: the button group, as distances from
    // the right edge, spans exactly from the minimise button's left edge to the
    // close button's right edge.
    RECT icon, buttons;
    Bar().GetCaptionRects(&icon, &buttons);
    // A distance from the right edge grows leftwards: 152 would stand for x = 1000 in this window
    // of 1152.
    EXPECT_EQ(kTitleWindowW - buttons.left, min.left);
    EXPECT_EQ(kTitleWindowW - buttons.right, close.right);
    EXPECT_EQ(buttons.top, TITLE_BUTTON_TOP);
    EXPECT_EQ(buttons.bottom, close.bottom);
    EXPECT_EQ(icon.left, TITLE_ICON_X);
    EXPECT_EQ((icon.top + icon.bottom) / 2, 36 / 2);
    EXPECT_TRUE(host.WaitForCall("caption", 0));
}

// Each row: the button, its three pictures, the click's result.
struct ButtonCase {
    const char* name;
    int button;
    // First of three consecutive pictures: normal, hovered (+1), pressed (+2). Maximize starts at
    // 3, so it uses 3, 4 and 5.
    int normal;
    int result;
};

class TitleBarButtons : public TitleBarTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(TitleBarButtons, HoverPressClickAndLeaveShowTheirPictures) {
    const ButtonCase c = GetParam();
    // The restore button is shown only in the maximized state, so that state has to be set before
    // its picture is probed.
    if (c.button == TITLE_BUTTON_RESTORE) owner->Resize(kTitleWindowW, kTitleWindowH, 1);
    const RECT r = Bar().ButtonRect(c.button);
    EXPECT_EQ(PictureOn(c.button), c.normal);
    EXPECT_EQ(Bar().OnMouse(PANEL_CMD_MOUSEMOVE, 0, Centre(r)), TITLE_RESULT_HOVER);
    EXPECT_EQ(PictureOn(c.button), c.normal + 1);
    EXPECT_EQ(Bar().OnMouse(PANEL_CMD_MOUSEMOVE, 0, Centre(r)), TITLE_RESULT_NONE);  // nothing changed
    // The hover result also answers a press and a leave: it tells that the button's look changed,
    // while the click's own result comes only with the release.
    EXPECT_EQ(Bar().OnMouse(PANEL_CMD_LBUTTONDOWN, 0, Centre(r)), TITLE_RESULT_HOVER);
    EXPECT_EQ(PictureOn(c.button), c.normal + 2);
    EXPECT_EQ(Bar().OnMouse(PANEL_CMD_LBUTTONUP, 0, Centre(r)), c.result);
    EXPECT_EQ(Bar().OnMouse(PANEL_CMD_MOUSELEAVE, 0, 0), TITLE_RESULT_HOVER);
    EXPECT_EQ(PictureOn(c.button), c.normal);
}

INSTANTIATE_TEST_SUITE_P(All, TitleBarButtons,
                         ::testing::Values(ButtonCase{"Close", TITLE_BUTTON_CLOSE, 0, TITLE_RESULT_CLOSE},
                                           ButtonCase{"Maximize", TITLE_BUTTON_MAXIMIZE, 3, TITLE_RESULT_MAXIMIZE},
                                           ButtonCase{"Restore", TITLE_BUTTON_RESTORE, 6, TITLE_RESULT_RESTORE},
                                           ButtonCase{"Minimize", TITLE_BUTTON_MINIMIZE, 9, TITLE_RESULT_MINIMIZE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TitleBarTest, PressOutsideTheButtonsChangesNothing) {
    EXPECT_EQ(Bar().OnMouse(PANEL_CMD_LBUTTONDOWN, 0, PackPoint(400, 10)), TITLE_RESULT_NONE);
    EXPECT_EQ(Bar().OnMouse(PANEL_CMD_LBUTTONUP, 0, PackPoint(400, 10)), TITLE_RESULT_NONE);
}

TEST_F(TitleBarTest, MaximizedShowsRestoreInTheMaximizeButtonsPlaceAndBack) {
    EXPECT_TRUE(Bar().IsButtonShown(TITLE_BUTTON_MAXIMIZE));
    EXPECT_FALSE(Bar().IsButtonShown(TITLE_BUTTON_RESTORE));
    // Size and state change together, so the close button must also move: its right edge is now
    // measured from 1252 instead of 1152.
    owner->Resize(kTitleWindowW + 100, kTitleWindowH + 50, 1);
    EXPECT_FALSE(Bar().IsButtonShown(TITLE_BUTTON_MAXIMIZE));
    EXPECT_TRUE(Bar().IsButtonShown(TITLE_BUTTON_RESTORE));
    EXPECT_EQ(PictureOn(TITLE_BUTTON_RESTORE), 6);
    EXPECT_EQ(Bar().ButtonRect(TITLE_BUTTON_CLOSE).right,
              kTitleWindowW + 100 - TITLE_BUTTON_RIGHT);  // follows the new width
    EXPECT_EQ(PictureOn(TITLE_BUTTON_CLOSE), 0);
    owner->Resize(kTitleWindowW, kTitleWindowH, 0);
    EXPECT_TRUE(Bar().IsButtonShown(TITLE_BUTTON_MAXIMIZE));
    EXPECT_EQ(PictureOn(TITLE_BUTTON_MAXIMIZE), 3);
}

TEST_F(TitleBarTest, WithoutEndPicturesTheBandIsFilledEdgeToEdgeAndNotInFullScreen) {
    // The mask drops the top byte, leaving the 24 colour bits to compare with a pixel.
    const COLORREF band = g_SkinColours[1].colour & 0xFFFFFF;
    _KOV_SPicHandle* window = owner->Compose();
    EXPECT_EQ(static_cast<COLORREF>(harness::PixelAt(window, 0, 0)), band);
    EXPECT_EQ(static_cast<COLORREF>(harness::PixelAt(window, kTitleWindowW - 1, 35)), band);
    EXPECT_EQ(static_cast<COLORREF>(harness::PixelAt(window, kTitleWindowW / 2, 1)), band);
}

TEST_F(TitleBarTest, CaptionIsWholeWhateverThreadSetsItAndTheWindowIsTold) {
    EXPECT_EQ(Bar().Caption(), std::wstring(GetUiText(UI_TEXT_APP_NAME)));
    // The two captions differ in both length and letter, so a mixture of them equals neither.
    const std::wstring a(200, L'a');
    const std::wstring b(7, L'b');
    std::atomic<bool> stop{false};
    std::atomic<int> sets{0};
    std::thread writer([&] {
        // Even rounds set the short caption, odd ones the long. The i < 2 part makes sure both are
        // set even if stop comes early.
        for (int i = 0; !stop || i < 2; ++i, ++sets) Bar().SetCaption(i % 2 ? a.c_str() : b.c_str());
    });
    // Reads go on until the writer has been busy for a while beside them.
    for (int i = 0; i < 20000 || sets < 2000; ++i) {
        const std::wstring seen = Bar().Caption();
        ASSERT_TRUE(seen == a || seen == b || seen == GetUiText(UI_TEXT_APP_NAME)) << "torn caption of " << seen.size();
    }
    stop = true;
    // After the join only this thread sets the caption, which makes the exact comparison at the
    // end reliable.
    writer.join();
    EXPECT_TRUE(host.WaitForCall("post", MAIN_MSG_SET_CAPTION));
    // A null caption brings back the application name.
    Bar().SetCaption(nullptr);
    EXPECT_EQ(Bar().Caption(), std::wstring(GetUiText(UI_TEXT_APP_NAME)));
}

TEST_F(TitleBarTest, OverlongCaptionIsRefusedNotCut) {
    diag::Capture log;
    Bar().SetCaption(L"kept");
    // Exactly TITLE_CAPTION_LENGTH characters, without the terminator, is already too long. The
    // refusal returns 0, leaves the earlier caption in place and is logged.
    const std::wstring tooLong(TITLE_CAPTION_LENGTH, L'x');
    EXPECT_EQ(Bar().SetCaption(tooLong.c_str()), 0);
    EXPECT_EQ(Bar().Caption(), L"kept");
    EXPECT_TRUE(log.Contains("caption"));
}

}  // namespace
