// Fuzz harness for the log image: the input is an image; it is mounted as
// volume "0:" and walked with reads and writes.
#include <cstdint>

#include "../recording/fat/fatWalk.h"
#include "fatImageCard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fatfuzz::Card card;
    if (!card.Load(data, size)) return 0;
    fatfix::WalkVolume(true);
    return 0;
}
