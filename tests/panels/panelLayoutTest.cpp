// What reaches the eye: every panel of the program in the owner's places, in
// every window mode and at every list scale. On recording drawers that
// measure texts with the real fonts, each text must lie inside the panel and
// inside every picture it touches, and no two buttons may overlap. The
// composed windows of all modes, for a person to look at, are the build's
// target panel_contact_sheet (panelContactSheet.cpp).
#include "panels/layoutWindow.h"
#include "panels/panelMediaList.h"
#include "panels/skinIndex.h"
#include "render/drawerSkin.h"
#include "runtime/uiText.h"
#include "shell/harness/pixelProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

using harness::DrawCall;
using harness::DrawOp;
using namespace paneltest;

// Recording drawers for every panel, measuring texts with the real drawer's
// fonts (one real drawer each: a text engine serves one thread).
class MeasuredSurfaces {
    // A panel replaces its surface when it is laid out again: the drawer it
    // deletes leaves the list.
    class TrackedDrawer : public harness::RecordingDrawer {
    public:
        TrackedDrawer(MeasuredSurfaces* list, int w, int h) : harness::RecordingDrawer(w, h), m_list(list) {}
        ~TrackedDrawer() override {
            std::lock_guard lk(m_list->m_lock);
            std::erase(m_list->m_drawers, this);
        }

    private:
        MeasuredSurfaces* m_list;
    };

public:
    MeasuredSurfaces() {
        SetPanelSurfaceMaker([this](int w, int h, int buffers) -> KOV_IPanelDrawer* {
            auto* drawer = new TrackedDrawer(this, w, h);
            auto fonts = std::make_shared<KOV_CDrawerGdi>();
            drawer->MeasureTextWith([fonts](const wchar_t* text, int font, int* width, int* height) {
                fonts->GetTextExtent(text, font, width, height);
            });
            drawer->AcceptPicturesOfOtherDrawers();
            drawer->Attach(w, h, buffers);
            std::lock_guard lk(m_lock);
            m_drawers.push_back(drawer);
            return drawer;
        });
    }
    ~MeasuredSurfaces() { SetPanelSurfaceMaker(nullptr); }
    // The panel's own drawer (its front picture is the drawer's); null for a
    // panel without a surface.
    harness::RecordingDrawer* Of(KOV_CPanelBase* panel) {
        const _KOV_SPicHandle* front = nullptr;
        try {
            if (panel) front = panel->GetPicture();
        } catch (const std::exception&) {
            return nullptr;
        }
        std::lock_guard lk(m_lock);
        for (harness::RecordingDrawer* drawer : m_drawers)
            if (drawer->GetFrontPicture() == front) return drawer;
        return nullptr;
    }

private:
    std::mutex m_lock;
    std::vector<harness::RecordingDrawer*> m_drawers;  // owned by the panels
};

// The calls of a drawer's last drawing on its surface: from its last clear
// on (all calls for a panel that never clears).
std::vector<DrawCall> LastDrawing(const harness::RecordingDrawer& drawer) {
    std::vector<DrawCall> frame;
    for (DrawCall& call : drawer.Calls()) {
        if (call.redirected) continue;
        if (call.op == DrawOp::Clear) frame.clear();
        frame.push_back(std::move(call));
    }
    return frame;
}

bool IsLayoutText(DrawOp op) {
    return op == DrawOp::Text || op == DrawOp::TextAt || op == DrawOp::TextCentred || op == DrawOp::TextInRect;
}

bool IsLayoutPicture(DrawOp op) {
    switch (op) {
        case DrawOp::BlitPart:
        case DrawOp::Draw:
        case DrawOp::DrawAt:
        case DrawOp::DrawTransparent:
        case DrawOp::DrawTransparentAt:
        case DrawOp::DrawBlended:
        case DrawOp::Copy:
        case DrawOp::Stretch:
        case DrawOp::StretchSmooth: return true;
        default: return false;
    }
}

bool IsButtonPicture(const DrawCall& call) {
    return call.picture >= 0 && call.picture < SKIN_PICTURE_COUNT &&
           std::strstr(g_SkinImages[call.picture].name, "_BTN_") != nullptr;
}

// A picture drawn with the key colour see-through (round scopes, the
// graph's curves): its rectangle is no box a text could be cut by. Buttons
// are, whatever their corners.
bool IsSeeThrough(const DrawCall& call) {
    return (call.op == DrawOp::DrawTransparent || call.op == DrawOp::DrawTransparentAt) && !IsButtonPicture(call);
}

constexpr int kLightSum = 3 * 160;  // a colour whose three channels add up to more is light
int Brightness(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); }

// A text in a light colour cannot be read on the light panel: it needs a dark
// picture under it.
bool IsLightFont(int font) {
    return font >= 0 && font < SKIN_FONT_COUNT && Brightness(g_SkinFonts[font].colour) > kLightSum;
}

// The mean brightness of a skin picture's pixels in a rectangle of its own.
int MeanBrightness(int skinPicture, const RECT& area) {
    KOV_CDrawerGdi reader;
    _KOV_SPicHandle* picture = reader.LoadPicture(skinPicture);
    long long sum = 0, count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const long c = harness::PixelAt(picture, x, y);
            if (c < 0) continue;
            sum += Brightness(static_cast<COLORREF>(c));
            ++count;
        }
    reader.ReleasePicture(picture);
    return count ? static_cast<int>(sum / count) : 0;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string Describe(const RECT& r) {
    std::ostringstream out;
    out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
    return out.str();
}

std::string Describe(const DrawCall& call) {
    if (IsLayoutText(call.op)) {
        std::string text;
        for (wchar_t c : call.text) text += c < 0x80 ? static_cast<char>(c) : '?';
        return "text \"" + text + "\"";
    }
    return call.picture >= 0 ? std::string("picture ") + g_SkinImages[call.picture].name : "a made picture";
}

// The rectangle a text covers: a centred text its own extent in the middle
// of its box, a text in a rectangle the rectangle.
RECT TextRect(harness::RecordingDrawer& drawer, const DrawCall& call) {
    if (call.op != DrawOp::TextCentred) return {call.x, call.y, call.x + call.width, call.y + call.height};
    int w = 0, h = 0;
    drawer.GetTextExtent(call.text.c_str(), call.font, &w, &h);
    const int x = call.x + (call.width - w) / 2, y = call.y + (call.height - h) / 2;
    return {x, y, x + w, y + h};
}

// Made pictures shown in pieces right under one another (the media list's
// pages, which meet inside its view) are one box to the texts over them.
std::vector<DrawCall> JoinStackedPieces(const std::vector<DrawCall>& pictures) {
    std::vector<DrawCall> joined;
    for (const DrawCall& call : pictures) {
        DrawCall* last = joined.empty() ? nullptr : &joined.back();
        if (last && last->op == DrawOp::BlitPart && call.op == DrawOp::BlitPart && last->x == call.x &&
            last->width == call.width && last->y + last->height == call.y) {
            last->height += call.height;
            continue;
        }
        joined.push_back(call);
    }
    return joined;
}

// Checks one panel's last drawing; `where` names the panel and the mode.
void CheckLayout(harness::RecordingDrawer& drawer, const std::string& where) {
    int width = 0, height = 0;
    drawer.GetTargetSize(&width, &height);
    const RECT panel{0, 0, width, height};
    std::vector<DrawCall> pictures, texts;
    for (const DrawCall& call : LastDrawing(drawer)) {
        if (IsLayoutPicture(call.op)) pictures.push_back(call);
        if (IsLayoutText(call.op) && !call.text.empty()) texts.push_back(call);
    }
    pictures = JoinStackedPieces(pictures);
    auto rectOf = [](const DrawCall& c) { return RECT{c.x, c.y, c.x + c.width, c.y + c.height}; };
    for (const DrawCall& text : texts) {
        const RECT r = TextRect(drawer, text);
        EXPECT_TRUE(Inside(r, panel)) << where << ": " << Describe(text) << " at " << Describe(r)
                                      << " leaves the panel " << Describe(panel);
        const DrawCall* under = nullptr;  // the topmost solid picture holding the text
        for (const DrawCall& picture : pictures) {
            const RECT p = rectOf(picture);
            if (Inside(r, p) && !IsSeeThrough(picture)) under = &picture;
            EXPECT_TRUE(IsSeeThrough(picture) || !Overlap(r, p) || Inside(r, p))
                << where << ": " << Describe(text) << " at " << Describe(r) << " lies partly on " << Describe(picture)
                << " at " << Describe(p);
        }
        if (!IsLightFont(text.font)) continue;
        EXPECT_TRUE(under) << where << ": " << Describe(text) << " at " << Describe(r)
                           << " is light on the panel's background";
        if (under && under->picture >= 0) {
            EXPECT_LE(MeanBrightness(under->picture,
                                     {r.left - under->x, r.top - under->y, r.right - under->x, r.bottom - under->y}),
                      kLightSum)
                << where << ": " << Describe(text) << " at " << Describe(r) << " is light on the light "
                << Describe(*under);
        }
    }
    std::vector<RECT> buttons;
    for (const DrawCall& picture : pictures) {
        if (!IsButtonPicture(picture)) continue;
        const RECT b = rectOf(picture);
        EXPECT_TRUE(Inside(b, panel)) << where << ": " << Describe(picture) << " at " << Describe(b)
                                      << " leaves the panel " << Describe(panel);
        for (const RECT& other : buttons)
            EXPECT_TRUE(!Overlap(b, other) || std::memcmp(&b, &other, sizeof b) == 0)
                << where << ": " << Describe(picture) << " at " << Describe(b) << " overlaps a button at "
                << Describe(other);
        buttons.push_back(b);
    }
}

std::string PanelName(KOV_CPanelBase* panel) {
    std::string name;
    for (const wchar_t* c = panel->GetPanelName(); *c; ++c) name += static_cast<char>(*c);
    return name;
}

TEST(PanelLayout, TextsInsideTheirPicturesAndPanelsButtonsApartInEveryMode) {
    for (const LayoutMode& mode : kLayoutModes) {
        MeasuredSurfaces surfaces;
        LayoutWindow window(mode);
        int checked = 0;
        for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot) {
            KOV_CPanelBase* panel = window.Panel(slot);
            harness::RecordingDrawer* drawer = surfaces.Of(panel);
            if (!drawer) continue;
            CheckLayout(*drawer, std::string(mode.name) + ", " + PanelName(panel));
            ++checked;
        }
        EXPECT_GE(checked, 17) << mode.name;
    }
}

// The graph's loading text (light, large) stands on the graph, readable.
TEST(PanelLayout, GSensorGraphLoadingTextOnItsGraph) {
    MeasuredSurfaces surfaces;
    LayoutWindow window(kLayoutModes[0]);
    const int slot = PANEL_SLOT_ACC_GRAPH;
    harness::RecordingDrawer* drawer = surfaces.Of(window.Panel(slot));
    ASSERT_NE(drawer, nullptr);
    window.Post(slot, PANEL_CMD_CLEAR_RECORDS, 0, 0);
    window.Post(slot, PANEL_CMD_UPDATE_RECORD, reinterpret_cast<WPARAM>(&LayoutRecordDone), 0);
    window.Idle();
    const std::vector<std::wstring> texts = drawer->Texts();
    ASSERT_NE(std::find(texts.begin(), texts.end(), std::wstring(GetUiText(UI_TEXT_LOADING))), texts.end());
    CheckLayout(*drawer, "G-sensor graph loading");
}

// The header (the one text above the view) shows the date of the list's top
// with its year, unless the whole date fits its room in neither the header's
// font nor the list's smallest.
void ExpectHeaderKeepsTheYearWhereItFits(KOV_CPanelMediaList& list, harness::RecordingDrawer& drawer,
                                         const std::string& where) {
    std::vector<DrawCall> headers;
    for (DrawCall& call : LastDrawing(drawer))
        if (IsLayoutText(call.op) && call.y < list.View().top) headers.push_back(std::move(call));
    ASSERT_EQ(headers.size(), 1u) << where;
    const std::wstring& header = headers[0].text;
    wchar_t year[8];
    std::swprintf(year, 8, L"%04d/", list.List().TimeAtViewRow(0).year);
    if (header.rfind(year, 0) == 0) return;
    const RECT room = list.HeaderRoom();
    const std::wstring whole = year + header;
    for (int font : {SKIN_FONT_MEDIALIST_MONTH, SKIN_FONT_MEDIALIST_KEY}) {
        int w = 0, h = 0;
        drawer.GetTextExtent(whole.c_str(), font, &w, &h);
        EXPECT_GT(w, room.right - room.left)
            << where << ": the header " << Describe(headers[0]) << " left out the year, which fits in font " << font;
    }
}

TEST(PanelLayout, MediaListHeaderAndButtonsApartAtEveryScale) {
    for (const LayoutMode& mode : {kLayoutModes[1], kLayoutModes[3]}) {
        MeasuredSurfaces surfaces;
        LayoutWindow window(mode);
        const int slot = PANEL_SLOT_MEDIA_LIST;
        auto* list = static_cast<KOV_CPanelMediaList*>(window.Panel(slot));
        ASSERT_NE(list, nullptr);
        harness::RecordingDrawer* drawer = surfaces.Of(list);
        ASSERT_NE(drawer, nullptr);
        for (int step = 0; step < MEDIALIST_SCALE_COUNT; ++step) window.Post(slot, MEDIALIST_CMD_SCALE_DOWN, 0, 0);
        for (int major = 0; major < MEDIALIST_SCALE_COUNT; ++major) {
            if (major > 0) window.Post(slot, MEDIALIST_CMD_SCALE_UP, 0, 0);
            ASSERT_TRUE(Barrier(list));
            int shown = -1, fine = 0;
            list->List().GetScale(&shown, &fine);
            ASSERT_EQ(shown, major);
            const std::string where = std::string(mode.name) + ", media list at scale " + std::to_string(major);
            CheckLayout(*drawer, where);
            ExpectHeaderKeepsTheYearWhereItFits(*list, *drawer, where);
        }
    }
}

}  // namespace
