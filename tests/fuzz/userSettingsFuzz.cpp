// The per-user settings file may be damaged or foreign: any bytes must
// unscramble or be refused without reading outside them, any plain text must
// parse without overrunning a field, and what was taken must be written and
// read back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzCheck.h"
#include "runtime/settingValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::string plain;
    if (KOV_CSettingValue::Unscramble(bytes, &plain)) Require(KOV_CSettingValue::Scramble(plain) == bytes);
    // a stored file holds at least one byte besides its sum
    if (!bytes.empty())
        Require(KOV_CSettingValue::Unscramble(KOV_CSettingValue::Scramble(bytes), &plain) && plain == bytes);

    KOV_CSettingValue first;
    first.ParsePlainText(bytes);
    const std::string written = first.PlainText();
    KOV_CSettingValue second;
    second.ParsePlainText(written);
    Require(second.PlainText() == written);
    return 0;
}
