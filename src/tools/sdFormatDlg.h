#pragma once
// The card-initialise dialog: formats the card and rebuilds its folders,
// settings and log image through the configuration's job, optionally keeping
// the recording settings.

#include <memory>

#include "tools/configCommon.h"
#include "tools/dialogCommon.h"
#include "tools/progressDlg.h"

enum SdFormatControl {
    SDFORMAT_DRIVE_TEXT = 1066,
    SDFORMAT_KEEP_BOX = 1064,
    SDFORMAT_START = 1067,
    SDFORMAT_CLOSE = 1068,
    SDFORMAT_STATUS = 1070,
};

class CSdFormatDlg : public CDialogCommon {
public:
    CSdFormatDlg();
    ~CSdFormatDlg() override;

    void SetConfig(KOV_CConfigCommon* config) { m_config = config; }
    // The card's folder as the drive text shows it (a card has no letter here).
    void SetRoot(const std::wstring& root) { m_root = root; }
    void SetKeepBox(bool enabled, bool ticked) {
        m_keepEnabled = enabled;
        m_keepTicked = ticked;
    }
    // TOOL_RESULT_DONE only after a successful initialisation.
    int DoModal();

    // The dialog's handlers, also the test driver's way in.
    void OnInitDialog();
    virtual void SetTexts();
    virtual void OnStart();
    void OnControl(int id);
    bool JobRunning() const { return m_jobRunning; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnJobDone(int result);

    KOV_CConfigCommon* m_config = nullptr;
    std::wstring m_root;
    bool m_keepEnabled = false;
    bool m_keepTicked = false;
    bool m_jobRunning = false;
    std::unique_ptr<CProgressDlg> m_progress;
};
