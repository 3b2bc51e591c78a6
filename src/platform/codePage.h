#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Text conversions between wide text (wchar_t, UCS-4 on Linux) and the two
// byte encodings the program meets: CP932, the code page of the recorder's
// texts (movie data, history logs, settings file values), and UTF-8, the
// encoding of file names and of the files we write.
//
// Every conversion is all-or-nothing: either the whole text converts and
// fits, or the call reports failure and the destination holds an empty text.
// A text is never cut at a limit into something else.

namespace plat {

enum class CodePage { Cp932, Utf8 };

// What to do with a character the target encoding cannot express, or with
// a byte sequence that is not valid in the source encoding.
enum class Invalid {
    Fail,     // the conversion fails (for names: a lossy name would be another name)
    Replace,  // '?' in byte text, U+FFFD in wide text (for text only shown to the user)
};

// Whole-string conversions. Return false on invalid input (with
// Invalid::Fail) or when the converter cannot be opened; `out` is then empty.
bool ToWide(CodePage from, std::string_view in, std::wstring& out, Invalid onInvalid = Invalid::Fail);
bool FromWide(CodePage to, std::wstring_view in, std::string& out, Invalid onInvalid = Invalid::Fail);

// Bounded conversions of a zero-terminated text into a caller's buffer of
// `capacity` units, the terminating zero included. Return the number of
// units written without the zero, or -1 when the text is invalid or does not
// fit (the buffer then holds an empty text when capacity > 0).
int ToWide(CodePage from, const char* in, wchar_t* out, size_t capacity, Invalid onInvalid = Invalid::Fail);
int FromWide(CodePage to, const wchar_t* in, char* out, size_t capacity, Invalid onInvalid = Invalid::Fail);

// Shorthands for the common cases.
inline bool Cp932ToWide(std::string_view in, std::wstring& out, Invalid onInvalid = Invalid::Fail) {
    return ToWide(CodePage::Cp932, in, out, onInvalid);
}
inline bool WideToCp932(std::wstring_view in, std::string& out, Invalid onInvalid = Invalid::Fail) {
    return FromWide(CodePage::Cp932, in, out, onInvalid);
}
inline bool Utf8ToWide(std::string_view in, std::wstring& out, Invalid onInvalid = Invalid::Fail) {
    return ToWide(CodePage::Utf8, in, out, onInvalid);
}
inline bool WideToUtf8(std::wstring_view in, std::string& out, Invalid onInvalid = Invalid::Fail) {
    return FromWide(CodePage::Utf8, in, out, onInvalid);
}

}  // namespace plat
