#pragma once
// The viewer's per-user settings: one value block that panels and dialogs
// read and write in place, loaded from and saved to the scrambled file
// pcsw.ini in the user's configuration folder.

#include <string>
#include <string_view>

#include "runtime/exclusion.h"

constexpr int SETTING_PATH_LENGTH = 260;  // characters, terminating zero included

// A byte block: one heap allocation of a 32-bit little-endian count n
// followed by the n bytes; null when there is none.
using SettingBlob = unsigned char*;

struct _KOV_SSettings {
    int WindowPosX;
    int WindowPosY;
    int WindowPosW;  // -1 until the placement was saved once
    int WindowPosH;
    int WindowMaximized;
    int SelectedModel;  // never saved
    int MovieDetail;
    int CalendarOpen;
    int CalendarDisp;
    int GsenDisp;
    int Volume;  // percent
    int Mute;
    int MajorScale;
    int MinorScale;
    int PlayMode;  // 0 next file, 1 stop at the start, 2 replay
    int SubPosX;
    int SubPosY;
    int MovieDraw;
    int DrawInfoSize;
    SettingBlob DrawInfo;  // owned by the store
    int KmlPointCheck;
    int KmlRouteCheck;
    int KmlEarthCheck;
    int KmlCycle;
    int KmlWidth;
    int KmlAlpha;
    int KmlRed;
    int KmlGreen;
    int KmlBlue;
    wchar_t DataFolderPath[SETTING_PATH_LENGTH];
    wchar_t SavePicPath[SETTING_PATH_LENGTH];
    wchar_t SaveKmlPath[SETTING_PATH_LENGTH];
    wchar_t BackupPath[SETTING_PATH_LENGTH];
};

class KOV_CSettingValue {
public:
    // The file scrambling key and the file name.
    static constexpr unsigned char SETTINGS_KEY = 0x5B;
    static constexpr const wchar_t* SETTINGS_FILE_W = L"pcsw.ini";

    KOV_CSettingValue();
    virtual ~KOV_CSettingValue();
    KOV_CSettingValue(const KOV_CSettingValue&) = delete;
    KOV_CSettingValue& operator=(const KOV_CSettingValue&) = delete;

    // Builds the file path $XDG_CONFIG_HOME/Orvanta/Travisk/pcsw.ini (default
    // ~/.config) and creates the folders. A path that cannot be built or is
    // longer than SETTING_PATH_LENGTH leaves the path empty: loads then give
    // the defaults and saves write nothing.
    void InitPath();
    const wchar_t* Path() const { return m_path; }

    // Defaults, then the file's values. A missing, damaged or foreign file
    // gives all defaults.
    void Load();
    // Writes the file whole: a temporary file in the same folder renamed over
    // the old one, so a failed save leaves the previous file as it was.
    // Returns false when nothing was written.
    bool Save();
    // True once per run, after a save failed, with the folder the settings
    // could not be written to: the user hears once that the settings are
    // lost, however often they fail to save. False while every save went
    // well, or when no folder could be named.
    bool TakeSaveFailure(std::wstring* folder);

    void ResetToDefaults();

    // The block, read and written in place by its users.
    _KOV_SSettings& Values() { return m_values; }
    const _KOV_SSettings& Values() const { return m_values; }

    // The play mode is chosen on the control bar's thread and read by the
    // players' threads at each end of a file: it goes through the lock.
    int GetPlayMode();
    void SetPlayMode(int mode);

    // The model name text: UI text 129 or 130 for model 1 or 2, else UI text 1.
    const wchar_t* GetModelText() const;

    // data = the bytes after the count, length = the count; a null block gives
    // a null data pointer and length 0.
    static void GetBlob(const SettingBlob block, const unsigned char** data, int* length);
    // Frees the old block; a new one holds the bytes when data is not null and
    // length is above 0, else the block stays null.
    static void SetBlob(SettingBlob* block, const unsigned char* data, int length);
    static void FreeBlob(SettingBlob* block);

    // The file's plain text of the current values (CR LF lines in key-table
    // order) and its scrambled form (XOR key, 16-bit sum appended low byte
    // first). Exposed for tests and tools that inspect the file.
    std::string PlainText() const;
    static std::string Scramble(std::string_view plain);
    // The plain text of a stored file, or false when it is too short or its
    // sum does not match.
    static bool Unscramble(std::string_view stored, std::string* plain);
    // Applies the lines of a plain text to the values (the defaults are not
    // restored first).
    void ParsePlainText(std::string_view plain);

private:
    void LoadUnlocked();
    bool SaveUnlocked();
    bool ReadWholeFile(std::string* content) const;
    bool WriteWholeFile(std::string_view content) const;

    wchar_t m_path[SETTING_PATH_LENGTH];
    std::wstring m_folder;  // of the file, also when the file's path is too long
    bool m_saveFailed = false;
    bool m_saveFailureTaken = false;

    // Serialises Load and Save: the values as they go to and from the file,
    // and the play mode. Values() hands the block out unguarded; its users
    // keep to one thread.
    KOV_CExclusion m_lock;
    _KOV_SSettings m_values;
};

// The process's settings store.
extern KOV_CSettingValue g_SettingValue;
