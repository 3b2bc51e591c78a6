/*
 * Converts a whole wide text to UTF-8 in memory, then writes it in one call.
 */
#include "runtime/utf8Writer.h"

#include <new>
#include <string>

#include "platform/codePage.h"
#include "runtime/exceptions.h"

void WriteUtf8(FILE* file, const wchar_t* text) {
    if (file == nullptr) throw KOV_EGeneralException(GENERAL_ERR_WRITE);
    // Null or empty text succeeds without writing, but a null file has already thrown by then.
    if (text == nullptr || text[0] == L'\0') return;
    std::string bytes;
    try {
        plat::WideToUtf8(text, bytes, plat::Invalid::Replace);
    } catch (const std::bad_alloc&) {
        throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        throw KOV_EGeneralException(GENERAL_ERR_WRITE);
}
