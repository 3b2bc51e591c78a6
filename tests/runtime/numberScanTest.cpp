#include "runtime/numberScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testSupport.h"

namespace {

TEST(NumberScan, Integers) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+7", 7},
        {"-42", -42},
        {"12ab", 12},
        {"0012", 12},
        {" 5", 0},  // no white space skipping
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
        {"99999999999999999999999999999", 2147483647},
        {"3.9", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(ScanInt(c.text), c.value) << c.text;
    EXPECT_EQ(ScanInt(std::string_view("123456", 3)), 123);  // never past the view
}

TEST(NumberScan, Decimals) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},
        {".", 0},
        {"-", 0},
        {"x1", 0},
        {"4807.038", 4807.038},
        {"-0.5", -0.5},
        {"+12.", 12},
        {".25", 0.25},
        {"35.681236N", 35.681236},
        {"1,5", 1},
        {"1e5", 1},
        {"0.1", 0.1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ScanDecimal(c.text), c.value) << c.text;
    EXPECT_EQ(ScanDecimal(std::string(400, '9')), 0);  // beyond a double: 0, never infinity
    const double long_run = ScanDecimal("1." + std::string(300, '0') + "1");
    EXPECT_TRUE(std::isfinite(long_run));
    EXPECT_DOUBLE_EQ(long_run, 1.0);
    EXPECT_EQ(ScanDecimal(std::string_view("12.5", 2)), 12);
}

TEST(NumberScan, DecimalCommaLocaleChangesNothing) {
    const DecimalCommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_DOUBLE_EQ(ScanDecimal("139.7671"), 139.7671);
    EXPECT_EQ(ScanInt("1.000"), 1);
}

}  // namespace
