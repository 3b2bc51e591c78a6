#pragma once
// The card usage dialog: how much of the card each recording kind takes, next
// to the share the recorder's settings give it, from the card's size and the
// data reader's calendar. The figures are worked out once, when the calendar
// arrives; painting only shows them.

#include <cstdint>
#include <functional>
#include <string>

#include "recording/dataReader.h"
#include "tools/configCommon.h"
#include "tools/dialogCommon.h"

enum SdUsageControl {
    USAGE_OK = 1092,
    USAGE_GROUP = 1110,
    USAGE_SETTINGS_LABEL = 1099,
    USAGE_USE_LABEL = 1100,
    USAGE_SETTINGS_BAR = 1109,
    USAGE_USE_BAR = 1106,
    USAGE_LEGEND_NORMAL = 1104,
    USAGE_LEGEND_SWITCH = 1211,
    USAGE_LEGEND_GSENSOR = 1118,
    USAGE_LEGEND_NORMAL_LABEL = 1102,
    USAGE_LEGEND_SWITCH_LABEL = 1209,
    USAGE_LEGEND_GSENSOR_LABEL = 1121,
    USAGE_NORMAL_LABEL = 1094,
    USAGE_SWITCH_LABEL = 1205,
    USAGE_GSENSOR_LABEL = 1112,
    USAGE_LOG_LABEL = 1095,
    USAGE_OTHER_LABEL = 1107,
    USAGE_NORMAL_VALUE = 1097,
    USAGE_SWITCH_VALUE = 1207,
    USAGE_GSENSOR_VALUE = 1116,
    USAGE_LOG_VALUE = 1098,
    USAGE_OTHER_VALUE = 1108,
};

// Why the usage cannot be shown.
enum SdUsageError {
    USAGE_ERROR_NO_CARD = 0,    // not a ready removable drive, or a card of no capacity
    USAGE_ERROR_NO_SHARES = 1,  // the settings give neither continuous nor one-touch shares
};

// The recording kinds with a share of the card, in the bars' order.
enum SdUsageShare { USAGE_SHARE_NORMAL = 0, USAGE_SHARE_SWITCH = 1, USAGE_SHARE_GSENSOR = 2, USAGE_SHARE_COUNT = 3 };

// Sizes in KB (log bytes excepted), all in 64 bits: a card over 20 GiB
// overflows 32-bit percentages.
struct SdUsageFigures {
    int64_t capacityKB = 0;
    int64_t freeKB = 0;
    int64_t size[USAGE_SHARE_COUNT] = {};  // every file of the kind
    int64_t held[USAGE_SHARE_COUNT] = {};  // the files that are not overwritten
    int share[USAGE_SHARE_COUNT] = {};     // percent, from the settings
    int64_t logSeconds = 0;
    int64_t logBytes = 0;
    int logHours = 0;  // setting

    int64_t OtherKB() const;
};

class CSdUsageDlg : public CDialogCommon {
public:
    // Total and free KB of a ready removable drive; false otherwise.
    using SpaceQuery = std::function<bool(const wchar_t* root, uint64_t* totalKB, uint64_t* freeKB)>;

    explicit CSdUsageDlg(KOV_CDataReader& reader);
    ~CSdUsageDlg() override;

    void SetConfig(KOV_CConfigCommon* config) { m_config = config; }
    // The loaded source when it is this card (no scan then), else empty.
    void SetRoot(const std::wstring& root) { m_root = root; }
    void SetSpaceQuery(SpaceQuery query) { m_space = std::move(query); }
    // Always TOOL_RESULT_CANCEL.
    int DoModal();

    // The dialog's handlers, also the test driver's way in.
    void OnInitDialog();
    void OnScanReady(int code);
    void OnControl(int id);
    bool Drawn() const { return m_drawn; }
    const SdUsageFigures& Figures() const { return m_figures; }

    // The figures of calendar on the card at root; -1 when they can be shown,
    // else an SdUsageError.
    static int ComputeUsage(const _KOV_SRecCalendar& calendar, const wchar_t* root, KOV_CConfigCommon& config,
                            const SpaceQuery& space, SdUsageFigures* out);

protected:
    virtual void SetTexts() = 0;
    // Shows the figures in the value fields and bars.
    virtual void DrawUsage(const SdUsageFigures& figures) = 0;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static void OnScanDone(void* user, int code);
    void OnUsageError(int kind);
    void StartScan();

    KOV_CDataReader& m_reader;
    KOV_CConfigCommon* m_config = nullptr;
    std::wstring m_root;
    SpaceQuery m_space;
    bool m_scanRunning = false;  // our own scan, not yet reported
    bool m_drawn = false;
    SdUsageFigures m_figures;
};

// The dialog of the first model family: continuous, one-touch and G-sensor
// shares, history logs and the rest.
class CSdUsageKt470QzDlg : public CSdUsageDlg {
public:
    explicit CSdUsageKt470QzDlg(KOV_CDataReader& reader = DataReader());

protected:
    void SetTexts() override;
    void DrawUsage(const SdUsageFigures& figures) override;
};
