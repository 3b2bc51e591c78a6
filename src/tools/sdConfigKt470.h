#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cardDevice.h"
#include "tools/cardSettingsFile.h"
#include "tools/configCommon.h"
#include "tools/sdFormat.h"

inline constexpr int CONFIG_ROOT_LIMIT = 260;  // characters with the terminator
inline constexpr int CFG_SDSPACELOG_VALUE = 168;

// The first model family: settings in config/pcset.ini, recordings in NORMAL,
// EVGS, EVSW and PARK, history logs in LOG/log_system_file.bin.
class KOV_CConfigKt470 : public KOV_CConfigCommon {
public:
    // installerFolder holds pcsw/setup.exe and pcsw/setup.msi to put on an
    // initialised card; empty means the folder of the running program.
    explicit KOV_CConfigKt470(const wchar_t* root, plat::ICardDevice& device = plat::SystemCardDevice(),
                              std::string installerFolder = "");
    // Waits for running jobs.
    ~KOV_CConfigKt470() override;

    void Load() override;
    void LoadFrom(const wchar_t* root) override;
    void Save() override;
    void SaveTo(const wchar_t* root) override;
    int IsUnchanged() override;
    int IsCardReady() override;
    void StartCardInit(KOV_HOwner owner, int keep, KOV_FCardInitDone done, KOV_FJobProgress progress,
                       void* user) override;
    wchar_t GetDriveLetter() override;
    void StartDeleteData(int keep, KOV_FDeleteDone done, KOV_FJobProgress progress, void* user) override;
    void CancelDeleteData() override;
    int GetChoice(int id, int row, const _KOV_SConfigChoice** out, int* isCurrent) override;
    void SetChoice(int id, const _KOV_SConfigChoice* row) override;
    int GetDefaultChoice(int id) override;
    int GetRange(int id, _KOV_SConfigRange* out) override;
    void SetRangeValue(int id, int value) override;
    int GetDefaultRangeValue(int id) override;
    void GetDateTime(int id, _KOV_SConfigDateTime* out) override;
    void SetDateTime(int id, const _KOV_SConfigDateTime* in) override;
    void GetDefaultDateTime(int id, _KOV_SConfigDateTime* out) override;
    int GetDefaultValue(int id, int* out) override;
    int GetValue(int id, int* out) override;
    int ReadVersion(char* buffer, int size) override;
    int IsLoaded() override;
    std::string DeniedFolder() override;
    unsigned FormattedClusterBytes() override { return m_formattedClusterBytes.load(); }
    bool CardChangedDuringInit() override { return m_cardChanged.load(); }

    // True while a job runs (its done callback has not returned yet).
    bool IsCardInitRunning() const { return m_initRunning.load() != 0; }
    bool IsDeleteRunning() const { return m_deleteRunning.load() != 0; }

private:
    int* ChoiceField(int id);
    int* RangeField(int id);
    // Writes settings (and, with withClock, time.ini) under a root; throws.
    void WriteSettings(const std::string& root, const _KOV_SKt470Settings& settings, bool withClock);
    void RunCardInit();
    void RunDelete();
    static void Join(std::thread& t);
    // A card job starts in two steps: the checks and the join of its last run,
    // then (once the caller stored the job's parameters) its thread.
    // A job that writesInPlace is also refused a card root this user may not write.
    void PrepareJob(const std::atomic<int>& running, std::thread& thread, bool writesInPlace);
    // Throws the configuration error of a failed write's errno, noting the
    // folder when the user may not write it.
    [[noreturn]] void Refuse(int error, const std::string& folder);
    void LaunchJob(std::atomic<int>& running, std::thread& thread, void (KOV_CConfigKt470::*run)());
    // A job's last step: its owner hears the result (a callback that throws is
    // ignored), then the job no longer counts as running.
    static void EndJob(std::atomic<int>& running, void (*done)(int, void*), int result, void* user);

    std::wstring m_root;
    std::string m_rootPath;  // the root as a file-system path ("" when none)
    _KOV_SKt470Settings m_loaded{};
    _KOV_SKt470Settings m_current{};
    plat::ICardDevice& m_device;
    CSdFormat m_format;
    std::string m_installerFolder;
    std::atomic<int> m_isLoaded{0};

    std::thread m_initThread;
    std::atomic<int> m_initRunning{0};
    KOV_HOwner m_initOwner = nullptr;
    void* m_initUser = nullptr;
    int m_initKeep = 0;
    KOV_FCardInitDone m_initDone = nullptr;
    KOV_FJobProgress m_initProgress = nullptr;
    std::atomic<unsigned> m_formattedClusterBytes{0};
    std::atomic<bool> m_cardChanged{false};

    std::thread m_deleteThread;
    std::atomic<int> m_deleteRunning{0};
    void* m_deleteUser = nullptr;
    int m_deleteKeep = 0;
    std::atomic<int> m_deleteCancel{0};
    KOV_FDeleteDone m_deleteDone = nullptr;
    KOV_FJobProgress m_deleteProgress = nullptr;

    // Written by a job's thread as well as the dialog's.
    std::mutex m_deniedLock;
    std::string m_deniedFolder;
};

// Makes the configuration of the card at root; holder is empty when it
// cannot be made.
void CreateConfig(std::unique_ptr<KOV_CConfigCommon>& holder, const wchar_t* root);
