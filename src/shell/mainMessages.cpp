// The main window's application messages, menu commands and map windows.
#include "shell/mainWindow.h"

#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "platform/messageBox.h"
#include "platform/modalWindows.h"
#include "recording/dataReader.h"
#include "runtime/browseFolder.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "runtime/settingValue.h"
#include "runtime/uiText.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

constexpr int PROGRESS_KIND_CARD = 0;
constexpr int PROGRESS_KIND_FOLDER = 1;

int Low(uintptr_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int High(uintptr_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

// The map view's place as the panels send it: size (height << 16 | width),
// corner (y << 16 | x).
RECT MapPlace(WPARAM size, LPARAM corner) {
    return {Low(corner), High(corner), Low(corner) + Low(size), High(corner) + High(size)};
}

std::string Utf8(const wchar_t* text) {
    std::string out;
    plat::WideToUtf8(text ? text : L"", out, plat::Invalid::Replace);
    return out;
}

}  // namespace

const wchar_t* LeftOutReasonText(int reason) {
    // The first reasons' texts follow one another; a reason added later has
    // its text after texts that must keep their numbers.
    if (reason == REC_LEFT_OUT_DAMAGED) return GetUiText(UI_TEXT_LEFT_OUT_DAMAGED);
    return GetUiText(UI_TEXT_LEFT_OUT_REASON + reason);
}

std::string LeftOutNotice(const std::vector<_KOV_SRecLeftOut>& files) {
    static_assert(UI_TEXT_LEFT_OUT_REASON + REC_LEFT_OUT_PATH_TOO_LONG < UI_TEXT_WRITE_NOT_PERMITTED,
                  "a reason without its text");
    std::wstring text = GetUiText(UI_TEXT_LEFT_OUT);
    text += L"\n";
    const size_t shown = std::min(files.size(), static_cast<size_t>(MAIN_LEFT_OUT_NAMES));
    for (size_t i = 0; i < shown; ++i)
        text += L"\n" + files[i].name + L"\uFF08" + LeftOutReasonText(files[i].reason) + L"\uFF09";
    if (files.size() > shown)
        text += L"\n" + GetUiTextWith(UI_TEXT_LEFT_OUT_MORE, std::to_wstring(files.size() - shown));
    return Utf8(text.c_str());
}

void KOV_CMainWindow::ToolNotBuilt(const char* what) {
    if (m_missingToolsLogged.insert(what).second)
        LOG_WARN("mainwin", "the %s dialog is not part of this build; request ignored", what);
}

// A card reader that drops out, or a card folder renamed or deleted, gives
// no removal notice: a source whose folder is gone is taken as removed, so
// every panel lets go of it before the user hears why the play ended.
// Without the media libraries every play fails alike: the user hears it once
// (the log has the reason, and a line for each play refused).
void KOV_CMainWindow::OnPlayFailed(WPARAM why) {
    if (why == PLAY_FAILURE_LIBRARIES) {
        if (!std::exchange(m_librariesNoticed, true))
            plat::MessageBox(m_frame->Native(), Utf8(GetUiText(UI_TEXT_NO_MEDIA_LIBRARIES)),
                             Utf8(GetUiText(UI_TEXT_FAILURE)), plat::MB_ICONERROR);
        return;
    }
    const std::string source = Utf8(m_source.c_str());
    if (!source.empty() && !plat::IsDirectoryPath(source)) {
        LOG_WARN("mainwin", "the source %s is gone: taken as a removed card", source.c_str());
        OnDriveRemoved(source);
    }
    plat::MessageBox(m_frame->Native(), Utf8(GetUiText(UI_TEXT_PLAY_FAILED)), Utf8(GetUiText(UI_TEXT_READ_FAILURE)),
                     plat::MB_ICONWARNING);
}

void KOV_CMainWindow::RunTool(const wchar_t* root, const char* what,
                              const std::function<bool(KOV_IMainTools&, const KOV_SToolHost&)>& run) {
    KOV_SToolHost host;
    host.ownerWindow = m_frame->Native();
    host.mainWindow = m_target;
    host.driveRemoved = [this] { return m_toolDriveRemoved.load(); };
    m_toolRoot = Utf8(root);
    m_toolDriveRemoved = false;
    const bool ran = m_tools && run(*m_tools, host);
    m_toolRoot.clear();
    m_toolDriveRemoved = false;
    if (!ran) ToolNotBuilt(what);
}

void KOV_CMainWindow::RunCardTool(bool (KOV_IMainTools::*run)(const wchar_t*, const KOV_SToolHost&),
                                  const wchar_t* root, const char* what) {
    RunTool(root, what,
            [&](KOV_IMainTools& tools, const KOV_SToolHost& host) { return (tools.*run)(root ? root : L"", host); });
}

void KOV_CMainWindow::RunLoadedTool(MainMsg code) {
    // The tool works on the loaded source: a card removed meanwhile ends it.
    // A copy: the source may change while the tool runs its own loop.
    const std::wstring root = m_source;
    const wchar_t* const source = root.c_str();
    const _KOV_SToolRequest& r = m_request;
    switch (code) {
        case MAIN_MSG_SAVE_PICTURE_DIALOG:
            RunTool(source, "still picture", [&](KOV_IMainTools& tools, const KOV_SToolHost& host) {
                return tools.RunStillPicture(static_cast<const _KOV_SRecDayItem*>(r.stillEntry), r.stillFrame, host);
            });
            break;
        case MAIN_MSG_KML_DIALOG:
            RunTool(source, "log conversion", [&](KOV_IMainTools& tools, const KOV_SToolHost& host) {
                return tools.RunLogConversion(static_cast<const std::vector<_KOV_SRecDayItem*>*>(r.logEntry),
                                              r.logSelection, host);
            });
            break;
        case MAIN_MSG_BACKUP_DIALOG:
            RunTool(source, "backup", [&](KOV_IMainTools& tools, const KOV_SToolHost& host) {
                return tools.RunBackup(static_cast<const _KOV_SRecCalendar*>(r.backupSource), r.backupSelection, host);
            });
            break;
        case MAIN_MSG_REC_INFO_DIALOG:
            RunTool(source, "record information", [&](KOV_IMainTools& tools, const KOV_SToolHost& host) {
                return tools.RunRecordInformation(static_cast<const _KOV_SRecDayItem*>(r.recInfoEntry), host);
            });
            break;
        default: break;
    }
}

LRESULT KOV_CMainWindow::OnAppMessage(MainMsg code, WPARAM wParam, LPARAM lParam) {
    const auto enable = [this](int text, bool on) {
        m_menus.EnableByText(text, on);
        m_frame->EnableMenuRow(m_menus.IdOfText(text), on);
    };
    // Messages queued before the close find nothing left to drive.
    if (m_closed) return 0;
    switch (code) {
        case MAIN_MSG_INVALIDATE: Refresh(); break;
        case MAIN_MSG_FULL_SCREEN: HostFullScreen(static_cast<int>(wParam), static_cast<int>(lParam)); break;
        case MAIN_MSG_MENU_COMMAND: OnMenuCommand(static_cast<UINT>(wParam)); break;
        case MAIN_MSG_CANCEL_TOOL:
            // Whatever is on top of the tool (its progress, a question, a
            // folder chooser, the dialog itself) is cancelled as Escape
            // would; the tool ends where it looks at its removed card.
            if (m_toolDriveRemoved && !m_toolRoot.empty() && !plat::CancelTopModal())
                LOG_WARN("mainwin", "no dialog of the removed card's tool to cancel");
            break;
        case MAIN_MSG_SHOW_WINDOW: OnShow(); break;
        case MAIN_MSG_START_MAP: StartMap(); break;
        case MAIN_MSG_START_PANELS: StartPanels(); break;
        case MAIN_MSG_SOURCE_CHANGED: TakeSourceNote(); break;
        case MAIN_MSG_BROWSE_FOLDER:
        case MAIN_MSG_BROWSE_DRIVE: {
            auto* path = reinterpret_cast<wchar_t*>(wParam);
            if (!path) break;
            const bool drive = code == MAIN_MSG_BROWSE_DRIVE;
            if (!drive) ClearDropFolders();
            const int chosen = BrowseFolder(path, m_frame->Native(), reinterpret_cast<const wchar_t*>(lParam),
                                            drive ? 1 : 0, m_device);
            if (m_owner) m_owner->PostOwnerCommand(OWNER_CMD_OPEN_PATH, chosen ? 1 : 0, 1);
            break;
        }
        case MAIN_MSG_DEVICE_SETTINGS:
            // wParam: the card's folder as a wide text the sender keeps.
            if (!wParam) break;
            RunCardTool(&KOV_IMainTools::RunDeviceSettings, reinterpret_cast<const wchar_t*>(wParam), "card settings");
            break;
        case MAIN_MSG_ENABLE_STILL_PICTURE: enable(MENU_TEXT_STILL_PICTURE, wParam != 0); break;
        case MAIN_MSG_ENABLE_REC_INFO: enable(MENU_TEXT_REC_INFO, wParam != 0); break;
        case MAIN_MSG_ENABLE_TOOL_MENUS:
            // A scan that ended well after its card went away loaded nothing usable.
            if (wParam && m_sourceGone) {
                LOG_WARN("mainwin", "the tool menus stay off: the card scanned went away");
                break;
            }
            for (int text : {MENU_TEXT_BACKUP, MENU_TEXT_LOG_CONVERSION, MENU_TEXT_SD_FORMAT, MENU_TEXT_SD_USAGE})
                enable(text, wParam != 0);
            break;
        case MAIN_MSG_CREATE_MAP_VIEW:
            // The view was made just before the panels (see StartMap),
            // hidden: the panels give it its place.
            PlaceEmbeddedMap(MapPlace(wParam, lParam));
            break;
        case MAIN_MSG_SIZE_MAP_VIEW:
            if (wParam == static_cast<WPARAM>(-1)) {
                m_mapFlags |= MAP_FLAG_POPUP;
                SwitchMapWindow();
                break;
            }
            if (m_fullScreen) {
                m_mapFlags &= ~MAP_FLAG_POPUP;
                SwitchMapWindow();
            }
            PlaceEmbeddedMap(MapPlace(wParam, lParam));
            break;
        case MAIN_MSG_MOVE_MAP_VIEW: {
            const int x = Low(wParam), y = High(wParam);
            m_embeddedPlace = {x, y, x + m_embeddedPlace.right - m_embeddedPlace.left,
                               y + m_embeddedPlace.bottom - m_embeddedPlace.top};
            m_frame->MoveMap(MAP_VIEW_EMBEDDED, x, y);
            break;
        }
        case MAIN_MSG_MAP_POSITION:
            m_lastLat = static_cast<int32_t>(wParam) / 1e7;
            m_lastLng = static_cast<int32_t>(lParam) / 1e7;
            m_positionKnown = true;
            if (m_mapFlags & MAP_FLAG_SHOWN)
                m_frame->CenterMap(m_mapFlags & MAP_FLAG_POPUP ? MAP_VIEW_POPUP : MAP_VIEW_EMBEDDED, m_lastLat,
                                   m_lastLng);
            break;
        case MAIN_MSG_SHOW_MAP: OnShowMap(wParam); break;
        case MAIN_MSG_RELOAD_MAP:
            m_frame->ReloadMap(m_mapFlags & MAP_FLAG_POPUP ? MAP_VIEW_POPUP : MAP_VIEW_EMBEDDED);
            break;
        case MAIN_MSG_MAP_ROUTE: break;
        case MAIN_MSG_SET_CAPTION:
            // The text is read from the title bar, whole, not through a pointer
            // into a buffer that another SetCaption may be writing.
            if (m_owner && m_owner->TitleBar()) {
                std::string title;
                plat::WideToUtf8(m_owner->TitleBar()->Caption(), title, plat::Invalid::Replace);
                m_frame->SetTitle(title);
            }
            break;
        case MAIN_MSG_WARNING:
            // A warning ends a scan that a drop asked for, so later drops are free.
            m_dropBusy = false;
            plat::MessageBox(m_frame->Native(), Utf8(GetUiText(static_cast<int>(wParam))),
                             Utf8(GetUiText(static_cast<int>(lParam))), plat::MB_ICONWARNING);
            break;
        case MAIN_MSG_PLAY_FAILED: OnPlayFailed(wParam); break;
        case MAIN_MSG_FILES_LEFT_OUT: {
            // The reader hands its list out once: a second notice of the same
            // scan finds nothing to tell.
            auto* reader = reinterpret_cast<KOV_CDataReader*>(wParam);
            const std::vector<_KOV_SRecLeftOut> files =
                reader ? reader->TakeLeftOut() : std::vector<_KOV_SRecLeftOut>{};
            if (!files.empty())
                plat::MessageBox(m_frame->Native(), LeftOutNotice(files), Utf8(GetUiText(UI_TEXT_WARNING)),
                                 plat::MB_ICONWARNING);
            break;
        }
        case MAIN_MSG_MAIN_MENU: {
            const plat::MessageTarget target = m_target;
            m_frame->PopupMenu(Low(wParam), High(wParam), [target](UINT id) {
                plat::PostAppMessage(target, WindowMessage(MAIN_MSG_MENU_COMMAND), id, 0);
            });
            break;
        }
        case MAIN_MSG_SAVE_PICTURE_DIALOG:
        case MAIN_MSG_KML_DIALOG:
        case MAIN_MSG_BACKUP_DIALOG:
        case MAIN_MSG_REC_INFO_DIALOG:
            // wParam: whether the panel that owns what is loaded filled the request.
            if (wParam) RunLoadedTool(code);
            break;
        case MAIN_MSG_PROGRESS_DIALOG: RunProgressDialog(wParam, lParam); break;
        case MAIN_MSG_PROGRESS:
            if (m_tools && m_tools->ProgressOpen()) m_tools->NotifyProgress(wParam, lParam);
            break;
        case MAIN_MSG_PROGRESS_CLOSE:
            if (m_tools && m_tools->ProgressOpen()) m_tools->CloseProgress();
            m_dropBusy = false;
            break;
        case MAIN_MSG_TOOL_CANCEL:
            if (m_owner) m_owner->BroadcastCommand(PANEL_CMD_CANCEL_SCAN, m_progressKind, 0);
            break;
        case MAIN_MSG_CARD_CHANGED:
            if (m_owner) m_owner->SendCommandToAll(PANEL_ALL, PANEL_CMD_RESET, wParam, lParam, PANEL_RESET_WAIT_MS);
            for (int text : {MENU_TEXT_BACKUP, MENU_TEXT_LOG_CONVERSION, MENU_TEXT_STILL_PICTURE, MENU_TEXT_REC_INFO})
                enable(text, false);
            break;
        case MAIN_MSG_TOOL_DRIVE: {
            // wParam: the card root the tool works on (a wide text the sender
            // keeps until the send returns), or 0 for none.
            const auto* root = reinterpret_cast<const wchar_t*>(wParam);
            m_toolRoot = root ? Utf8(root) : std::string();
            m_toolDriveRemoved = false;
            break;
        }
        case MAIN_MSG_SHELL_NOTIFY: break;  // card removal arrives from the volume monitor instead
        default: return 0;
    }
    return 0;
}

void KOV_CMainWindow::RunProgressDialog(WPARAM kind, LPARAM) {
    const int mode = kind == PROGRESS_KIND_CARD     ? MAIN_PROGRESS_CARD_SCAN
                     : kind == PROGRESS_KIND_FOLDER ? MAIN_PROGRESS_FOLDER_SCAN
                                                    : MAIN_PROGRESS_NONE;
    m_progressKind = kind;
    // A new source is being read.
    m_sourceGone = false;
    if (!m_tools) {
        ToolNotBuilt("progress");
        return;
    }
    if (mode == MAIN_PROGRESS_CARD_SCAN) {
        m_toolRoot = Utf8(m_source.c_str());
        m_toolDriveRemoved = false;
    }
    m_tools->RunProgress(mode, m_target, m_frame->Native());
    m_toolRoot.clear();
    m_toolDriveRemoved = false;
    // The dialog is gone: whatever scan a drop started has ended with it.
    m_dropBusy = false;
}

void KOV_CMainWindow::OnShowMap(WPARAM show) {
    const bool popup = (m_mapFlags & MAP_FLAG_POPUP) != 0;
    if (show) {
        if (m_positionKnown) {
            m_frame->CenterMap(MAP_VIEW_POPUP, m_lastLat, m_lastLng);
            m_frame->CenterMap(MAP_VIEW_EMBEDDED, m_lastLat, m_lastLng);
        }
        if (!popup) m_frame->ShowMap(MAP_VIEW_EMBEDDED, true);
        m_mapFlags |= MAP_FLAG_SHOWN;
    } else {
        if (!popup) m_frame->ShowMap(MAP_VIEW_EMBEDDED, false);
        m_mapFlags &= ~MAP_FLAG_SHOWN;
    }
    UpdateViewArea();
}

void KOV_CMainWindow::MakePopupMap() {
    if (m_popupMapMade || m_closed) return;
    m_popupMapMade = true;
    if (m_frame->CreatePopupMap()) m_frame->CreateMap(MAP_VIEW_POPUP);
}

void KOV_CMainWindow::PlaceEmbeddedMap(const RECT& place) {
    m_embeddedPlace = place;
    m_frame->PlaceMap(MAP_VIEW_EMBEDDED, place.left, place.top, place.right - place.left, place.bottom - place.top);
}

void KOV_CMainWindow::SwitchMapWindow() {
    if (!(m_mapFlags & MAP_FLAG_SHOWN)) return;
    if (!(m_mapFlags & MAP_FLAG_POPUP)) {
        m_frame->ShowPopupMap(false);
        m_frame->ShowMap(MAP_VIEW_POPUP, false);
        if (m_positionKnown) m_frame->CenterMap(MAP_VIEW_EMBEDDED, m_lastLat, m_lastLng);
        m_frame->ShowMap(MAP_VIEW_EMBEDDED, true);
        return;
    }
    MakePopupMap();
    if (m_positionKnown) m_frame->CenterMap(MAP_VIEW_POPUP, m_lastLat, m_lastLng);
    if (!m_frame->MapLoaded(MAP_VIEW_POPUP)) {
        // A new view is blank until its page has loaded (a second or more):
        // meanwhile the embedded map, whose page is there, fills the window.
        m_frame->PlaceMap(MAP_VIEW_EMBEDDED, 0, 0, m_width, m_height);
        m_frame->ShowMap(MAP_VIEW_EMBEDDED, true);
        m_frame->WhenMapLoaded(MAP_VIEW_POPUP, [this] { SwitchMapWindow(); });
        return;
    }
    m_frame->ShowMap(MAP_VIEW_EMBEDDED, false);
    PlaceEmbeddedMap(m_embeddedPlace);
    m_frame->ShowPopupMap(true);
    m_frame->ShowMap(MAP_VIEW_POPUP, true);
}

void KOV_CMainWindow::OnMenuCommand(UINT id) {
    if (m_menus.IsEnabled(id) != 1) return;
    auto post = [this](OwnerCmd command, const void* w, const void* l) {
        if (m_owner) m_owner->PostOwnerCommand(command, reinterpret_cast<WPARAM>(w), reinterpret_cast<LPARAM>(l));
    };
    int& detail = g_SettingValue.Values().MovieDetail;
    switch (id) {
        case MENU_ID_STILL_PICTURE: post(OWNER_CMD_STILL_PICTURE, &m_request.stillEntry, &m_request.stillFrame); break;
        case MENU_ID_BACKUP: post(OWNER_CMD_BACKUP, &m_request.backupSource, &m_request.backupSelection); break;
        case MENU_ID_LOG_CONVERSION: post(OWNER_CMD_KML_EXPORT, &m_request.logEntry, &m_request.logSelection); break;
        case MENU_ID_REC_INFO: post(OWNER_CMD_REC_INFO, &m_request.recInfoEntry, nullptr); break;
        case MENU_ID_SD_FORMAT: {
            post(OWNER_CMD_PAUSE_PLAYERS, nullptr, nullptr);
            wchar_t path[MAX_PATH] = {};
            if (!BrowseFolder(path, m_frame->Native(), GetUiText(UI_TEXT_CHOOSE_CARD), 1, m_device)) break;
            RunCardTool(&KOV_IMainTools::RunCardMaintenance, path, "card maintenance");
            break;
        }
        case MENU_ID_SD_USAGE: {
            post(OWNER_CMD_PAUSE_PLAYERS, nullptr, nullptr);
            // The card of what is loaded; with nothing loaded the dialog asks for one.
            const std::wstring loaded = m_loadedSource;
            RunCardTool(&KOV_IMainTools::RunCardUsage, loaded.c_str(), "card usage");
            break;
        }
        case MENU_ID_AUTO_HIDE:
            if (detail == 0) {
                detail = 1;
                post(OWNER_CMD_MOVIE_DETAIL_MODE, nullptr, nullptr);
            }
            break;
        case MENU_ID_ALWAYS_SHOW:
            if (detail != 0) {
                detail = 0;
                post(OWNER_CMD_MOVIE_DETAIL_MODE, nullptr, nullptr);
            }
            break;
        case MENU_ID_VERSION: {
            const std::wstring source = m_source;
            RunCardTool(&KOV_IMainTools::RunVersion, source.c_str(), "version");
            break;
        }
        case MENU_ID_HOME_PAGE:
            if (!m_frame->OpenAddress(MAIN_HOME_PAGE))
                LOG_WARN("mainwin", "the home page %s was not opened: no browser started", MAIN_HOME_PAGE);
            break;
        case MENU_ID_EXIT: OnCloseRequest(); break;
        default: break;
    }
}
