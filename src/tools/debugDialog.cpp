#include "tools/debugDialog.h"

#include "platform/childProcess.h"
#include "platform/codePage.h"
#include "platform/messageBox.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "runtime/browseFolder.h"
#include "runtime/diagLog.h"
#include "shell/panelCommand.h"
#include "shell/panelOwner.h"
#include "tools/toolProtocol.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t kRawTextLimit = 512;  // characters of the raw frame shown
constexpr unsigned kChunk = 32768;

std::string Format(const char* format, auto... values) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

std::string Utf8(const std::wstring& text) {
    std::string out;
    plat::WideToUtf8(text, out, plat::Invalid::Replace);
    return out;
}

bool ReadImageFile(const std::wstring& path, std::vector<char>* bytes) {
    _KOV_SFatFile file{};
    if (FatOpen(&file, path.c_str(), FAT_MODE_READ) != FAT_OK) return false;
    bytes->assign(file.size, 0);
    unsigned done = 0;
    bool ok = true;
    while (ok && done < bytes->size()) {
        unsigned read = 0;
        ok = FatRead(&file, bytes->data() + done, std::min<unsigned>(kChunk, bytes->size() - done), &read) == FAT_OK &&
             read > 0;
        done += read;
    }
    return FatClose(&file) == FAT_OK && ok;
}

bool WriteImageFile(const std::wstring& path, const std::vector<char>& bytes) {
    _KOV_SFatFile file{};
    if (FatOpen(&file, path.c_str(), FAT_MODE_WRITE | FAT_MODE_CREATE_ALWAYS) != FAT_OK) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        unsigned written = 0;
        ok = FatWrite(&file, bytes.data() + done, std::min<size_t>(kChunk, bytes.size() - done), &written) == FAT_OK &&
             written > 0;
        done += written;
    }
    ok = FatSync(&file) == FAT_OK && ok;
    return FatClose(&file) == FAT_OK && ok;
}

// A private folder for the edit copy, removed with everything in it.
class EditFolder {
public:
    EditFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "travisk-edit-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~EditFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

_KOV_SPanelHost CDebugRecordBox::PanelHost(const std::shared_ptr<CDebugRecordBox>& box, plat::MessageTarget target) {
    _KOV_SPanelHost host;
    host.SendToWindow = [box, target](MainMsg code, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (WindowMessage(code) != TOOL_MSG_DEBUG_RECORD) return 0;
        return box->Put(target, reinterpret_cast<const unsigned char*>(wParam), static_cast<int>(lParam));
    };
    return host;
}

LRESULT CDebugRecordBox::Put(plat::MessageTarget target, const unsigned char* bytes, int count) {
    ExclusionGuard guard(m_lock, "debug record");
    m_bytes.assign(bytes, bytes && count > 0 ? bytes + count : bytes);
    if (!m_waiting) {
        m_waiting = plat::PostAppMessage(target, TOOL_MSG_DEBUG_RECORD, 0, 0);
        if (!m_waiting) LOG_WARN("debugwin", "a record did not reach the debug window");
    }
    return m_waiting ? 1 : 0;
}

bool CDebugRecordBox::Take(std::vector<unsigned char>* bytes) {
    ExclusionGuard guard(m_lock, "debug record");
    if (!m_waiting) return false;
    bytes->swap(m_bytes);
    m_waiting = false;
    return true;
}

CDebugDialog::CDebugDialog(KOV_CPanelOwner* owner, std::function<bool()> logPlaying)
    : m_owner(owner), m_logPlaying(std::move(logPlaying)) {}

void CDebugDialog::Warn(const char* text) {
    plat::MessageBox(m_window, text, DEBUG_TEXT_CAPTION, plat::MB_ICONWARNING);
}

void CDebugDialog::OnDebugRecord(const unsigned char* bytes, int count) {
    // A record shorter than its prefix has no text rather than a negative length.
    m_recordLength = bytes != nullptr && count > 2 ? count - 2 : 0;
    std::wstring wide;
    plat::Cp932ToWide(std::string_view(reinterpret_cast<const char*>(bytes ? bytes + 2 : bytes), m_recordLength), wide,
                      plat::Invalid::Replace);
    const size_t end = wide.find(L'\0');
    if (end != std::wstring::npos) wide.resize(end);
    if (wide.size() > kRawTextLimit) wide.resize(kRawTextLimit);
    m_rawText = Utf8(wide);

    _KOV_SRecInfo record;
    if (bytes != nullptr && count > 0) ParseDataFrame(bytes, count, &record);
    const _KOV_SDateTime& g = record.gpsTime;
    m_gpsText =
        Format("緯度:%lf\r\n経度:%lf\r\nGPS日時:%04d/%d/%d %d:%d:%d\r\n速度:%lf\r\n方位:%lf", record.latitude,
               record.longitude, g.year, g.month, g.day, g.hour, g.minute, g.second, record.speed, record.course);
    m_gText = Format("X:%d[mG]\r\nY:%d[mG]\r\nZ:%d[mG]", record.gx, record.gy, record.gz);
    const _KOV_SDateTime& r = record.recTime;
    m_clockText = Format("RTC日時:%04d/%d/%d %d:%d:%d", r.year, r.month, r.day, r.hour, r.minute, r.second);
}

bool CDebugDialog::OpenImage(const std::wstring& root) {
    if (m_logPlaying && m_logPlaying()) {
        LOG_WARN("debugwin", "image not opened: a log plays");
        Warn(DEBUG_TEXT_LOG_PLAYS);
        return false;
    }
    m_mounted = MountLogImage(root.c_str()) >= 0;
    if (!m_mounted) {
        LOG_WARN("debugwin", "the card's log image could not be mounted");
        Warn(DEBUG_TEXT_FAILED);
        return false;
    }
    return ListDirectory(L"0:");
}

bool CDebugDialog::OpenChosenImage() {
    wchar_t root[MAX_PATH] = {};
    if (!BrowseFolder(root, m_window, DEBUG_TEXT_CHOOSE_DRIVE, 0)) return false;
    return OpenImage(root);
}

const std::vector<plat::DebugWindow::Button>& DebugWindowButtons() {
    static const std::vector<plat::DebugWindow::Button> buttons = {
        {DEBUG_BUTTON_STEP, ">"},        {DEBUG_BUTTON_OPEN, "OPEN"},  {DEBUG_BUTTON_NEW_FILE, "FILE"},
        {DEBUG_BUTTON_NEW_DIR, "DIR"},   {DEBUG_BUTTON_DELETE, "DEL"}, {DEBUG_BUTTON_HIGH, "HIGH"},
        {DEBUG_BUTTON_NORMAL, "NORMAL"}, {DEBUG_BUTTON_LOW, "LOW"},
    };
    return buttons;
}

bool CDebugDialog::ListDirectory(const std::wstring& path) {
    m_entries.clear();
    _KOV_SFatDir dir{};
    _KOV_SFatFileInfo info{};
    FatResult result = FatFindFirst(&dir, &info, path.c_str(), L"*");
    for (; result == FAT_OK && info.name[0] != L'\0'; result = FatFindNext(&dir, &info)) {
        _KOV_SDebugEntry entry;
        entry.name = info.name;
        entry.directory = (info.attributes & FAT_ATTR_DIRECTORY) != 0;
        if (entry.name == L"..") {
            const size_t cut = path.rfind(L'\\');
            entry.path = cut == std::wstring::npos ? path : path.substr(0, cut);
        } else if (entry.name == L".") {
            entry.path = path;
        } else {
            entry.path = path + L"\\" + entry.name;
        }
        entry.line =
            Format(entry.directory ? "* %-14s  %u[byte] %04d/%02d/%02d %02d:%02d:%02d"
                                   : "  %-14s  %u[byte] %04d/%02d/%02d %02d:%02d:%02d",
                   Utf8(entry.name).c_str(), info.size, info.writeDate / 512 + 1980, (info.writeDate >> 5) & 15,
                   info.writeDate & 31, info.writeTime >> 11, (info.writeTime >> 5) & 63, (info.writeTime & 31) * 2);
        m_entries.push_back(std::move(entry));
    }
    FatCloseDir(&dir);
    if (result != FAT_OK) {
        LOG_WARN("debugwin", "listing stopped with FAT error %d", static_cast<int>(result));
        return false;
    }
    m_currentDir = path;
    return true;
}

bool CDebugDialog::OpenEntry(int index) {
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return false;
    const _KOV_SDebugEntry entry = m_entries[index];
    if (entry.directory || entry.path.size() == 2) return ListDirectory(entry.path);
    const bool edited = EditFile(entry);
    ListDirectory(m_currentDir);
    return edited;
}

bool CDebugDialog::EditFile(const _KOV_SDebugEntry& entry) {
    const std::string editor = EditorCommand();
    if (editor.empty()) {
        LOG_WARN("debugwin", "no editor set for the edit copy");
        Warn(DEBUG_TEXT_NO_EDITOR);
        return false;
    }
    std::vector<char> bytes;
    if (!ReadImageFile(entry.path, &bytes)) {
        LOG_WARN("debugwin", "%s not read from the image", Utf8(entry.path).c_str());
        Warn(DEBUG_TEXT_FAILED);
        return false;
    }
    const EditFolder folder;
    const std::string name = Utf8(entry.name);
    if (folder.Path().empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        LOG_WARN("debugwin", "no private folder for the edit copy of %s", name.c_str());
        Warn(DEBUG_TEXT_FAILED);
        return false;
    }
    const std::string copy = folder.Path() + "/" + name;
    {
        std::ofstream out(copy, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            LOG_WARN("debugwin", "edit copy %s not written", copy.c_str());
            Warn(DEBUG_TEXT_FAILED);
            return false;
        }
    }
    // The image keeps its old content unless the editor ended well.
    if (!RunEditor(editor, copy)) {
        LOG_WARN("debugwin", "editor \"%s\" failed: %s left unchanged", editor.c_str(), name.c_str());
        Warn(DEBUG_TEXT_FAILED);
        return false;
    }
    std::ifstream in(copy, std::ios::binary);
    std::vector<char> edited((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !WriteImageFile(entry.path, edited)) {
        LOG_WARN("debugwin", "edited %s not written back into the image", name.c_str());
        Warn(DEBUG_TEXT_FAILED);
        return false;
    }
    return true;
}

bool CDebugDialog::Create(const std::wstring& name, bool directory) {
    if (name.empty()) {
        Warn(DEBUG_TEXT_NEED_NAME);
        return false;
    }
    const std::wstring path = m_currentDir + L"\\" + name;
    bool ok;
    if (directory) {
        ok = FatMakeDir(path.c_str()) == FAT_OK;
    } else {
        _KOV_SFatFile file{};
        ok = FatOpen(&file, path.c_str(), FAT_MODE_WRITE | FAT_MODE_CREATE_ALWAYS) == FAT_OK;
        ok = ok && FatClose(&file) == FAT_OK;
    }
    if (!ok) {
        LOG_WARN("debugwin", "%s not created", Utf8(path).c_str());
        Warn(DEBUG_TEXT_FAILED);
        return false;
    }
    return ListDirectory(m_currentDir);
}

bool CDebugDialog::Delete(int index) {
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        Warn(DEBUG_TEXT_NEED_SELECTION);
        return false;
    }
    if (FatUnlink(m_entries[index].path.c_str()) != FAT_OK) {
        LOG_WARN("debugwin", "%s not removed", Utf8(m_entries[index].path).c_str());
        Warn(DEBUG_TEXT_FAILED);
        return false;
    }
    return ListDirectory(m_currentDir);
}

void CDebugDialog::OnButton(int button) {
    if (!m_owner) return;
    const int movie = PANEL_SLOT_MOVIE;
    switch (button) {
        case DEBUG_BUTTON_STEP: m_owner->PostToPanel(PANEL_SLOT_DEBUG_INFO, PANEL_CMD_STEP_FRAME, 0, 0); break;
        case DEBUG_BUTTON_HIGH: m_owner->PostToPanel(movie, PANEL_CMD_SCALING_QUALITY, 0, 0); break;
        case DEBUG_BUTTON_NORMAL: m_owner->PostToPanel(movie, PANEL_CMD_SCALING_QUALITY, 1, 0); break;
        case DEBUG_BUTTON_LOW: m_owner->PostToPanel(movie, PANEL_CMD_SCALING_QUALITY, 2, 0); break;
        default: break;
    }
}

std::string CDebugDialog::EditorCommand() {
    for (const char* name : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

bool CDebugDialog::RunEditor(const std::string& editor, const std::string& file) {
    // The file goes as a positional argument, so its name is never parsed by the shell.
    const std::string script = editor + " \"$1\"";
    std::string why;
    const pid_t child = plat::StartChild({"/bin/sh", "-c", script, "sh", file}, {}, &why);
    if (child < 0) {
        LOG_WARN("debugwin", "the editor did not start: %s", why.c_str());
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
