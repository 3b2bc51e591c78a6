#include "platform/codePage.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iconv.h>

namespace plat {
namespace {

// glibc's name for the host's wchar_t encoding (UCS-4, host byte order).
constexpr const char* kWide = "WCHAR_T";

const char* Name(CodePage page) {
    // "CP932" and not "SHIFT_JIS": the recorder writes the Microsoft variant
    // (NEC and IBM extensions, backslash and tilde as in ASCII).
    return page == CodePage::Cp932 ? "CP932" : "UTF-8";
}

// An iconv descriptor carries shift state and must not be shared between
// threads, so each thread keeps its own, opened on first use.
class Converters {
public:
    ~Converters() {
        for (iconv_t& cd : cd_) {
            if (cd != Closed()) iconv_close(cd);
        }
    }

    // toWide: byte text -> wide; else wide -> byte text. Closed() when the
    // converter cannot be opened.
    iconv_t Get(CodePage page, bool toWide) {
        iconv_t& cd = cd_[(page == CodePage::Cp932 ? 0 : 2) + (toWide ? 0 : 1)];
        if (cd == Closed()) {
            cd = toWide ? iconv_open(kWide, Name(page)) : iconv_open(Name(page), kWide);
        }
        if (cd != Closed()) iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial state
        return cd;
    }

    static iconv_t Closed() { return reinterpret_cast<iconv_t>(-1); }

private:
    iconv_t cd_[4] = {Closed(), Closed(), Closed(), Closed()};
};

iconv_t Converter(CodePage page, bool toWide) {
    thread_local Converters converters;
    return converters.Get(page, toWide);
}

// Runs `cd` over inBytes bytes into `out`, whose size must already cover the
// worst case (replacements included). `unit` is the size of one input unit
// (skipped on invalid input), `replacement` the bytes put in its place.
// Returns the number of bytes written, or -1.
long Run(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outBytes, size_t unit, Invalid onInvalid,
         const char* replacement, size_t replacementBytes) {
    char* inPtr = const_cast<char*>(in);  // iconv's prototype is not const-correct
    char* outPtr = out;
    size_t outLeft = outBytes;
    while (inBytes > 0) {
        if (iconv(cd, &inPtr, &inBytes, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        // EILSEQ: an invalid or unmappable unit; EINVAL: an incomplete sequence
        // at the end of the input. Both are bad input; E2BIG cannot happen with
        // the sizes our callers give, so it is treated as failure too.
        if ((errno != EILSEQ && errno != EINVAL) || onInvalid == Invalid::Fail) return -1;
        if (outLeft < replacementBytes) return -1;
        size_t skip = unit < inBytes ? unit : inBytes;
        inPtr += skip;
        inBytes -= skip;
        std::memcpy(outPtr, replacement, replacementBytes);
        outPtr += replacementBytes;
        outLeft -= replacementBytes;
    }
    // Flush any pending shift sequence (none for these encodings, but cheap).
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return -1;
    return outPtr - out;
}

}  // namespace

bool ToWide(CodePage from, std::string_view in, std::wstring& out, Invalid onInvalid) {
    out.clear();
    if (in.empty()) return true;
    iconv_t cd = Converter(from, true);
    if (cd == Converters::Closed()) return false;
    // Both encodings give at most one wide character per input byte.
    std::wstring buffer(in.size(), L'\0');
    const wchar_t replacement = 0xFFFD;
    long written =
        Run(cd, in.data(), in.size(), reinterpret_cast<char*>(buffer.data()), buffer.size() * sizeof(wchar_t), 1,
            onInvalid, reinterpret_cast<const char*>(&replacement), sizeof replacement);
    if (written < 0) return false;
    buffer.resize(static_cast<size_t>(written) / sizeof(wchar_t));
    out = std::move(buffer);
    return true;
}

bool FromWide(CodePage to, std::wstring_view in, std::string& out, Invalid onInvalid) {
    out.clear();
    if (in.empty()) return true;
    iconv_t cd = Converter(to, false);
    if (cd == Converters::Closed()) return false;
    // UTF-8 needs at most 4 bytes per character, CP932 at most 2.
    std::string buffer(in.size() * (to == CodePage::Utf8 ? 4 : 2), '\0');
    long written = Run(cd, reinterpret_cast<const char*>(in.data()), in.size() * sizeof(wchar_t), buffer.data(),
                       buffer.size(), sizeof(wchar_t), onInvalid, "?", 1);
    if (written < 0) return false;
    buffer.resize(static_cast<size_t>(written));
    out = std::move(buffer);
    return true;
}

int ToWide(CodePage from, const char* in, wchar_t* out, size_t capacity, Invalid onInvalid) {
    if (out == nullptr || capacity == 0) return -1;
    out[0] = L'\0';
    if (in == nullptr) return -1;
    std::wstring text;
    if (!ToWide(from, std::string_view(in), text, onInvalid) || text.size() >= capacity) return -1;
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

int FromWide(CodePage to, const wchar_t* in, char* out, size_t capacity, Invalid onInvalid) {
    if (out == nullptr || capacity == 0) return -1;
    out[0] = '\0';
    if (in == nullptr) return -1;
    std::string text;
    if (!FromWide(to, std::wstring_view(in), text, onInvalid) || text.size() >= capacity) return -1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

}  // namespace plat
