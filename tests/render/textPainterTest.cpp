#include "render/drawnPixels.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using DrawerText = DrawerFixture;

TEST_F(DrawerText, TextExtentsAndBoxes) {
    d.Attach(600, 40, 1);
    d.ClearWith(15);
    int w = 0, h = 0;
    d.GetTextExtent(L"Travisk 12:34", 13, &w, &h);
    EXPECT_GT(w, 40);
    EXPECT_GE(h, 12);
    EXPECT_LE(h, 20);
    d.GetTextExtent(L"x", 13, nullptr, nullptr);
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.Text(0, 0, L"x", 22); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.GetTextExtent(L"x", 22, &w, &h); }));

    // Black text on white: something dark lands inside the measured box, nothing outside.
    d.Text(10, 10, L"Travisk", 13);
    int textW = 0, textH = 0;
    d.GetTextExtent(L"Travisk", 13, &textW, &textH);
    int dark = 0, outside = 0;
    const _KOV_SPicHandle* t = d.GetCurrentPicture();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 600; ++x) {
            const bool inBox = x >= 10 && x < 10 + textW && y >= 10 && y < 10 + textH;
            if (At(t, x, y).r < 128) (inBox ? dark : outside)++;
        }
    EXPECT_GT(dark, 20);
    EXPECT_EQ(0, outside);

    // A string much wider than the work picture still draws.
    std::wstring wide(120, L'W');
    d.ClearWith(15);
    d.Text(0, 0, wide.c_str(), 17);
    EXPECT_LT(At(t, 590, 10).r + At(t, 595, 12).r + At(t, 585, 8).r, 3 * 255);
}

TEST_F(DrawerText, EllipsisIsNeverWrittenBackLongerThanTheText) {
    d.Attach(200, 30, 1);
    wchar_t longText[] = L"0123456789ABCDEFGHIJ";
    d.TextInRect(0, 0, 60, 30, longText, 1);
    const std::wstring shortened = longText;
    EXPECT_LT(shortened.size(), 20u);
    EXPECT_EQ(L"...", shortened.substr(shortened.size() - 3));
    int w = 0;
    d.GetTextExtent(longText, 1, &w, nullptr);
    EXPECT_LE(w, 60);

    wchar_t tiny[] = L"AB";
    wchar_t guard[] = L"Z";
    d.TextInRect(0, 0, 2, 30, tiny, 1);
    EXPECT_STREQ(L"AB", tiny) << "\"...\" does not fit the caller's 2 characters";
    EXPECT_STREQ(L"Z", guard);

    wchar_t fits[] = L"OK";
    d.TextInRect(0, 0, 150, 30, fits, 1);
    EXPECT_STREQ(L"OK", fits);
}

// A white 24-bit picture of the drawer's, made through the in-memory
// bitmap-file path.
_KOV_SPicHandle* WhiteTwentyFourBitPicture(KOV_CDrawerGdi& d, int width, int height) {
    const int rowBytes = PictureRowBytes(FRAME_FORMAT_BGR24, width);
    std::vector<unsigned char> bmp(54 + rowBytes * height, 255);
    std::fill(bmp.begin(), bmp.begin() + 54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    auto le32 = [&](int at, int v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    le32(10, 54);
    le32(14, 40);
    le32(18, width);
    le32(22, height);
    bmp[26] = 1;
    bmp[28] = 24;
    le32(30, 0);
    le32(34, rowBytes * height);
    _KOV_SSkinImage row{
        SKIN_IMAGE_FORMAT_BITMAP, SKIN_IMAGE_STORAGE_MEMORY, 0, bmp.data(), static_cast<int>(bmp.size()), "T"};
    return d.LoadPictureFromRow(row);
}

TEST_F(DrawerText, TwentyFourBitTargetsGetTextWithoutTheWorkPicture) {
    d.Attach(4, 4, 1);
    _KOV_SPicHandle* p = nullptr;
    ASSERT_EQ(-1, DrawCodeOf([&] { p = WhiteTwentyFourBitPicture(d, 80, 20); }));
    EXPECT_EQ(FRAME_FORMAT_BGR24, p->kind);
    d.RedirectTo(p);
    EXPECT_EQ(-1, DrawCodeOf([&] { d.Text(2, 2, L"漢字", 13); }));
    int dark = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x) dark += At(p, x, y).r < 128;
    EXPECT_GT(dark, 10);
    d.RestoreTarget();
    d.ReleasePicture(p);
}

// Every way of drawing a label on a 32-bit target (smoothed) and on a 24-bit
// one (sharp), the sharp one first or last: the bytes of both pictures.
std::vector<unsigned char> DrawnLabels(KOV_CDrawerGdi& d, bool sharpFirst) {
    d.Attach(320, 120, 1);
    _KOV_SPicHandle* sharp = WhiteTwentyFourBitPicture(d, 320, 120);
    auto labels = [&] {
        d.ClearWith(15);
        for (int font : {1, 13, 17}) {
            const _KOV_SDrawPosition place{{10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
                                           {50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
            d.TextAt(&place, L"00:12:34", font);
            d.Text(5, 5 + font, L"Travisk 漢字 km/h", font);
            d.TextCentred(0, 80, 320, 40, L"Speed 123", font);
            wchar_t clipped[] = L"A label too long for its box";
            d.TextInRect(200, 30, 90, 20, clipped, font);
        }
    };
    for (bool sharpNow : {sharpFirst, !sharpFirst}) {
        if (sharpNow) d.RedirectTo(sharp);
        labels();
        if (sharpNow) d.RestoreTarget();
    }
    std::vector<unsigned char> bytes;
    for (const _KOV_SPicHandle* p :
         {static_cast<const _KOV_SPicHandle*>(d.GetCurrentPicture()), static_cast<const _KOV_SPicHandle*>(sharp)}) {
        const auto* first = static_cast<const unsigned char*>(p->bits);
        bytes.insert(bytes.end(), first, first + p->stride * p->height);
    }
    d.ReleasePicture(sharp);
    return bytes;
}

// A drawer keeps the text it drew: each label, drawn after others that share
// its text, font or box (fonts 1 and 2 differ only in weight), is the one a
// drawer that never drew text makes.
TEST_F(DrawerText, AKeptTextIsTheOneDrawnFresh) {
    struct Label {
        const wchar_t* text;
        int font, x, y, width, height;  // width 0: Text at (x, y), else TextInRect
    };
    const Label labels[] = {
        {L"1.0", 1, 4, 4, 0, 0},    {L"1.0", 13, 4, 4, 0, 0},      {L"1.0", 1, 4, 4, 60, 20},
        {L"1.0", 2, 4, 4, 60, 20},  {L"1.0", 2, 4, 4, 60, 30},     {L"1.0", 2, 4, 4, 80, 30},
        {L"-1.0", 2, 4, 4, 80, 30}, {L"08:30:06", 17, 2, 2, 0, 0}, {L"08:30:07", 17, 2, 2, 0, 0},
        {L"1.0", 1, 4, 4, 0, 0},
    };
    auto draw = [](KOV_CDrawerGdi& drawer, const Label& l) {
        drawer.ClearWith(15);
        wchar_t text[16];
        std::wcscpy(text, l.text);
        if (l.width == 0) drawer.Text(l.x, l.y, text, l.font);
        else drawer.TextInRect(l.x, l.y, l.width, l.height, text, l.font);
        const _KOV_SPicHandle* p = drawer.GetCurrentPicture();
        const auto* first = static_cast<const unsigned char*>(p->bits);
        return std::vector<unsigned char>(first, first + p->stride * p->height);
    };
    d.Attach(100, 40, 1);
    for (const Label& l : labels) {
        KOV_CDrawerGdi fresh;
        fresh.Attach(100, 40, 1);
        EXPECT_EQ(draw(fresh, l), draw(d, l)) << "font " << l.font << " box " << l.width << "x" << l.height;
    }
}

// Labels come out the same drawn first or again, and whichever mode came
// first on the drawer.
TEST_F(DrawerText, LabelsAreTheSameDrawnFreshAgainOrAfterTheOtherMode) {
    const std::vector<unsigned char> fresh = DrawnLabels(d, false);
    EXPECT_EQ(fresh, DrawnLabels(d, false)) << "drawn again";
    KOV_CDrawerGdi other;
    EXPECT_EQ(fresh, DrawnLabels(other, true)) << "sharp first";
}

}  // namespace
