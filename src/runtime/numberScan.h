#pragma once
#include <string_view>

// Numbers in the recorder's texts (data frames, log sentences, settings
// files), read the same way whatever locale GTK has set. Both scanners read
// an optional sign and then digits up to the first other character, so a
// field with trailing junk still gives its leading number; no digits give 0.

// Saturates at the int range instead of overflowing.
int ScanInt(std::string_view text);
// The same with an optional '.' and fraction digits, correctly rounded;
// always finite (a value beyond the range of a double gives 0).
double ScanDecimal(std::string_view text);
