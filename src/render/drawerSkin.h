// The program's look as five static tables indexed by number: sizes, colours,
// pens, fonts and pictures. Drawers turn them into pens, brushes, fonts and
// pictures; everybody else refers to them only by index.
#pragma once

#include "platform/winTypes.h"
#include "render/panelDrawerInterface.h"

struct _KOV_SSkinSize {
    int value;
    const char* name;
};

struct _KOV_SSkinColour {
    COLORREF colour;  // 0x00BBGGRR; only the low 24 bits count
    const char* name;
};

struct _KOV_SSkinPen {
    COLORREF colour;
    int width;
    int dotted;  // a dotted pen is always 1 pixel wide
    const char* name;
};

struct _KOV_SSkinFont {
    const wchar_t* face;  // empty: the system's caption font
    int height;           // cell height in pixels
    int bold;             // 1: weight 1000
    int italic;
    COLORREF colour;
    const char* name;
};

enum { SKIN_IMAGE_FORMAT_BITMAP = 0, SKIN_IMAGE_FORMAT_PNG = 1 };
enum { SKIN_IMAGE_STORAGE_RESOURCE = 0, SKIN_IMAGE_STORAGE_MEMORY = 1 };

struct _KOV_SSkinImage {
    int format;        // SKIN_IMAGE_FORMAT_
    int storage;       // SKIN_IMAGE_STORAGE_
    int resourceId;    // PNG resource 101 + index for the compiled-in pictures
    const void* data;  // storage memory only
    int size;
    const char* name;
};

enum { SKIN_SIZE_WINDOW_EDGE = 0, SKIN_SIZE_TITLEBAR_H = 1, SKIN_SIZE_COUNT = 2 };
enum { SKIN_COLOUR_TRANSPARENT = 0 };
enum { SKIN_FIRST_PICTURE_RESOURCE = 101 };

extern const _KOV_SSkinSize g_SkinSizes[SKIN_SIZE_COUNT];
extern const _KOV_SSkinColour g_SkinColours[SKIN_COLOUR_COUNT];
extern const _KOV_SSkinPen g_SkinPens[SKIN_PEN_COUNT];
extern const _KOV_SSkinFont g_SkinFonts[SKIN_FONT_COUNT];
extern const _KOV_SSkinImage g_SkinImages[SKIN_PICTURE_COUNT];

// Stands for the skin; it holds no state, so any number may exist.
class KOV_CSkinManager {
public:
    virtual ~KOV_CSkinManager() = default;
    // Copies picture row index into out; an index outside 0..249 raises
    // KOV_EDrawException(DRAW_ERR_PICTURE).
    void GetImage(int index, _KOV_SSkinImage* out) const;
};
