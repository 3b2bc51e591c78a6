#pragma once
// What the movie panel's source files share.
#include "panels/panelMovie.h"

#include <climits>

namespace panelmovie {
// A file's zero time before its first data packet was read.
inline constexpr int kUnknownZero = INT_MIN;

inline KOV_CPanelMovie* Self(const _KOV_SDecoderClient* client) { return static_cast<KOV_CPanelMovie*>(client->user); }

inline void CloseDecoder(KOV_IDecoder* decoder) {
    if (!decoder) return;
    decoder->Close();
    delete decoder;
}
}  // namespace panelmovie
