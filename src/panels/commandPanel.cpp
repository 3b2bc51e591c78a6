/*
 * Runs a panel on its own thread: ThreadMain takes commands one by one and hands each to the
 * derived panel's OnCommand until the queue says quit. Drawing goes through DrawAndPresent, which
 * turns a failed Draw into a log line and a flag, so that a sender waiting for an answer still
 * gets one. A record update goes from HandleCurrentRecord to UpdateRecord, which draws or keeps
 * the picture, and ends in Answer, which settles who asks the owner to repaint. The last record
 * shown is kept under its own lock for other threads.
 */
#include "panels/commandPanel.h"

#include "panels/panelSurface.h"
#include "runtime/diagLog.h"

#include <charconv>
#include <string>

KOV_CCommandPanel::KOV_CCommandPanel(KOV_CPanelOwner* owner, int panelId, int buffers)
    : KOV_CPanelBase(owner), m_panelId(panelId), m_buffers(buffers) {}

// The derived panel's members go before the base's destructor runs: its
// thread must have ended by then.
KOV_CCommandPanel::~KOV_CCommandPanel() { JoinThreads("panel"); }

void KOV_CCommandPanel::CreateSurface(int width, int height) {
    // The new surface is made before the old one goes: if making it throws, m_surface still points
    // to a live surface of the recorded size.
    KOV_IPanelDrawer* surface = MakePanelSurface(width, height, m_buffers);
    delete m_surface;
    m_surface = surface;
    m_width = width;
    m_height = height;
}

void KOV_CCommandPanel::MakeFixedSurface(int width, int height, int* outWidth, int* outHeight) {
    CreateSurface(width, height);
    *outWidth = width;
    *outHeight = height;
}

void KOV_CCommandPanel::PostResize(int width, int height) {
    // Each side gets 16 bits: 640x480 travels as 0x01E00280, and a side above 65535 would lose its
    // upper bits.
    if (!PostThreadCommand(PANEL_CMD_RESIZE, static_cast<WPARAM>((width & 0xFFFF) | (height & 0xFFFF) << 16), 0))
        LOG_WARN("panel", "panel %#x: resize to %dx%d not posted", m_panelId, width, height);
}

void KOV_CCommandPanel::UnpackSize(WPARAM wParam, int* width, int* height) {
    *width = static_cast<int>(wParam & 0xFFFF);
    *height = static_cast<int>((wParam >> 16) & 0xFFFF);
}

int KOV_CCommandPanel::ThreadMain() {
    int command = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    while (GetThreadCommand(&command, &wParam, &lParam) != MT_RESULT_QUIT) {
        try {
            OnCommand(PanelCmd{command}, wParam, lParam);
        } catch (const std::exception& e) {
            LOG_WARN("panel", "panel %#x dropped command %d: %s", m_panelId, command, e.what());
        }
    }
    return 0;
}

void KOV_CCommandPanel::DrawAndPresent() {
    try {
        Draw();
        m_drawFailed = false;
    } catch (const std::exception& e) {
        LOG_WARN("panel", "panel %#x left its picture as it was: %s", m_panelId, e.what());
        m_drawFailed = true;
    }
    // Runs after a failed Draw too; m_drawFailed then makes the next UpdateRecord draw even when
    // the two records look alike.
    m_surface->NextBuffer();
}

void KOV_CCommandPanel::Redraw() {
    DrawAndPresent();
    RequestOwnRedraw();
}

void KOV_CCommandPanel::RequestOwnRedraw() {
    if (m_owner) m_owner->RequestRedraw(m_panelId);
}

void KOV_CCommandPanel::ClearRecordPanels() {
    if (!m_owner) return;
    for (int id : kRecordPanelIds) m_owner->PostToPanel(PanelIdSlot(id), PANEL_CMD_CLEAR_RECORDS, 0, 0);
}

void KOV_CCommandPanel::AnswerRecord(WPARAM callback, LPARAM user) {
    DrawAndPresent();
    Answer(callback, user);
}

bool KOV_CCommandPanel::DrawsAlike(const _KOV_SRecInfoItem&, const _KOV_SRecInfoItem&) const { return false; }

void KOV_CCommandPanel::UpdateRecord(WPARAM callback, LPARAM user, _KOV_SRecInfoItem* item, bool shown) {
    _KOV_SRecInfoItem next;
    PanelRecInfoData().GetCurrentRecord(&next);
    // Most records of a movie change a speed meter's digits or an information
    // line once a second at most: drawing them again only cost time.
    const bool keep = shown && !m_drawFailed && DrawsAlike(*item, next);
    *item = next;
    if (keep) {
        // Draw, which would have named the record, is skipped here, so the copy behind ShownRecord
        // is brought up to date by hand.
        NoteShown(next);
        Answer(callback, user);
    } else {
        AnswerRecord(callback, user);
    }
}

// A zero from the callback leaves the repaint to another panel's answer, so nothing is asked of
// the owner here.
void KOV_CCommandPanel::Answer(WPARAM callback, LPARAM user) {
    auto done = reinterpret_cast<RecordDoneCallback>(callback);
    if (!done) {
        RequestOwnRedraw();
    } else if (done(m_panelId, user) && m_owner) {
        // The others drew the same record a moment ago: one composition shows them all.
        m_owner->RequestRedraws(kRecordPanelIds);
    }
}

bool KOV_CCommandPanel::HandleCurrentRecord(PanelCmd command, WPARAM wParam, LPARAM lParam, _KOV_SRecInfoItem* item) {
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
        case PANEL_CMD_CLEAR_RECORDS:
            *item = _KOV_SRecInfoItem{};
            Redraw();
            return true;
        case PANEL_CMD_UPDATE_RECORD: UpdateRecord(wParam, lParam, item, true); return true;
        default: return false;
    }
}

_KOV_SRecInfoItem KOV_CCommandPanel::ShownRecord() {
    ExclusionGuard guard(m_shownLock, "shown record");
    return m_shown;
}

void KOV_CCommandPanel::NoteShown(const _KOV_SRecInfoItem& item) {
    ExclusionGuard guard(m_shownLock, "shown record");
    m_shown = item;
}

// The width counts the sign: 3.14159 with one decimal, plusSign and width 5 gives "3.1", is padded
// to "03.1" and becomes "+03.1". A value whose digits do not fit the 64 characters turns into "?",
// and text longer than the buffer is cut to length - 1 characters before the closing zero.
void FormatDecimal(wchar_t* buffer, int length, double value, int decimals, bool plusSign, int width) {
    if (length <= 0) return;
    char digits[64];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    std::string text = ec == std::errc() ? std::string(digits, end) : std::string("?");
    const bool negative = !text.empty() && text[0] == '-';
    std::string sign = negative ? "-" : (plusSign ? "+" : "");
    if (negative) text.erase(0, 1);
    while (static_cast<int>(sign.size() + text.size()) < width) text.insert(0, 1, '0');
    text = sign + text;
    int i = 0;
    for (; i < length - 1 && i < static_cast<int>(text.size()); ++i) buffer[i] = static_cast<wchar_t>(text[i]);
    buffer[i] = 0;
}
