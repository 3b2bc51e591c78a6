#pragma once
// The settings editor: the recorder's settings on the card, shown in standard
// controls through setting ids, written back on save. The generic editor's
// hooks fill one control each; a model's editor names its controls.

#include "tools/configCommon.h"
#include "tools/dialogCommon.h"
#include "tools/sdDeleteDataDlg.h"
#include "tools/sdFormatDlg.h"

enum ProductSettingControl {
    SETTING_RESOLUTION = 1011,
    SETTING_FPS = 1012,
    SETTING_RECAUDIO = 1013,
    SETTING_NORMALOVERWRITE = 1017,
    SETTING_RECSWOVERWRITE = 1200,
    SETTING_GSNROVERWRITE = 1201,
    SETTING_TRIGGERSOUND = 1202,
    SETTING_LCDAUTOOFF = 1203,
    SETTING_ACCSEN = 1210,
    SETTING_ACC_X = 1204,
    SETTING_ACC_Y = 1206,
    SETTING_ACC_Z = 1208,
    SETTING_CLOCK_BOX = 1024,
    SETTING_CLOCK = 1025,  // date and time together
    SETTING_RESET = 1054,
    SETTING_CARD_MAINTENANCE = 1027,
    SETTING_DELETE = 1059,
    SETTING_SAVE = 1028,
    SETTING_CANCEL = 1029,
};

class CProductSettingDlg : public CDialogCommon {
public:
    CProductSettingDlg();
    ~CProductSettingDlg() override;

    void SetConfig(KOV_CConfigCommon* config) { m_config = config; }
    void SetRoot(const std::wstring& root) { m_format.SetRoot(root); }
    // Always IDCANCEL.
    int DoModal();

    // The dialog's handlers, also the test driver's way in.
    void OnInitDialog();
    void OnControl(int id);
    void OnSave();
    void OnCancelButton();
    void OnResetButton();
    void OnDeleteData();
    void OnClockBox();
    int OnReloadSettings();  // a ReloadAnswer
    CSdFormatDlg& FormatDialog() { return m_format; }
    CSdDeleteDataDlg& DeleteDialog() { return m_delete; }

    // The hooks.
    virtual void SetTexts() {}
    virtual void StoreControls() {}
    virtual void LoadControls() {}
    virtual void FillChoice(int id, int list);
    virtual void StoreChoice(int id, int list);
    virtual void SelectDefaultChoice(int id, int list);
    virtual void ClearChoice(int list);
    virtual void LoadOptions(int id, int count, const int* pairs);
    virtual void StoreOptions(int id, int count, const int* pairs);
    virtual void DefaultOptions(int id, int count, const int* pairs);
    virtual void LoadRange(int id, int trackbar, int lowLabel, int highLabel);
    virtual void StoreRange(int id, int trackbar);
    virtual void DefaultRange(int id, int trackbar, int lowLabel, int highLabel);
    virtual void LoadDateTime(int id, int box, int picker);
    virtual void StoreDateTime(int id, int box, int picker);
    virtual void DefaultDateTime(int id, int box, int picker);
    virtual void ShowDefaults() {}
    virtual void OnCardMaintenance();
    virtual void OnTrackbarScroll(int trackbar);

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void ShowDateTime(const _KOV_SConfigDateTime& value, int box, int picker);
    // The percentage labels of a range: value and max - value.
    virtual void ShowRangeLabels(int trackbar, int lowLabel, int highLabel);
    // Writes the settings to the card; false after a failure was shown.
    bool SaveToCard();
    // Runs the card-initialise dialog; the editor ends after a done one.
    void RunCardMaintenance(bool keepEnabled);

    KOV_CConfigCommon* m_config = nullptr;
    CSdFormatDlg m_format;
    CSdDeleteDataDlg m_delete;
    _KOV_SConfigRange m_range{};
    bool m_loaded = false;
};

// The first model family's layout.
class CProductSettingKt470Dlg : public CProductSettingDlg {
public:
    CProductSettingKt470Dlg();

    void SetTexts() override;
    void StoreControls() override;
    void LoadControls() override;
    void ShowDefaults() override;
    void OnCardMaintenance() override;
    void OnTrackbarScroll(int trackbar) override;

protected:
    void ShowRangeLabels(int trackbar, int lowLabel, int highLabel) override;
};
