/*
 * Draws the current record's speed as up to three digit pictures over a meter picture. OnInit
 * loads the pictures and works out the digit places, OnCommand hands m_item to
 * HandleCurrentRecord, and Draw paints from m_item. SpeedDigits serves both Draw and DrawsAlike,
 * so two records count as alike exactly when their digits would be. m_meter doubles as the sign
 * that pictures are loaded: Release clears it, and Draw then does nothing until OnInit runs again.
 */
#include "panels/panelSpeedMeter.h"

#include "panels/skinIndex.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int PIC_METER = 171;
constexpr int PIC_DIGIT_0 = 172;
constexpr int DIGIT_Y = 54;
}  // namespace

int SpeedDigits(double speed, int digits[3]) {
    // Truncated toward zero; a negative or broken reading indexes no digit
    // picture outside the ten.
    const long long v = std::isfinite(speed) && speed > 0 ? static_cast<long long>(std::fmin(speed, 1e9)) : 0;
    digits[0] = static_cast<int>(v % 10);
    const int hundreds = static_cast<int>(v % 1000 / 100);
    const int tens = static_cast<int>(v % 100 / 10);
    if (hundreds != 0) {
        digits[1] = tens;
        digits[2] = hundreds;
        return 3;
    }
    if (tens != 0) {
        digits[1] = tens;
        return 2;
    }
    return 1;
}

KOV_CPanelSpeedMeter::KOV_CPanelSpeedMeter(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_SPEED_METER) {}

KOV_CPanelSpeedMeter::~KOV_CPanelSpeedMeter() {
    // Threads are joined before the pictures they might draw with are released.
    JoinThreads("speed meter");
    Release();
}

void KOV_CPanelSpeedMeter::Release() {
    if (!m_surface) return;
    if (m_meter) m_surface->ReleasePicture(m_meter);
    m_meter = nullptr;
    for (_KOV_SPicHandle*& p : m_digits) {
        if (p) m_surface->ReleasePicture(p);
        p = nullptr;
    }
}

void KOV_CPanelSpeedMeter::CreateFixedSurface(int* width, int* height) {
    MakeFixedSurface(SPEED_METER_WIDTH, SPEED_METER_HEIGHT, width, height);
}

void KOV_CPanelSpeedMeter::OnInit() {
    // Lets go of the pictures of an earlier init, whose handles would otherwise be overwritten.
    Release();
    m_meter = m_surface->LoadPicture(PIC_METER);
    for (int d = 0; d < 10; ++d) m_digits[d] = m_surface->LoadPicture(PIC_DIGIT_0 + d);
    const int w0 = m_digits[0]->width;
    // Places run right to left with a gap of 5 between digits: a width of 20 gives 118, 93 and 68.
    m_digitX[0] = 138 - w0;
    m_digitX[1] = 133 - 2 * w0;
    m_digitX[2] = 128 - 3 * w0;
    m_item = _KOV_SRecInfoItem{};
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelSpeedMeter::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    if (!HandleCurrentRecord(command, wParam, lParam, &m_item) && command == PANEL_CMD_STOP) Release();
}

// Compares what would be drawn, not the raw speeds: 57.2 and 57.9 are alike, and so are two
// records without a valid speed.
bool KOV_CPanelSpeedMeter::DrawsAlike(const _KOV_SRecInfoItem& shown, const _KOV_SRecInfoItem& next) const {
    const bool speed = (shown.record.validBits & REC_VALID_SPEED) != 0;
    if (speed != ((next.record.validBits & REC_VALID_SPEED) != 0)) return false;
    if (!speed) return true;
    int before[3], after[3];
    const int count = SpeedDigits(shown.record.speed, before);
    return count == SpeedDigits(next.record.speed, after) && std::equal(before, before + count, after);
}

void KOV_CPanelSpeedMeter::Draw() {
    if (!m_meter) return;  // stopped: the pictures are gone
    NoteShown(m_item);
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    const _KOV_SDrawPosition centre = PercentPlace(50, DRAW_ALIGN_CENTRE, 50, DRAW_ALIGN_CENTRE);
    m_surface->DrawAt(m_meter, &centre);
    if (!(m_item.record.validBits & REC_VALID_SPEED)) return;
    int digits[3];
    const int count = SpeedDigits(m_item.record.speed, digits);
    for (int k = 0; k < count; ++k) m_surface->Draw(m_digits[digits[k]], m_digitX[k], DIGIT_Y);
}
