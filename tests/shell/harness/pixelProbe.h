#pragma once
// Reading back what was drawn: single pixels, the skin picture a pixel belongs
// to (with IdentifyingSkin), and a PNG of a whole picture to look at when a
// check fails.
#include "platform/winTypes.h"
#include "render/panelDrawerInterface.h"

#include <filesystem>
#include <string>

namespace harness {

// The pixel at image coordinates (x, y) as 0x00BBGGRR; -1 outside the picture.
long PixelAt(const _KOV_SPicHandle* picture, int x, int y);
// The skin picture index whose identifying colour is at (x, y), or -1.
int SkinPictureAt(const _KOV_SPicHandle* picture, int x, int y);

// Writes the picture as a PNG file; false on failure.
bool DumpPicture(const _KOV_SPicHandle* picture, const std::filesystem::path& path);
// When the running test has failed so far, dumps the picture into the build
// tree's test-dumps folder as <suite>.<test>-<name>.png and names the file in
// the test output.
void DumpPictureOnFailure(const _KOV_SPicHandle* picture, const std::string& name);

}  // namespace harness
