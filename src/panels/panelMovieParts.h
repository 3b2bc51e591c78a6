#pragma once
// What the movie panel and its objects share.
#include "playback/decoderInterface.h"
#include "runtime/exceptions.h"

#include <exception>
#include <functional>

constexpr int MOVIE_PATH_MAX = 260;

using DecoderMaker = std::function<KOV_IDecoder*()>;

namespace panelmovie {
// The media libraries could not be loaded: every movie fails alike, and the
// user hears that rather than that a file broke off.
inline bool NoMediaLibraries(const std::exception& e) {
    const auto* decoder = dynamic_cast<const KOV_EDecoderException*>(&e);
    return decoder && decoder->Code() == DECODER_ERR_NO_LIBRARY;
}

inline void CloseDecoder(KOV_IDecoder* decoder) {
    if (!decoder) return;
    decoder->Close();
    delete decoder;
}
}  // namespace panelmovie
