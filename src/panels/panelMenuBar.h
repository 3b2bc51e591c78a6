#pragma once
// The bar across the top of the window: main menu, device settings and data
// folder buttons, and the one place a recording source is opened. It owns the
// source path, resets every other panel before a scan, drives the progress
// dialog through the main window and turns the scan's outcome into a warning
// or the data-loaded broadcast.
#include "panels/commandPanel.h"
#include "recording/dataReader.h"

#include <memory>

constexpr int MENU_PATH_CHARS = 260;

class KOV_CPanelMenuBar : public KOV_CCommandPanel {
public:
    // reader: the data reader scans go to (the process's own by default).
    explicit KOV_CPanelMenuBar(KOV_CPanelOwner* owner, KOV_CDataReader* reader = nullptr);
    ~KOV_CPanelMenuBar() override;

    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMenuBar"; }

    // The folder the folder choosers open at; process-wide, it outlives the panel.
    static std::wstring LastFolder();

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    enum Button : int { BUTTON_MAIN_MENU, BUTTON_DEVICE_SETTINGS, BUTTON_DATA_FOLDER, BUTTON_COUNT };
    // What the answer of a folder chooser is for.
    enum BrowsePurpose : int { BROWSE_SOURCE = 0, BROWSE_SETTINGS_CARD = 1 };
    static constexpr PanelCmd MENU_CMD_SCAN_RESULT = PANEL_CMD_PRIVATE, MENU_CMD_ENABLE_BUTTONS = PANEL_CMD_PRIVATE_1;

    int Handle(PanelCmd command, WPARAM wParam, LPARAM lParam);
    static void OnButtonClick(void* user, int id);
    void OnClick(int id);
    void Browse(MainMsg message, int titleText, BrowsePurpose purpose);
    void OnOpenPath(WPARAM chosen, LPARAM remember);
    // Resets the other panels, opens the progress dialog and starts a scan
    // of root (which becomes the source path when asked); refused while a
    // scan of this panel runs. 1 when it started.
    int OpenSource(const wchar_t* root, bool becomesSource);
    void OnScanResult(int code);
    void ForgetSource();
    // Tells the main window the source and what of it is loaded, as they are now.
    void TellSource();
    void AnswerPath(WPARAM buffer, LPARAM size, bool loadedOnly);
    void EnableButtons(int enable);
    bool IsReadyCard(const wchar_t* path);
    void Release();

    static void ScanDone(void* user, int code);
    static void ScanProgress(void* user, int total, int done);

    KOV_CDataReader* const m_reader;
    std::unique_ptr<KOV_CPanelButtonControl> m_buttons;
    _KOV_SButtonDef m_defs[BUTTON_COUNT];
    int m_ids[BUTTON_COUNT] = {-1, -1, -1};
    _KOV_SDrawPosition m_places[BUTTON_COUNT];

    // The opened source; the main window reads it for the device settings.
    wchar_t m_sourcePath[MENU_PATH_CHARS] = {};
    // The folder choosers write into this buffer, never into the source path,
    // so a cancelled choice or a settings card leaves the loaded source alone.
    wchar_t m_browsePath[MENU_PATH_CHARS] = {};
    BrowsePurpose m_purpose = BROWSE_SOURCE;
    int m_pathSet = 0;
    int m_loaded = 0;
    int m_scanning = 0;  // a scan this panel started has not answered yet
};
