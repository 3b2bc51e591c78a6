/*
 * Checks the conversions between byte strings in CP932 or UTF-8 and wide strings. Tables of good
 * and bad input drive the string forms in both directions, and single tests cover the forms that
 * write into a caller's buffer and the use from several threads. Input that cannot be converted
 * makes a call fail and empties its output, unless Invalid::Replace is given, which puts a
 * substitute character in its place.
 */
#include "platform/codePage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using plat::CodePage;
using plat::Invalid;

// The name becomes part of the test's name, so it must be unique in the list and hold just letters
// and digits.
struct RoundTrip {
    const char* name;
    CodePage page;
    std::string bytes;
    std::wstring wide;
};

class CodePageRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CodePageRoundTrip, ConvertsBothWays) {
    const RoundTrip& c = GetParam();
    std::wstring wide;
    ASSERT_TRUE(plat::ToWide(c.page, c.bytes, wide));
    EXPECT_EQ(wide, c.wide);
    std::string bytes;
    ASSERT_TRUE(plat::FromWide(c.page, c.wide, bytes));
    EXPECT_EQ(bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageRoundTrip,
    testing::Values(RoundTrip{"Cp932Empty", CodePage::Cp932, "", L""},
                    RoundTrip{"Cp932Ascii", CodePage::Cp932, "D:\\NORMAL\\A0001.mp4", L"D:\\NORMAL\\A0001.mp4"},
                    // "日本語" in CP932
                    RoundTrip{"Cp932Kanji", CodePage::Cp932, "\x93\xfa\x96\x7b\x8c\xea", L"\u65e5\u672c\u8a9e"},
                    // half-width katakana "ｱ" is a single byte
                    RoundTrip{"Cp932HalfWidthKana", CodePage::Cp932, "\xb1", L"\uff71"},
                    // the Microsoft variant: NEC circled digit one, and the wave dash as U+FF5E
                    RoundTrip{"Cp932NecExtension", CodePage::Cp932, "\x87\x40", L"\u2460"},
                    RoundTrip{"Cp932FullWidthTilde", CodePage::Cp932, "\x81\x60", L"\uff5e"},
                    RoundTrip{"Utf8Empty", CodePage::Utf8, "", L""},
                    RoundTrip{"Utf8Japanese", CodePage::Utf8, "\xe6\x97\xa5\xe6\x9c\xac", L"\u65e5\u672c"},
                    RoundTrip{"Utf8FourByte", CodePage::Utf8, "\xf0\x9f\x98\x80", L"\U0001F600"}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

struct BadInput {
    const char* name;
    CodePage page;
    std::string bytes;
    std::wstring replaced;  // result with Invalid::Replace
};

class CodePageBadBytes : public testing::TestWithParam<BadInput> {};

TEST_P(CodePageBadBytes, FailsOrReplaces) {
    const BadInput& c = GetParam();
    // Old content in the output shows that a failed conversion clears it and leaves no
    // half-converted or earlier text behind.
    std::wstring wide = L"stale";
    EXPECT_FALSE(plat::ToWide(c.page, c.bytes, wide));
    EXPECT_TRUE(wide.empty());
    ASSERT_TRUE(plat::ToWide(c.page, c.bytes, wide, Invalid::Replace));
    EXPECT_EQ(wide, c.replaced);
}

// The expected strings fix how much one substitute covers. In Cp932BadTrail just the lead byte is
// replaced and the space after it survives. In Utf8Truncated the two bytes of the cut character
// give two substitutes, one for each byte. The literal "a\x80" is split from "b" because b is a
// hex digit and would be read into the escape.
INSTANTIATE_TEST_SUITE_P(Cases, CodePageBadBytes,
                         testing::Values(
                             // a lead byte with nothing after it
                             BadInput{"Cp932TruncatedLead", CodePage::Cp932, "ab\x93", L"ab\ufffd"},
                             BadInput{"Cp932BadTrail", CodePage::Cp932, "\x81\x20x", L"\ufffd x"},
                             BadInput{"Utf8Stray", CodePage::Utf8,
                                      "a\x80"
                                      "b",
                                      L"a\ufffdb"},
                             BadInput{"Utf8Truncated", CodePage::Utf8, "a\xe6\x97", L"a\ufffd\ufffd"},
                             BadInput{"Utf8Overlong", CodePage::Utf8, "\xc0\xaf", L"\ufffd\ufffd"}),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(CodePage, UnmappableWideCharacterFailsOrBecomesQuestionMark) {
    // A wide character holds the whole code point here, so the emoji is one character and turns
    // into a single question mark, not two.
    const std::wstring text = L"a\U0001F600b";  // no CP932 form
    std::string bytes = "stale";
    EXPECT_FALSE(plat::WideToCp932(text, bytes));
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(plat::WideToCp932(text, bytes, Invalid::Replace));
    EXPECT_EQ(bytes, "a?b");
    // a lone surrogate is not a character in UTF-8 either
    EXPECT_FALSE(plat::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800)), bytes));
}

TEST(CodePage, BoundedConversionFitsExactlyOrFails) {
    const wchar_t* text = L"\u65e5\u672c";  // 4 bytes in CP932, 6 in UTF-8
    char out[8];
    std::memset(out, 'x', sizeof out);
    // The size includes the closing zero and the result does not: 4 bytes of text fit in 5 and the
    // call returns 4.
    EXPECT_EQ(plat::FromWide(CodePage::Cp932, text, out, 5), 4);
    EXPECT_STREQ(out, "\x93\xfa\x96\x7b");
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(plat::FromWide(CodePage::Cp932, text, out, 4), -1);  // no room for the zero
    // A refused conversion still leaves an empty, terminated string, so a caller that ignores the
    // result reads no leftovers.
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[4], 'x');  // nothing written past the text it refused
    // The same two characters take 6 bytes in UTF-8, so 6 is one short and 7 fits exactly.
    EXPECT_EQ(plat::FromWide(CodePage::Utf8, text, out, 6), -1);
    EXPECT_EQ(plat::FromWide(CodePage::Utf8, text, out, 7), 6);
    // With a size of 0 there is no room even for the closing zero.
    EXPECT_EQ(plat::FromWide(CodePage::Utf8, text, out, 0), -1);
    EXPECT_EQ(plat::FromWide(CodePage::Utf8, nullptr, out, sizeof out), -1);

    // Here the size counts wide characters, not bytes: two characters and the zero fill it.
    wchar_t wide[3];
    EXPECT_EQ(plat::ToWide(CodePage::Cp932, "\x93\xfa\x96\x7b", wide, 3), 2);
    EXPECT_EQ(std::wstring(wide), L"\u65e5\u672c");
    // Three characters would need four places. The literal is split because a is a hex digit and
    // would extend the \x7b escape.
    EXPECT_EQ(plat::ToWide(CodePage::Cp932,
                           "\x93\xfa\x96\x7b"
                           "a",
                           wide, 3),
              -1);
    EXPECT_EQ(wide[0], L'\0');
    EXPECT_EQ(plat::ToWide(CodePage::Utf8, "\xff", wide, 3), -1);
    EXPECT_EQ(plat::ToWide(CodePage::Utf8, "\xff", wide, 3, Invalid::Replace), 1);
}

TEST(CodePage, ThreadsConvertIndependently) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the counts are read after
    // the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 2000; ++i) {
                std::wstring wide;
                std::string back;
                // Going from CP932 to wide and on to UTF-8 uses two conversions per pass, so any
                // state shared between threads would show up as a wrong result or a failure.
                if (!plat::Cp932ToWide("\x93\xfa\x96\x7b", wide) || wide != L"\u65e5\u672c" ||
                    !plat::WideToUtf8(wide, back) || back != "\xe6\x97\xa5\xe6\x9c\xac")
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
