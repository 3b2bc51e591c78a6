#pragma once
// One line of text measured and drawn with Pango onto a Canvas. Each engine
// has its own font map and contexts, so engines on different threads share
// nothing but the font configuration, which is made once.
#include "platform/canvas.h"
#include "platform/winTypes.h"

#include <memory>

namespace plat {

struct FontSpec {
    const wchar_t* face = L"";  // empty: the desktop's sans-serif face
    int height = 0;             // cell height (ascent + descent) in pixels
    bool bold = false;          // heaviest weight
    bool italic = false;
};

// Adds the program's fontconfig rules (XML text, e.g. face aliases) to the
// configuration every engine made afterwards uses. Only the first call counts.
void SetFontConfiguration(const char* xml);

class TextEngine {
public:
    TextEngine();
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // Logical extent of the text; false when it cannot be laid out.
    bool Measure(const wchar_t* text, const FontSpec& font, int* width, int* height);
    // Draws the text with its top-left corner at (x, y) in the colour, inside the
    // canvas clip and, when given, inside box. smooth: grey-level anti-aliasing.
    bool Draw(Canvas& target, int x, int y, const wchar_t* text, const FontSpec& font, COLORREF colour, bool smooth,
              const RECT* box = nullptr);
    // Characters for which no font of the configuration has a glyph.
    int CountMissingGlyphs(const wchar_t* text, const FontSpec& font);
    // Texts laid out so far: a text measured or drawn again in the same font
    // and mode is laid out once while it stays among the recently used.
    long LayoutsMade();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

}  // namespace plat
