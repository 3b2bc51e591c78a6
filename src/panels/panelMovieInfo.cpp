/*
 * Draws three centred or left-aligned lines of text about the current record on a panel of fixed
 * size. Commands go to HandleCurrentRecord together with m_item, the record that Draw shows. Draw
 * and DrawsAlike both build their text through Lines, so the comparison sees exactly what drawing
 * would put on the panel.
 */
#include "panels/panelMovieInfo.h"

#include "panels/panelEdgeLine.h"
#include "panels/skinIndex.h"
#include "runtime/uiText.h"

#include <cmath>
#include <cwchar>

int FormatDegrees(wchar_t* buffer, int length, const wchar_t* label, double degrees, bool valid) {
    // NaN and infinity also get the dashes: llround has no defined result for them.
    if (!valid || !std::isfinite(degrees))
        return std::swprintf(buffer, static_cast<size_t>(length), L"%ls  --°--′--.---″", label);
    // Work in whole thousandths of a second so rounding carries through
    // seconds, minutes and degrees alike.
    const bool negative = degrees < 0;
    // The sign is kept apart because -0.5 has 0 whole degrees and would lose it. As a carry,
    // 10.99999999 degrees rounds to 39600000 thousandths, which splits into 11 degrees, 0 minutes
    // and 0 seconds.
    const long long thousandths = std::llround(std::fabs(degrees) * 3600.0 * 1000.0);
    const long long d = thousandths / 3600000;
    const long long m = thousandths / 60000 % 60;
    const long long ms = thousandths % 60000;
    wchar_t seconds[16];
    FormatDecimal(seconds, 16, static_cast<double>(ms) / 1000.0, 3, false, 6);
    return std::swprintf(buffer, static_cast<size_t>(length), L"%ls  %ls%lld°%02lld′%ls″", label, negative ? L"-" : L"",
                         d, m, seconds);
}

KOV_CPanelMovieInfo::KOV_CPanelMovieInfo(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_MOVIE_INFO) {}

KOV_CPanelMovieInfo::~KOV_CPanelMovieInfo() { JoinThreads("movie information"); }

void KOV_CPanelMovieInfo::CreateFixedSurface(int* width, int* height) {
    MakeFixedSurface(MOVIE_INFO_WIDTH, MOVIE_INFO_HEIGHT, width, height);
}

void KOV_CPanelMovieInfo::OnInit() {
    const int h = MOVIE_INFO_HEIGHT;
    // One line of text for each third of the panel: at a height of 150 the dividing lines lie at
    // 50 and 100, and the texts are centred at 29, 75 and 120.
    m_places[0] = {{50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT},
                   {(h - 20) / 6 + 8, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PIXEL}};
    m_places[1] = {{10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PERCENT},
                   {(3 * h - 60) / 6 + 10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PIXEL}};
    m_places[2] = m_places[1];
    m_places[2].y.value = (h - 20) * 5 / 6 + 12;
    m_item = _KOV_SRecInfoItem{};
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelMovieInfo::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    HandleCurrentRecord(command, wParam, lParam, &m_item);
}

namespace {
// The three lines a record shows: the date and time (of the recorder's clock,
// else the GPS's), the latitude and the longitude.
struct Lines {
    wchar_t text[3][96];
    explicit Lines(const _KOV_SRecInfo& r) {
        // A year of 0 counts as no time; if both clocks have it, the line takes the form without a
        // date.
        const _KOV_SDateTime* when = r.recTime.year != 0 ? &r.recTime : r.gpsTime.year != 0 ? &r.gpsTime : nullptr;
        if (when)
            FormatDateTimeWeekday(text[0], 96, when->year, when->month, when->day, GetDayOfWeek(when), when->hour,
                                  when->minute, when->second);
        else FormatDateTimeNone(text[0], 96);
        const bool valid = (r.validBits & REC_VALID_POSITION) != 0;
        FormatDegrees(text[1], 96, GetUiText(UI_TEXT_LATITUDE), r.latitude, valid);
        FormatDegrees(text[2], 96, GetUiText(UI_TEXT_LONGITUDE), r.longitude, valid);
    }
};
}  // namespace

void KOV_CPanelMovieInfo::Draw() {
    const int w = m_width, h = m_height;
    NoteShown(m_item);
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    DrawEdgeLine(m_surface, 2, 10, 0, h - 20);
    DrawEdgeLine(m_surface, w - 2, 10, 0, h - 20);
    DrawEdgeLine(m_surface, 10, h / 3, w - 20, 0);
    DrawEdgeLine(m_surface, 10, 2 * h / 3, w - 20, 0);

    const Lines lines(m_item.record);
    for (int k = 0; k < 3; ++k) m_surface->TextAt(&m_places[k], lines.text[k], SKIN_FONT_MOVIE_INFO);
}

// Compares the finished texts, not the fields, so a position change too small to alter the
// thousandths of a second counts as alike.
bool KOV_CPanelMovieInfo::DrawsAlike(const _KOV_SRecInfoItem& shown, const _KOV_SRecInfoItem& next) const {
    const Lines before(shown.record), after(next.record);
    for (int k = 0; k < 3; ++k)
        if (std::wcscmp(before.text[k], after.text[k]) != 0) return false;
    return true;
}
