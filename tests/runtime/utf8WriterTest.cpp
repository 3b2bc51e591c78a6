/*
 * Checks that wide text reaches a stdio stream as UTF-8, using a memory stream to collect the
 * bytes, and that a failed write is thrown as an exception.
 */
#include "runtime/utf8Writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/exceptions.h"

namespace {

std::string Written(const wchar_t* text) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    WriteUtf8(file, text);
    // The buffer and size are valid only after a flush or close, so the stream is closed before
    // they are read. The buffer then belongs to the caller, who frees it.
    std::fclose(file);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

TEST(WriteUtf8, Bytes) {
    EXPECT_EQ(Written(L""), "");
    EXPECT_EQ(Written(L"<kml>"), "<kml>");
    // The literal is split because a hex escape takes in all hex digits that follow: \xb4 would
    // swallow the 03.
    EXPECT_EQ(Written(L"2016年03月05日"),
              "2016\xe5\xb9\xb4"
              "03\xe6\x9c\x88"
              "05\xe6\x97\xa5");
    EXPECT_EQ(Written(L"\u00e9\u30a2\U0001F600"), "\xc3\xa9\xe3\x82\xa2\xf0\x9f\x98\x80");
    // A surrogate on its own is no character and is replaced by a question mark.
    EXPECT_EQ(Written(std::wstring(1, static_cast<wchar_t>(0xD800)).c_str()), "?");
}

TEST(WriteUtf8, ShortWriteThrows) {
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without a buffer the error comes up inside WriteUtf8, not first at fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    try {
        WriteUtf8(full, L"text");
        ADD_FAILURE() << "no exception";
    } catch (const KOV_EGeneralException& e) {
        EXPECT_EQ(e.Code(), GENERAL_ERR_WRITE);
    }
    std::fclose(full);
    EXPECT_THROW(WriteUtf8(nullptr, L"x"), KOV_EGeneralException);
}

}  // namespace
