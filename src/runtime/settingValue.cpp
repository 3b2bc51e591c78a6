#include "runtime/settingValue.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "platform/replaceFile.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "runtime/numberScan.h"
#include "runtime/uiText.h"

KOV_CSettingValue g_SettingValue;

namespace {

// A settings file is a few kilobytes; anything far larger is not ours.
constexpr size_t kMaxFileBytes = 16u << 20;

struct _KOV_SSettingKey;
using Parser = bool (*)(const _KOV_SSettingKey& row, std::string_view line, _KOV_SSettings& values);
using Writer = void (*)(const _KOV_SSettingKey& row, const _KOV_SSettings& values, std::string& out);

struct _KOV_SSettingKey {
    const char* key;
    Parser parse;
    Writer write;
    size_t offset;  // of the value in _KOV_SSettings
    size_t size;    // of the value in bytes
};

template <typename T>
T& Field(_KOV_SSettings& values, const _KOV_SSettingKey& row) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&values) + row.offset);
}
template <typename T>
const T& Field(const _KOV_SSettings& values, const _KOV_SSettingKey& row) {
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&values) + row.offset);
}

// The value after the row's key: leading blanks and tabs, the key itself,
// then any run of blanks, tabs and '=' are skipped. The key need only be a
// prefix of the line's first word, which is why a key that is a prefix of
// another must come after it in the table. Empty values do not match.
bool MatchKey(const char* key, std::string_view line, std::string_view* value) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t keyLength = std::strlen(key);
    if (line.substr(i, keyLength) != std::string_view(key, keyLength)) return false;
    i += keyLength;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '=')) ++i;
    if (i >= line.size()) return false;
    *value = line.substr(i);
    return true;
}

// A decimal integer read the way atoi reads it (leading white space, a sign,
// digits; no digits give 0), clamped to int instead of overflowing.
int ReadInt(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    return ScanInt(value.substr(i));
}

// One hexadecimal item as strtol(…, 16) reads it (white space, sign, an
// optional 0x), which must have at least one digit and use the whole item.
bool ReadHexItem(std::string_view item, long* out) {
    std::string text(item);  // strtol needs a terminated text
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(start, &end, 16);
    if (end == start || *end != '\0' || errno == ERANGE) return false;
    *out = n;
    return true;
}

bool ParseInt(const _KOV_SSettingKey& row, std::string_view line, _KOV_SSettings& values) {
    std::string_view value;
    if (!MatchKey(row.key, line, &value)) return false;
    Field<int>(values, row) = ReadInt(value);
    return true;
}

bool ParseText(const _KOV_SSettingKey& row, std::string_view line, _KOV_SSettings& values) {
    std::string_view value;
    if (!MatchKey(row.key, line, &value)) return false;
    std::wstring text;
    plat::Cp932ToWide(value, text, plat::Invalid::Replace);
    // A value that does not fit the field is refused rather than cut: a cut
    // path would name another folder. The field keeps what it had.
    const size_t capacity = row.size / sizeof(wchar_t);
    if (text.size() < capacity && text.find(L'\0') == std::wstring::npos) {
        wchar_t* field = &Field<wchar_t>(values, row);
        std::wmemcpy(field, text.c_str(), text.size() + 1);
    } else {
        LOG_WARN("settings", "%s is too long (%zu characters) and is not taken", row.key, text.size());
    }
    return true;
}

bool ParseBlob(const _KOV_SSettingKey& row, std::string_view line, _KOV_SSettings& values) {
    std::string_view value;
    if (!MatchKey(row.key, line, &value)) return false;
    std::string bytes;
    unsigned check = 0;
    bool valid = true;
    size_t comma;
    while (valid && (comma = value.find(',')) != std::string_view::npos) {
        long n = 0;
        valid = ReadHexItem(value.substr(0, comma), &n) && n >= 0 && n <= 255;
        bytes.push_back(static_cast<char>(n));
        check ^= static_cast<unsigned>(n);
        value.remove_prefix(comma + 1);
    }
    long expected;
    if (!valid || !ReadHexItem(value, &expected) || expected != static_cast<long>(check) ||
        bytes.size() > static_cast<size_t>(INT_MAX)) {
        LOG_WARN("settings", "%s does not hold a valid byte list and is not taken", row.key);
        return false;
    }
    KOV_CSettingValue::SetBlob(&Field<SettingBlob>(values, row), reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
    return true;
}

void WriteInt(const _KOV_SSettingKey& row, const _KOV_SSettings& values, std::string& out) {
    char line[64];
    std::snprintf(line, sizeof line, "%s=%d", row.key, Field<int>(values, row));
    out += line;
}

void WriteText(const _KOV_SSettingKey& row, const _KOV_SSettings& values, std::string& out) {
    const wchar_t* field = &Field<wchar_t>(values, row);
    const size_t capacity = row.size / sizeof(wchar_t);
    const std::wstring_view value(field, wcsnlen(field, capacity));
    out += row.key;
    out += '=';
    // A line break would end the line inside the value and make the rest
    // lines, and keys, of their own on the next load: such a value is not
    // saved (the key stays empty).
    if (value.find_first_of(L"\r\n") != std::wstring_view::npos) {
        LOG_WARN("settings", "%s holds a line break and is not saved", row.key);
        return;
    }
    std::string text;
    // Characters without a CP932 form become '?', as the recorder's code page
    // cannot hold them.
    plat::WideToCp932(value, text, plat::Invalid::Replace);
    out += text;
}

void WriteBlob(const _KOV_SSettingKey& row, const _KOV_SSettings& values, std::string& out) {
    out += row.key;
    out += '=';
    const unsigned char* data;
    int length;
    KOV_CSettingValue::GetBlob(Field<SettingBlob>(values, row), &data, &length);
    if (data == nullptr) return;
    unsigned check = 0;
    char item[16];
    for (int i = 0; i < length; ++i) {
        std::snprintf(item, sizeof item, "0x%02x,", data[i]);
        out += item;
        check ^= data[i];
    }
    std::snprintf(item, sizeof item, "0x%x", check);
    out += item;
}

#define INT_ROW(key, field) \
    { key, ParseInt, WriteInt, offsetof(_KOV_SSettings, field), sizeof(int) }
#define TEXT_ROW(key, field) \
    { key, ParseText, WriteText, offsetof(_KOV_SSettings, field), sizeof(_KOV_SSettings::field) }

// The order is the order of the lines in the file and the order in which a
// line is offered to the parsers.
const _KOV_SSettingKey kKeyTable[] = {
    INT_ROW("WINDOW_POS_X", WindowPosX),
    INT_ROW("WINDOW_POS_Y", WindowPosY),
    INT_ROW("WINDOW_POS_W", WindowPosW),
    INT_ROW("WINDOW_POS_H", WindowPosH),
    INT_ROW("WINDOW_MAXIMIZED", WindowMaximized),
    INT_ROW("MOVIE_DETAIL", MovieDetail),
    INT_ROW("CALENDAR_OPEN", CalendarOpen),
    INT_ROW("CALENDAR_DISP", CalendarDisp),
    INT_ROW("GSEN_DISP", GsenDisp),
    INT_ROW("VOLUME", Volume),
    INT_ROW("MUTE", Mute),
    INT_ROW("MAJOR_SCALE", MajorScale),
    INT_ROW("MINOR_SCALE", MinorScale),
    INT_ROW("PLAY_MODE", PlayMode),
    INT_ROW("SUB_POS_X", SubPosX),
    INT_ROW("SUB_POS_Y", SubPosY),
    INT_ROW("KML_POINT_CHECK", KmlPointCheck),
    INT_ROW("KML_ROUTE_CHECK", KmlRouteCheck),
    INT_ROW("KML_EARTH_CHECK", KmlEarthCheck),
    INT_ROW("KML_CYCLE", KmlCycle),
    INT_ROW("KML_WIDTH", KmlWidth),
    INT_ROW("KML_ALPHA", KmlAlpha),
    INT_ROW("KML_RED", KmlRed),
    INT_ROW("KML_GREEN", KmlGreen),
    INT_ROW("KML_BLUE", KmlBlue),
    INT_ROW("MOVIE_DRAW", MovieDraw),
    INT_ROW("DRAW_INFO_SIZE", DrawInfoSize),
    {"DRAW_INFO", ParseBlob, WriteBlob, offsetof(_KOV_SSettings, DrawInfo), sizeof(SettingBlob)},
    TEXT_ROW("DATA_FOLDER_PATH", DataFolderPath),
    TEXT_ROW("SAVE_PIC_PATH", SavePicPath),
    TEXT_ROW("SAVE_KML_PATH", SaveKmlPath),
    TEXT_ROW("BACKUP_PATH", BackupPath),
};
static_assert(sizeof kKeyTable / sizeof kKeyTable[0] == 32);

#undef INT_ROW
#undef TEXT_ROW

constexpr _KOV_SSettings kDefaults = {
    .WindowPosX = 0,
    .WindowPosY = 0,
    .WindowPosW = -1,
    .WindowPosH = -1,
    .WindowMaximized = 0,
    .SelectedModel = 0,
    .MovieDetail = 0,
    .CalendarOpen = 1,
    .CalendarDisp = 0,
    .GsenDisp = 1,
    .Volume = 20,
    .Mute = 0,
    .MajorScale = 3,
    .MinorScale = 20,
    .PlayMode = 0,
    .SubPosX = 100,
    .SubPosY = 100,
    .MovieDraw = 0,
    .DrawInfoSize = 0,
    .DrawInfo = nullptr,
    .KmlPointCheck = 1,
    .KmlRouteCheck = 1,
    .KmlEarthCheck = 1,
    .KmlCycle = 10,
    .KmlWidth = 5,
    .KmlAlpha = 100,
    .KmlRed = 0,
    .KmlGreen = 0,
    .KmlBlue = 0,
    .DataFolderPath = {},
    .SavePicPath = {},
    .SaveKmlPath = {},
    .BackupPath = {},
};

bool PathToBytes(const wchar_t* path, std::string* bytes) { return path[0] != L'\0' && plat::WideToUtf8(path, *bytes); }

}  // namespace

KOV_CSettingValue::KOV_CSettingValue() : m_path{}, m_values(kDefaults) {}

KOV_CSettingValue::~KOV_CSettingValue() { FreeBlob(&m_values.DrawInfo); }

void KOV_CSettingValue::InitPath() {
    m_path[0] = L'\0';
    m_folder.clear();
    m_saveFailed = m_saveFailureTaken = false;  // a new place: its failure is told anew
    wchar_t folder[MAX_PATH];
    if (!CreateAppDataFolder(folder)) return;
    m_folder = folder;
    std::wstring path = m_folder + L"/" + SETTINGS_FILE_W;
    if (path.size() >= SETTING_PATH_LENGTH) return;
    std::wmemcpy(m_path, path.c_str(), path.size() + 1);
}

void KOV_CSettingValue::ResetToDefaults() {
    FreeBlob(&m_values.DrawInfo);
    m_values = kDefaults;
}

int KOV_CSettingValue::GetPlayMode() {
    ExclusionGuard hold(m_lock, "settings");
    return m_values.PlayMode;
}

void KOV_CSettingValue::SetPlayMode(int mode) {
    ExclusionGuard hold(m_lock, "settings");
    m_values.PlayMode = mode;
}

void KOV_CSettingValue::Load() {
    ExclusionGuard hold(m_lock, "settings");
    LoadUnlocked();
}

bool KOV_CSettingValue::Save() {
    ExclusionGuard hold(m_lock, "settings");
    if (SaveUnlocked()) return true;
    LOG_WARN("settings", "the settings could not be written to %ls", m_path[0] ? m_path : L"(no settings path)");
    m_saveFailed = true;
    return false;
}

bool KOV_CSettingValue::TakeSaveFailure(std::wstring* folder) {
    ExclusionGuard hold(m_lock, "settings");
    if (!m_saveFailed || m_saveFailureTaken || m_folder.empty()) return false;
    m_saveFailureTaken = true;
    *folder = m_folder;
    return true;
}

void KOV_CSettingValue::LoadUnlocked() {
    ResetToDefaults();
    std::string stored;
    if (!ReadWholeFile(&stored)) return;
    std::string plain;
    if (!Unscramble(stored, &plain)) {
        LOG_WARN("settings", "the settings file is damaged or not ours; the defaults are used");
        return;
    }
    ParsePlainText(plain);
}

bool KOV_CSettingValue::SaveUnlocked() {
    if (m_path[0] == L'\0') return false;
    return WriteWholeFile(Scramble(PlainText()));
}

std::string KOV_CSettingValue::PlainText() const {
    std::string plain;
    for (const _KOV_SSettingKey& row : kKeyTable) {
        row.write(row, m_values, plain);
        plain += "\r\n";
    }
    return plain;
}

std::string KOV_CSettingValue::Scramble(std::string_view plain) {
    std::string stored;
    stored.reserve(plain.size() + 2);
    uint16_t sum = 0;
    for (char c : plain) {
        unsigned char scrambled = static_cast<unsigned char>(c) ^ SETTINGS_KEY;
        stored.push_back(static_cast<char>(scrambled));
        sum = static_cast<uint16_t>(sum + scrambled);
    }
    stored.push_back(static_cast<char>(sum & 0xFF));
    stored.push_back(static_cast<char>(sum >> 8));
    return stored;
}

bool KOV_CSettingValue::Unscramble(std::string_view stored, std::string* plain) {
    plain->clear();
    if (stored.size() < 3) return false;
    const size_t n = stored.size() - 2;
    uint16_t sum = 0;
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(stored[i]);
        sum = static_cast<uint16_t>(sum + c);
        text[i] = static_cast<char>(c ^ SETTINGS_KEY);
    }
    uint16_t expected =
        static_cast<uint16_t>(static_cast<unsigned char>(stored[n]) | static_cast<unsigned char>(stored[n + 1]) << 8);
    if (sum != expected) return false;
    *plain = std::move(text);
    return true;
}

void KOV_CSettingValue::ParsePlainText(std::string_view plain) {
    size_t start = 0;
    while (true) {
        size_t end = plain.find_first_of("\r\n", start);
        if (end == std::string_view::npos) break;  // text after the last line break is not a line
        std::string_view line = plain.substr(start, end - start);
        // A zero byte ends a line's text as it would in C text.
        line = line.substr(0, line.find('\0'));
        for (const _KOV_SSettingKey& row : kKeyTable) {
            if (row.parse(row, line, m_values)) break;
        }
        start = plain.find_first_not_of("\r\n", end);
        if (start == std::string_view::npos) break;
    }
}

bool KOV_CSettingValue::ReadWholeFile(std::string* content) const {
    std::string path;
    content->clear();
    return PathToBytes(m_path, &path) && plat::ReadWholeFile(path, kMaxFileBytes, content);
}

bool KOV_CSettingValue::WriteWholeFile(std::string_view content) const {
    std::string path;
    if (!PathToBytes(m_path, &path)) return false;
    return plat::ReplaceFileContent(path, content, 0600);  // the settings are the user's own business
}

const wchar_t* KOV_CSettingValue::GetModelText() const {
    switch (m_values.SelectedModel) {
        case 1: return GetUiText(UI_TEXT_MODEL_1);
        case 2: return GetUiText(UI_TEXT_MODEL_2);
        default: return GetUiText(UI_TEXT_MODEL_NONE);
    }
}

void KOV_CSettingValue::GetBlob(const SettingBlob block, const unsigned char** data, int* length) {
    if (block == nullptr) {
        *data = nullptr;
        *length = 0;
        return;
    }
    uint32_t count = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                     static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
    *data = block + 4;
    *length = static_cast<int>(count);
}

void KOV_CSettingValue::SetBlob(SettingBlob* block, const unsigned char* data, int length) {
    FreeBlob(block);
    if (data == nullptr || length <= 0) return;
    SettingBlob fresh = new unsigned char[static_cast<size_t>(length) + 4];
    uint32_t count = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) fresh[i] = static_cast<unsigned char>(count >> (8 * i));
    std::memcpy(fresh + 4, data, static_cast<size_t>(length));
    *block = fresh;
}

void KOV_CSettingValue::FreeBlob(SettingBlob* block) {
    delete[] * block;
    *block = nullptr;
}
