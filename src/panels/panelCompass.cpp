/*
 * Turns a rose picture by the course of the current record and draws it around the panel's centre.
 * Commands drive it: an update brings a record into m_item, while the reset commands only drop the
 * flag that says it is valid, after which Draw shows the rose unturned. The picture lives from
 * OnInit until a stop command or the destructor, and Draw leaves at once without it.
 */
#include "panels/panelCompass.h"

#include "panels/skinIndex.h"

#include <cmath>

namespace {
constexpr int PIC_ROSE = 166;
}

void CompassCorners(int roseWidth, int roseHeight, int surfaceWidth, int surfaceHeight, double course,
                    POINT corners[3]) {
    // A course that is not a number draws the rose upright.
    const double a = std::isfinite(course) ? -(course * M_PI / 180.0) : 0.0;
    // The negated angle turns the rose against the course. A 100 x 100 rose on a 200 x 200 surface
    // at course 90 has c = 0 and s = -1, so its top-left corner (-50, -50) lands at (50, 150), the
    // bottom left.
    const double c = std::cos(a), s = std::sin(a);
    const int hw = roseWidth / 2, hh = roseHeight / 2;
    const double xs[3] = {-hw * 1.0, hw * 1.0, -hw * 1.0};
    const double ys[3] = {-hh * 1.0, -hh * 1.0, hh * 1.0};
    for (int k = 0; k < 3; ++k) {
        corners[k].x = static_cast<LONG>(xs[k] * c - ys[k] * s) + surfaceWidth / 2;
        corners[k].y = static_cast<LONG>(xs[k] * s + ys[k] * c) + surfaceHeight / 2;
    }
}

KOV_CPanelCompass::KOV_CPanelCompass(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_COMPASS) {}

KOV_CPanelCompass::~KOV_CPanelCompass() {
    // The join comes first so that no command still draws with the picture being released.
    JoinThreads("compass");
    Release();
}

void KOV_CPanelCompass::Release() {
    if (m_surface && m_rose) m_surface->ReleasePicture(m_rose);
    m_rose = nullptr;
}

void KOV_CPanelCompass::OnInit() {
    Release();
    m_rose = m_surface->LoadPicture(PIC_ROSE);
    m_haveRecord = 0;
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelCompass::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
        case PANEL_CMD_CLEAR_RECORDS:
            m_haveRecord = 0;
            Redraw();
            break;
        case PANEL_CMD_UPDATE_RECORD: {
            // Read before the flag is raised, so that UpdateRecord learns whether m_item already
            // held a record.
            const bool shown = m_haveRecord != 0;
            m_haveRecord = 1;
            UpdateRecord(wParam, lParam, &m_item, shown);
            break;
        }
        case PANEL_CMD_STOP: Release(); break;
        default: break;
    }
}

bool KOV_CPanelCompass::DrawsAlike(const _KOV_SRecInfoItem& shown, const _KOV_SRecInfoItem& next) const {
    const double before = shown.record.course, after = next.record.course;
    // NaN compares unequal even to itself, so two courses that are not finite are matched by hand:
    // both draw the rose upright.
    return std::isfinite(before) ? before == after : !std::isfinite(after);
}

void KOV_CPanelCompass::Draw() {
    if (!m_rose) return;  // stopped: the picture is gone
    NoteShown(m_haveRecord ? m_item : _KOV_SRecInfoItem{});
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    if (!m_haveRecord) {
        const _KOV_SDrawPosition centre = PercentPlace(50, DRAW_ALIGN_CENTRE, 50, DRAW_ALIGN_CENTRE);
        m_surface->DrawAt(m_rose, &centre);
        return;
    }
    POINT corners[3];
    CompassCorners(m_rose->width, m_rose->height, m_width, m_height, m_item.record.course, corners);
    const double course = m_item.record.course;
    m_surface->DrawParallelogram(m_rose, corners, std::isfinite(course) ? static_cast<int>(course) : 0);
}
