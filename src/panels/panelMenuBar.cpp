/*
 * Lays out three buttons and turns clicks, dropped paths and chooser answers into scans. Choosing
 * works in two halves: Browse disables the buttons and posts a message, and OnOpenPath later picks
 * up what the chooser left in m_browsePath. Paths to be scanned go through OpenSource, which
 * resets the other panels, starts the reader and returns without waiting. The outcome comes back
 * through ScanDone as a posted command, so OnScanResult takes its turn with the panel's other
 * commands. m_scanning is set from just before the start until that result is handled, and bars a
 * second scan meanwhile.
 */
#include "panels/panelMenuBar.h"

#include "panels/skinIndex.h"
#include "recording/qsfatDataread.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "runtime/uiText.h"

#include <cwchar>
#include <mutex>

namespace {
constexpr int PIC_MAIN_MENU = 158;
constexpr int PIC_DEVICE_SETTINGS = 162;
constexpr int PIC_DATA_FOLDER = 154;
constexpr int BUTTON_MARGIN = 5;

// These two go out with the progress dialog message to tell its kind, and PANEL_CMD_CANCEL_SCAN
// has to bring one of them back to be obeyed.
constexpr int PROGRESS_CARD = 0;
constexpr int PROGRESS_FOLDER = 1;

// LastFolder is public and static, so it can be called while a panel is storing a new folder; both
// sides take this lock, and LastFolder returns a copy.
std::mutex g_lastFolderLock;
std::wstring g_lastFolder;

// Copies text into a path buffer whole, or refuses (false, buffer untouched).
bool CopyPath(wchar_t* to, const wchar_t* from) {
    const size_t length = from ? std::wcslen(from) : 0;
    // The terminator needs a place too: with 260 characters of room, a path of 259 fits and one of
    // 260 is refused. A null source counts as empty.
    if (length >= static_cast<size_t>(MENU_PATH_CHARS)) return false;
    if (length) std::wmemcpy(to, from, length);
    to[length] = L'\0';
    return true;
}
}  // namespace

KOV_CPanelMenuBar::KOV_CPanelMenuBar(KOV_CPanelOwner* owner, KOV_CDataReader* reader)
    : KOV_CCommandPanel(owner, PANEL_ID_MENU_BAR), m_reader(reader ? reader : &DataReader()) {}

KOV_CPanelMenuBar::~KOV_CPanelMenuBar() {
    // Comes first, so that no command of this panel changes m_scanning or m_buttons while they are
    // looked at below.
    JoinThreads("menu bar");
    // The scan's callbacks name this panel: they must have run before it goes.
    if (m_scanning) {
        // The flag can still be set for a scan that has ended but whose result command was never
        // handled. Cancelling before the join keeps the wait from lasting a whole scan.
        m_reader->CancelRead();
        m_reader->JoinThreads("data reader");
    }
    Release();
}

std::wstring KOV_CPanelMenuBar::LastFolder() {
    std::lock_guard lk(g_lastFolderLock);
    return g_lastFolder;
}

void KOV_CPanelMenuBar::Release() { ReleaseButtonBar(m_buttons, m_defs); }

void KOV_CPanelMenuBar::OnInit() {
    Release();
    m_buttons = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    // The order must follow the Button enum, whose values index m_defs, m_ids and m_places alike.
    const int firsts[BUTTON_COUNT] = {PIC_MAIN_MENU, PIC_DEVICE_SETTINGS, PIC_DATA_FOLDER};
    m_buttons->LoadButtonSet(m_defs, firsts);
    const _KOV_SDrawAxis middle{50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT};
    m_places[BUTTON_MAIN_MENU] = {{BUTTON_MARGIN, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}, middle};
    m_places[BUTTON_DEVICE_SETTINGS] = {{BUTTON_MARGIN, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL}, middle};
    // The data-folder button ends one margin left of the settings button.
    m_places[BUTTON_DATA_FOLDER] = m_places[BUTTON_DEVICE_SETTINGS];
    // The value counts from the far edge, so adding moves the button left: with a settings button
    // 40 pixels wide, 5 + 40 + 5 puts this one's end 50 pixels from the right. The width comes
    // from the button set loaded above.
    m_places[BUTTON_DATA_FOLDER].x.value += m_defs[BUTTON_DEVICE_SETTINGS].width + BUTTON_MARGIN;
    m_buttons->AddButtons(m_defs, m_ids, [this](int b, _KOV_SButtonInfo* info) {
        info->position = m_places[b];
        info->click = &KOV_CPanelMenuBar::OnButtonClick;
        info->user = this;
    });
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelMenuBar::Draw() {
    if (!m_buttons) return;  // stopped: the pictures are gone
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    m_buttons->DrawButtons();
}

void KOV_CPanelMenuBar::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    const int changed = m_buttons ? m_buttons->OnInput(command, wParam, lParam) : 0;
    // Handle stands on the left of the || on purpose: with the operands swapped, a command that
    // also changed a button would never be handled.
    if (Handle(command, wParam, lParam) || changed) Redraw();
}

// Returns 1 when the bar should be redrawn for the command, not whether the command succeeded.
int KOV_CPanelMenuBar::Handle(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    switch (command) {
        case PANEL_CMD_OPEN_PATH: OnOpenPath(wParam, lParam); return 1;
        case PANEL_CMD_CLEAR_PATH:
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED: ForgetSource(); return 0;
        case PANEL_CMD_DROP_DRIVE:
        case PANEL_CMD_DROP_FOLDER: {
            // The text is ours to free, whatever becomes of it.
            std::unique_ptr<wchar_t, decltype(&std::free)> text(reinterpret_cast<wchar_t*>(wParam), &std::free);
            if (!text) return 0;
            wchar_t root[MENU_PATH_CHARS];
            if (!CopyPath(root, text.get())) {
                LOG_WARN("menuBar", "dropped path of %zu characters refused", std::wcslen(text.get()));
                m_owner->PostToWindow(MAIN_MSG_WARNING, UI_TEXT_READ_FAILED, UI_TEXT_READ_FAILURE);
                return 0;
            }
            OpenSource(root, true);
            return 0;
        }
        case PANEL_CMD_DROP_FILES:
            // The drop folders' root: the source path and flags keep the source
            // opened before.
            if (wParam) OpenSource(reinterpret_cast<const wchar_t*>(wParam), false);
            return 1;
        case PANEL_CMD_GET_SOURCE_PATH: AnswerPath(wParam, lParam, false); return 0;
        case PANEL_CMD_GET_LOADED_PATH: AnswerPath(wParam, lParam, true); return 0;
        case PANEL_CMD_CANCEL_SCAN:
            // This only asks the reader to stop. m_scanning stays set, and new sources stay
            // refused, until the result command arrives.
            if (wParam == PROGRESS_CARD || wParam == PROGRESS_FOLDER) m_reader->CancelRead();
            return 0;
        case PANEL_CMD_STOP: Release(); return 0;
        case MENU_CMD_SCAN_RESULT: OnScanResult(static_cast<int>(wParam)); return 0;
        case MENU_CMD_ENABLE_BUTTONS: EnableButtons(static_cast<int>(wParam)); return 1;
        default: return 0;
    }
}

void KOV_CPanelMenuBar::OnButtonClick(void* user, int id) { static_cast<KOV_CPanelMenuBar*>(user)->OnClick(id); }

void KOV_CPanelMenuBar::OnClick(int id) {
    if (id == m_ids[BUTTON_MAIN_MENU]) {
        const _KOV_SButtonDef& def = m_defs[BUTTON_MAIN_MENU];
        int x = 0, y = 0;
        CalcDrawPosition(m_width, m_height, &m_places[BUTTON_MAIN_MENU], def.width, def.height, &x, &y);
        // The position above is relative to the panel, so the panel's own place is added: a panel
        // at 0,0 with a button at 5,10 and 30 high puts the menu at 5,40.
        const RECT entry = m_owner->GetEntryRect(PanelIdSlot(m_panelId));
        // Under the button's lower left corner, in window coordinates.
        m_owner->PostToWindow(MAIN_MSG_MAIN_MENU, PackPoint(entry.left + x, entry.top + y + def.height), 0);
    } else if (id == m_ids[BUTTON_DEVICE_SETTINGS]) {
        // With a source that is a plain folder, or a card that no longer answers, the user is
        // asked to choose a card instead.
        if (m_pathSet && IsReadyCard(m_sourcePath))
            m_owner->PostToWindow(MAIN_MSG_DEVICE_SETTINGS, reinterpret_cast<WPARAM>(m_sourcePath), 0);
        else Browse(MAIN_MSG_BROWSE_DRIVE, UI_TEXT_CHOOSE_CARD, BROWSE_SETTINGS_CARD);
    } else if (id == m_ids[BUTTON_DATA_FOLDER]) {
        Browse(MAIN_MSG_BROWSE_FOLDER, UI_TEXT_CHOOSE_SOURCE, BROWSE_SOURCE);
    }
}

// The chooser's answer does not say what it was asked for, so the purpose is kept here until
// OnOpenPath reads it. The message carries the address of m_browsePath, a member, because the
// window reads and fills it after this call has returned. The last folder was itself taken from
// that buffer, so it fits.
void KOV_CPanelMenuBar::Browse(MainMsg message, int titleText, BrowsePurpose purpose) {
    m_purpose = purpose;
    CopyPath(m_browsePath, LastFolder().c_str());
    // The buttons stay disabled until the chooser answers with OWNER_CMD_OPEN_PATH.
    EnableButtons(0);
    m_owner->PostToWindow(message, reinterpret_cast<WPARAM>(m_browsePath),
                          reinterpret_cast<LPARAM>(GetUiText(titleText)));
}

// A zero in chosen means the choice was cancelled; the buttons come back first, so they work again
// on that path too.
void KOV_CPanelMenuBar::OnOpenPath(WPARAM chosen, LPARAM remember) {
    EnableButtons(1);
    if (!chosen) return;
    m_browsePath[MENU_PATH_CHARS - 1] = L'\0';
    if (remember) {
        std::lock_guard lk(g_lastFolderLock);
        g_lastFolder = m_browsePath;
    }
    // A card chosen for its settings is passed on without a scan, and the opened source stays what
    // it was.
    if (m_purpose == BROWSE_SETTINGS_CARD) {
        m_owner->PostToWindow(MAIN_MSG_DEVICE_SETTINGS, reinterpret_cast<WPARAM>(m_browsePath), 0);
        return;
    }
    OpenSource(m_browsePath, true);
}

int KOV_CPanelMenuBar::OpenSource(const wchar_t* root, bool becomesSource) {
    // The running scan is building the calendar the panels hold: neither a
    // reset under it nor a second scan.
    if (m_scanning) {
        LOG_WARN("menuBar", "a source was opened while a scan runs; refused");
        m_owner->PostToWindow(MAIN_MSG_WARNING, UI_TEXT_READ_FAILED, UI_TEXT_READ_FAILURE);
        return 0;
    }
    m_loaded = 0;
    if (becomesSource) {
        // Callers that pass becomesSource hand over a path already held in a buffer of
        // MENU_PATH_CHARS, so the copy fits.
        CopyPath(m_sourcePath, root);
        m_pathSet = 1;
    }
    TellSource();
    // Every panel lets go of the calendar before the scan rebuilds it.
    m_owner->SendCommandToAll(PanelIdSlot(m_panelId), PANEL_CMD_RESET_SOURCE, 0, 0, PANEL_WAIT_UNTIL_DONE);
    // Card or backup folder, as the scan itself tells them apart.
    m_owner->PostToWindow(MAIN_MSG_PROGRESS_DIALOG, IsCardRoot(root) ? PROGRESS_CARD : PROGRESS_FOLDER, 0);
    m_scanning = 1;
    try {
        m_reader->StartRead(root, &ScanDone, &ScanProgress, this);
    } catch (const std::exception& e) {
        LOG_WARN("menuBar", "the scan did not start: %s", e.what());
        // A failed start takes the same way out as a finished scan: it clears m_scanning, closes
        // the progress dialog and posts the warning.
        OnScanResult(DATAREADER_DONE_BUSY);
        return 0;
    }
    return 1;
}

void KOV_CPanelMenuBar::OnScanResult(int code) {
    m_scanning = 0;
    m_owner->PostToWindow(MAIN_MSG_PROGRESS_CLOSE, 0, 0);
    // The files the scan found and could not show are named in one box; on a
    // source where nothing could be shown, that box also tells why.
    bool leftOut = false;
    if (code == DATAREADER_DONE_OK || code == DATAREADER_DONE_EMPTY) {
        _KOV_SRecCalendar* calendar = nullptr;
        m_reader->GetCalendar(&calendar);
        leftOut = !calendar->leftOut.empty();
        if (leftOut) m_owner->PostToWindow(MAIN_MSG_FILES_LEFT_OUT, reinterpret_cast<WPARAM>(m_reader), 0);
    }
    switch (code) {
        case DATAREADER_DONE_OK:
            // Set before the broadcast, so a panel that answers it by asking for the loaded path
            // does not get an empty one.
            m_loaded = 1;
            TellSource();
            m_owner->BroadcastCommand(PANEL_CMD_DATA_LOADED, 0, 0);
            m_owner->PostToWindow(MAIN_MSG_ENABLE_TOOL_MENUS, 1, 0);
            break;
        case DATAREADER_DONE_EMPTY:
            if (!leftOut) m_owner->PostToWindow(MAIN_MSG_WARNING, UI_TEXT_NO_DATA, UI_TEXT_READ_FAILURE);
            break;
        case DATAREADER_DONE_CANCELLED:
            m_owner->PostToWindow(MAIN_MSG_WARNING, UI_TEXT_CANCELLED, UI_TEXT_READ_FAILURE);
            break;
        case DATAREADER_DONE_BUSY:
            m_owner->PostToWindow(MAIN_MSG_WARNING, UI_TEXT_READ_FAILED, UI_TEXT_READ_FAILURE);
            break;
        default: LOG_WARN("menuBar", "scan ended with unknown code %d", code); break;
    }
}

// m_browsePath and the process-wide last folder are kept, so the next chooser still opens where
// the last one was.
void KOV_CPanelMenuBar::ForgetSource() {
    m_pathSet = 0;
    m_loaded = 0;
    m_sourcePath[0] = L'\0';
    TellSource();
}

void KOV_CPanelMenuBar::TellSource() {
    const wchar_t* source = m_pathSet ? m_sourcePath : L"";
    m_owner->TellWindowSource(source, m_loaded ? source : L"");
}

// size counts characters, not bytes. The buffer is zeroed first, which also supplies the
// terminator; a path that does not fit is left out whole, not cut: with size 10, nine characters
// are copied and ten give an empty answer.
void KOV_CPanelMenuBar::AnswerPath(WPARAM buffer, LPARAM size, bool loadedOnly) {
    auto* out = reinterpret_cast<wchar_t*>(buffer);
    if (!out || size <= 0) return;
    std::wmemset(out, L'\0', static_cast<size_t>(size));
    if (!m_pathSet || (loadedOnly && !m_loaded)) return;
    const size_t length = std::wcslen(m_sourcePath);
    if (length < static_cast<size_t>(size)) std::wmemcpy(out, m_sourcePath, length);
}

void KOV_CPanelMenuBar::EnableButtons(int enable) {
    if (!m_buttons) return;
    for (int id : m_ids) m_buttons->EnableButton(id, enable ? 1 : 0);
}

// Being removable is not enough, as a reader without a card is too; the space query has to succeed
// as well. The figures themselves are not used.
bool KOV_CPanelMenuBar::IsReadyCard(const wchar_t* path) {
    uint64_t total = 0, free = 0;
    return IsRemovableDrive(path) && GetRemovableSpaceKB(path, &total, &free);
}

void KOV_CPanelMenuBar::ScanDone(void* user, int code) {
    static_cast<KOV_CPanelMenuBar*>(user)->PostThreadCommand(MENU_CMD_SCAN_RESULT, static_cast<WPARAM>(code), 0);
}

// Goes straight to the window instead of through the panel's commands, as no state of the panel
// depends on it.
void KOV_CPanelMenuBar::ScanProgress(void* user, int total, int done) {
    static_cast<KOV_CPanelMenuBar*>(user)->m_owner->PostToWindow(MAIN_MSG_PROGRESS, static_cast<WPARAM>(total),
                                                                 static_cast<LPARAM>(done));
}
