#include "shell/mainWindow.h"

#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "platform/messageBox.h"
#include "playback/ffmpegLibrary.h"
#include "playback/sound.h"
#include "recording/fat/logDisk.h"
#include "recording/fat/logImage.h"
#include "render/drawerSkin.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "runtime/settingValue.h"
#include "runtime/uiText.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <optional>

namespace {

std::string Utf8(const std::wstring& text) {
    std::string out;
    plat::WideToUtf8(text, out, plat::Invalid::Replace);
    return out;
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// A malloc'd copy the menu bar frees; null for a path that does not fit.
wchar_t* HeapPath(const std::wstring& path) {
    if (path.size() >= MAX_PATH) return nullptr;
    auto* copy = static_cast<wchar_t*>(std::malloc((path.size() + 1) * sizeof(wchar_t)));
    if (copy) std::wmemcpy(copy, path.c_str(), path.size() + 1);
    return copy;
}

// root and path both canonical-ish UTF-8 folders: path is root or below it.
bool IsUnder(const std::string& path, const std::string& root) {
    if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/' || root.back() == '/';
}

}  // namespace

KOV_CMainWindow::KOV_CMainWindow(KOV_IMainFrame* frame, PanelFactoryTable factories, KOV_IMainTools* tools,
                                 plat::ICardDevice& device)
    : m_frame(frame),
      m_tools(tools),
      m_device(device),
      m_factories(std::move(factories)),
      m_edge(g_SkinSizes[SKIN_SIZE_WINDOW_EDGE].value),
      m_titleHeight(g_SkinSizes[SKIN_SIZE_TITLEBAR_H].value) {}

KOV_CMainWindow::~KOV_CMainWindow() {
    if (!m_closed && m_target) Close();
    if (m_target) plat::RemoveMessageTarget(m_target);
}

bool KOV_CMainWindow::Create() {
    g_SettingValue.InitPath();
    g_SettingValue.Load();
    InitSoundSystem();
    m_menus.Create();
    m_target = plat::AddMessageTarget([this](UINT message, WPARAM wParam, LPARAM lParam) {
        return OnAppMessage(MainMsgOf(message), wParam, lParam);
    });
    if (!m_frame->Create(this, Utf8(GetUiText(UI_TEXT_APP_NAME)), MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT)) {
        LOG_ERROR("mainwin", "no main window: is there a display?");
        return false;
    }
    m_frame->BuildMenu(m_menus.Rows());
    m_owner = std::make_unique<KOV_CPanelOwner>(m_factories);
    m_captionIcon = m_captionButtons = RECT{-1, -1, -1, -1};
    m_frame->Hide();
    Post(MAIN_MSG_SHOW_WINDOW, 0, 0);
    m_positionKnown = false;
    return true;
}

void KOV_CMainWindow::EnableDebugMode() {
    if (m_debugMode) return;
    m_debugMode = true;
    LOG_INFO("mainwin", "debug mode on");
    if (!m_tools || !m_owner || !m_tools->OpenDebugWindow(m_owner.get(), m_frame->Native()))
        LOG_WARN("mainwin", "debug mode on without a debug window");
}

void KOV_CMainWindow::Post(MainMsg code, WPARAM wParam, LPARAM lParam) {
    if (!plat::PostAppMessage(m_target, WindowMessage(code), wParam, lParam))
        LOG_WARN("mainwin", "message %d to the main window not posted", static_cast<int>(code));
}

// --- second start-up stage ---

void KOV_CMainWindow::PlaceWindow() {
    _KOV_SSettings& s = g_SettingValue.Values();
    const std::vector<plat::MonitorInfo> monitors = m_frame->Monitors();
    auto primary = [&]() -> RECT {
        for (const plat::MonitorInfo& m : monitors)
            if (m.primary) return m.workArea;
        return monitors.empty() ? RECT{0, 0, MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT} : monitors.front().workArea;
    };
    auto centreIn = [](const RECT& area, int w, int h) {
        const int x = area.left + (area.right - area.left - w) / 2;
        const int y = area.top + (area.bottom - area.top - h) / 2;
        return RECT{x, y, x + w, y + h};
    };
    if (s.WindowPosW < MAIN_MIN_WIDTH || s.WindowPosH < MAIN_MIN_HEIGHT) {
        const int index = m_frame->MonitorIndex();
        const RECT area =
            index >= 0 && index < static_cast<int>(monitors.size()) ? monitors[index].workArea : primary();
        const RECT r = centreIn(area, MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
        s.WindowPosX = r.left;
        s.WindowPosY = r.top;
        s.WindowPosW = MAIN_MIN_WIDTH;
        s.WindowPosH = MAIN_MIN_HEIGHT;
    }
    plat::WindowPlacement placement;
    placement.normal = {s.WindowPosX, s.WindowPosY, s.WindowPosX + s.WindowPosW, s.WindowPosY + s.WindowPosH};
    m_frame->SetPlacement(placement);
    if (m_frame->MonitorIndex() < 0) {
        // A stored place on a monitor that is gone: the same size, centred.
        placement.normal = centreIn(primary(), s.WindowPosW, s.WindowPosH);
        m_frame->SetPlacement(placement);
    }
    m_width = s.WindowPosW;
    m_height = s.WindowPosH;
}

LRESULT SendToMainWindow(plat::MessageTarget target, MainMsg code, WPARAM wParam, LPARAM lParam, int timeoutMs) {
    LRESULT result = 0;
    if (plat::SendAppMessage(target, WindowMessage(code), wParam, lParam, &result,
                             plat::IsMainThread() ? -1 : timeoutMs) == plat::SendResult::TimedOut)
        LOG_WARN("mainwin", "send timed out: message %d to the window not handled within %d ms; thread %u goes on",
                 static_cast<int>(code), timeoutMs, plat::CurrentThreadId());
    return result;
}

void KOV_CMainWindow::OnShow() {
    if (m_shown || !m_owner) return;
    PlaceWindow();
    m_mapFlags = 0;
    const bool maximized = g_SettingValue.Values().WindowMaximized != 0;

    const plat::MessageTarget target = m_target;
    _KOV_SPanelHost host;
    host.window = this;
    host.Invalidate = [target] {
        return plat::PostAppMessage(target, WindowMessage(MAIN_MSG_INVALIDATE), 0, 0) ? 1 : 0;
    };
    KOV_IMainFrame* const frame = m_frame;
    host.PutNow = [frame](const plat::PixelImage& picture, const std::vector<RECT>& area) {
        return frame->PutNow(picture, area);
    };
    host.FullScreen = [target](int on, int mainIsMap) {
        plat::PostAppMessage(target, WindowMessage(MAIN_MSG_FULL_SCREEN), static_cast<WPARAM>(on), mainIsMap);
    };
    host.PostToWindow = [target](MainMsg code, WPARAM wParam, LPARAM lParam) {
        return plat::PostAppMessage(target, WindowMessage(code), wParam, lParam) ? TRUE : FALSE;
    };
    host.SendToWindow = [target](MainMsg code, WPARAM wParam, LPARAM lParam) {
        return SendToMainWindow(target, code, wParam, lParam);
    };
    host.SetCaptionRects = [this](const RECT* icon, const RECT* buttons) {
        if (icon) m_captionIcon = *icon;
        if (buttons) m_captionButtons = *buttons;
    };
    host.SourceChanged = [this](const std::wstring& source, const std::wstring& loaded) { NoteSource(source, loaded); };
    // The window shows its frame and title bar first; the map view and then
    // the panels follow that picture (StartMap, StartPanels), so the first
    // paint waits neither for the web engine's start nor for a score of
    // panels to be made and their threads started.
    m_owner->InitWindow(&host, m_width, m_height);
    m_fullScreen = false;
    m_shown = true;
    m_frame->Show(maximized);
}

// The map page takes longest of all to come up (the web engine starts its
// own processes and needs the main loop between their steps): its load starts
// before the panels are made, and one main loop turn lies between the two.
void KOV_CMainWindow::StartMap() {
    if (m_mapMade) return;
    m_mapMade = true;
    m_frame->CreateMap(MAP_VIEW_EMBEDDED);
    // FFmpeg is loaded ahead of the first movie open once the start is over:
    // loaded sooner, it would take the loader's lock and a processor from the
    // web engine's start and the map page would come later.
    m_frame->WhenMapLoaded(MAP_VIEW_EMBEDDED, [this] {
        if (!m_closed && !m_ffmpegAhead) m_ffmpegAhead = std::make_unique<ffmpeg::LoadAhead>();
    });
    Post(MAIN_MSG_START_PANELS, 0, 0);
}

void KOV_CMainWindow::StartPanels() {
    if (!m_owner || !m_shown || m_owner->PanelsStarted()) return;
    StartMap();
    m_owner->StartPanels();
    LOG_INFO("mainwin", "the panels are made and started");
}

// --- painting, size, hit testing, input ---

void KOV_CMainWindow::Refresh() { ComposeWindow(nullptr); }

bool KOV_CMainWindow::ComposeWindow(const std::function<void(_KOV_SPicHandle* picture)>& use) {
    if (!m_owner) return false;
    bool composed = false;
    try {
        m_owner->ComposeAndUse([&](_KOV_SPicHandle* p) {
            for (const RECT& r : m_owner->TakeChangedArea()) m_frame->Invalidate(r);
            UpdateViewArea();
            composed = p != nullptr;
            if (p && use) use(p);
        });
    } catch (const std::exception& e) {
        LOG_WARN("mainwin", "window not composed: %s", e.what());
    }
    return composed;
}

void KOV_CMainWindow::UpdateViewArea() {
    m_frame->SetViewArea(m_owner && (m_mapFlags & MAP_FLAG_SHOWN) ? m_owner->MapArea() : std::vector<RECT>{});
}

bool KOV_CMainWindow::UsePicture(const std::function<void(const plat::PixelImage& picture)>& use) {
    return ComposeWindow([&](_KOV_SPicHandle* p) {
        if (!m_painted) {
            m_painted = true;
            LOG_INFO("mainwin", "first paint of the main window (%dx%d)", p->width, p->height);
            // Posted: the picture reaches the screen before the map view is made.
            Post(MAIN_MSG_START_MAP, 0, 0);
        }
        use(p->canvas->Image());
    });
}

void KOV_CMainWindow::OnSize(plat::SizeKind kind, int width, int height) {
    m_width = width;
    m_height = height;
    if (!m_owner || !m_shown) return;
    switch (kind) {
        case plat::SizeKind::Restored: m_owner->Resize(width, height, 0); break;
        case plat::SizeKind::Maximized: m_owner->Resize(width, height, 1); break;
        case plat::SizeKind::Minimized: break;
    }
}

plat::HitArea KOV_CMainWindow::HitTest(int x, int y) {
    using plat::HitArea;
    if (m_fullScreen) return HitArea::Client;
    if (Inside(m_captionIcon, x, y)) return HitArea::SystemMenu;
    const RECT b = m_captionButtons;
    if (b.left >= 0 && x >= m_width - b.left && x < m_width - b.right && y >= b.top && y < b.bottom)
        return HitArea::Caption;
    const int E = m_edge;
    if (x < E) return y >= m_height - E ? HitArea::BottomLeft : y < E ? HitArea::TopLeft : HitArea::Left;
    if (x >= m_width - E) return y >= m_height - E ? HitArea::BottomRight : y < E ? HitArea::TopRight : HitArea::Right;
    if (y >= m_height - E) return HitArea::Bottom;
    if (y < E) return HitArea::Top;
    if (y < m_titleHeight) return HitArea::Caption;
    return HitArea::Client;
}

int KOV_CMainWindow::OnCaptionButtonMouse(PanelCmd input, int x, int y) {
    KOV_CTitleBar* bar = m_owner ? m_owner->TitleBar() : nullptr;
    if (!bar) return TITLE_RESULT_NONE;
    try {
        return bar->OnMouse(input, 0, PackPoint(x, y));
    } catch (const std::exception&) {
        LOG_WARN("mainwin", "title bar input %d dropped", static_cast<int>(input));
        return TITLE_RESULT_NONE;
    }
}

void KOV_CMainWindow::OpenSystemMenu(int x, int y) {
    const bool maximized = m_frame->Placement().maximized;
    // Labelled as the desktop labels its own window menus, in the user's language.
    auto row = [](SystemCommand id, const char* text, char accelerator, bool enabled) {
        plat::MenuRow r;
        r.id = id;
        r.text = plat::WindowMenuText(text);
        r.accelerator = accelerator;
        r.enabled = enabled;
        return r;
    };
    plat::MenuRow separator;
    separator.separator = true;
    const std::vector<plat::MenuRow> rows = {
        row(SYSTEM_CMD_RESTORE, "Restore", 'R', maximized),
        row(SYSTEM_CMD_MOVE, "Move", 'M', !maximized),
        row(SYSTEM_CMD_SIZE, "Resize", 'S', !maximized),
        row(SYSTEM_CMD_MINIMIZE, "Minimize", 'N', true),
        row(SYSTEM_CMD_MAXIMIZE, "Maximize", 'X', !maximized),
        separator,
        row(SYSTEM_CMD_CLOSE, "Close", 'C', true),
    };
    m_frame->PopupSystemMenu(x, y, rows, [this](UINT id) { OnSystemCommand(id); });
}

void KOV_CMainWindow::OnSystemCommand(UINT id) {
    switch (id) {
        case SYSTEM_CMD_RESTORE: m_frame->Restore(); break;
        case SYSTEM_CMD_MOVE: m_frame->BeginFrameDrag(plat::FrameDrag::Move); break;
        case SYSTEM_CMD_SIZE: m_frame->BeginFrameDrag(plat::FrameDrag::Size); break;
        case SYSTEM_CMD_MINIMIZE: m_frame->Minimize(); break;
        case SYSTEM_CMD_MAXIMIZE: m_frame->Maximize(); break;
        case SYSTEM_CMD_CLOSE: OnCloseRequest(); break;
        default: LOG_WARN("mainwin", "system menu command %u ignored", id); break;
    }
}

bool KOV_CMainWindow::OnMouse(const plat::MouseEvent& e) {
    using plat::MouseInput;
    if (!m_owner) return false;
    const LPARAM point = PackPoint(e.x, e.y);
    if (e.area != plat::HitArea::Client) {
        switch (e.input) {
            case MouseInput::Move: OnCaptionButtonMouse(PANEL_CMD_MOUSEMOVE, e.x, e.y); return false;
            case MouseInput::Leave: OnCaptionButtonMouse(PANEL_CMD_MOUSELEAVE, 0, 0); return true;
            case MouseInput::Press:
                if (e.button != plat::MouseButton::Left) return false;
                if (e.area == plat::HitArea::SystemMenu) {
                    // The menu drops down from under the icon, as a system menu does.
                    OpenSystemMenu(m_captionIcon.left, m_captionIcon.bottom);
                    return true;
                }
                return OnCaptionButtonMouse(PANEL_CMD_LBUTTONDOWN, e.x, e.y) != TITLE_RESULT_NONE;
            case MouseInput::Release: {
                if (e.button == plat::MouseButton::Right && e.area == plat::HitArea::Caption) {
                    OpenSystemMenu(e.x, e.y);
                    return true;
                }
                if (e.button != plat::MouseButton::Left) return false;
                const int result = OnCaptionButtonMouse(PANEL_CMD_LBUTTONUP, e.x, e.y);
                switch (result) {
                    case TITLE_RESULT_MINIMIZE: m_frame->Minimize(); break;
                    case TITLE_RESULT_MAXIMIZE: m_frame->Maximize(); break;
                    case TITLE_RESULT_RESTORE: m_frame->Restore(); break;
                    case TITLE_RESULT_CLOSE: OnCloseRequest(); break;
                    default: break;
                }
                return result != TITLE_RESULT_NONE;
            }
            default: return false;  // a double click on the caption maximises or restores
        }
    }
    // Input is posted: the window never waits for the owner, which may itself
    // be waiting for the window (a send such as the map's new place).
    switch (e.input) {
        case MouseInput::Move: m_owner->PostOwnerCommand(OWNER_CMD_MOUSEMOVE, e.keys, point); break;
        case MouseInput::Press:
        case MouseInput::Release: {
            const bool press = e.input == MouseInput::Press;
            if (e.button == plat::MouseButton::Left)
                m_owner->PostOwnerCommand(press ? OWNER_CMD_LBUTTONDOWN : OWNER_CMD_LBUTTONUP, e.keys, point);
            else if (e.button == plat::MouseButton::Right)
                m_owner->PostOwnerCommand(press ? OWNER_CMD_RBUTTONDOWN : OWNER_CMD_RBUTTONUP, e.keys, point);
            break;
        }
        case MouseInput::Wheel: {
            // Whole quarter notches, rounded toward zero.
            const int steps = e.wheelDelta * 4 / MAIN_WHEEL_NOTCH;
            const WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(steps)) << 16) | (e.keys & 0xFFFF);
            m_owner->PostOwnerCommand(OWNER_CMD_MOUSEWHEEL, w, point);
            break;
        }
        case MouseInput::Leave: m_owner->PostOwnerCommand(OWNER_CMD_MOUSELEAVE, 0, 0); break;
        case MouseInput::DoubleClick: break;  // its two presses came already
    }
    return true;
}

void KOV_CMainWindow::OnKeyDown(UINT virtualKey) {
    // Escape leaves full screen through the owner; neither key ever closes the window.
    if (virtualKey == plat::VK_ESCAPE && m_owner) m_owner->PostOwnerCommand(OWNER_CMD_ESCAPE, 0, 0);
}

// --- full screen ---

void KOV_CMainWindow::HostFullScreen(int on, int mainIsMap) {
    if (m_fullScreen == (on != 0)) return;
    const int oldW = m_width, oldH = m_height;
    if (on) {
        m_fullScreen = true;
        m_savedPlacement = m_frame->Placement();
        m_frame->SetFullScreen(true);
        if (mainIsMap) {
            m_mapFlags |= MAP_FLAG_POPUP;
            SwitchMapWindow();
        }
    } else {
        m_mapFlags &= ~MAP_FLAG_POPUP;
        m_fullScreen = false;
        SwitchMapWindow();
        // Out of full screen first, then back as it was: a maximised window
        // is maximised again (never iconified on the way), and the window
        // manager keeps the normal size it restores to.
        m_frame->SetFullScreen(false);
        if (m_savedPlacement.maximized) m_frame->Maximize();
        else m_frame->SetPlacement(m_savedPlacement);
    }
    // The window system reports no size when the size stayed (a maximised
    // window on a screen without panels is as large as full screen): lay out
    // anyway, the title bar as maximised when the window ends so.
    if (m_width == oldW && m_height == oldH && m_owner)
        m_owner->Resize(m_width, m_height, !on && m_savedPlacement.maximized ? 1 : 0);
}

// --- drops ---

int KOV_CMainWindow::AddDroppedFile(const std::wstring& path) {
    if (path.size() >= MAX_PATH) {
        LOG_WARN("mainwin", "dropped path of %zu characters refused", path.size());
        return 0;
    }
    const size_t slash = path.find_last_of(L'/');
    const size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return 0;
    std::wstring ext = path.substr(dot);
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towupper(c));
    if (ext == L".MP4") return AddDropPath1(path.c_str()) == 0 ? 1 : 0;
    if (ext == L".LOG" || ext == L".TXT") return AddDropPath2(path.c_str()) == 0 ? 1 : 0;
    return 0;
}

void KOV_CMainWindow::AddDroppedFolder(const std::wstring& folder, int depth) {
    std::error_code error;
    const std::filesystem::path root(Utf8(folder));
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::wstring path;
        if (!plat::Utf8ToWide(it->path().string(), path)) continue;
        const std::string name = it->path().filename().string();
        if (it->is_directory(error)) {
            if (depth < 1 && !name.empty() && name[0] != '.') AddDroppedFolder(path, depth + 1);
        } else {
            AddDroppedFile(path);
        }
    }
    if (error) LOG_WARN("mainwin", "dropped folder not fully read: %s", error.message().c_str());
}

// A recorder makes its folders as it first needs them, and a backup or a
// hand copy may leave some out: any one of them marks the folder, and the
// scan takes a missing one as empty.
bool KOV_CMainWindow::IsRecorderFolder(const std::string& path) {
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (const char* sub : {"NORMAL", "EVGS", "EVSW", "LOG"})
        if (plat::IsDirectoryPath(base + "/" + sub)) return true;
    return false;
}

// True when a scan may start: the menu bar took the drop.
bool KOV_CMainWindow::StartDrop(const std::vector<std::string>& paths) {
    std::vector<std::wstring> wide;
    for (const std::string& p : paths) {
        std::wstring w;
        if (plat::Utf8ToWide(p, w)) wide.push_back(w);
        else LOG_WARN("mainwin", "dropped path is no valid text; skipped");
    }
    if (wide.empty()) return false;
    if (m_owner->GetEntry(PANEL_SLOT_MENU_BAR).panel == nullptr) {
        LOG_WARN("mainwin", "drop ignored: there is no menu bar to scan it");
        return false;
    }
    if (wide.size() == 1) {
        const std::optional<OwnerCmd> command =
            IsRemovableDrive(wide[0].c_str(), m_device) && plat::IsDirectoryPath(paths[0])
                ? std::optional(OWNER_CMD_DROP_DRIVE)
            : IsRecorderFolder(paths[0]) ? std::optional(OWNER_CMD_DROP_FOLDER)
                                         : std::nullopt;
        if (command) {
            wchar_t* copy = HeapPath(wide[0]);
            if (!copy) {
                LOG_WARN("mainwin", "dropped path of %zu characters refused", wide[0].size());
                return false;
            }
            ClearDropFolders();
            if (m_owner->PostOwnerCommand(*command, reinterpret_cast<WPARAM>(copy), 0)) return true;
            std::free(copy);
            LOG_WARN("mainwin", "drop not handed to the owner");
            return false;
        }
    }
    SetDropFolders(L"NORMAL", L"LOG");
    int added = 0;
    for (const std::wstring& w : wide) {
        if (plat::IsDirectoryPath(Utf8(w))) {
            AddDroppedFolder(w, 1);
            added = 1;  // the lists tell how much it gave
        } else {
            added |= AddDroppedFile(w);
        }
    }
    if (!added) {
        LOG_WARN("mainwin", "drop ignored: no movie or log among %zu item(s)", wide.size());
        return false;
    }
    if (m_owner->PostOwnerCommand(OWNER_CMD_DROP_FILES, reinterpret_cast<WPARAM>(MAIN_DROP_FILES_TAG), 0)) return true;
    LOG_WARN("mainwin", "drop not handed to the owner");
    return false;
}

void KOV_CMainWindow::OnDrop(const std::vector<std::string>& paths, int refused) {
    if (refused) LOG_WARN("mainwin", "%d dropped item(s) are no local files; skipped", refused);
    if (paths.empty() || !m_owner) return;
    StartPanels();  // a drop ahead of the first paint opens the card in the panels
    if (m_dropBusy) {
        LOG_WARN("mainwin", "drop ignored: the last one is still being read");
        return;
    }
    // Busy only while a scan may run: every refused drop leaves later ones free.
    m_dropBusy = StartDrop(paths);
}

// --- card removal ---

void KOV_CMainWindow::OnDriveRemoved(const std::string& root) {
    if (root.empty()) return;
    if (IsUnder(m_toolRoot, root) && !m_toolDriveRemoved.exchange(true)) {
        LOG_WARN("mainwin", "the card of the running tool went away");
        // Posted: the tool hears it as Escape from its own loop, never in
        // the middle of what the window system is doing now.
        Post(MAIN_MSG_CANCEL_TOOL, 0, 0);
    }
    if (!m_owner || m_source.empty() || !IsUnder(Utf8(m_source), root)) return;
    // Forgotten at once, as the menu bar will: no later tool is handed the card.
    m_source.clear();
    m_loadedSource.clear();
    m_sourceGone = true;
    m_owner->PostOwnerCommand(OWNER_CMD_DRIVE_REMOVED, 0, 0);
    for (int text : {MENU_TEXT_STILL_PICTURE, MENU_TEXT_BACKUP, MENU_TEXT_LOG_CONVERSION, MENU_TEXT_REC_INFO}) {
        m_menus.EnableByText(text, false);
        m_frame->EnableMenuRow(m_menus.IdOfText(text), false);
    }
}

void KOV_CMainWindow::NoteSource(const std::wstring& source, const std::wstring& loaded) {
    {
        std::lock_guard lock(m_sourceNotesLock);
        m_sourceNotes.push_back({source, loaded});
    }
    // In order with the menu bar's other messages: a scan's progress dialog
    // finds the source it scans.
    Post(MAIN_MSG_SOURCE_CHANGED, 0, 0);
}

void KOV_CMainWindow::TakeSourceNote() {
    std::lock_guard lock(m_sourceNotesLock);
    if (m_sourceNotes.empty()) return;
    m_source = std::move(m_sourceNotes.front().source);
    m_loadedSource = std::move(m_sourceNotes.front().loaded);
    m_sourceNotes.pop_front();
}

// --- placement ---

plat::WindowPlacement KOV_CMainWindow::Placement() const {
    return m_fullScreen ? m_savedPlacement : m_frame->Placement();
}

bool KOV_CMainWindow::Place(const RECT& normal) {
    if (m_closed || !m_owner) return false;
    plat::WindowPlacement placement;
    placement.normal = normal;
    m_frame->SetPlacement(placement);
    return true;
}

// --- shut-down ---

void KOV_CMainWindow::OnPaintNotice(const std::string& text) { LOG_INFO("mainwin", "%s", text.c_str()); }

void KOV_CMainWindow::OnCloseRequest() {
    if (!m_closed) Close();
}

void KOV_CMainWindow::Close() {
    // The popup map goes first: nothing may centre it any more.
    m_frame->ShowPopupMap(false);
    m_frame->DestroyPopupMap();
    m_mapFlags = 0;
    if (m_tools) m_tools->CloseDebugWindow();
    if (m_owner) {
        m_owner->StopAllPanels();
        m_owner.reset();
    }
    QuitSoundSystem();
    m_ffmpegAhead.reset();
    if (!(LogDiskStatus() & LOG_DISK_NOT_INITIALISED)) UnmountLogImage();
    ClearDropFolders();
    _KOV_SSettings& s = g_SettingValue.Values();
    const plat::WindowPlacement placement = Placement();
    if (placement.normal.right > placement.normal.left) {
        s.WindowPosX = placement.normal.left;
        s.WindowPosY = placement.normal.top;
        s.WindowPosW = placement.normal.right - placement.normal.left;
        s.WindowPosH = placement.normal.bottom - placement.normal.top;
        s.WindowMaximized = placement.maximized ? 1 : 0;
    }
    // The store logs the failure; the user hears it once, while the window
    // still stands, since what was changed in this run is lost with it.
    std::wstring folder;
    if (!g_SettingValue.Save() && g_SettingValue.TakeSaveFailure(&folder)) {
        plat::MessageBox(m_frame->Native(), Utf8(GetUiTextWith(UI_TEXT_SETTINGS_NOT_SAVED, folder)),
                         Utf8(GetUiText(UI_TEXT_WARNING)), plat::MB_ICONWARNING);
    }
    m_frame->Destroy();
    m_closed = true;
}
