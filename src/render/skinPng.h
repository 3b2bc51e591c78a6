// Skin pictures compiled into the program as PNG bytes, and their decoding.
#pragma once

#include "platform/pngImage.h"
#include "render/drawerSkin.h"

#include <vector>

// Kinds of compiled-in resources. SKIN_RESOURCE_APP_ICON: the application
// icon at every size the desktop uses, the id being its side in pixels.
enum { SKIN_RESOURCE_PNG = 0, SKIN_RESOURCE_ICON = 1, SKIN_RESOURCE_FONT_CONFIG = 2, SKIN_RESOURCE_APP_ICON = 3 };

enum { SKIN_ICON_APP = 133 };  // the application icon (16 x 16 PNG)

// The bytes of a compiled-in resource, or null when there is none.
const unsigned char* FindSkinResource(int type, int id, int* size);

struct SkinResourceBytes {
    int id;
    const unsigned char* data;
    int size;
};
// Every compiled-in resource of a kind, in the order they were made.
std::vector<SkinResourceBytes> FindSkinResources(int type);

// The decoded PNG of a skin picture row (from the program's resources, or from
// the row's own bytes for storage SKIN_IMAGE_STORAGE_MEMORY). A row that is not
// a PNG, a missing resource or bytes that do not decode raise
// KOV_EDrawException(DRAW_ERR_PICTURE).
void MakeSkinBitmap(const _KOV_SSkinImage* row, plat::DecodedPng& out);
void LoadSkinPng(const _KOV_SSkinImage* row, plat::DecodedPng& out);
void LoadSkinPngResource(const _KOV_SSkinImage* row, plat::DecodedPng& out);
void LoadSkinPngMemory(const _KOV_SSkinImage* row, plat::DecodedPng& out);

// Lets tests that tell skin pictures apart by their pixels rework each
// compiled-in picture after it is decoded (index: the picture's row). Null,
// the program's setting: the pictures as drawn.
using SkinPictureOverride = void (*)(int index, plat::DecodedPng& picture);
void SetSkinPictureOverride(SkinPictureOverride override);
