/*
 * Works out where the corners of the movie picture lie in the panel. FitPicture centres the video
 * in the size given by SetPanelSize, and the user's zooms, turns and moves are kept as a stack of
 * entries. Whatever changes the stack ends in Recompute, which runs three corners through all
 * entries from the start, so no rounding carries over from one change to the next. m_flags holds
 * the kinds in use as bits, and Save and Restore turn the stack into bytes and back.
 */
#include "panels/movieTransform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kPi = 3.14159265358979323846;

// C++ division rounds towards zero, so one is taken off when signs differ and a remainder is left:
// -30 / 90 gives 0, FloorDiv gives -1.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int CeilDiv(int a, int b) { return -FloorDiv(-a, b); }

bool EmptyZoom(const _KOV_SDrawInfo& e) { return e.v[2] <= e.v[0] || e.v[3] <= e.v[1]; }
}  // namespace

// Only stores the size; the picture's rectangle and corners follow at the next FitPicture.
void KOV_CMovieTransform::SetPanelSize(int width, int height) {
    m_panelWidth = width;
    m_panelHeight = height;
}

bool KOV_CMovieTransform::FitPicture(int vw, int vh) {
    if (vw <= 0 || vh <= 0) return false;
    const long pw = m_panelWidth, ph = m_panelHeight;
    // Full width is tried first. A 1920x1080 video in an 800x600 panel gets height 450 and sits at
    // top 75; in an 800x400 panel 450 is too high, so the width is worked out from the height and
    // becomes 711.
    long h = vh * pw / vw;
    long w;
    if (ph < h) {
        w = vw * ph / vh;
        h = vh * w / vw;
    } else {
        w = vw * h / vh;
    }
    // The old size must be read before m_picture is overwritten, as the stack is rescaled by new
    // over old.
    const int ow = PictureWidth(), oh = PictureHeight();
    m_picture.left = static_cast<int>((pw - w) / 2);
    m_picture.top = static_cast<int>((ph - h) / 2);
    m_picture.right = m_picture.left + static_cast<int>(w);
    m_picture.bottom = m_picture.top + static_cast<int>(h);
    // On the first fit the old size is 0, so entries restored earlier keep their stored values.
    // Later a move of 100 becomes 50 when the picture's width halves; rotations do not depend on
    // size.
    if (m_flags != 0 && ow > 0 && oh > 0) {
        for (_KOV_SDrawInfo& e : m_stack) {
            if (e.type == DRAW_INFO_ZOOM) {
                e.v[0] = static_cast<int32_t>(w * e.v[0] / ow);
                e.v[2] = static_cast<int32_t>(w * e.v[2] / ow);
                e.v[1] = static_cast<int32_t>(h * e.v[1] / oh);
                e.v[3] = static_cast<int32_t>(h * e.v[3] / oh);
            } else if (e.type == DRAW_INFO_MOVE) {
                e.v[0] = static_cast<int32_t>(w * e.v[0] / ow);
                e.v[1] = static_cast<int32_t>(h * e.v[1] / oh);
            }
        }
    }
    Recompute();
    return true;
}

void KOV_CMovieTransform::Recompute() {
    const int W = PictureWidth(), H = PictureHeight();
    const int hw = W / 2, hh = H / 2;
    // Top left, top right and bottom left, measured from the picture's centre so that rotations
    // turn about it. W - hw keeps odd sizes whole: a width of 5 runs from -2 to 3.
    POINT p[3] = {{-hw, -hh}, {W - hw, -hh}, {-hw, H - hh}};
    m_totalRotation = 0;
    double sx = 1.0, sy = 1.0;
    for (size_t i = 0; i < m_stack.size();) {
        const _KOV_SDrawInfo& e = m_stack[i];
        if (e.type == DRAW_INFO_MOVE) {
            for (POINT& q : p) q.x += e.v[0], q.y += e.v[1];
        } else if (e.type == DRAW_INFO_ROTATE) {
            const double a = e.v[0] * kPi / 180.0;
            const double c = std::cos(a), s = std::sin(a);
            for (POINT& q : p) {
                // Both old values are copied, because q.x is overwritten before q.y is worked out.
                // With y growing downwards a positive angle turns clockwise.
                const double x = q.x, y = q.y;
                q.x = static_cast<LONG>(c * x - s * y);
                q.y = static_cast<LONG>(s * x + c * y);
            }
            m_totalRotation += e.v[0];
        } else if (e.type == DRAW_INFO_ZOOM) {
            // An empty rectangle (a stored or rescaled one) would divide by zero.
            const int zw = e.v[2] - e.v[0], zh = e.v[3] - e.v[1];
            const double fx = zw > 0 ? static_cast<double>(W) / zw : 0.0;
            const double fy = zh > 0 ? static_cast<double>(H) / zh : 0.0;
            // The limit holds for the product of all zooms so far. Two zooms of 2 on one axis make
            // 4, so the second is erased from the stack itself, and i stays put because the next
            // entry has moved into its place.
            if (EmptyZoom(e) || sx * fx >= MOVIE_ZOOM_LIMIT || sy * fy >= MOVIE_ZOOM_LIMIT) {
                m_stack.erase(m_stack.begin() + static_cast<long>(i));
                continue;
            }
            for (POINT& q : p) {
                // Brings the rectangle's centre to the origin, then enlarges. With a picture 800
                // wide, a zoom from 0 to 400 shifts by 200 and doubles: the left corner at -400
                // goes to -200 and back to -400, so the left edge stays.
                q.x = static_cast<LONG>((q.x + hw - zw / 2 - e.v[0]) * fx);
                q.y = static_cast<LONG>((q.y + hh - zh / 2 - e.v[1]) * fy);
            }
            sx *= fx;
            sy *= fy;
        }
        ++i;
    }
    for (int k = 0; k < 3; ++k) {
        m_corners[k].x = p[k].x + hw + m_picture.left;
        m_corners[k].y = p[k].y + hh + m_picture.top;
    }
}

RECT KOV_CMovieTransform::Bounds(int dx, int dy) const {
    const POINT* c = m_corners;
    // The picture stays a parallelogram through every entry, so the fourth corner follows from the
    // other three.
    const POINT all[4] = {c[0], c[1], c[2], {c[1].x + c[2].x - c[0].x, c[1].y + c[2].y - c[0].y}};
    constexpr LONG kMax = std::numeric_limits<LONG>::max(), kMin = std::numeric_limits<LONG>::min();
    RECT r{kMax, kMax, kMin, kMin};
    for (const POINT& q : all) {
        r.left = std::min<LONG>(r.left, q.x + dx);
        r.top = std::min<LONG>(r.top, q.y + dy);
        r.right = std::max<LONG>(r.right, q.x + dx);
        r.bottom = std::max<LONG>(r.bottom, q.y + dy);
    }
    return r;
}

RECT KOV_CMovieTransform::ClampRect() const {
    // All four corners: a turned picture's fourth corner can reach furthest.
    RECT r = Bounds(0, 0);
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    if (r.right > m_panelWidth) r.right = m_panelWidth - 1;
    if (r.bottom > m_panelHeight) r.bottom = m_panelHeight - 1;
    return r;
}

// kinds is a mask, so several kinds can go in one call.
bool KOV_CMovieTransform::Remove(int kinds) {
    m_stack.erase(std::remove_if(m_stack.begin(), m_stack.end(),
                                 [kinds](const _KOV_SDrawInfo& e) { return (e.type & kinds) != 0; }),
                  m_stack.end());
    m_flags &= ~kinds;
    Recompute();
    return m_flags == 0;
}

void KOV_CMovieTransform::Append(const _KOV_SDrawInfo& entry, int flag) {
    m_stack.push_back(entry);
    m_flags |= flag;
    Recompute();
}

bool KOV_CMovieTransform::AddZoomRect(int left, int top, int right, int bottom) {
    _KOV_SDrawInfo e{DRAW_INFO_ZOOM, {left, top, right, bottom}};
    if (EmptyZoom(e)) return false;
    Append(e, DRAW_INFO_ZOOM);
    return true;
}

// Zooms to the middle half on each axis: a width of 800 gives 200 to 600. Before a picture is
// fitted the rectangle is empty and is refused.
bool KOV_CMovieTransform::ZoomIn() {
    const int W = PictureWidth(), H = PictureHeight();
    return AddZoomRect(W / 4, H / 4, W - W / 4, H - H / 4);
}

bool KOV_CMovieTransform::ZoomOut() {
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        if (it->type != DRAW_INFO_ZOOM) continue;
        // A reverse iterator's base is one past its element, hence the step on before base().
        m_stack.erase(std::next(it).base());
        break;
    }
    if (std::none_of(m_stack.begin(), m_stack.end(), [](const _KOV_SDrawInfo& e) { return e.type == DRAW_INFO_ZOOM; }))
        m_flags &= ~DRAW_INFO_ZOOM;
    Recompute();
    return true;
}

bool KOV_CMovieTransform::Rotate(int step) {
    if (step < ROTATE_STEP_CW || step > ROTATE_SNAP_CCW) return false;
    const bool inPlace = !m_stack.empty() && m_stack.back().type == DRAW_INFO_ROTATE;
    const int a = inPlace ? m_stack.back().v[0] : 0;
    int others = 0;
    // Leaves out the last entry when it is the one being changed, as its angle is already in a.
    for (size_t i = 0; i + (inPlace ? 1 : 0) < m_stack.size(); ++i)
        if (m_stack[i].type == DRAW_INFO_ROTATE) others += m_stack[i].v[0];
    int next = a;
    switch (step) {
        case ROTATE_STEP_CW: next = a + 1; break;
        case ROTATE_STEP_CCW: next = a - 1; break;
        // Floor and ceiling, so a negative total still moves in the pressed direction.
        case ROTATE_SNAP_CW: next = (FloorDiv(a + others, 90) + 1) * 90 - others; break;
        case ROTATE_SNAP_CCW: next = (CeilDiv(a + others, 90) - 1) * 90 - others; break;
    }
    if (inPlace) {
        m_stack.back().v[0] = next;
        m_flags |= DRAW_INFO_ROTATE;
        Recompute();
    } else {
        Append({DRAW_INFO_ROTATE, {next, 0, 0, 0}}, DRAW_INFO_ROTATE);
    }
    return true;
}

bool KOV_CMovieTransform::CanMove(int dx, int dy) const {
    if (m_flags == 0) return true;
    const RECT before = Bounds(0, 0), after = Bounds(dx, dy);
    const int hw = PictureWidth() / 2, hh = PictureHeight() / 2;
    // Once an edge has come within half a picture of the opposite panel side, only moves that push
    // it further out are refused, so the picture can still be brought back.
    if (after.right < hw && after.right < before.right) return false;
    if (after.bottom < hh && after.bottom < before.bottom) return false;
    if (after.left > m_panelWidth - hw && after.left > before.left) return false;
    if (after.top > m_panelHeight - hh && after.top > before.top) return false;
    return true;
}

bool KOV_CMovieTransform::Move(int dx, int dy) {
    if (!CanMove(dx, dy)) return false;
    // Moves in a row are merged into one entry, so a long drag does not grow the stack.
    if (!m_stack.empty() && m_stack.back().type == DRAW_INFO_MOVE) {
        m_stack.back().v[0] += dx;
        m_stack.back().v[1] += dy;
        m_flags |= DRAW_INFO_MOVE;
        Recompute();
    } else {
        Append({DRAW_INFO_MOVE, {dx, dy, 0, 0}}, DRAW_INFO_MOVE);
    }
    return true;
}

std::vector<unsigned char> KOV_CMovieTransform::Save() const {
    std::vector<unsigned char> out;
    out.reserve(m_stack.size() * DRAW_INFO_RECORD_BYTES);
    // Written byte by byte, so the form does not depend on the machine's byte order: 258 is stored
    // as 2, 1, 0, 0.
    auto put = [&out](int32_t value) {
        const auto u = static_cast<uint32_t>(value);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>(u >> (8 * b)));
    };
    for (const _KOV_SDrawInfo& e : m_stack) {
        put(e.type);
        for (int32_t value : e.v) put(value);
    }
    return out;
}

bool KOV_CMovieTransform::Restore(int flags, const unsigned char* data, int length, int size) {
    m_stack.clear();
    m_flags = 0;
    // The stack is already cleared, so a refusal leaves the picture untransformed. A length of 40
    // gives two entries; 30 is refused.
    if (!data || length <= 0 || length != size || length % DRAW_INFO_RECORD_BYTES != 0) {
        Recompute();
        return false;
    }
    auto get = [data](int offset) {
        uint32_t u = 0;
        for (int b = 0; b < 4; ++b) u |= static_cast<uint32_t>(data[offset + b]) << (8 * b);
        return static_cast<int32_t>(u);
    };
    for (int off = 0; off < length; off += DRAW_INFO_RECORD_BYTES) {
        _KOV_SDrawInfo e;
        e.type = get(off);
        for (int k = 0; k < 4; ++k) e.v[k] = get(off + 4 + 4 * k);
        m_stack.push_back(e);
    }
    // Unknown bits are masked off. Recompute then drops stored zooms that are empty or go past the
    // limit.
    m_flags = flags & (DRAW_INFO_ZOOM | DRAW_INFO_ROTATE | DRAW_INFO_MOVE);
    Recompute();
    return true;
}
