#pragma once
// The hidden debug window's logic (debug mode only): the readout of the raw
// data record being played, a browser of the card's log image with new
// files, new folders, deletion and the edit of a file through an external
// editor, and the movie's single step and scaling quality. Everything runs
// on the user-interface thread; the record arrives there through the debug
// information panel's synchronous send.
#include "platform/appMessages.h"
#include "platform/debugWindowGtk.h"
#include "recording/recInfo.h"
#include "runtime/exclusion.h"
#include "shell/panelOwner.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KOV_CPanelOwner;

// The debug information panel's road to the window. The panel's send leaves
// a copy of the record here and posts TOOL_MSG_DEBUG_RECORD at most once
// until the window took it: the panel never waits for the main loop, so a
// main loop that stops the panel (or waits for every panel) cannot hang on
// it, and a fast player only makes the window show its newest record.
class CDebugRecordBox {
public:
    // The host record of the debug information panel: its send leaves the
    // record in box and wakes target. The panel keeps box alive.
    static _KOV_SPanelHost PanelHost(const std::shared_ptr<CDebugRecordBox>& box, plat::MessageTarget target);
    // Main thread, on TOOL_MSG_DEBUG_RECORD: the newest record into bytes;
    // false when none waits.
    bool Take(std::vector<unsigned char>* bytes);

private:
    LRESULT Put(plat::MessageTarget target, const unsigned char* bytes, int count);

    KOV_CExclusion m_lock;
    std::vector<unsigned char> m_bytes;  // m_lock
    bool m_waiting = false;              // m_lock: a record is here and its message is queued
};

// The window's buttons.
enum DebugButton : int {
    DEBUG_BUTTON_STEP = 1005,
    DEBUG_BUTTON_DELETE = 1010,
    DEBUG_BUTTON_OPEN = 1179,
    DEBUG_BUTTON_NEW_FILE = 1180,
    DEBUG_BUTTON_NEW_DIR = 1181,
    DEBUG_BUTTON_HIGH = 1184,
    DEBUG_BUTTON_NORMAL = 1185,
    DEBUG_BUTTON_LOW = 1186,
};

struct _KOV_SDebugEntry {
    std::string line;   // as the list shows it
    std::wstring path;  // full path in the image
    std::wstring name;
    bool directory = false;
};

class CDebugDialog {
public:
    // owner may be null (no panel commands); logPlaying tells whether a log
    // plays now, as the image must not be swapped under the log player.
    CDebugDialog(KOV_CPanelOwner* owner, std::function<bool()> logPlaying);
    CDebugDialog(const CDebugDialog&) = delete;
    CDebugDialog& operator=(const CDebugDialog&) = delete;

    // The window the message boxes belong to (a GtkWindow* or null).
    void SetWindow(void* window) { m_window = window; }

    // TOOL_MSG_DEBUG_RECORD: count bytes of the current record, its 2-byte
    // prefix included.
    void OnDebugRecord(const unsigned char* bytes, int count);
    const std::string& RawText() const { return m_rawText; }
    const std::string& GpsText() const { return m_gpsText; }
    const std::string& GText() const { return m_gText; }
    const std::string& ClockText() const { return m_clockText; }
    int RecordLength() const { return m_recordLength; }

    // Mounts the image of the card at root and lists its root; refused
    // while a log plays.
    bool OpenImage(const std::wstring& root);
    // OPEN: the drive chooser, then the image of the chosen card; false when
    // the chooser was cancelled or the image not opened.
    bool OpenChosenImage();
    bool ListDirectory(const std::wstring& path);
    // Double-click: lists a directory, or edits a copy of a file and writes
    // the edited bytes back into the image.
    bool OpenEntry(int index);
    bool NewFile(const std::wstring& name) { return Create(name, false); }
    bool NewDirectory(const std::wstring& name) { return Create(name, true); }
    bool Delete(int index);
    // The panel commands of the step and quality buttons.
    void OnButton(int button);

    const std::vector<_KOV_SDebugEntry>& Entries() const { return m_entries; }
    const std::wstring& CurrentDirectory() const { return m_currentDir; }

    // The editor the edit waits for: $VISUAL, else $EDITOR; empty when none is set.
    static std::string EditorCommand();
    // Runs editor on file and waits for it; true when it ended with status 0.
    static bool RunEditor(const std::string& editor, const std::string& file);

private:
    bool Create(const std::wstring& name, bool directory);
    bool EditFile(const _KOV_SDebugEntry& entry);
    void Warn(const char* text);

    KOV_CPanelOwner* const m_owner;
    const std::function<bool()> m_logPlaying;
    void* m_window = nullptr;
    std::string m_rawText, m_gpsText, m_gText, m_clockText;
    int m_recordLength = 0;
    bool m_mounted = false;
    std::vector<_KOV_SDebugEntry> m_entries;
    std::wstring m_currentDir;
};

// The window's buttons with their labels, in the order they stand.
const std::vector<plat::DebugWindow::Button>& DebugWindowButtons();

// Texts the window shows.
constexpr const char* DEBUG_TEXT_WINDOW_CAPTION = "KOV DEBUG WINDOW";
constexpr const wchar_t* DEBUG_TEXT_CHOOSE_DRIVE = L"ドライブを選択しろ";
constexpr const char* DEBUG_TEXT_CAPTION = "○ん○";  // of its message boxes
constexpr const char* DEBUG_TEXT_NEED_NAME = "名前をいれろ!";
constexpr const char* DEBUG_TEXT_NEED_SELECTION = "選択しろよ";
constexpr const char* DEBUG_TEXT_FAILED = "失敗しま  した";
constexpr const char* DEBUG_TEXT_NO_EDITOR =
    "No editor is set: set VISUAL or EDITOR to a program that waits until its file is closed.";
constexpr const char* DEBUG_TEXT_LOG_PLAYS = "A log plays from the image now: stop it before opening an image.";
