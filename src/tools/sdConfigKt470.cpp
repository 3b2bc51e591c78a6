/*
 * Keeps a recorder card's settings in memory, reads and writes them as text files on the card, and
 * runs two background jobs, one that formats and refills the card and one that deletes recordings.
 * The generic item calls map an id to a field of m_current, while m_loaded keeps the state of the
 * last load for comparison. Both jobs go through PrepareJob, LaunchJob and EndJob, and share the
 * rule that a job's parameters are written only after its previous thread was joined. Errors leave
 * the public calls as KOV_EConfigException; inside a job they become its result code.
 */
#include "tools/sdConfigKt470.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <new>
#include <sys/stat.h>

#include "platform/fileSystem.h"
#include "platform/replaceFile.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/fileEntry.h"
#include "runtime/jobHold.h"
#include "tools/cardJobs.h"

namespace {

// In each table the row with 1 in the last column is the one GetDefaultChoice returns: row 3 for
// the resolution, row 0 for the others. The two have to be changed together.
constexpr _KOV_SConfigChoice kResolution[] = {{0, 82, 3, 0}, {1, 83, 2, 0}, {2, 84, 1, 0}, {3, 85, 0, 1}};
constexpr _KOV_SConfigChoice kFps[] = {{0, 86, 108000, 1}, {1, 87, 54000, 0}, {2, 88, 36000, 0}, {3, 89, 18000, 0}};
constexpr _KOV_SConfigChoice kOnOff[] = {{0, 77, 1, 1}, {1, 78, 0, 0}};
constexpr _KOV_SConfigChoice kLcdAutoOff[] = {{0, 103, 0, 1}, {1, 104, 30, 0}, {2, 105, 60, 0}, {3, 106, 180, 0}};

struct ChoiceTable {
    const _KOV_SConfigChoice* rows;
    int count;
};

// The counts are written out by hand and must match the tables. Null rows tell the callers that
// the id is not a choice item.
ChoiceTable ChoicesOf(int id) {
    switch (id) {
        case CFG_ITEM_RESOLUTION: return {kResolution, 4};
        case CFG_ITEM_FPS: return {kFps, 4};
        case CFG_ITEM_LCDAUTOOFF: return {kLcdAutoOff, 4};
        case CFG_ITEM_RECAUDIO:
        case CFG_ITEM_NORMALOVERWRITE:
        case CFG_ITEM_RECSWOVERWRITE:
        case CFG_ITEM_GSNROVERWRITE:
        case CFG_ITEM_TRIGGERSOUND:
        case CFG_ITEM_ACCSEN: return {kOnOff, 2};
        default: return {nullptr, 0};
    }
}

constexpr _KOV_SConfigRange kAccRange = {5, 40, 1, 10};

// Relies on the three ids being consecutive, with X lowest and Z highest.
bool IsRangeId(int id) { return id >= CFG_ITEM_CSACCSENX && id <= CFG_ITEM_CSACCSENZ; }

// A folder given as wide text, as the file system spells it; "" when it has
// no such spelling or exceeds the path limit.
std::string RootPath(const wchar_t* root) {
    std::string path;
    if (!root || !*root || wcslen(root) >= static_cast<size_t>(CONFIG_ROOT_LIMIT) || !plat::ToSystemPath(root, &path))
        return "";
    return path;
}

std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

KOV_CConfigKt470::KOV_CConfigKt470(const wchar_t* root, plat::ICardDevice& device, std::string installerFolder)
    : m_device(device), m_format(device), m_installerFolder(std::move(installerFolder)) {
    m_rootPath = RootPath(root);
    // m_root is set only together with a usable m_rootPath, so testing either one for emptiness
    // answers for both.
    if (!m_rootPath.empty()) m_root = root;
}

// The jobs work on this object's members, so destruction waits for a job that is still running.
KOV_CConfigKt470::~KOV_CConfigKt470() {
    Join(m_initThread);
    Join(m_deleteThread);
}

void KOV_CConfigKt470::Join(std::thread& t) {
    if (!t.joinable()) return;
    // A done callback that deletes its configuration runs on the job's thread.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
}

void KOV_CConfigKt470::Load() {
    if (m_root.empty()) throw KOV_EConfigException(CONFIG_ERR_STATE);
    LoadFrom(m_root.c_str());
}

// Does not fail on a missing or unreadable card: the settings become the defaults and m_isLoaded
// stays 0, which later keeps RunCardInit from writing a settings file.
void KOV_CConfigKt470::LoadFrom(const wchar_t* root) {
    const std::string path = RootPath(root);
    m_current = _KOV_SKt470Settings{};
    m_isLoaded = 0;
    bool ok = false;
    if (!path.empty()) {
        std::string file = CardPath(path, CARD_SETTINGS_FILE);
        // The old file name is tried only when the current one does not exist.
        if (!plat::PathExists(file)) file = CardPath(path, CARD_SETTINGS_FILE_OLD);
        std::string text;
        if (plat::PathExists(file) && ReadCardTextFile(file, &text) == 0) {
            ParseSettingsText(text, &m_current);
            m_isLoaded = 1;
            ok = true;
            std::string clockText;
            // The clock is parsed into a copy, so text that cannot be parsed leaves the loaded
            // settings untouched.
            _KOV_SDateTime clock = m_current.clock;
            if (ReadCardTextFile(CardPath(path, CARD_CLOCK_FILE), &clockText) == 0 &&
                ParseClockText(clockText, &clock)) {
                m_current.clock = clock;
                m_current.clockSet = 1;
            }
        }
    }
    if (!ok) SetDefaultSettings(&m_current);
    // The snapshot is taken after the defaults are filled in, so a card without settings also
    // starts out as unchanged.
    m_loaded = m_current;
}

void KOV_CConfigKt470::Save() {
    if (m_root.empty()) throw KOV_EConfigException(CONFIG_ERR_STATE);
    SaveTo(m_root.c_str());
}

void KOV_CConfigKt470::SaveTo(const wchar_t* root) {
    const std::string path = RootPath(root);
    if (path.empty()) throw KOV_EConfigException(CONFIG_ERR_STATE);
    // Writing leaves m_loaded alone: IsUnchanged goes on comparing with the last load.
    WriteSettings(path, m_current, true);
}

// Turns an errno into the configuration's error code and always throws; callers rely on it not
// returning. The folder is stored under a lock because a job's thread can get here through
// WriteSettings while another thread asks for it.
void KOV_CConfigKt470::Refuse(int error, const std::string& folder) {
    // A read-only medium is the card's write protection; a folder this user may
    // not write is a matter of permissions the user can change.
    const int code = error == EROFS                      ? CONFIG_ERR_WRITE_PROTECTED
                     : error == EACCES || error == EPERM ? CONFIG_ERR_ACCESS_DENIED
                                                         : CONFIG_ERR_IO;
    if (code == CONFIG_ERR_ACCESS_DENIED) {
        std::lock_guard<std::mutex> hold(m_deniedLock);
        m_deniedFolder = folder;
    }
    throw KOV_EConfigException(code);
}

std::string KOV_CConfigKt470::DeniedFolder() {
    std::lock_guard<std::mutex> hold(m_deniedLock);
    return m_deniedFolder;
}

void KOV_CConfigKt470::WriteSettings(const std::string& root, const _KOV_SKt470Settings& settings, bool withClock) {
    const std::string folder = CardPath(root, CARD_CONFIG_FOLDER);
    // A folder that is already there is the normal case and not an error.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) Refuse(errno, root);
    // Checked after the folder exists and before anything is written, so a folder that leads out
    // of the card, such as a symbolic link, receives no files.
    if (!IsInsideCard(root, folder)) throw KOV_EConfigException(CONFIG_ERR_IO);

    // Each step runs only if the one before it returned 0, and the first error is reported with
    // the file's parent folder.
    auto replace = [this](const std::string& file, const std::string& text) {
        plat::FileReplacement out;
        int e = out.Open(file);
        if (e == 0) e = out.Write(text);
        if (e == 0) e = out.Commit();
        if (e) Refuse(e, std::filesystem::path(file).parent_path().string());
    };
    replace(CardPath(root, CARD_SETTINGS_FILE), FormatSettingsText(settings));
    // Without the clock flag the clock file is neither written nor removed. With it, a clock that
    // is not set removes the file, since LoadFrom would otherwise read the old time again; a file
    // that is already absent is fine.
    if (!withClock) return;
    const std::string clockFile = CardPath(root, CARD_CLOCK_FILE);
    if (settings.clockSet) replace(clockFile, FormatClockText(settings.clock));
    else if (const int e = plat::RemoveFile(clockFile); e != 0 && e != ENOENT)
        Refuse(e, std::filesystem::path(clockFile).parent_path().string());
}

int KOV_CConfigKt470::IsUnchanged() { return SameSettings(m_current, m_loaded) ? 1 : 0; }

int KOV_CConfigKt470::IsCardReady() {
    if (m_rootPath.empty()) return 0;
    plat::MountEntry mount;
    uint64_t freeBytes = 0;
    // All three checks must hold: the path has a mount, its source is removable, and the free
    // space can be queried. The amount of free space does not matter.
    return m_device.FindMount(m_rootPath, &mount) && m_device.IsRemovable(mount.source) &&
                   m_device.FreeSpace(m_rootPath, &freeBytes)
               ? 1
               : 0;
}

wchar_t KOV_CConfigKt470::GetDriveLetter() { return m_root.empty() ? L' ' : m_root[0]; }

void KOV_CConfigKt470::StartCardInit(KOV_HOwner owner, int keep, KOV_FCardInitDone done, KOV_FJobProgress progress,
                                     void* user) {
    // Comes first because it may throw and because it joins the previous thread, which reads the
    // fields set below.
    PrepareJob(m_initRunning, m_initThread, false);
    m_initOwner = owner;
    m_initKeep = keep;
    m_initDone = done;
    m_initProgress = progress;
    m_initUser = user;
    m_formattedClusterBytes = 0;
    m_cardChanged = false;
    LaunchJob(m_initRunning, m_initThread, &KOV_CConfigKt470::RunCardInit);
}

void KOV_CConfigKt470::PrepareJob(const std::atomic<int>& running, std::thread& thread, bool writesInPlace) {
    if (m_root.empty()) throw KOV_EConfigException(CONFIG_ERR_NO_ROOT);
    if (running.load()) throw KOV_EConfigException(CONFIG_ERR_STATE);
    // A format makes the file system anew, so only the medium's protection
    // stops it; a job that deletes in place also needs the user's permission.
    switch (ProbeWriteAccess(m_root.c_str())) {
        // Needs no break, as Refuse throws.
        case WRITE_ACCESS_READ_ONLY_MEDIUM: Refuse(EROFS, m_rootPath);
        case WRITE_ACCESS_DENIED:
            if (writesInPlace) Refuse(EACCES, m_rootPath);
            break;
        default: break;
    }
    // The previous thread has finished its work but is still joinable, and assigning a new thread
    // over a joinable one would terminate the program.
    Join(thread);
}

void KOV_CConfigKt470::LaunchJob(std::atomic<int>& running, std::thread& thread, void (KOV_CConfigKt470::*run)()) {
    // Running from before the thread exists, so a quick job cannot leave it set.
    running = 1;
    try {
        thread = std::thread(run, this);
    } catch (...) {
        running = 0;
        throw KOV_EConfigException(CONFIG_ERR_THREAD);
    }
}

// Formats the card, then creates its folders, copies the installer files, writes the settings and
// builds the log image. The result is 1 only when all of it succeeded. Exceptions are caught here
// because one leaving a thread's function would terminate the program.
void KOV_CConfigKt470::RunCardInit() {
    int ok = 0;
    try {
        // The desktop's disk service may mount the formatted card elsewhere.
        std::string root;
        unsigned otherClusterBytes = 0;
        const int formatted = m_format.Format(m_root.c_str(), &root, &otherClusterBytes);
        m_formattedClusterBytes = otherClusterBytes;
        m_cardChanged = formatted == CSdFormat::CARD_CHANGED;
        // From here on the root returned by Format is used instead of m_root.
        if (formatted == 0) {
            MakeCardFolders(root);
            CopyInstallerFiles(m_installerFolder.empty() ? ProgramFolder() : m_installerFolder, root);
            bool settingsOk = true;
            // Settings that were never read from a card are not written; settingsOk then stays
            // true and the log image is still made.
            if (m_isLoaded.load()) {
                _KOV_SKt470Settings written = m_current;
                if (!m_initKeep) SetDefaultSettings(&written);
                // With keep 0 the defaults are written and the clock is left out; otherwise the
                // current settings go to the card with their clock.
                WriteSettings(root, written, m_initKeep != 0);
                // Read back: the card must now hold what was written.
                std::string text;
                _KOV_SKt470Settings scratch{};
                settingsOk = ReadCardTextFile(CardPath(root, CARD_SETTINGS_FILE), &text) == 0;
                if (settingsOk) {
                    ParseSettingsText(text, &scratch);
                    // The clock has a file of its own, so it is taken over from the written
                    // settings before the comparison. Otherwise a set clock would look like a
                    // failed write.
                    scratch.clockSet = written.clockSet;
                    scratch.clock = written.clock;
                    settingsOk = SameSettings(scratch, written);
                    m_isLoaded = 1;
                }
            }
            ok = settingsOk && CreateLogImage(root, m_initProgress, m_initUser) ? 1 : 0;
        }
    } catch (...) {
        LOG_WARN("cardJobs", "initialising the card failed: %s", DescribeCurrentException().c_str());
        ok = 0;
    }
    EndJob(m_initRunning, m_initDone, ok, m_initUser);
}

void KOV_CConfigKt470::EndJob(std::atomic<int>& running, void (*done)(int, void*), int result, void* user) {
    try {
        if (done) done(result, user);
    } catch (...) {
        LOG_WARN("cardJobs", "a job's done callback failed: %s", DescribeCurrentException().c_str());
    }
    // Cleared only after the callback has returned: starting the same job from inside its callback
    // is therefore refused with CONFIG_ERR_STATE.
    running = 0;
}

void KOV_CConfigKt470::StartDeleteData(int keep, KOV_FDeleteDone done, KOV_FJobProgress progress, void* user) {
    PrepareJob(m_deleteRunning, m_deleteThread, true);
    m_deleteKeep = keep;
    m_deleteDone = done;
    m_deleteProgress = progress;
    m_deleteUser = user;
    // Reset for each run, so a cancel requested before the start has no effect on it.
    m_deleteCancel = 0;
    LaunchJob(m_deleteRunning, m_deleteThread, &KOV_CConfigKt470::RunDelete);
}

// Runs the deletion with the parameters stored by StartDeleteData and hands its code to the
// callback; an exception counts as code 1.
void KOV_CConfigKt470::RunDelete() {
    int code = 1;
    try {
        KOV_SDeleteJob job;
        job.root = m_rootPath;
        job.logsInImage = IsCardReady() != 0;
        job.keepSettings = m_deleteKeep != 0;
        job.cancel = &m_deleteCancel;
        job.progress = m_deleteProgress;
        job.user = m_deleteUser;
        code = DeleteRecordings(job);
    } catch (...) {
        LOG_WARN("cardJobs", "deleting the recordings failed: %s", DescribeCurrentException().c_str());
        code = 1;
    }
    EndJob(m_deleteRunning, m_deleteDone, code, m_deleteUser);
}

void KOV_CConfigKt470::CancelDeleteData() {
    // The flag is set before the wake-up, so a step that was waiting sees it as soon as it runs.
    m_deleteCancel = 1;
    WakeJobSteps();
}

// Must know every id that ChoicesOf has a table for: GetChoice and GetValue dereference the result
// without a test once a table was found.
int* KOV_CConfigKt470::ChoiceField(int id) {
    switch (id) {
        case CFG_ITEM_RESOLUTION: return &m_current.resolution;
        case CFG_ITEM_FPS: return &m_current.fps;
        case CFG_ITEM_RECAUDIO: return &m_current.recAudio;
        case CFG_ITEM_NORMALOVERWRITE: return &m_current.normalOverwrite;
        case CFG_ITEM_RECSWOVERWRITE: return &m_current.recswOverwrite;
        case CFG_ITEM_GSNROVERWRITE: return &m_current.gsnrOverwrite;
        case CFG_ITEM_TRIGGERSOUND: return &m_current.triggerSound;
        case CFG_ITEM_LCDAUTOOFF: return &m_current.lcdAutoOff;
        case CFG_ITEM_ACCSEN: return &m_current.accSen;
        default: return nullptr;
    }
}

int* KOV_CConfigKt470::RangeField(int id) {
    switch (id) {
        case CFG_ITEM_CSACCSENX: return &m_current.csAccSenX;
        case CFG_ITEM_CSACCSENY: return &m_current.csAccSenY;
        case CFG_ITEM_CSACCSENZ: return &m_current.csAccSenZ;
        default: return nullptr;
    }
}

int KOV_CConfigKt470::GetChoice(int id, int row, const _KOV_SConfigChoice** out, int* isCurrent) {
    ChoiceTable table = ChoicesOf(id);
    // An id without a table or a row outside it is left to the base class.
    if (!table.rows || row < 0 || row >= table.count) return KOV_CConfigCommon::GetChoice(id, row, out, isCurrent);
    if (out) *out = &table.rows[row];
    if (isCurrent) *isCurrent = table.rows[row].value == *ChoiceField(id) ? 1 : 0;
    return 0;
}

void KOV_CConfigKt470::SetChoice(int id, const _KOV_SConfigChoice* row) {
    if (int* field = ChoiceField(id); field && row) *field = row->value;
}

int KOV_CConfigKt470::GetDefaultChoice(int id) { return id == CFG_ITEM_RESOLUTION ? 3 : 0; }

// The limits go out through the pointer, which may be null, while the current value is the return
// value.
int KOV_CConfigKt470::GetRange(int id, _KOV_SConfigRange* out) {
    int* field = RangeField(id);
    if (!field) return KOV_CConfigCommon::GetRange(id, out);
    if (out) *out = kAccRange;
    return *field;
}

void KOV_CConfigKt470::SetRangeValue(int id, int value) {
    if (int* field = RangeField(id)) *field = value;
}

int KOV_CConfigKt470::GetDefaultRangeValue(int id) { return IsRangeId(id) ? kAccRange.def : 0; }

void KOV_CConfigKt470::GetDateTime(int id, _KOV_SConfigDateTime* out) {
    if (!out) return;
    if (id == CFG_ITEM_DATE_TIME && m_current.clockSet) {
        out->set = 1;
        out->value = m_current.clock;
    } else {
        // Only the flag is written; the caller's value stays as it was.
        out->set = 0;
    }
}

void KOV_CConfigKt470::SetDateTime(int id, const _KOV_SConfigDateTime* in) {
    if (id != CFG_ITEM_DATE_TIME || !in) return;
    // Clearing the flag keeps the former time in memory, but the next save with the clock removes
    // the clock file.
    m_current.clockSet = in->set ? 1 : 0;
    if (in->set) m_current.clock = in->value;
}

void KOV_CConfigKt470::GetDefaultDateTime(int, _KOV_SConfigDateTime* out) {
    if (out) out->set = 0;
}

// For a choice item the value is the index of the default row, not the setting stored for it. An
// unknown id returns 0 and leaves the output untouched.
int KOV_CConfigKt470::GetDefaultValue(int id, int* out) {
    int value;
    if (ChoicesOf(id).rows) value = GetDefaultChoice(id);
    else if (id == CFG_ITEM_DATE_TIME) value = 0;
    else if (IsRangeId(id)) value = kAccRange.def;
    else return 0;
    if (out) *out = value;
    return 1;
}

int KOV_CConfigKt470::GetValue(int id, int* out) {
    int value;
    ChoiceTable table = ChoicesOf(id);
    if (table.rows) {
        // The answer is a row index found by comparing stored values. A stored value that matches
        // no row is reported as the default row.
        value = GetDefaultChoice(id);
        for (int i = 0; i < table.count; ++i)
            if (table.rows[i].value == *ChoiceField(id)) {
                value = i;
                break;
            }
    } else if (id == CFG_ITEM_SDSPACELOG) {
        value = CFG_SDSPACELOG_VALUE;
    } else if (id == CFG_ITEM_SDSPACENORMAL) {
        value = m_current.sdSpaceNormal;
    } else if (id == CFG_ITEM_SDSPACERECSW) {
        value = m_current.sdSpaceRecsw;
    } else if (id == CFG_ITEM_SDSPACEEVGS) {
        value = m_current.sdSpaceEvgs;
    } else if (id == CFG_ITEM_SDSPACESECURITY) {
        // The security share counts as 0 while its recording mode is off, whatever number is
        // stored.
        value = m_current.secRecMode ? m_current.sdSpaceSecurity : 0;
    } else {
        // The date and the ranges are known ids, hence 1, but nothing is written to the output;
        // GetDateTime and GetRange deliver their values.
        return id == CFG_ITEM_DATE_TIME || IsRangeId(id) ? 1 : 0;
    }
    if (out) *out = value;
    return 1;
}

int KOV_CConfigKt470::ReadVersion(char* buffer, int size) {
    if (m_rootPath.empty()) return 0;
    std::string text;
    if (ReadCardTextFile(CardPath(m_rootPath, CARD_VERSION_FILE), &text) != 0) return 0;
    return ParseVersionText(text, buffer, size);
}

int KOV_CConfigKt470::IsLoaded() { return m_isLoaded.load(); }

void CreateConfig(std::unique_ptr<KOV_CConfigCommon>& holder, const wchar_t* root) {
    // When memory runs out the holder ends up empty, so the caller has to test it. The new object
    // is built before reset destroys the old one, whose destructor waits for its jobs.
    holder.reset(new (std::nothrow) KOV_CConfigKt470(root));
}
