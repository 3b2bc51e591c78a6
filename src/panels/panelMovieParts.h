#pragma once
// What the movie panel's source files share.
#include "panels/panelMovie.h"
#include "runtime/exceptions.h"

#include <exception>

namespace panelmovie {
inline KOV_CPanelMovie* Self(const _KOV_SDecoderClient* client) { return static_cast<KOV_CPanelMovie*>(client->user); }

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
