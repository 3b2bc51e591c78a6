#pragma once
// The delete dialog of the settings editor: deletes the recordings and logs
// through the configuration's job and/or has the editor write the default
// settings (TOOL_MSG_RELOAD_SETTINGS to its owner).

#include <memory>

#include "tools/configCommon.h"
#include "tools/dialogCommon.h"
#include "tools/progressDlg.h"

enum SdDeleteControl {
    SDDELETE_RECORDINGS_BOX = 1071,
    SDDELETE_SETTINGS_BOX = 1072,
    SDDELETE_OK = 1073,
    SDDELETE_CLOSE = 1069,
};

// What the owner answers to TOOL_MSG_RELOAD_SETTINGS.
enum ReloadAnswer { RELOAD_FAILED = 0, RELOAD_DONE = 1, RELOAD_WRITE_PROTECTED = 2, RELOAD_ACCESS_DENIED = 3 };

// TOOL_MSG_SHOW_RESULT kinds.
enum DeleteResultKind {
    DELETE_RESULT_TEXT = 0,
    DELETE_RESULT_FAILED = 1,
    DELETE_RESULT_CANCELLED = 2,
    DELETE_RESULT_SHOWN = 3,
};

class CSdDeleteDataDlg : public CDialogCommon {
public:
    CSdDeleteDataDlg();
    ~CSdDeleteDataDlg() override;

    void SetConfig(KOV_CConfigCommon* config) { m_config = config; }
    // The settings editor that writes the default settings.
    void SetOwner(plat::MessageTarget owner) { m_owner = owner; }
    // TOOL_RESULT_DONE after a result box, TOOL_RESULT_CANCEL when declined.
    int DoModal();

    void OnInitDialog();
    void OnOk();
    void OnControl(int id);
    bool JobRunning() const { return m_jobRunning; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnJobDone(int code);
    void OnShowResult(int kind, int textId);
    // The owner writes the default settings; a RELOAD_ answer.
    int ReloadSettings();
    // Tells a RELOAD_ answer the card refused; true when it was one.
    bool TellRefusedReload(int answer);

    KOV_CConfigCommon* m_config = nullptr;
    plat::MessageTarget m_owner = 0;
    bool m_jobRunning = false;
    std::unique_ptr<CProgressDlg> m_progress;
};
