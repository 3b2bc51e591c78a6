/*
 * Measures, shortens and draws text in the skin's fonts. Each public call checks the font index
 * through SpecOf, which also makes sure the shared font table and configuration exist before the
 * engine is used. Drawing then splits by target: 32-bit ones get a coverage mask, taken from a
 * list of recent masks or made anew, and blended in the font's colour, while others are drawn on
 * directly. The font table is shared by the process; the engine and the masks belong to one
 * painter.
 */
#include "render/textPainter.h"

#include "render/drawerSkin.h"
#include "render/pixelLoops.h"
#include "render/skinPng.h"

#include <string>

namespace {

// The title bar font stands for the desktop's caption font.
constexpr int kCaptionFontHeight = 15;
// A mask 100 x 16 with a stride of 400 bytes takes 6400 bytes, so 81 of them fit.
constexpr size_t kTextCoverageBytes = 512 * 1024;

struct SkinFontSpecs {
    plat::FontSpec fonts[SKIN_FONT_COUNT];
};

const SkinFontSpecs& Fonts() {
    // The language runs this initialiser once even when several threads arrive together. The table
    // is never deleted, so references handed out by SpecOf stay good until the process ends.
    static const SkinFontSpecs* specs = [] {
        auto* s = new SkinFontSpecs;
        for (int i = 0; i < SKIN_FONT_COUNT; ++i) {
            const _KOV_SSkinFont& row = g_SkinFonts[i];
            plat::FontSpec& f = s->fonts[i];
            f.face = row.face;
            f.height = row.face[0] ? row.height : kCaptionFontHeight;
            f.bold = row.bold != 0;
            f.italic = row.italic != 0;
        }
        int size = 0;
        const unsigned char* conf = FindSkinResource(SKIN_RESOURCE_FONT_CONFIG, 1, &size);
        const std::string xml = conf ? std::string(reinterpret_cast<const char*>(conf), size) : std::string();
        plat::SetFontConfiguration(xml.empty() ? nullptr : xml.c_str());
        return s;
    }();
    return *specs;
}

}  // namespace

void TextPainter::InitFonts() { Fonts(); }

void TextPainter::CheckFont(int font) {
    if (font < 0 || font >= SKIN_FONT_COUNT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}

const plat::FontSpec& TextPainter::SpecOf(int font) {
    CheckFont(font);
    return Fonts().fonts[font];
}

plat::TextEngine& TextPainter::Engine() {
    if (!m_engine) m_engine = std::make_unique<plat::TextEngine>();
    return *m_engine;
}

void TextPainter::Measure(const wchar_t* text, int font, int* width, int* height) {
    const plat::FontSpec& spec = SpecOf(font);
    int w = 0, h = 0;
    // Null text leaves 0 x 0 without creating the engine, but the font has been checked by then.
    if (text) Engine().Measure(text, spec, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

std::wstring TextPainter::Fit(const wchar_t* text, int font, int width, int* height) {
    const plat::FontSpec& spec = SpecOf(font);
    plat::TextEngine& engine = Engine();
    // Unlike in Measure, text must not be null here.
    std::wstring shown(text);
    int w = 0;
    engine.Measure(shown.c_str(), spec, &w, height);
    if (w > width && !shown.empty()) {
        const std::wstring original = shown;
        size_t keep = original.size();
        do {
            // One character is dropped per try, always from the original text: "Record" becomes
            // "Recor...", then "Reco...". At keep = 0 the loop stops even if "..." is still too
            // wide, and *height comes from the last try.
            --keep;
            shown = original.substr(0, keep) + L"...";
            engine.Measure(shown.c_str(), spec, &w, height);
        } while (keep > 0 && w > width);
    }
    return shown;
}

void TextPainter::Draw(_KOV_SPicHandle& target, bool useClip, int x, int y, int boxWidth, int boxHeight, int textY,
                       const wchar_t* text, int font, const RECT* box) {
    const plat::FontSpec& spec = SpecOf(font);
    // The index is usable here because SpecOf above has already thrown for a bad font.
    const COLORREF colour = g_SkinFonts[font].colour & 0xFFFFFF;
    if (target.kind != FRAME_FORMAT_BGRA) {
        if (!Engine().Draw(*target.canvas, x, y + textY, text, spec, colour, false, box))
            throw KOV_EDrawException(DRAW_ERR_GDI);
        return;
    }
    if (boxWidth <= 0 || boxHeight <= 0) return;
    // The colour is applied only while blending, so it is not part of what identifies a kept mask.
    CoverageBlend(&target, CoverageOf(text, font, boxWidth, boxHeight, textY), useClip, x, y, boxWidth, boxHeight,
                  colour);
}

// The one drawn before when it is still kept, else drawn now and kept.
const _KOV_SPicHandle* TextPainter::CoverageOf(const wchar_t* text, int font, int width, int height, int textY) {
    for (auto it = m_coverage.begin(); it != m_coverage.end(); ++it) {
        if (it->font == font && it->width == width && it->height == height && it->textY == textY && it->text == text) {
            // Moving the entry to the front keeps the list in order of use, and splice moves it
            // without copying the mask or invalidating pointers to it.
            m_coverage.splice(m_coverage.begin(), m_coverage, it);
            return it->mask.get();
        }
    }
    GdiPicture mask = MakePicture(width, height, PictureRequest::Bgra, false);  // no coverage yet
    if (!mask) throw KOV_EDrawException(DRAW_ERR_CREATE);
    const RECT box{0, 0, width, height};
    if (!Engine().Draw(*mask->canvas, 0, textY, text, SpecOf(font), 0xFFFFFF, true, &box))
        throw KOV_EDrawException(DRAW_ERR_GDI);
    const size_t bytes = static_cast<size_t>(mask->stride) * height;
    // Room is made before the new mask goes in, oldest first. A mask larger than the whole budget
    // empties the list and is still kept, alone.
    while (!m_coverage.empty() && m_coverageBytes + bytes > kTextCoverageBytes) {
        const _KOV_SPicHandle* oldest = m_coverage.back().mask.get();
        m_coverageBytes -= static_cast<size_t>(oldest->stride) * oldest->height;
        m_coverage.pop_back();
    }
    m_coverageBytes += bytes;
    m_coverage.push_front({text, font, width, height, textY, std::move(mask)});
    // The pointer holds only until a later call drops this mask or Forget runs, so callers use it
    // at once.
    return m_coverage.front().mask.get();
}

void TextPainter::Forget() {
    m_coverage.clear();
    // The count must fall with the list, or later masks would be dropped too early.
    m_coverageBytes = 0;
}
