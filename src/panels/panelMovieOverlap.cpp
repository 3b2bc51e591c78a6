/*
 * Turns mouse drags over the movie into a zoom rectangle or into steps that move the picture,
 * depending on m_moveMode. Handle routes the commands and returns 1 only when the band has changed
 * and the layer must be redrawn. A press takes the mouse capture and the release gives it back.
 * The band needs a picture rectangle from the movie panel first, while moves need an
 * acknowledgement before the next step goes out.
 */
#include "panels/panelMovieOverlap.h"

#include "panels/movieTransform.h"
#include "panels/skinIndex.h"

#include <algorithm>
#include <cstdlib>

namespace {

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

KOV_CPanelMovieOverlap::KOV_CPanelMovieOverlap(KOV_CPanelOwner* owner)
    : KOV_CCommandPanel(owner, PANEL_ID_MOVIE_OVERLAP) {}

KOV_CPanelMovieOverlap::~KOV_CPanelMovieOverlap() { JoinThreads("movie overlay"); }

void KOV_CPanelMovieOverlap::OnInit() {
    m_moveInFlight = 0;
    m_bandActive = 0;
    m_dragging = 0;
    if (m_owner) m_owner->SetDrawFlags(PANEL_SLOT_MOVIE_OVERLAP, DRAW_FLAG_KEY_COLOUR | DRAW_FLAG_SKIP);
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelMovieOverlap::SetComposed(int composed) {
    if (!m_owner) return;
    const int slot = PANEL_SLOT_MOVIE_OVERLAP;
    const int flags = m_owner->GetDrawFlags(slot);
    m_owner->SetDrawFlags(slot, composed ? flags & ~DRAW_FLAG_SKIP : flags | DRAW_FLAG_SKIP);
}

void KOV_CPanelMovieOverlap::Draw() {
    m_surface->Clear();
    if (!m_bandActive) return;
    const POINT sides[4][2] = {{{m_x1, m_y1}, {m_x2, m_y1}},
                               {{m_x2, m_y1}, {m_x2, m_y2}},
                               {{m_x2, m_y2}, {m_x1, m_y2}},
                               {{m_x1, m_y2}, {m_x1, m_y1}}};
    for (const auto& side : sides) m_surface->Polyline(side, 2, SKIN_PEN_MOVIE_SCALE_RECT);
}

void KOV_CPanelMovieOverlap::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    if (Handle(command, wParam, lParam)) Redraw();
}

int KOV_CPanelMovieOverlap::Handle(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    const int x = static_cast<int16_t>(lParam & 0xFFFF);
    const int y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
    switch (command) {
        case PANEL_CMD_LBUTTONDOWN: return OnPress(x, y);
        case PANEL_CMD_LBUTTONUP: return OnRelease();
        case PANEL_CMD_MOUSEMOVE: return OnMove(x, y);
        case PANEL_CMD_MOVE_ACK: m_moveInFlight = 0; return 0;
        case PANEL_CMD_TOGGLE_MOVE_MODE:
            m_moveMode = !m_moveMode;
            if (m_owner)
                m_owner->PostToPanel(PANEL_SLOT_MOVIE_DETAIL, PANEL_CMD_MOVE_MODE_CHANGED,
                                     static_cast<WPARAM>(m_moveMode), 0);
            return 0;
        case PANEL_CMD_PICTURE_RECT: {
            // Both parameters carry pointers to the sender's rectangles, so the values are copied
            // here and the pointers are not kept. A null second one means that the picture itself
            // bounds the press.
            const RECT* picture = reinterpret_cast<const RECT*>(wParam);
            const RECT* clamp = reinterpret_cast<const RECT*>(lParam);
            if (!picture) return 0;
            m_picture = *picture;
            m_clamp = clamp ? *clamp : *picture;
            // An empty picture has no aspect to keep: no band until a real one.
            m_havePicture = m_picture.right > m_picture.left && m_picture.bottom > m_picture.top;
            return 0;
        }
        case PANEL_CMD_RESIZE:
            UnpackSize(wParam, &m_width, &m_height);
            m_surface->Resize(m_width, m_height);
            return 0;
        default: return 0;
    }
}

int KOV_CPanelMovieOverlap::OnPress(int x, int y) {
    if (m_moveMode) {
        m_lastX = x;
        m_lastY = y;
        m_dragging = 1;
        if (m_owner) m_owner->SetCapturePanel(PANEL_SLOT_MOVIE_OVERLAP);
        return 0;
    }
    if (!m_havePicture) return 0;
    m_bandActive = 1;
    SetComposed(1);
    if (m_owner) m_owner->SetCapturePanel(PANEL_SLOT_MOVIE_OVERLAP);
    // Both corners start at the press point, so the band is empty until the first move.
    m_x1 = m_x2 = Clamp(x, m_clamp.left, m_clamp.right);
    m_y1 = m_y2 = Clamp(y, m_clamp.top, m_clamp.bottom);
    return 1;
}

int KOV_CPanelMovieOverlap::OnRelease() {
    if (m_moveMode) {
        m_dragging = 0;
        if (m_owner) m_owner->SetCapturePanel(PANEL_ALL);
        return 0;
    }
    if (!m_bandActive) return 0;
    m_bandActive = 0;
    SetComposed(0);
    if (m_owner) m_owner->SetCapturePanel(PANEL_ALL);
    // A drag can end on either side of its start, and the movie panel gets positions relative to
    // the clamp area: with its left edge at 100, a band from 400 back to 250 gives left 150 and
    // right 300.
    const int left = std::min(m_x1, m_x2) - m_clamp.left;
    const int right = std::max(m_x1, m_x2) - m_clamp.left;
    const int top = std::min(m_y1, m_y2) - m_clamp.top;
    const int bottom = std::max(m_y1, m_y2) - m_clamp.top;
    // Both sides must reach the minimum, so 200 x 40 zooms nothing; the band is erased all the
    // same.
    if (right - left >= OVERLAP_MIN_ZOOM && bottom - top >= OVERLAP_MIN_ZOOM && m_owner)
        m_owner->PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_ZOOM_RECT, static_cast<WPARAM>(PackPoint(left, right)),
                             PackPoint(top, bottom));
    return 1;
}

int KOV_CPanelMovieOverlap::OnMove(int x, int y) {
    if (m_moveMode) {
        // With the last point at 100, a move to 104 sends 4. Points 107 and 111 are passed over
        // while that is in flight, and 115 after the acknowledgement sends 11.
        if (!m_dragging || m_moveInFlight || !m_owner) return 0;
        // Points between acknowledgements add up into the next step.
        if (m_owner->PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_MOVE, MOVE_BY, PackPoint(x - m_lastX, y - m_lastY))) {
            // Set only after a successful post: a failed one would never be acknowledged, and the
            // drag would stay blocked.
            m_moveInFlight = 1;
            m_lastX = x;
            m_lastY = y;
        }
        return 0;
    }
    if (!m_bandActive) return 0;
    FollowBand(x, y);
    return 1;
}

void KOV_CPanelMovieOverlap::FollowBand(int x, int y) {
    const long long w = m_picture.right - m_picture.left;
    const long long h = m_picture.bottom - m_picture.top;
    long long x2 = Clamp(x, m_clamp.left, m_clamp.right);
    long long y2 = Clamp(y, m_clamp.top, m_clamp.bottom);
    const long long x1 = m_x1, y1 = m_y1;
    // The band runs along the picture's diagonal from the press point: the
    // longer side (in the picture's proportion) decides, the other follows,
    // and a corner beyond the picture is pulled back along the diagonal.
    if (std::llabs(y2 - y1) * w < std::llabs(x2 - x1) * h) {
        // For a 400 x 300 picture at 0, 0, a press at 100, 100 and the pointer at 300, 150 compare
        // 20000 with 60000, so x decides and y2 becomes 250. The other side takes its direction
        // from the deciding one, so the band runs down to the right or up to the left.
        y2 = h * (x2 - x1) / w + y1;
        if (y2 < m_picture.top) {
            y2 = m_picture.top;
            x2 = (m_picture.top - y1) * w / h + x1;
        } else if (y2 > m_picture.bottom) {
            // In the same picture, a press at 100, 200 with x2 at 380 gives y2 410. It is cut to
            // 300, and x2 comes back to 233 to keep the proportion.
            y2 = m_picture.bottom;
            x2 = w * (m_picture.bottom - y1) / h + x1;
        }
    } else {
        // A pointer still at the press point also lands here and leaves the band empty.
        x2 = w * (y2 - y1) / h + x1;
        if (x2 < m_picture.left || x2 > m_picture.right) {
            x2 = x2 < m_picture.left ? m_picture.left : m_picture.right;
            y2 = (x2 - x1) * h / w + y1;
        }
    }
    m_x2 = static_cast<int>(x2);
    m_y2 = static_cast<int>(y2);
}
