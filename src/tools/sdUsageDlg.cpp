/*
 * Sets the space each recording kind takes on a card beside the share the settings give it.
 * OnInitDialog either uses the reader's present calendar, when a root is set, or lets the user
 * choose a folder and scans it; both ways lead to OnScanReady. That fetches the calendar, has
 * ComputeUsage turn it into figures and passes them to the derived dialog's DrawUsage. Scan
 * results arrive as posted messages. m_scanRunning marks a scan this dialog started, which has to
 * be cancelled before the dialog goes.
 */
#include "tools/sdUsageDlg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "render/drawerSkin.h"
#include "runtime/browseFolder.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/fileEntry.h"
#include "runtime/uiText.h"
#include "shell/panelCommand.h"
#include "tools/toolProtocol.h"

namespace {

using plat::FormKind;

// Skin colours of the bars.
enum : int {
    SKIN_SWITCH = 5,     // MEDIA_LIST_EVSW
    SKIN_GSENSOR = 6,    // MEDIA_LIST_EVGS
    SKIN_NORMAL = 7,     // MEDIA_LIST_NORMAL
    SKIN_OVERWRITE = 9,  // MEDIA_LIST_OVERWRITE
};
// These four tables are indexed by SdUsageShare, so their entries must keep its order: normal,
// switch, G-sensor.
constexpr int kShareColour[USAGE_SHARE_COUNT] = {SKIN_NORMAL, SKIN_SWITCH, SKIN_GSENSOR};
constexpr int kShareSetting[USAGE_SHARE_COUNT] = {CFG_ITEM_SDSPACENORMAL, CFG_ITEM_SDSPACERECSW, CFG_ITEM_SDSPACEEVGS};
constexpr int kShareValue[USAGE_SHARE_COUNT] = {USAGE_NORMAL_VALUE, USAGE_SWITCH_VALUE, USAGE_GSENSOR_VALUE};
constexpr int kLegend[USAGE_SHARE_COUNT] = {USAGE_LEGEND_NORMAL, USAGE_LEGEND_SWITCH, USAGE_LEGEND_GSENSOR};

struct UsageTextRow {
    int id;
    int uiText;
};
// The five value fields share one starting text, which stands until DrawUsage replaces it.
constexpr UsageTextRow kUsageTexts[] = {
    {USAGE_GROUP, 167},
    {USAGE_SETTINGS_LABEL, 176},
    {USAGE_USE_LABEL, 177},
    {USAGE_LEGEND_NORMAL_LABEL, 179},
    {USAGE_LEGEND_SWITCH_LABEL, 181},
    {USAGE_LEGEND_GSENSOR_LABEL, 180},
    {USAGE_NORMAL_LABEL, 169},
    {USAGE_SWITCH_LABEL, 171},
    {USAGE_GSENSOR_LABEL, 170},
    {USAGE_LOG_LABEL, 173},
    {USAGE_OTHER_LABEL, 174},
    {USAGE_NORMAL_VALUE, 184},
    {USAGE_SWITCH_VALUE, 184},
    {USAGE_GSENSOR_VALUE, 184},
    {USAGE_LOG_VALUE, 184},
    {USAGE_OTHER_VALUE, 184},
    {USAGE_OK, 183},
};

// Keeps the low 24 bits of the skin's entry and drops the top byte.
uint32_t SkinColour(int index) { return g_SkinColours[index].colour & 0xFFFFFF; }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 127 characters is cut off. The attribute on the declaration lets the compiler check
// the arguments, hence the casts to long long at the calls.
std::string Format(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The default SpaceQuery: any answer but 0 counts as a ready drive. SetSpaceQuery can put another
// in its place.
bool RemovableSpace(const wchar_t* root, uint64_t* totalKB, uint64_t* freeKB) {
    return GetRemovableSpaceKB(root, totalKB, freeKB) != 0;
}

}  // namespace

// What is left of the card after free space, logs and the three kinds. With a capacity of 1000 KB,
// 300 free, 10240 log bytes (10 KB) and sizes of 400, 100 and 50, it is 140 KB.
int64_t SdUsageFigures::OtherKB() const {
    int64_t other = capacityKB - logBytes / 1024 - freeKB;
    for (int64_t s : size) other -= s;
    return other;
}

CSdUsageDlg::CSdUsageDlg(KOV_CDataReader& reader) : m_reader(reader), m_space(RemovableSpace) {}

CSdUsageDlg::~CSdUsageDlg() {
    // A scan we started must not report to a dialog that is gone.
    if (m_scanRunning) m_reader.CancelRead();
}

int CSdUsageDlg::DoModal() {
    OnInitDialog();
    // OnInitDialog may already have ended the form, for want of a configuration or because the
    // folder chooser was cancelled; the loop is not entered then.
    if (!m_form.Ended()) RunForm(UI_TEXT_USAGE_CAPTION, [this](int id) { OnControl(id); });
    if (m_scanRunning) {
        m_reader.CancelRead();
        // Cleared so that the destructor does not cancel a second time.
        m_scanRunning = false;
    }
    return TOOL_RESULT_CANCEL;
}

void CSdUsageDlg::OnInitDialog() {
    m_form.Reset();
    m_drawn = false;
    m_figures = SdUsageFigures{};
    SetTexts();
    if (!m_config) {
        OnUsageError(USAGE_ERROR_NO_CARD);
        return;
    }
    if (!m_root.empty()) {
        try {
            // A failed load does not end the dialog. ComputeUsage takes 0 for each value it cannot
            // get and reports USAGE_ERROR_NO_SHARES when neither the normal nor the switch share
            // is left.
            m_config->Load();
        } catch (...) {
            LOG_WARN("tools", "the card's settings could not be loaded: %s", DescribeCurrentException().c_str());
        }
        // The calendar of the loaded source is this card's: no scan.
        if (!plat::PostAppMessage(Handle(), TOOL_MSG_NOTIFY, DATAREADER_DONE_OK, 0))
            LOG_WARN("tools", "the usage dialog could not post to itself");
        return;
    }
    StartScan();
}

void CSdUsageDlg::StartScan() {
    wchar_t path[MAX_PATH] = {};
    if (!BrowseFolder(path, OwnerWindow(), GetUiText(UI_TEXT_CHOOSE_CARD), 1)) {
        m_form.End(TOOL_RESULT_CANCEL);
        return;
    }
    try {
        m_config->LoadFrom(path);
    } catch (...) {
        LOG_WARN("tools", "the card's settings could not be loaded: %s", DescribeCurrentException().c_str());
    }
    // Kept for OnScanReady, which asks for the space of the card at this root.
    m_root = path;
    // The panels let go of the reader's calendar before the scan rebuilds it.
    CardChanged(m_config->GetDriveLetter());
    if (m_host.mainWindow) {
        LRESULT ignored = 0;
        // The message carries a pointer to this method's own buffer, so it is sent and answered
        // here; a posted one could be read after the buffer is gone.
        if (plat::SendAppMessage(m_host.mainWindow, WindowMessage(MAIN_MSG_TOOL_DRIVE), reinterpret_cast<WPARAM>(path),
                                 0, &ignored) != plat::SendResult::Handled)
            LOG_WARN("tools", "the main window did not take the tool drive");
    }
    m_scanRunning = true;
    try {
        m_reader.StartRead(path, &CSdUsageDlg::OnScanDone, nullptr, TargetAsUser(Handle()));
    } catch (...) {
        LOG_WARN("tools", "the card scan could not start: %s", DescribeCurrentException().c_str());
        // No read of ours is under way, so DoModal and the destructor must not cancel one.
        // OnScanReady fetches no calendar for the busy code and ends the form with the read
        // failure box.
        m_scanRunning = false;
        OnScanReady(DATAREADER_DONE_BUSY);
    }
}

// A cancelled scan posts nothing. Otherwise user holds the dialog's target number, not a pointer
// to it, so a scan that outlives the dialog only makes the post fail.
void CSdUsageDlg::OnScanDone(void* user, int code) {
    if (code == DATAREADER_DONE_CANCELLED) return;
    if (!plat::PostAppMessage(UserAsTarget(user), TOOL_MSG_NOTIFY, static_cast<WPARAM>(code), 0))
        LOG_WARN("tools", "a card scan ended after its usage dialog");
}

LRESULT CSdUsageDlg::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == TOOL_MSG_NOTIFY) OnScanReady(static_cast<int>(wParam));
    return 0;
}

void CSdUsageDlg::OnScanReady(int code) {
    m_scanRunning = false;
    // The form can end while the message is still waiting; nothing is shown then.
    if (m_form.Ended()) return;
    _KOV_SRecCalendar* calendar = nullptr;
    // A finished scan gives the reader's calendar, an empty one its work calendar. With other
    // codes the pointer stays null, which is the test for failure below.
    if (code == DATAREADER_DONE_OK) m_reader.GetCalendar(&calendar);
    else if (code == DATAREADER_DONE_EMPTY) m_reader.GetWorkCalendar(&calendar);
    if (!calendar) {
        LOG_WARN("tools", "the card scan for the usage dialog failed (%d)", code);
        Box(UI_TEXT_READ_FAILED, UI_TEXT_READ_FAILURE, plat::MB_ICONWARNING);
        m_form.End(TOOL_RESULT_CANCEL);
        return;
    }
    const int error = ComputeUsage(*calendar, m_root.c_str(), *m_config, m_space, &m_figures);
    // The error kinds start at 0, so success is -1 and a test for non-zero would be wrong.
    if (error >= 0) {
        OnUsageError(error);
        return;
    }
    DrawUsage(m_figures);
    m_drawn = true;
}

void CSdUsageDlg::OnUsageError(int kind) {
    LOG_WARN("tools", "the card usage cannot be shown (%d)", kind);
    if (kind == USAGE_ERROR_NO_SHARES) Box(UI_TEXT_USAGE_NO_SETTINGS, UI_TEXT_USAGE_FAILURE, plat::MB_ICONWARNING);
    else Box(UI_TEXT_READ_FAILED, UI_TEXT_READ_FAILURE, plat::MB_ICONWARNING);
    m_form.End(TOOL_RESULT_CANCEL);
}

void CSdUsageDlg::OnControl(int id) {
    if (id == USAGE_OK || id == plat::FORM_CLOSE) m_form.End(TOOL_RESULT_CANCEL);
}

// Collects into a local and copies it to *out only at the end, so the caller's figures stay
// untouched on an error. It rejects a capacity of 0, which DrawUsage relies on when it divides.
int CSdUsageDlg::ComputeUsage(const _KOV_SRecCalendar& calendar, const wchar_t* root, KOV_CConfigCommon& config,
                              const SpaceQuery& space, SdUsageFigures* out) {
    SdUsageFigures f;
    uint64_t total = 0, free = 0;
    // A card of no capacity has no shares to divide.
    if (!space || !space(root, &total, &free) || total == 0) return USAGE_ERROR_NO_CARD;
    f.capacityKB = static_cast<int64_t>(total);
    f.freeKB = static_cast<int64_t>(free);
    for (int k = 0; k < USAGE_SHARE_COUNT; ++k)
        if (!config.GetValue(kShareSetting[k], &f.share[k])) f.share[k] = 0;
    if (!config.GetValue(CFG_ITEM_SDSPACELOG, &f.logHours)) f.logHours = 0;
    // A G-sensor share alone is not enough to count as settings.
    if (f.share[USAGE_SHARE_NORMAL] == 0 && f.share[USAGE_SHARE_SWITCH] == 0) return USAGE_ERROR_NO_SHARES;
    for (const _KOV_SRecDayItem* item : calendar.items[REC_LIST_EVENT]) {
        // Each event that is not of the switch kind is counted as G-sensor.
        const int k = item->kind == REC_KIND_SWITCH ? USAGE_SHARE_SWITCH : USAGE_SHARE_GSENSOR;
        f.size[k] += item->size;
        f.held[k] += item->heldSize;
    }
    for (const _KOV_SRecDayItem* item : calendar.items[REC_LIST_NORMAL]) {
        if (item->kind != REC_KIND_NORMAL) continue;
        f.size[USAGE_SHARE_NORMAL] += item->size;
        f.held[USAGE_SHARE_NORMAL] += item->heldSize;
    }
    for (const _KOV_SRecDayItem* item : calendar.items[REC_LIST_LOG]) {
        // Log sizes are added up in bytes, unlike the KB of the other lists; OtherKB converts
        // them.
        f.logSeconds += item->duration;
        f.logBytes += item->size;
    }
    *out = f;
    return -1;
}

CSdUsageKt470QzDlg::CSdUsageKt470QzDlg(KOV_CDataReader& reader) : CSdUsageDlg(reader) {
    m_form.Add(USAGE_GROUP, FormKind::Group, {0, 0, 4});
    m_form.Add(USAGE_SETTINGS_LABEL, FormKind::Label, {1, 0});
    m_form.Add(USAGE_SETTINGS_BAR, FormKind::Bar, {1, 1, 3});
    m_form.Add(USAGE_USE_LABEL, FormKind::Label, {2, 0});
    m_form.Add(USAGE_USE_BAR, FormKind::Bar, {2, 1, 3});
    const int legendLabels[USAGE_SHARE_COUNT] = {USAGE_LEGEND_NORMAL_LABEL, USAGE_LEGEND_SWITCH_LABEL,
                                                 USAGE_LEGEND_GSENSOR_LABEL};
    for (int k = 0; k < USAGE_SHARE_COUNT; ++k) {
        m_form.Add(kLegend[k], FormKind::Bar, {3 + k, 0});
        m_form.SetBarSize(kLegend[k], 16, 16);
        m_form.Add(legendLabels[k], FormKind::Label, {3 + k, 1});
    }
    const int rows[][2] = {{USAGE_NORMAL_LABEL, USAGE_NORMAL_VALUE},
                           {USAGE_SWITCH_LABEL, USAGE_SWITCH_VALUE},
                           {USAGE_GSENSOR_LABEL, USAGE_GSENSOR_VALUE},
                           {USAGE_LOG_LABEL, USAGE_LOG_VALUE},
                           {USAGE_OTHER_LABEL, USAGE_OTHER_VALUE}};
    // The legend takes rows 3 to 5, one for each share, so the values start at 6. Five of them
    // fill rows 6 to 10 and the button lands in row 11.
    int row = 6;
    for (const auto& r : rows) {
        m_form.Add(r[0], FormKind::Label, {row, 0, 2});
        m_form.Add(r[1], FormKind::Label, {row++, 2, 2});
    }
    m_form.Add(USAGE_OK, FormKind::Button, {row, 3});
}

void CSdUsageKt470QzDlg::SetTexts() {
    for (const UsageTextRow& row : kUsageTexts) m_form.SetText(row.id, ToolText(row.uiText));
    // Empties the bars, so a dialog shown again does not keep the last card's fills until its own
    // figures arrive.
    for (int id : {USAGE_SETTINGS_BAR, USAGE_USE_BAR, USAGE_LEGEND_NORMAL, USAGE_LEGEND_SWITCH, USAGE_LEGEND_GSENSOR})
        m_form.SetFills(id, {});
}

void CSdUsageKt470QzDlg::DrawUsage(const SdUsageFigures& f) {
    const int64_t capacity = f.capacityKB;
    // Used percentage first, the setting in brackets: 8000000 KB of 32000000 with a share of 30
    // reads "25% (30%)". Fractions are dropped.
    for (int k = 0; k < USAGE_SHARE_COUNT; ++k)
        m_form.SetText(kShareValue[k],
                       Format("%lld%% (%d%%)", static_cast<long long>(f.size[k] * 100 / capacity), f.share[k]));
    int unit = UI_TEXT_SECONDS;
    int64_t duration = f.logSeconds;
    // The largest unit that gives at least 1 is taken and the rest dropped: 3599 seconds show as
    // 59 minutes, 5400 as 1 hour.
    if (duration > 3599) {
        duration /= 3600;
        unit = UI_TEXT_HOURS;
    } else if (duration > 59) {
        duration /= 60;
        unit = UI_TEXT_MINUTES;
    }
    m_form.SetText(USAGE_LOG_VALUE, Format("%lld%s (%d%s)", static_cast<long long>(duration), ToolText(unit).c_str(),
                                           f.logHours, ToolText(UI_TEXT_HOURS).c_str()));
    m_form.SetText(USAGE_OTHER_VALUE, Format("%lld%%", static_cast<long long>(f.OtherKB() * 100 / capacity)));

    const int64_t width = m_form.BarWidth(USAGE_SETTINGS_BAR);
    std::vector<plat::FormFill> settings, use;
    int left = 0;
    for (int k = 0; k < USAGE_SHARE_COUNT; ++k) {
        // Each share starts where the one before ended. A width of 300 with shares of 60, 30 and
        // 10 gives 0-180, 180-270 and 270-300.
        const int right = left + static_cast<int>(width * f.share[k] / 100);
        const uint32_t colour = SkinColour(kShareColour[k]);
        settings.push_back({left, right, colour});
        // The overwritable mark needs a held part to set it against: with none
        // held (or all of it) the share shows no grey.
        if (f.held[k] != 0 && f.held[k] != f.size[k]) use.push_back({left, right, SkinColour(SKIN_OVERWRITE)});
        // The held part starts at its share's left edge but is measured against the whole card: on
        // a bar of 300, a quarter of the capacity is 75 wide, whatever the share. It follows the
        // overwritable mark in the list, which covers the full share.
        const int64_t used = std::min<int64_t>(m_form.BarWidth(USAGE_USE_BAR) * f.held[k] / capacity, width);
        use.push_back({left, left + static_cast<int>(used), colour});
        m_form.SetFills(kLegend[k], {{0, m_form.BarWidth(kLegend[k]), colour}});
        left = right;
    }
    m_form.SetFills(USAGE_SETTINGS_BAR, std::move(settings));
    m_form.SetFills(USAGE_USE_BAR, std::move(use));
}
