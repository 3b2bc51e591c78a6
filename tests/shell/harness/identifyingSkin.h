#pragma once
// A skin whose pictures say who they are: while an IdentifyingSkin exists,
// every compiled-in picture loads at its real size, filled opaque with the
// colour that encodes its index. A pixel probe of a drawn surface then tells
// which picture (and so which button state) lies at that point.
#include "platform/winTypes.h"

namespace harness {

// 0x00BBGGRR with blue = index and green, red fixed marks; never the key colour.
COLORREF IdentifyingColour(int index);
// The picture index whose identifying colour this is, or -1.
int IdentifyColour(COLORREF colour);

class IdentifyingSkin {
public:
    IdentifyingSkin();
    ~IdentifyingSkin();  // the real pictures again
    IdentifyingSkin(const IdentifyingSkin&) = delete;
    IdentifyingSkin& operator=(const IdentifyingSkin&) = delete;
};

}  // namespace harness
