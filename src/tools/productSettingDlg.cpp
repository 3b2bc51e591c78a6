/*
 * Edits the settings held on a recorder's card: values go from the config object into form
 * controls and, on save, back through the config to the card. OnInitDialog loads the config and
 * has LoadControls fill the form before it runs; OnControl then passes control events to the
 * handlers. An edit stays in the form until StoreControls copies it to m_config, which the save,
 * cancel and reload paths do before they compare or write. The base class holds this flow and the
 * hooks for single controls, while the derived class lays out the form and walks its tables to
 * call them.
 */
#include "tools/productSettingDlg.h"

#include <algorithm>
#include <cwchar>
#include <ctime>

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/uiText.h"

namespace {

using plat::FormKind;

// A UI text used as a format for whole numbers.
std::string FormatText(int id, int a, int b = 0) {
    // The result must fit 64 wide characters with its terminator: swprintf returns a negative
    // number when it does not, and the caller gets an empty text. A format with one placeholder
    // uses a and ignores b.
    wchar_t text[64] = {};
    const wchar_t* format = GetUiText(id);
    if (!format || std::swprintf(text, 64, format, a, b) < 0) return "";
    return ToolText(text);
}

// Ties a setting of the config to its choice control, the label beside it and the UI text of that
// label.
struct ListRow {
    int setting, list, label, text;
};
// The order matters: the KT470 constructor takes rows 0 to 2, 3 to 5 and 6 to 8 as the contents of
// three groups, so a row added or moved here needs the loops there changed too.
constexpr ListRow kLists[] = {
    {CFG_ITEM_RESOLUTION, SETTING_RESOLUTION, 1030, 40},
    {CFG_ITEM_FPS, SETTING_FPS, 1031, 41},
    {CFG_ITEM_RECAUDIO, SETTING_RECAUDIO, 1032, 42},
    {CFG_ITEM_NORMALOVERWRITE, SETTING_NORMALOVERWRITE, 1043, 52},
    {CFG_ITEM_RECSWOVERWRITE, SETTING_RECSWOVERWRITE, 1187, 55},
    {CFG_ITEM_GSNROVERWRITE, SETTING_GSNROVERWRITE, 1188, 56},
    {CFG_ITEM_TRIGGERSOUND, SETTING_TRIGGERSOUND, 1190, 63},
    {CFG_ITEM_LCDAUTOOFF, SETTING_LCDAUTOOFF, 1191, 64},
    {CFG_ITEM_ACCSEN, SETTING_ACCSEN, 1192, 65},
};

// As ListRow, for a slider: axisLabel names the axis and valueLabel shows the slider's current
// value.
struct GsensorRow {
    int setting, trackbar, axisLabel, valueLabel, text;
};
constexpr GsensorRow SETTINGS_GSENSOR_TABLE[] = {
    {CFG_ITEM_CSACCSENX, SETTING_ACC_X, 1194, 1197, 67},
    {CFG_ITEM_CSACCSENY, SETTING_ACC_Y, 1195, 1198, 68},
    {CFG_ITEM_CSACCSENZ, SETTING_ACC_Z, 1196, 1199, 69},
};

// Returns null for a slider outside the table, which the caller takes as having no value label to
// refresh.
const GsensorRow* GsensorRowOf(int trackbar) {
    for (const GsensorRow& row : SETTINGS_GSENSOR_TABLE)
        if (row.trackbar == trackbar) return &row;
    return nullptr;
}

// Headings: group control and its UI text (0: the layout's own text).
constexpr int kGroupSettings = 1038, kGroupOverwrite = 1042, kGroupSystem = 1189, kGroupGsensor = 1193,
              kGroupClock = 1048;

}  // namespace

CProductSettingDlg::CProductSettingDlg() { m_delete.SetOwner(Handle()); }

CProductSettingDlg::~CProductSettingDlg() = default;

int CProductSettingDlg::DoModal() {
    OnInitDialog();
    RunForm(UI_TEXT_SETTINGS_CAPTION, [this](int id) { OnControl(id); });
    return plat::IDCANCEL;
}

void CProductSettingDlg::OnInitDialog() {
    m_form.Reset();
    SetTexts();
    // Stays false when there is no config or Load throws. The form still opens then, but the KT470
    // StoreControls copies nothing from the unfilled controls and OnCancelButton closes without a
    // question.
    m_loaded = false;
    if (!m_config) return;
    try {
        m_config->Load();
    } catch (...) {
        LOG_WARN("tools", "the card's settings could not be loaded: %s", DescribeCurrentException().c_str());
        return;
    }
    m_loaded = true;
    try {
        LoadControls();
    } catch (...) {
        LOG_WARN("tools", "the settings editor's controls could not be filled: %s", DescribeCurrentException().c_str());
    }
}

void CProductSettingDlg::OnControl(int id) {
    switch (id) {
        case SETTING_SAVE: OnSave(); break;
        case SETTING_CANCEL:
        // Closing the window takes the same path as the cancel button, so unsaved changes are
        // asked about either way.
        case plat::FORM_CLOSE: OnCancelButton(); break;
        case SETTING_RESET: OnResetButton(); break;
        case SETTING_CARD_MAINTENANCE: OnCardMaintenance(); break;
        case SETTING_DELETE: OnDeleteData(); break;
        case SETTING_CLOCK_BOX: OnClockBox(); break;
        default:
            // Sliders have no case of their own: a control counts as one when its maximum lies
            // above its minimum. Other ids, and a slider with an empty range, are ignored.
            if (m_form.Has(id) && m_form.SliderMax(id) > m_form.SliderMin(id)) OnTrackbarScroll(id);
            break;
    }
}

// Hooks of the generic editor.

void CProductSettingDlg::FillChoice(int id, int list) {
    ClearChoice(list);
    int current = -1;
    const _KOV_SConfigChoice* row = nullptr;
    int isCurrent = 0;
    // GetChoice doubles as the end test: indexes are tried from 0 until it returns a negative
    // number. Each index is kept as the item's data, from which StoreChoice finds the row again.
    for (int index = 0; m_config->GetChoice(id, index, &row, &isCurrent) >= 0; ++index) {
        m_form.AddItem(list, ToolText(row->textId), index);
        if (isCurrent) current = index;
    }
    // With no choice marked as current, the first one is selected.
    m_form.Select(list, current >= 0 ? current : 0);
}

void CProductSettingDlg::StoreChoice(int id, int list) {
    const int selected = m_form.Selection(list);
    // Nothing selected leaves the setting in the config as it was.
    if (selected < 0) return;
    const _KOV_SConfigChoice* row = nullptr;
    if (m_config->GetChoice(id, static_cast<int>(m_form.ItemData(list, selected)), &row, nullptr) >= 0)
        m_config->SetChoice(id, row);
}

// The config's index serves directly as the list position, which holds because FillChoice adds the
// choices in index order from 0.
void CProductSettingDlg::SelectDefaultChoice(int id, int list) { m_form.Select(list, m_config->GetDefaultChoice(id)); }

void CProductSettingDlg::ClearChoice(int list) { m_form.ClearItems(list); }

// pairs is a flat array of count pairs, option first and its check control second. For i = 1 the
// option is pairs[2] and the control pairs[3], so the array needs 2 * count entries.
void CProductSettingDlg::LoadOptions(int id, int count, const int* pairs) {
    for (int i = 0; i < count; ++i) m_form.SetChecked(pairs[2 * i + 1], m_config->IsOptionSelected(id, pairs[2 * i]));
}

// One option is stored at most: the first ticked control in pairs order wins, and with none ticked
// the config keeps its option.
void CProductSettingDlg::StoreOptions(int id, int count, const int* pairs) {
    for (int i = 0; i < count; ++i)
        if (m_form.Checked(pairs[2 * i + 1])) {
            m_config->SelectOption(id, pairs[2 * i]);
            return;
        }
}

void CProductSettingDlg::DefaultOptions(int id, int count, const int* pairs) {
    for (int i = 0; i < count; ++i) m_form.SetChecked(pairs[2 * i + 1], m_config->IsDefaultOption(id, pairs[2 * i]));
}

void CProductSettingDlg::LoadRange(int id, int trackbar, int lowLabel, int highLabel) {
    // GetRange returns the value and fills m_range with the limits and step; the step is read
    // again in OnTrackbarScroll.
    const int value = m_config->GetRange(id, &m_range);
    // A range that could not be read has no step: it moves by one.
    m_form.SetSliderRange(trackbar, m_range.min, m_range.max, std::max(1, m_range.step));
    // The labels come after the value because ShowRangeLabels reads the value and the maximum back
    // from the slider.
    m_form.SetValue(trackbar, value);
    ShowRangeLabels(trackbar, lowLabel, highLabel);
}

void CProductSettingDlg::StoreRange(int id, int trackbar) { m_config->SetRangeValue(id, m_form.Value(trackbar)); }

// Only the value changes; the limits and step are those LoadRange gave the slider, so that has to
// run first.
void CProductSettingDlg::DefaultRange(int id, int trackbar, int lowLabel, int highLabel) {
    m_form.SetValue(trackbar, m_config->GetDefaultRangeValue(id));
    ShowRangeLabels(trackbar, lowLabel, highLabel);
}

void CProductSettingDlg::ShowRangeLabels(int trackbar, int lowLabel, int highLabel) {
    // An id of 0 means the range has no such label, and this version needs both. With a maximum of
    // 100 and a value of 30 the labels get 30 and 70.
    if (!lowLabel || !highLabel) return;
    const int value = m_form.Value(trackbar);
    m_form.SetText(lowLabel, FormatText(UI_TEXT_SETTINGS_PERCENT, value));
    m_form.SetText(highLabel, FormatText(UI_TEXT_SETTINGS_PERCENT, m_form.SliderMax(trackbar) - value));
}

void CProductSettingDlg::ShowDateTime(const _KOV_SConfigDateTime& value, int box, int picker) {
    m_form.SetChecked(box, value.set != 0);
    if (value.set) {
        const _KOV_SDateTime& v = value.value;
        m_form.SetDate(picker, plat::FormDate{v.year, v.month, v.day, v.hour, v.minute, v.second});
    } else {
        // An unset clock offers the computer's time once the box is ticked.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // std::tm counts years from 1900 and months from 0, while the form takes the calendar
        // numbers, so tm_mon 0 becomes month 1.
        m_form.SetDate(picker, plat::FormDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                              local.tm_min, local.tm_sec});
    }
    // The picker can be used only while the clock is set; OnClockBox keeps the same rule when the
    // user ticks or clears the box.
    m_form.Enable(picker, value.set != 0);
}

void CProductSettingDlg::LoadDateTime(int id, int box, int picker) {
    // Starts as unset, so a clock that GetDateTime leaves untouched is shown with its box cleared.
    _KOV_SConfigDateTime value{};
    m_config->GetDateTime(id, &value);
    ShowDateTime(value, box, picker);
}

void CProductSettingDlg::StoreDateTime(int id, int box, int picker) {
    _KOV_SConfigDateTime value{};
    value.set = m_form.Checked(box) ? 1 : 0;
    // With the box cleared the date fields stay zero and the picker's date, which may be just the
    // computer's time, is not stored.
    if (value.set) {
        const plat::FormDate d = m_form.Date(picker);
        value.value.year = d.year;
        value.value.month = d.month;
        value.value.day = d.day;
        value.value.hour = d.hour;
        value.value.minute = d.minute;
        value.value.second = d.second;
    }
    m_config->SetDateTime(id, &value);
}

void CProductSettingDlg::DefaultDateTime(int id, int box, int picker) {
    _KOV_SConfigDateTime value{};
    m_config->GetDefaultDateTime(id, &value);
    ShowDateTime(value, box, picker);
}

void CProductSettingDlg::OnTrackbarScroll(int trackbar) {
    const int p = m_form.Value(trackbar);
    // At least 1, since the next line takes a remainder by it.
    const int s = std::max(1, m_range.step);
    // Moves the slider up to the next multiple of the step: with a step of 5, 7 gives 11 - 1 = 10,
    // while 10 gives 14 - 4 and stays 10.
    m_form.SetValue(trackbar, (p + s - 1) - ((p + s - 1) % s));
}

// Buttons and messages.

bool CProductSettingDlg::SaveToCard() {
    try {
        m_config->Save();
        return true;
    } catch (const KOV_EConfigException& e) {
        // A protected card ends the editor; a folder the user may not write
        // leaves it open with the user's values, to save again once the
        // permissions are put right.
        if (TellRefusedWrite(e.Code(), m_config->DeniedFolder(), UI_TEXT_SETTINGS_CAPTION)) {
            if (e.Code() == CONFIG_ERR_WRITE_PROTECTED) m_form.End(plat::IDCANCEL);
            return false;
        }
        // Any other code goes on to the general failure box below, as does an exception of another
        // type.
        LOG_WARN("tools", "saving the card's settings failed (code %d)", e.Code());
    } catch (...) {
        LOG_WARN("tools", "saving the card's settings failed: %s", DescribeCurrentException().c_str());
    }
    // The editor stays open with the user's values, so a second try is possible.
    Box(UI_TEXT_FAILED, UI_TEXT_SETTINGS_CAPTION, plat::MB_ICONWARNING);
    return false;
}

void CProductSettingDlg::OnSave() {
    if (!m_config) return;
    const int answer = Box(UI_TEXT_SETTINGS_SAVE_ASK, UI_TEXT_SETTINGS_CAPTION, plat::MB_YESNO | plat::MB_ICONQUESTION);
    // The card can be taken out while the question is open, so this is checked before the answer
    // counts. The same check follows the second question.
    if (DriveRemoved()) {
        m_form.End(plat::IDCANCEL);
        return;
    }
    if (answer != plat::IDYES) return;
    // The controls go into m_config before NeedsCardInit and Save, so both work on what the user
    // sees.
    StoreControls();
    if (m_config->NeedsCardInit() == 1) {
        const int ok =
            Box(UI_TEXT_SETTINGS_FORMAT_ASK, UI_TEXT_SETTINGS_CAPTION, plat::MB_OKCANCEL | plat::MB_ICONQUESTION);
        if (DriveRemoved()) {
            m_form.End(plat::IDCANCEL);
            return;
        }
        // Declining leaves the editor open; the values are in m_config by now but not on the card.
        if (ok != plat::IDOK) return;
        m_format.SetConfig(m_config);
        m_format.SetKeepBox(false, true);
        m_format.SetHost(KOV_SToolHost{OwnerWindow(), m_host.mainWindow, m_host.driveRemoved});
        // The settings are written only after a completed initialisation. A cancelled or failed
        // one returns to the open editor.
        if (m_format.DoModal() != TOOL_RESULT_DONE) return;
    }
    if (SaveToCard()) m_form.End(plat::IDCANCEL);
}

void CProductSettingDlg::OnCancelButton() {
    if (m_config && m_loaded) {
        StoreControls();
        const UINT ask = plat::MB_YESNO | plat::MB_ICONQUESTION;
        // The terms run in order: the question appears only for changed settings, and DriveRemoved
        // is read after the answer. The editor stays open only if the user answers no and the card
        // is still there.
        if (m_config->IsUnchanged() == 0 &&
            Box(UI_TEXT_SETTINGS_DISCARD_ASK, UI_TEXT_SETTINGS_CAPTION, ask) == plat::IDNO && !DriveRemoved())
            return;
    }
    m_form.End(plat::IDCANCEL);
}

void CProductSettingDlg::OnResetButton() {
    const int answer =
        Box(UI_TEXT_SETTINGS_DEFAULTS_ASK, UI_TEXT_SETTINGS_CAPTION, plat::MB_YESNO | plat::MB_ICONQUESTION);
    if (DriveRemoved()) {
        m_form.End(plat::IDCANCEL);
        return;
    }
    // Defaults go into the controls alone, so cancelling afterwards still leaves the card's
    // settings as they were.
    if (answer == plat::IDYES && m_config) ShowDefaults();
}

void CProductSettingDlg::OnCardMaintenance() { RunCardMaintenance(true); }

void CProductSettingDlg::RunCardMaintenance(bool keepEnabled) {
    if (!m_config) return;
    m_format.SetConfig(m_config);
    m_format.SetKeepBox(keepEnabled, false);
    m_format.SetHost(KOV_SToolHost{OwnerWindow(), m_host.mainWindow, m_host.driveRemoved});
    // A finished run or a removed card ends the editor; any other result leaves it open with the
    // values in its controls.
    if (m_format.DoModal() == TOOL_RESULT_DONE || DriveRemoved()) m_form.End(plat::IDCANCEL);
}

void CProductSettingDlg::OnDeleteData() {
    if (!m_config) return;
    m_delete.SetConfig(m_config);
    m_delete.SetHost(KOV_SToolHost{OwnerWindow(), m_host.mainWindow, m_host.driveRemoved});
    if (m_delete.DoModal() == TOOL_RESULT_DONE || DriveRemoved()) m_form.End(plat::IDCANCEL);
}

void CProductSettingDlg::OnClockBox() { m_form.Enable(SETTING_CLOCK, m_form.Checked(SETTING_CLOCK_BOX)); }

int CProductSettingDlg::OnReloadSettings() {
    if (!m_config) return RELOAD_FAILED;
    // Defaults pass through the controls into m_config and are saved without a question or a box.
    // The outcome goes back as a code, with a protected card and denied access told apart from
    // other failures.
    ShowDefaults();
    StoreControls();
    try {
        m_config->Save();
        return RELOAD_DONE;
    } catch (const KOV_EConfigException& e) {
        LOG_WARN("tools", "writing the default settings failed (code %d)", e.Code());
        return e.Code() == CONFIG_ERR_WRITE_PROTECTED ? RELOAD_WRITE_PROTECTED
               : e.Code() == CONFIG_ERR_ACCESS_DENIED ? RELOAD_ACCESS_DENIED
                                                      : RELOAD_FAILED;
    } catch (...) {
        LOG_WARN("tools", "writing the default settings failed: %s", DescribeCurrentException().c_str());
        return RELOAD_FAILED;
    }
}

LRESULT CProductSettingDlg::OnMessage(UINT message, WPARAM, LPARAM) {
    return message == TOOL_MSG_RELOAD_SETTINGS ? OnReloadSettings() : 0;
}

// The first model family.

CProductSettingKt470Dlg::CProductSettingKt470Dlg() {
    // Counts the form's rows. Only the last control added to a row advances it, so the controls
    // before it share that row; a new control must keep to this or the rows below shift.
    int row = 0;
    auto group = [&](int id) { m_form.Add(id, FormKind::Group, {row++, 0, 3}); };
    auto list = [&](const ListRow& r) {
        m_form.Add(r.label, FormKind::Label, {row, 0});
        m_form.Add(r.list, FormKind::Choice, {row++, 1, 2});
    };
    group(kGroupSettings);
    for (int i = 0; i < 3; ++i) list(kLists[i]);
    group(kGroupOverwrite);
    for (int i = 3; i < 6; ++i) list(kLists[i]);
    group(kGroupSystem);
    for (int i = 6; i < 9; ++i) list(kLists[i]);
    group(kGroupGsensor);
    for (const GsensorRow& r : SETTINGS_GSENSOR_TABLE) {
        m_form.Add(r.axisLabel, FormKind::Label, {row, 0});
        m_form.Add(r.trackbar, FormKind::Slider, {row, 1});
        m_form.Add(r.valueLabel, FormKind::Label, {row++, 2});
    }
    group(kGroupClock);
    m_form.Add(SETTING_CLOCK_BOX, FormKind::Check, {row, 0});
    m_form.Add(SETTING_CLOCK, FormKind::DateTime, {row++, 1, 2});
    m_form.Add(SETTING_RESET, FormKind::Button, {row, 0});
    m_form.Add(SETTING_CARD_MAINTENANCE, FormKind::Button, {row, 1});
    m_form.Add(SETTING_DELETE, FormKind::Button, {row++, 2});
    m_form.Add(SETTING_SAVE, FormKind::Button, {row, 1});
    m_form.Add(SETTING_CANCEL, FormKind::Button, {row, 2});
}

void CProductSettingKt470Dlg::SetTexts() {
    m_form.SetText(kGroupSettings, ToolText(UI_TEXT_SETTINGS_RECORDING));
    m_form.SetText(kGroupOverwrite, ToolText(UI_TEXT_SETTINGS_OVERWRITE));
    m_form.SetText(kGroupSystem, ToolText(UI_TEXT_SETTINGS_SYSTEM));
    m_form.SetText(kGroupGsensor, ToolText(UI_TEXT_SETTINGS_GSENSOR));
    m_form.SetText(kGroupClock, "日時設定");
    for (const ListRow& r : kLists) m_form.SetText(r.label, ToolText(r.text));
    for (const GsensorRow& r : SETTINGS_GSENSOR_TABLE) m_form.SetText(r.axisLabel, ToolText(r.text));
    m_form.SetText(SETTING_CLOCK_BOX, "設定する");
    m_form.SetText(SETTING_RESET, "設定初期化");
    m_form.SetText(SETTING_CARD_MAINTENANCE, "SDカードメンテ初期化");
    m_form.SetText(SETTING_DELETE, "録画データ削除");
    m_form.SetText(SETTING_SAVE, "SDカードへ保存");
    m_form.SetText(SETTING_CANCEL, "キャンセル");
}

void CProductSettingKt470Dlg::LoadControls() {
    // Comes first because later steps disable single controls again: the clock picker when no
    // clock is set, and card maintenance when the card is not ready.
    m_form.EnableAll(true);
    for (const ListRow& r : kLists) FillChoice(r.setting, r.list);
    // The 0 stands for no second label; this class's ShowRangeLabels needs only the first.
    for (const GsensorRow& r : SETTINGS_GSENSOR_TABLE) LoadRange(r.setting, r.trackbar, r.valueLabel, 0);
    LoadDateTime(CFG_ITEM_DATE_TIME, SETTING_CLOCK_BOX, SETTING_CLOCK);
    m_form.Enable(SETTING_CARD_MAINTENANCE, m_config->IsCardReady() == 1);
}

void CProductSettingKt470Dlg::StoreControls() {
    // Without loaded settings the controls hold nothing from the card, and storing them would put
    // those contents into m_config.
    if (!m_loaded) return;
    for (const ListRow& r : kLists) StoreChoice(r.setting, r.list);
    for (const GsensorRow& r : SETTINGS_GSENSOR_TABLE) StoreRange(r.setting, r.trackbar);
    StoreDateTime(CFG_ITEM_DATE_TIME, SETTING_CLOCK_BOX, SETTING_CLOCK);
}

void CProductSettingKt470Dlg::ShowDefaults() {
    for (const ListRow& r : kLists) SelectDefaultChoice(r.setting, r.list);
    for (const GsensorRow& r : SETTINGS_GSENSOR_TABLE) DefaultRange(r.setting, r.trackbar, r.valueLabel, 0);
    DefaultDateTime(CFG_ITEM_DATE_TIME, SETTING_CLOCK_BOX, SETTING_CLOCK);
}

void CProductSettingKt470Dlg::OnCardMaintenance() {
    if (m_config) RunCardMaintenance(m_config->IsLoaded() == 1);
}

void CProductSettingKt470Dlg::OnTrackbarScroll(int trackbar) {
    // The base call snaps the slider to its step first, so the label shows the snapped value.
    CProductSettingDlg::OnTrackbarScroll(trackbar);
    if (const GsensorRow* row = GsensorRowOf(trackbar)) ShowRangeLabels(trackbar, row->valueLabel, 0);
}

void CProductSettingKt470Dlg::ShowRangeLabels(int trackbar, int lowLabel, int) {
    if (!lowLabel) return;
    const int value = m_form.Value(trackbar);
    // The slider counts in tenths: 15 is passed as 1 and 5, the whole part and the digit after the
    // point.
    m_form.SetText(lowLabel, FormatText(UI_TEXT_SETTINGS_G, value / 10, value % 10));
}
