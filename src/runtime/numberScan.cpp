/*
 * Reads the number at the start of a text character by character: both scanners share one sign
 * step, then stop at the first character that does not belong.
 */
#include "runtime/numberScan.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips an optional sign; true when it was '-'.
bool TakeSign(std::string_view text, size_t* i) {
    if (*i < text.size() && (text[*i] == '+' || text[*i] == '-')) return text[(*i)++] == '-';
    return false;
}

}  // namespace

int ScanInt(std::string_view text) {
    size_t i = 0;
    const bool negative = TakeSign(text, &i);
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        // Growth stops once the value passes INT_MAX, so it peaks at 21474836479 and int64_t
        // cannot overflow however many digits follow.
        if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double ScanDecimal(std::string_view text) {
    size_t i = 0;
    const bool negative = TakeSign(text, &i);
    const size_t begin = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
    }
    double value = 0;
    // from_chars takes no leading '+', hence the start after the sign; for "-12.5km" it sees 12.5.
    const auto [ptr, ec] = std::from_chars(text.data() + begin, text.data() + i, value, std::chars_format::fixed);
    if (ec != std::errc() || !std::isfinite(value)) return 0;
    return negative ? -value : value;
}
