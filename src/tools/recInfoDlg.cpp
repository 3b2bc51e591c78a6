/*
 * Shows the start, length, picture size, frame rate and device of one recording. InitDialog opens
 * the entry's first file with the decoder or, for a log entry, the log player, and asks it for one
 * record. The answer comes through a static callback, which stores the record under m_recordLock
 * and posts TOOL_MSG_NOTIFY; OnMessage then fills the form once and closes the source. Closing
 * happens in the dialog's own methods, not in the callbacks, and CloseSources may be reached
 * several times in one run.
 */
#include "tools/recInfoDlg.h"

#include <cmath>
#include <cstring>
#include <cwchar>

#include "platform/codePage.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/objectFactory.h"

namespace {

void LayoutRecInfoForm(plat::FormWindow& form) {
    using K = plat::FormKind;
    using D = CRecInfoDlg;
    form.Add(D::IDC_START_LABEL, K::Label, {0, 0, 1}, ToolText(UI_TEXT_INFO_START));
    form.Add(D::IDC_START, K::Label, {0, 1, 1});
    form.Add(D::IDC_DURATION_LABEL, K::Label, {1, 0, 1}, ToolText(UI_TEXT_INFO_DURATION));
    form.Add(D::IDC_DURATION, K::Label, {1, 1, 1});
    form.Add(D::IDC_RESOLUTION_LABEL, K::Label, {2, 0, 1}, ToolText(UI_TEXT_INFO_RESOLUTION));
    form.Add(D::IDC_RESOLUTION, K::Label, {2, 1, 1});
    form.Add(D::IDC_RATE_LABEL, K::Label, {3, 0, 1}, ToolText(UI_TEXT_INFO_RATE));
    form.Add(D::IDC_RATE, K::Label, {3, 1, 1});
    form.Add(D::IDC_DEVICE_LABEL, K::Label, {4, 0, 1}, ToolText(UI_TEXT_INFO_DEVICE));
    form.Add(D::IDC_DEVICE, K::Label, {4, 1, 1});
    form.Add(D::IDC_OK, K::Button, {5, 1, 1}, ToolText(UI_TEXT_INFO_OK));
    form.SetDefaultButton(D::IDC_OK);
}

std::wstring Piece(int value, int unitId) {
    wchar_t text[32];
    // A missing unit text leaves the bare number. The space at the end separates the pieces, so a
    // finished duration ends with one too.
    std::swprintf(text, 32, L"%d%ls ", value, GetUiText(unitId) ? GetUiText(unitId) : L"");
    return text;
}

}  // namespace

std::wstring FrameRateText(double perSecond) {
    const wchar_t* unit = GetUiText(UI_TEXT_FRAMES_PER_SECOND) ? GetUiText(UI_TEXT_FRAMES_PER_SECOND) : L"";
    wchar_t text[64];
    // Digits by hand: the decimal point must not follow the user's locale.
    const long hundredths = perSecond > 0 && perSecond < 1e9 ? std::lround(perSecond * 100) : 0;
    // From 1 upwards the rate is rounded to a whole number: 29.97 gives 2997, then 3047 / 100 =
    // 30. Below that two decimals stay, so 0.5 gives 0.50. A rate of 0.996 rounds to 100
    // hundredths and is shown as 1.
    if (hundredths >= 100 || hundredths == 0) std::swprintf(text, 64, L"%ld%ls", (hundredths + 50) / 100, unit);
    else std::swprintf(text, 64, L"0.%02ld%ls", hundredths, unit);
    return text;
}

std::wstring RecordDurationText(int seconds) {
    const int d = std::max(0, seconds);
    const int h = d / 3600, m = (d - 3600 * h) / 60, s = d - 3600 * h - 60 * m;
    std::wstring text;
    if (h > 0) text += Piece(h, UI_TEXT_HOURS);
    // Minutes are shown even when 0 once there are hours: 3605 seconds give 1 hour, 0 minutes and
    // 5 seconds, while 45 seconds give the seconds alone.
    if (h > 0 || m > 0) text += Piece(m, UI_TEXT_MINUTES);
    return text + Piece(s, UI_TEXT_SECONDS);
}

CRecInfoDlg::CRecInfoDlg() : m_decoder(CreateDecoder()), m_player(CreateLogPlayer()), m_drawer(CreateDrawer()) {
    LayoutRecInfoForm(m_form);
}

CRecInfoDlg::~CRecInfoDlg() {
    // The decoder is closed before the frame buffers go, because its client structure points to
    // the drawer that owns them.
    CloseSources();
    if (m_drawer) m_drawer->DestroyFrameBuffers();
}

int CRecInfoDlg::DoModal(const RecInfoRequest& request) {
    const int result = RunDialog(InitDialog(request), UI_TEXT_INFO_CAPTION);
    // OK or Escape before the answer: the card's files are let go now.
    CloseSources();
    return result;
}

void CRecInfoDlg::CloseSources() {
    if (m_decoder) m_decoder->Close();
    if (m_player) m_player->Close();
}

void CRecInfoDlg::OnCommand(int id) {
    if (id != IDC_OK && id != plat::FORM_CLOSE) return;
    CloseSources();
    EndDialog(id == IDC_OK ? TOOL_RESULT_DONE : plat::IDCANCEL);
}

bool CRecInfoDlg::InitDialog(const RecInfoRequest& request) {
    CloseSources();
    m_request = request;
    m_filled = false;
    m_form.Reset();
    SetHost(request.host);
    if (!request.entry || !request.reader || !m_decoder || !m_player || !m_drawer || request.entry->files.empty())
        return false;
    // Blanks the values so that nothing of an earlier entry is seen while the answer is awaited.
    // The device row stays hidden until a record names one.
    for (int id : {IDC_START, IDC_DURATION, IDC_RESOLUTION, IDC_RATE, IDC_DEVICE}) m_form.SetText(id, "");
    m_form.Show(IDC_DEVICE_LABEL, false);
    m_form.Show(IDC_DEVICE, false);
    const std::wstring& file = request.entry->files.front().path;
    const int list = request.entry->category;
    try {
        if (list == REC_LIST_EVENT || list == REC_LIST_NORMAL) {
            m_isLog = false;
            std::string path;
            // The exception goes to the handler below, so a path that cannot be converted ends
            // like a file that cannot be opened.
            if (!plat::ToSystemPath(file, &path)) throw std::runtime_error("path");
            const int slot = m_decoder->Open(path.c_str(), DECODER_STREAM_VIDEO | DECODER_STREAM_DATA);
            m_decoder->GetInfo(slot, &m_info);
            m_drawer->DestroyFrameBuffers();
            m_drawer->CreateFrameBuffers(REC_INFO_GRAB_BUFFER_SIZE, REC_INFO_GRAB_BUFFER_SIZE);
            // The client is a member because the decoder is given its address and hands it back to
            // the callback after this method has returned.
            m_client = {slot, m_drawer.get(), DECODER_SCALE_FAST, &CRecInfoDlg::OnDecoderEvent, this, 0, 0};
            m_decoder->Start(&m_client, 1);
            // Asks for the single grab whose notification brings the data frame; the form is
            // filled only after that.
            m_decoder->Grab(slot, 0);
        } else if (list == REC_LIST_LOG) {
            m_isLog = true;
            m_player->Open(file.c_str());
            m_player->GetInfo(m_logInfo);
            m_callback = {&CRecInfoDlg::OnLogPlayerEvent, nullptr, this, 0};
            m_player->Start(&m_callback);
            m_player->FindLinkRecord();
        } else {
            return false;
        }
    } catch (...) {
        LOG_WARN("recinfo", "the entry's first file cannot be read");
        CloseSources();
        return false;
    }
    return true;
}

int CRecInfoDlg::OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    if (code != DECODER_NOTIFY_GRAB) return 0;
    auto* dialog = static_cast<CRecInfoDlg*>(client->user);
    const auto* frame = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
    bool have = false;
    if (frame && frame->status == 0 && frame->dataSize > 0 && frame->data) {
        // Guards m_record, which OnInfoReady reads under the same lock.
        ExclusionGuard guard(dialog->m_recordLock, "record info");
        dialog->m_request.reader->ParseDataFrame(frame->data, frame->dataSize, &dialog->m_record);
        have = true;
    }
    // The picture itself is not used, but its frame buffer goes back to the drawer whether or not
    // the frame carried data.
    if (frame && frame->status == 0 && frame->frameBuffer >= 0) client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
    // Posted also when no record was found, with 0, so that the form still gets the values that do
    // not depend on it.
    plat::PostAppMessage(dialog->Handle(), TOOL_MSG_NOTIFY, have ? 1 : 0, 0);
    return 0;
}

int CRecInfoDlg::OnLogPlayerEvent(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
    if (code != LOGPLAYER_NOTIFY_LINK_RECORD) return 0;
    auto* dialog = static_cast<CRecInfoDlg*>(self->user);
    const auto* notify = static_cast<const _KOV_SLogPlayerNotify*>(payload);
    const bool have = notify && notify->status == 0;
    if (have) {
        ExclusionGuard guard(dialog->m_recordLock, "record info");
        dialog->m_record = notify->sample.record;
    }
    plat::PostAppMessage(dialog->Handle(), TOOL_MSG_NOTIFY, have ? 1 : 0, 0);
    return 0;
}

LRESULT CRecInfoDlg::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    // An answer that comes after the dialog ended finds nothing to fill.
    if (message == TOOL_MSG_NOTIFY && !Ended() && !m_filled) OnInfoReady(wParam == 1);
    return 0;
}

void CRecInfoDlg::OnInfoReady(bool haveRecord) {
    const _KOV_SRecDayItem& entry = *m_request.entry;
    wchar_t text[128] = {};
    _KOV_SDateTime start = DayItemStartToDateTime(entry);
    FormatDateTimeLong(text, 128, &start);
    m_form.SetText(IDC_START, WideToUtf8Text(text));
    m_form.SetText(IDC_DURATION, WideToUtf8Text(RecordDurationText(entry.duration)));
    if (m_isLog) {
        m_form.SetText(IDC_RESOLUTION, "-");
    } else {
        std::swprintf(text, 128, L"%d x %d", m_info.width, m_info.height);
        m_form.SetText(IDC_RESOLUTION, WideToUtf8Text(text));
    }
    // For a log entry the rate is the first value that the log player's GetInfo delivered.
    m_form.SetText(IDC_RATE, WideToUtf8Text(FrameRateText(m_isLog ? m_logInfo[0] : m_info.frameRate)));
    std::string device = "-";
    if (haveRecord) {
        ExclusionGuard guard(m_recordLock, "record info");
        // The length is bounded by the array, so an id that fills it without a terminator is read
        // no further.
        const size_t length = strnlen(m_record.deviceId, sizeof m_record.deviceId);
        std::wstring wide;
        if (!plat::Cp932ToWide(std::string_view(m_record.deviceId, length), wide, plat::Invalid::Replace)) wide.clear();
        if (wide.size() > 64) wide.resize(64);
        device = WideToUtf8Text(wide);
    }
    // A record with an empty device id hides the row just as a missing record does.
    const bool show = haveRecord && !device.empty();
    m_form.SetText(IDC_DEVICE, show ? device : "-");
    m_form.Show(IDC_DEVICE_LABEL, show);
    m_form.Show(IDC_DEVICE, show);
    m_filled = true;
    // All that is needed has been copied into the form, so the card's files are released while the
    // dialog is still open.
    CloseSources();
}
