/*
 * Computes a colour from a picture's index, floods the picture with it while it loads, and reads
 * the index back from such a colour. The constructor hooks the flooding into picture loading and
 * the destructor unhooks it.
 */
#include "shell/harness/identifyingSkin.h"

#include "render/skinPng.h"

namespace harness {

namespace {
constexpr int kGreenMark = 0x5A;
constexpr int kRedMark = 0xC3;

void Identify(int index, plat::DecodedPng& picture) {
    const COLORREF colour = IdentifyingColour(index);
    picture.channels = 4;
    // Fills every byte with 0xFF first, so the fourth byte of a pixel stays opaque: the loop
    // writes only three. Index 12 gives the bytes 0C 5A C3 FF, blue first.
    picture.rows.assign(static_cast<size_t>(picture.width) * picture.height * 4, 0xFF);
    for (size_t i = 0; i < picture.rows.size(); i += 4) {
        picture.rows[i] = static_cast<unsigned char>((colour >> 16) & 0xFF);
        picture.rows[i + 1] = static_cast<unsigned char>((colour >> 8) & 0xFF);
        picture.rows[i + 2] = static_cast<unsigned char>(colour & 0xFF);
    }
}
}  // namespace

COLORREF IdentifyingColour(int index) {
    // Only the low eight bits of the index fit into blue, so indexes from 256 on would repeat
    // earlier colours.
    return static_cast<COLORREF>((index & 0xFF) << 16 | kGreenMark << 8 | kRedMark);
}

int IdentifyColour(COLORREF colour) {
    if ((colour & 0xFF) != kRedMark || ((colour >> 8) & 0xFF) != kGreenMark) return -1;
    const int index = static_cast<int>((colour >> 16) & 0xFF);
    // The marks can match while blue is beyond the last picture; that is nobody's colour either.
    return index < SKIN_PICTURE_COUNT ? index : -1;
}

IdentifyingSkin::IdentifyingSkin() { SetSkinPictureOverride(&Identify); }
// Clears the override without bringing back an earlier one, so two of these objects must not
// overlap.
IdentifyingSkin::~IdentifyingSkin() { SetSkinPictureOverride(nullptr); }

}  // namespace harness
