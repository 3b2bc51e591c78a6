// Text for a drawer: the skin's fonts laid out by a text engine of its own (one
// per drawer, so panel threads draw text at once) and, on 32-bit targets,
// drawn as coverage masks it keeps for the labels drawn again.
#pragma once

#include "platform/textEngine.h"
#include "render/gdiPicture.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>

class TextPainter {
public:
    // Builds the skin's font descriptions and loads the font configuration,
    // once for the process (from any thread).
    static void InitFonts();
    // DRAW_ERR_ARGUMENT for a font outside the skin's table.
    static void CheckFont(int font);

    // The text's extent in the font, 0 x 0 for no text; DRAW_ERR_ARGUMENT for
    // a font outside the skin's table. Either output may be null.
    void Measure(const wchar_t* text, int font, int* width, int* height);
    // The text when it fits width, else its longest start that fits with
    // "..." after it ("..." alone when no start does); *height is the shown
    // text's height.
    std::wstring Fit(const wchar_t* text, int font, int width, int* height);
    // Draws text whose top is textY inside the box (x, y, boxWidth, boxHeight):
    // on a 32-bit target white on black into a coverage mask, then blended by
    // coverage in the font's colour; otherwise straight onto the target in that
    // colour, inside box when given.
    void Draw(_KOV_SPicHandle& target, bool useClip, int x, int y, int boxWidth, int boxHeight, int textY,
              const wchar_t* text, int font, const RECT* box);
    // Lets go of the kept coverage masks.
    void Forget();

private:
    // The text's coverage of a width x height box, its baseline textY down.
    struct Coverage {
        std::wstring text;
        int font, width, height, textY;
        GdiPicture mask;
    };

    static const plat::FontSpec& SpecOf(int font);
    plat::TextEngine& Engine();
    const _KOV_SPicHandle* CoverageOf(const wchar_t* text, int font, int width, int height, int textY);

    std::unique_ptr<plat::TextEngine> m_engine;
    // Most recent first, within a byte budget: the labels a panel draws with
    // every record (scales, units, the time to the second) are mostly the ones
    // it drew last.
    std::list<Coverage> m_coverage;
    size_t m_coverageBytes = 0;
};
