/*
 * Looks up resource bytes compiled into the program by type and id, and turns the PNG ones into
 * pixels for the drawer. A picture row passes from MakeSkinBitmap, which checks it, through
 * LoadSkinPng, which picks the source by the row's storage, to Decode. The resource table is only
 * read; the picture override is the one piece of state that changes.
 */
#include "render/skinPng.h"

#include "runtime/exceptions.h"

#include <atomic>

struct _KOV_SSkinResource {
    int type;
    int id;
    const unsigned char* data;
    int size;
};

// Made at build time by the skin generator.
extern const _KOV_SSkinResource g_SkinResources[];
extern const int g_SkinResourceCount;

const unsigned char* FindSkinResource(int type, int id, int* size) {
    for (int i = 0; i < g_SkinResourceCount; ++i) {
        if (g_SkinResources[i].type == type && g_SkinResources[i].id == id) {
            if (size) *size = g_SkinResources[i].size;
            return g_SkinResources[i].data;
        }
    }
    if (size) *size = 0;
    return nullptr;
}

std::vector<SkinResourceBytes> FindSkinResources(int type) {
    std::vector<SkinResourceBytes> found;
    for (int i = 0; i < g_SkinResourceCount; ++i)
        if (g_SkinResources[i].type == type)
            found.push_back({g_SkinResources[i].id, g_SkinResources[i].data, g_SkinResources[i].size});
    return found;
}

namespace {

std::atomic<SkinPictureOverride> g_pictureOverride{nullptr};

void Decode(const void* data, int size, plat::DecodedPng& out) {
    // A resource that was not found arrives as null with size 0, so this test turns it into the
    // same exception as bytes that do not decode.
    if (!data || size <= 0 || !plat::DecodePng(data, static_cast<size_t>(size), out))
        throw KOV_EDrawException(DRAW_ERR_PICTURE);
}

}  // namespace

void LoadSkinPngResource(const _KOV_SSkinImage* row, plat::DecodedPng& out) {
    int size = 0;
    const unsigned char* data = FindSkinResource(SKIN_RESOURCE_PNG, row->resourceId, &size);
    Decode(data, size, out);
    const int index = row->resourceId - SKIN_FIRST_PICTURE_RESOURCE;
    // The pointer is read once into a local, so a change by another thread between the test and
    // the call cannot make it null. The range check keeps resources that are not picture rows away
    // from the override.
    if (const SkinPictureOverride override = g_pictureOverride.load();
        override && index >= 0 && index < SKIN_PICTURE_COUNT)
        override(index, out);
}

void SetSkinPictureOverride(SkinPictureOverride override) { g_pictureOverride.store(override); }

void LoadSkinPngMemory(const _KOV_SSkinImage* row, plat::DecodedPng& out) { Decode(row->data, row->size, out); }

void LoadSkinPng(const _KOV_SSkinImage* row, plat::DecodedPng& out) {
    if (row->storage == SKIN_IMAGE_STORAGE_RESOURCE) LoadSkinPngResource(row, out);
    else LoadSkinPngMemory(row, out);
}

void MakeSkinBitmap(const _KOV_SSkinImage* row, plat::DecodedPng& out) {
    // Null is tested here only; the loaders below read the row without a check.
    if (!row || row->format != SKIN_IMAGE_FORMAT_PNG) throw KOV_EDrawException(DRAW_ERR_PICTURE);
    LoadSkinPng(row, out);
}
