#pragma once
#include <cstdio>

// Writes text to file as UTF-8, without a terminating zero. Throws
// KOV_EGeneralException(GENERAL_ERR_NO_MEMORY) when the conversion buffer
// cannot be had and KOV_EGeneralException(GENERAL_ERR_WRITE) when fewer
// bytes were written than converted. Characters without a UTF-8 form (lone
// surrogates) are written as '?'.
void WriteUtf8(FILE* file, const wchar_t* text);
