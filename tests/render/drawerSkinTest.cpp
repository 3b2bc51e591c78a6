/*
 * Checks the skin's tables and the pictures, icons and fonts compiled into the program. Table rows
 * are compared with literal values, and the colours are also painted by a drawer and read back.
 * The picture tests read a manifest from the source tree, found through an environment variable,
 * and hold each compiled-in picture and the layout limits against it. The font tests measure and
 * draw through a text engine, to prove that the UI texts have their glyphs and that repeated
 * labels reuse their layout.
 */
#include "render/drawerGdi.h"
#include "render/drawerSkin.h"
#include "platform/canvas.h"
#include "platform/textEngine.h"
#include "render/skinPng.h"
#include "runtime/uiText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(SkinTables, SizesAndCounts) {
    EXPECT_EQ(10, g_SkinSizes[SKIN_SIZE_WINDOW_EDGE].value);
    EXPECT_EQ(36, g_SkinSizes[SKIN_SIZE_TITLEBAR_H].value);
    // Rows are addressed by position. A row inserted or removed further up shifts the later ones,
    // and these name checks at fixed indexes then fail.
    EXPECT_STREQ("TITLEBAR_H", g_SkinSizes[1].name);
    EXPECT_STREQ("MOVIE_SCALE_RECT", g_SkinPens[24].name);
    EXPECT_EQ(1, g_SkinPens[9].dotted);
    EXPECT_EQ(2, g_SkinPens[10].width);
    EXPECT_STREQ("TITLE_BAR", g_SkinFonts[21].name);
    EXPECT_STREQ(L"", g_SkinFonts[21].face);
    EXPECT_EQ(20, g_SkinFonts[17].height);
    EXPECT_EQ(1, g_SkinFonts[17].italic);
}

// Every colour row, as the red, green and blue it stands for.
TEST(SkinTables, ColourRowsGiveTheirRgb) {
    // A new colour needs a row here too: if the count grows and this list does not, the language
    // fills the gap with zeros and the test expects black.
    const int rgb[SKIN_COLOUR_COUNT][3] = {
        {255, 0, 255}, {8, 182, 255},   {190, 231, 241}, {153, 217, 234}, {207, 31, 31},   {15, 15, 255},
        {207, 31, 31}, {29, 188, 29},   {255, 255, 0},   {192, 192, 192}, {15, 15, 255},   {153, 217, 234},
        {255, 255, 0}, {207, 207, 207}, {15, 15, 15},    {255, 255, 255}, {240, 240, 240}, {143, 13, 13},
        {13, 143, 13}, {13, 13, 143},   {31, 30, 35},    {255, 255, 255}, {255, 0, 0},     {153, 217, 234},
        {0, 187, 209}, {153, 217, 234}, {0, 0, 0},       {0, 0, 0},       {105, 105, 105}, {0, 0, 0},
        {89, 87, 87},  {255, 255, 255}};
    KOV_CDrawerGdi d;
    // One pixel is enough, since clearing fills the whole target and the loop reads its first
    // pixel.
    d.Attach(1, 1, 1);
    for (int i = 0; i < SKIN_COLOUR_COUNT; ++i) {
        const COLORREF c = g_SkinColours[i].colour;
        EXPECT_EQ(rgb[i][0], GetRValue(c)) << i;
        EXPECT_EQ(rgb[i][1], GetGValue(c)) << i;
        EXPECT_EQ(rgb[i][2], GetBValue(c)) << i;
        // And the drawer paints exactly that.
        d.ClearWith(i);
        // The picture stores blue first, while the table above lists red first. Row 1, {8, 182,
        // 255}, is read back as the bytes 255, 182, 8.
        const unsigned char* px = static_cast<const unsigned char*>(d.GetCurrentPicture()->bits);
        EXPECT_EQ(rgb[i][2], px[0]) << i;
        EXPECT_EQ(rgb[i][1], px[1]) << i;
        EXPECT_EQ(rgb[i][0], px[2]) << i;
    }
    EXPECT_STREQ("TRANSPARENT", g_SkinColours[0].name);
    EXPECT_STREQ("MOVIE_DETAIL_NAME", g_SkinColours[31].name);
}

TEST(SkinTables, PictureRowsAndTheTwoThatNeverLoad) {
    KOV_CSkinManager skin;
    _KOV_SSkinImage row;
    for (int i = 0; i < 248; ++i) {
        skin.GetImage(i, &row);
        EXPECT_EQ(SKIN_IMAGE_FORMAT_PNG, row.format);
        EXPECT_EQ(SKIN_IMAGE_STORAGE_RESOURCE, row.storage);
        // Resource ids follow the index with a fixed offset, from 101 for picture 0 to 348 for
        // picture 247.
        EXPECT_EQ(101 + i, row.resourceId);
    }
    skin.GetImage(12, &row);
    EXPECT_STREQ("MOVLIST_BASE", row.name);
    skin.GetImage(183, &row);
    EXPECT_STREQ("MOVINFO_ACC_GLAPH__VALUE_BACK", row.name);
    KOV_CDrawerGdi d;
    // The first three follow directly after the last loadable index, 247; -1 covers the other end.
    for (int i : {248, 249, 250, -1}) {
        // A load that succeeds is recorded as a failure and the loop goes on, so one run reports
        // every index that misbehaves.
        try {
            d.LoadPicture(i);
            ADD_FAILURE() << i << " loaded";
        } catch (const KOV_EDrawException& e) {
            EXPECT_EQ(DRAW_ERR_PICTURE, e.Code()) << i;
        }
    }
}

// One manifest line. State 1 marks a button's normal picture, and higher states are its variants,
// which follow it directly by index.
struct ManifestRow {
    int index, width, height, state;
    std::string name, art;
};

// Parses the tab-separated lines in the order index, name, width, height, art, state. Without the
// environment variable the path starts at the working directory. A file that can't be opened gives
// an empty list, which callers catch by asserting the row count.
std::vector<ManifestRow> ReadManifest() {
    const char* source = std::getenv("TRAVISK_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/resources/skin/pictures.txt");
    std::vector<ManifestRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        ManifestRow r;
        std::string field[6];
        // A line with too few tabs leaves the remaining fields empty, and std::stoi then throws on
        // an empty number, so a malformed line stops the test.
        for (auto& s : field) std::getline(f, s, '\t');
        r.index = std::stoi(field[0]);
        r.name = field[1];
        r.width = std::stoi(field[2]);
        r.height = std::stoi(field[3]);
        r.art = field[4];
        r.state = std::stoi(field[5]);
        rows.push_back(r);
    }
    return rows;
}

// Every picture is compiled in at its manifest size, under its table name,
// with no visible pixel of the key colour.
TEST(SkinPictures, AllPresentAtTheirSizeWithoutTheKeyColour) {
    const auto rows = ReadManifest();
    // Without this count an empty manifest would pass, because the loop below would have nothing
    // to check.
    ASSERT_EQ(248u, rows.size());
    KOV_CDrawerGdi d;
    for (const auto& r : rows) {
        EXPECT_EQ(r.name, g_SkinImages[r.index].name);
        _KOV_SPicHandle* p = d.LoadPicture(r.index);
        EXPECT_EQ(r.width, p->width) << r.name;
        EXPECT_EQ(r.height, p->height) << r.name;
        EXPECT_EQ(1, p->alpha);
        int keyed = 0;
        for (int y = 0; y < p->height; ++y) {
            const unsigned char* row = PictureRow(p, y);
            for (int x = 0; x < p->width; ++x) {
                const unsigned char* px = row + x * (p->kind == FRAME_FORMAT_BGRA ? 4 : 3);
                // A fully transparent pixel may hold the key colour, as it is not seen. In a
                // picture without an alpha byte every pixel counts as visible.
                const bool visible = p->kind != FRAME_FORMAT_BGRA || px[3] != 0;
                keyed += visible && px[0] == 255 && px[1] == 0 && px[2] == 255;
            }
        }
        EXPECT_EQ(0, keyed) << r.name;
        d.ReleasePicture(p);
    }
}

// What the layouts rely on.
TEST(SkinPictures, SizesHonourTheLayouts) {
    const auto rows = ReadManifest();
    // Has to stop the test on failure, since the fixed indexes below would otherwise read past the
    // end. Those indexes are positions in the list, so the manifest must be sorted by index with
    // no gaps.
    ASSERT_EQ(248u, rows.size());
    auto size = [&](int i) { return std::make_pair(rows[i].width, rows[i].height); };
    EXPECT_EQ(std::make_pair(220, 220), size(166)) << "compass rose";
    // The band is 36 pixels high and 3 are taken above the button, which leaves at most 33 for the
    // picture.
    for (int i = 0; i < 12; ++i) EXPECT_LE(3 + rows[i].height, 36) << "title-bar buttons fit the band";
    for (int i = 173; i <= 181; ++i) EXPECT_EQ(size(172), size(i)) << "speed digits share one size";
    EXPECT_LE(size(171).first, 234);
    EXPECT_LE(size(171).second, 150);
    // The digits start 54 pixels down in an area 150 high, so they may be at most 96 high.
    EXPECT_LE(54 + size(172).second, 150);
    // Every state of a button has the size of its normal picture.
    for (const auto& r : rows) {
        if (r.state > 1) {
            // Steps back from a variant to its normal picture: state 3 at index 14 would have its
            // normal picture at index 12.
            const auto& normal = rows[r.index - (r.state - 1)];
            EXPECT_EQ(1, normal.state) << r.name;
            EXPECT_EQ(normal.width, r.width) << r.name;
            EXPECT_EQ(normal.height, r.height) << r.name;
            EXPECT_EQ(normal.art, r.art) << r.name;
        }
    }
    // The menu bar is 259 x 37: its three buttons fit side by side with their gaps.
    EXPECT_LE(5 + size(158).first + 5 + size(154).first + 5 + size(162).first + 5, 259);
    EXPECT_LE(size(158).second, 37);
}

TEST(SkinPictures, AppIconIsCompiledInAtEveryDesktopSizeAndTheSmallOneIsTheTitleBars) {
    std::vector<int> sides;
    for (const SkinResourceBytes& icon : FindSkinResources(SKIN_RESOURCE_APP_ICON)) {
        plat::DecodedPng png;
        // Asserted because the checks below read the decoded size, which means nothing if decoding
        // failed.
        ASSERT_TRUE(plat::DecodePng(icon.data, static_cast<size_t>(icon.size), png)) << icon.id;
        EXPECT_EQ(png.width, icon.id);
        EXPECT_EQ(png.height, icon.id);
        EXPECT_EQ(png.channels, 4) << "the corners are transparent";
        sides.push_back(icon.id);
    }
    // The order counts as well as the set: the lookup has to return the icons from the smallest to
    // the largest.
    EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
    int small = 0, titleBar = 0;
    const unsigned char* smallBytes = FindSkinResource(SKIN_RESOURCE_APP_ICON, 16, &small);
    const unsigned char* titleBarBytes = FindSkinResource(SKIN_RESOURCE_ICON, SKIN_ICON_APP, &titleBar);
    ASSERT_TRUE(smallBytes && titleBarBytes);
    // Compared as strings built with an explicit length, so zero bytes inside the PNG data don't
    // cut the comparison short and a difference in length fails too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(smallBytes), small),
              std::string(reinterpret_cast<const char*>(titleBarBytes), titleBar));
}

TEST(SkinPictures, AppIconAndFontConfigurationAreCompiledIn) {
    int size = 0;
    EXPECT_NE(nullptr, FindSkinResource(SKIN_RESOURCE_ICON, SKIN_ICON_APP, &size));
    EXPECT_GT(size, 0);
    EXPECT_NE(nullptr, FindSkinResource(SKIN_RESOURCE_FONT_CONFIG, 1, &size));
    // Picture ids end at 348, so 349 is the first one absent. size still holds the font
    // configuration's length here, which shows that a miss sets it back to 0.
    EXPECT_EQ(nullptr, FindSkinResource(SKIN_RESOURCE_PNG, 349, &size));
    EXPECT_EQ(0, size);
    KOV_CDrawerGdi d;
    d.Attach(20, 20, 1);
    d.ClearWith(1);
    int w = 0, h = 0;
    d.GetSmallIconSize(&w, &h);
    EXPECT_EQ(16, w);
    // Both pointers may be null.
    d.GetSmallIconSize(nullptr, nullptr);
    d.DrawAppIcon(2, 2);
    // The icon is 16 pixels wide and drawn at (2, 2), so it covers 2 to 17 and pixel (10, 10) lies
    // at its middle. The target has 4 bytes per pixel.
    const unsigned char* centre = PictureRow(d.GetCurrentPicture(), 10) + 10 * 4;
    EXPECT_NE(g_SkinColours[1].colour & 0xFF, centre[2]) << "the icon's lens covers the centre";
}

// The skin's face resolves to a font with every glyph of the UI texts.
TEST(SkinFonts, JapaneseUiTextsHaveNoMissingGlyph) {
    InitSkinGdiObjects();
    plat::TextEngine engine;
    // The compiled-in configuration maps the skin's face onto IPAGothic.
    plat::FontSpec skinFace{L"MS UI Gothic", 13, false, false}, ipa{L"IPAGothic", 13, false, false};
    int skinWidth = 0, ipaWidth = 0;
    // The text mixes narrow and wide letters, so a substitute font with other letter widths would
    // most likely give a different total.
    engine.Measure(L"iiiiiiWWWW 1234", skinFace, &skinWidth, nullptr);
    engine.Measure(L"iiiiiiWWWW 1234", ipa, &ipaWidth, nullptr);
    EXPECT_EQ(ipaWidth, skinWidth);
    for (int font : {0, 2, 14, 17, 21}) {
        plat::FontSpec spec;
        spec.face = g_SkinFonts[font].face;
        // A table height of 0 names no size of its own, so the check uses 15 in its place.
        spec.height = g_SkinFonts[font].height ? g_SkinFonts[font].height : 15;
        spec.bold = g_SkinFonts[font].bold;
        spec.italic = g_SkinFonts[font].italic;
        for (int id = 0; id < UI_TEXT_COUNT; ++id) {
            // A copy, because the line breaks are erased from it and the table must keep them.
            std::wstring text = UiTextTable[id];
            // Line breaks are layout, not glyphs.
            std::erase_if(text, [](wchar_t c) { return c == L'\n' || c == L'\r' || c == L'\t'; });
            EXPECT_EQ(0, engine.CountMissingGlyphs(text.c_str(), spec)) << "font " << font << " text " << id;
        }
    }
}

// A label measured and drawn again and again is laid out once per mode; a
// label of another font, mode or text is laid out on its own.
TEST(SkinFonts, ARepeatedLabelIsLaidOutOncePerMode) {
    // A new engine, so that the layout count below starts from nothing.
    plat::TextEngine engine;
    const plat::FontSpec font{L"MS UI Gothic", 13, false, false}, bold{L"MS UI Gothic", 13, true, false};
    // The pixel memory for a canvas of 64 x 20 at 4 bytes per pixel. It is declared before the
    // canvas that points into it, so it outlives it.
    std::vector<unsigned char> bits(64 * 4 * 20);
    plat::Canvas canvas(plat::PixelImage{bits.data(), 64, 20, 64 * 4, 32, true});
    for (int round = 0; round < 10; ++round) {
        int w = 0, h = 0;
        EXPECT_TRUE(engine.Measure(L"12:34", font, &w, &h));
        EXPECT_TRUE(engine.Draw(canvas, 0, 0, L"12:34", font, 0, true));
        EXPECT_TRUE(engine.Draw(canvas, 0, 0, L"12:34", font, 0, false));
    }
    // Thirty calls made two layouts, so measuring shares the layout of one of the two drawing
    // modes.
    EXPECT_EQ(2, engine.LayoutsMade()) << "one smooth, one sharp";
    engine.Measure(L"12:34", bold, nullptr, nullptr);
    engine.Measure(L"12:35", font, nullptr, nullptr);
    // The bold font and the changed text add one layout each to the two before.
    EXPECT_EQ(4, engine.LayoutsMade());
}

}  // namespace
