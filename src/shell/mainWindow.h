#pragma once
// The program's one window: the caption-less frame the panel owner composes.
// It starts in stages (Create; Show from MAIN_MSG_SHOW_WINDOW, which shows
// the frame and title bar; the map view from MAIN_MSG_START_MAP, posted at the
// first paint; then the panels from MAIN_MSG_START_PANELS),
// paints the owner's composition, tests the drawn caption and edges for
// moves and sizes, hands mouse and keys to the owner and the title bar,
// takes dropped files, folders and cards, follows card removal, owns the
// menu, the map windows and the application messages, and shuts everything
// down in order on close.
//
// Threads: everything runs on the main thread; other threads reach the window
// through application messages (the host's PostToWindow and SendToWindow).
#include "platform/appMessages.h"
#include "platform/appWindow.h"
#include "platform/cardDevice.h"
#include "playback/decoderInterface.h"
#include "recording/recCalendar.h"
#include "shell/mainFrame.h"
#include "shell/mainTools.h"
#include "shell/mainMenus.h"
#include "shell/panelOwner.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ffmpeg {
class LoadAhead;
}

constexpr int MAIN_MIN_WIDTH = 1152;
constexpr int MAIN_MIN_HEIGHT = 720;
constexpr int MAIN_WHEEL_NOTCH = 120;
constexpr int MAIN_SEND_WAIT_MS = 2000;
constexpr const wchar_t* MAIN_DROP_FILES_TAG = L"*_DandD_FOLDER";
// The maker's web page, opened by the menu's home page row.
constexpr const char* MAIN_HOME_PAGE = "https://www.orvanta.jp/";

// The box that names the files a scan left out lists this many; the rest are counted.
constexpr int MAIN_LEFT_OUT_NAMES = 10;
// Its text (UTF-8): each name shown with why it was left out, then how many more.
std::string LeftOutNotice(const std::vector<_KOV_SRecLeftOut>& files);
// A REC_LEFT_OUT_* reason in the words the notice uses.
const wchar_t* LeftOutReasonText(int reason);

// What the owner's tool commands point to; the answering panel fills it in
// before it asks for the dialog.
struct _KOV_SToolRequest {
    const void* stillEntry = nullptr;
    _KOV_SDecoderFrameNotify stillFrame{};
    const void* logEntry = nullptr;
    int logSelection = -1;
    const void* backupSource = nullptr;
    int backupSelection = 0;
    const void* recInfoEntry = nullptr;
};

// Map state: bit 0 shown, bit 1 in the popup map window.
enum : int { MAP_FLAG_SHOWN = 1, MAP_FLAG_POPUP = 2 };

// Rows of the window's own menu, opened by a right click on the caption.
enum SystemCommand : UINT {
    SYSTEM_CMD_SIZE = 0xF000,
    SYSTEM_CMD_MOVE = 0xF010,
    SYSTEM_CMD_MINIMIZE = 0xF020,
    SYSTEM_CMD_MAXIMIZE = 0xF030,
    SYSTEM_CMD_CLOSE = 0xF060,
    SYSTEM_CMD_RESTORE = 0xF120,
};

// The host's SendToWindow: MAIN_MSG_ code to the window at target and its
// handler's result. The main thread runs the handler at once; another thread
// waits up to timeoutMs, and a time-out (result 0) leaves a warning naming the
// message and the waiting thread.
LRESULT SendToMainWindow(plat::MessageTarget target, MainMsg code, WPARAM wParam, LPARAM lParam,
                         int timeoutMs = MAIN_SEND_WAIT_MS);

class KOV_CMainWindow : public plat::AppWindowClient {
public:
    // frame, tools and device outlive the window; tools may be null.
    KOV_CMainWindow(KOV_IMainFrame* frame, PanelFactoryTable factories, KOV_IMainTools* tools = nullptr,
                    plat::ICardDevice& device = plat::SystemCardDevice());
    ~KOV_CMainWindow() override;
    KOV_CMainWindow(const KOV_CMainWindow&) = delete;
    KOV_CMainWindow& operator=(const KOV_CMainWindow&) = delete;

    // First stage: settings, menus, owner, hidden window; posts
    // MAIN_MSG_SHOW_WINDOW for the second. False when no window could be made.
    bool Create();
    // Debug mode (asked for on the command line); any number of requests
    // turn it on once.
    void EnableDebugMode();
    bool DebugMode() const { return m_debugMode; }
    // True once the window was closed and destroyed.
    bool Closed() const { return m_closed; }
    plat::MessageTarget Target() const { return m_target; }
    KOV_CPanelOwner* Owner() { return m_owner.get(); }
    KOV_IMainFrame* Frame() const { return m_frame; }
    KOV_CMainMenus& Menus() { return m_menus; }
    _KOV_SToolRequest& ToolRequest() { return m_request; }

    // Application message WM_APP + code (also TOOL_MSG_*); its result.
    LRESULT OnAppMessage(MainMsg code, WPARAM wParam, LPARAM lParam);
    // The card mounted at root went away.
    void OnDriveRemoved(const std::string& root);
    void OnMenuCommand(UINT id);

    // plat::AppWindowClient
    plat::HitArea HitTest(int x, int y) override;
    bool OnMouse(const plat::MouseEvent& event) override;
    void OnKeyDown(UINT virtualKey) override;
    // Composes what the panels asked for (a dump of the window reads it too).
    bool UsePicture(const std::function<void(const plat::PixelImage& picture)>& use) override;
    void OnSize(plat::SizeKind kind, int width, int height) override;
    void OnDrop(const std::vector<std::string>& paths, int refused) override;
    void OnCloseRequest() override;
    void OnPaintNotice(const std::string& text) override;

    // State read by tests and the debug window.
    bool DropBusy() const { return m_dropBusy; }
    int MapFlags() const { return m_mapFlags; }
    bool PositionKnown() const { return m_positionKnown; }
    double LastLatitude() const { return m_lastLat; }
    double LastLongitude() const { return m_lastLng; }
    const std::string& ToolRoot() const { return m_toolRoot; }
    // The menu bar's source and what of it is loaded, as it last told them.
    const std::wstring& Source() const { return m_source; }
    const std::wstring& LoadedSource() const { return m_loadedSource; }
    bool ToolDriveRemoved() const { return m_toolDriveRemoved; }
    bool FullScreen() const { return m_fullScreen; }
    // The placement the settings keep: the one before full screen while in it.
    plat::WindowPlacement Placement() const;
    // Moves and sizes the normal window (as a drag of its frame would);
    // false once the window is closed.
    bool Place(const RECT& normal);
    RECT CaptionIcon() const { return m_captionIcon; }
    RECT CaptionButtons() const { return m_captionButtons; }

private:
    void OnShow();
    void StartPanels();
    void StartMap();
    void PlaceWindow();
    // Composes what the panels asked for and has the window painted again
    // only where that changed.
    void Refresh();
    // The same under the owner's picture lock, and hands use (when given) the
    // picture before it is let go; false when nothing was composed.
    bool ComposeWindow(const std::function<void(_KOV_SPicHandle* picture)>& use);
    // The window leaves out the map's place while the map shows.
    void UpdateViewArea();
    void Close();
    void HostFullScreen(int on, int mainIsMap);
    int OnCaptionButtonMouse(PanelCmd input, int x, int y);
    void OpenSystemMenu(int x, int y);
    void OnSystemCommand(UINT id);
    void SwitchMapWindow();
    // The embedded map in its place in the window (window coordinates).
    void PlaceEmbeddedMap(const RECT& place);
    // The popup's map view is made when the map first pops up: a hidden web
    // view loading its page at start would take its share of the start.
    void MakePopupMap();
    void OnShowMap(WPARAM show);
    // The host's SourceChanged, on the menu bar's thread.
    void NoteSource(const std::wstring& source, const std::wstring& loaded);
    // MAIN_MSG_SOURCE_CHANGED: the oldest note becomes the window's own copy.
    void TakeSourceNote();
    // A player ended its play on a failure (why: PlayFailure).
    void OnPlayFailed(WPARAM why);
    void RunProgressDialog(WPARAM kind, LPARAM drive);
    void ToolNotBuilt(const char* what);
    // Runs one tool with the tool drive (root) set around it; logs once when
    // the build has no such dialog.
    void RunTool(const wchar_t* root, const char* what,
                 const std::function<bool(KOV_IMainTools&, const KOV_SToolHost&)>& run);
    // The still-picture, log-conversion, backup and record-information tools
    // on the request the loaded source's panel filled.
    void RunLoadedTool(MainMsg code);
    void RunCardTool(bool (KOV_IMainTools::*run)(const wchar_t*, const KOV_SToolHost&), const wchar_t* root,
                     const char* what);
    // Drops: 1 when the path went into a drop list.
    int AddDroppedFile(const std::wstring& path);
    void AddDroppedFolder(const std::wstring& folder, int depth);
    bool StartDrop(const std::vector<std::string>& paths);
    bool IsRecorderFolder(const std::string& path);
    void Post(MainMsg code, WPARAM wParam, LPARAM lParam);

    KOV_IMainFrame* const m_frame;
    KOV_IMainTools* const m_tools;
    plat::ICardDevice& m_device;
    PanelFactoryTable m_factories;
    std::unique_ptr<KOV_CPanelOwner> m_owner;
    KOV_CMainMenus m_menus;
    plat::MessageTarget m_target = 0;
    const int m_edge;
    const int m_titleHeight;

    RECT m_captionIcon{-1, -1, -1, -1};
    RECT m_captionButtons{-1, -1, -1, -1};
    int m_width = 0;
    int m_height = 0;
    bool m_shown = false;
    bool m_mapMade = false;
    bool m_painted = false;  // start-up timing reads its log line
    bool m_popupMapMade = false;
    bool m_fullScreen = false;
    plat::WindowPlacement m_savedPlacement;
    bool m_leftDown = false;     // a client press is being tracked
    bool m_captionDown = false;  // a press on the title bar's buttons
    int m_mapFlags = 0;
    bool m_positionKnown = false;
    RECT m_embeddedPlace{};  // where the panels put the embedded map
    double m_lastLat = 0;
    double m_lastLng = 0;
    bool m_dropBusy = false;
    std::string m_toolRoot;  // the card the running tool works on
    std::atomic<bool> m_toolDriveRemoved{false};
    // The loaded source went away: the tool menus stay off until the next scan.
    bool m_sourceGone = false;
    // The menu bar's source and its loaded part, known without asking its
    // thread, which may be busy while the card goes away.
    std::wstring m_source;
    std::wstring m_loadedSource;
    WPARAM m_progressKind = 0;
    bool m_debugMode = false;
    bool m_closed = false;
    std::set<std::string> m_missingToolsLogged;
    bool m_librariesNoticed = false;  // the user was told the media libraries are missing
    _KOV_SToolRequest m_request;
    std::unique_ptr<ffmpeg::LoadAhead> m_ffmpegAhead;  // made once the map page has loaded

    struct SourceNote {
        std::wstring source;
        std::wstring loaded;
    };
    std::mutex m_sourceNotesLock;
    std::deque<SourceNote> m_sourceNotes;  // one for each MAIN_MSG_SOURCE_CHANGED on its way
};
