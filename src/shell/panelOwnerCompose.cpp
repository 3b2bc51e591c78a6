// Redraw requests from any thread, and the composition of the panels' front
// pictures into the window surface on the user-interface thread.
#include "shell/panelOwner.h"

#include "platform/pictureTrace.h"
#include "runtime/diagLog.h"

#include <algorithm>

namespace {
constexpr int SKIN_COLOUR_FRAME = 1;  // WINDOW_EDGE
constexpr int PEN_SHADOW_OUTER = 0;
constexpr int PEN_SHADOW_INNER = 1;
constexpr int PEN_HIGHLIGHT_OUTER = 2;
constexpr int PEN_HIGHLIGHT_INNER = 3;
constexpr int LEFT_BAND = 273;
constexpr int INFO_ROW_OFFSET = 194;
constexpr int CONTROL_BAND = 40;

RECT EntryRect(const _KOV_SPanelEntry& e) { return {e.x, e.y, e.x + e.width, e.y + e.height}; }

bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Whether the owner composes the entry's picture into the window.
bool Composed(const _KOV_SPanelEntry& e) { return e.visible && !(e.drawFlags & DRAW_FLAG_SKIP) && e.panel; }

// The parts of the rectangles outside cut.
std::vector<RECT> Subtract(const std::vector<RECT>& rects, const RECT& cut) {
    std::vector<RECT> out;
    for (const RECT& r : rects) {
        if (!Overlap(r, cut)) {
            out.push_back(r);
            continue;
        }
        const LONG top = std::max(r.top, cut.top), bottom = std::min(r.bottom, cut.bottom);
        if (r.top < cut.top) out.push_back({r.left, r.top, r.right, cut.top});
        if (cut.bottom < r.bottom) out.push_back({r.left, cut.bottom, r.right, r.bottom});
        if (r.left < cut.left) out.push_back({r.left, top, cut.left, bottom});
        if (cut.right < r.right) out.push_back({cut.right, top, r.right, bottom});
    }
    return out;
}
}  // namespace

int KOV_CPanelOwner::RequestRedraw(int id) { return RequestRedraws({id}); }

int KOV_CPanelOwner::RequestRedraws(const std::vector<int>& ids) {
    size_t size;
    bool first;
    {
        ExclusionGuard guard(m_redrawLock, "owner redraw");
        // An id already queued adds nothing, which keeps the queue small
        // however long nobody paints.
        first = m_redrawQueue.empty();
        for (int id : ids)
            if (std::find(m_redrawQueue.begin(), m_redrawQueue.end(), id) == m_redrawQueue.end())
                m_redrawQueue.push_back(id);
        size = m_redrawQueue.size();
    }
    if (first && m_host.Invalidate) return m_host.Invalidate();
    return static_cast<int>(size);
}

// Under the layout lock; on the user-interface thread. True when the
// floating view moved.
bool KOV_CPanelOwner::ApplyPendingMove() {
    m_movePending = 0;
    if (!m_dragActive) return false;
    const int y = std::min(m_dragY, m_dragMaxY);
    _KOV_SPanelEntry& bar = Entry(PANEL_SLOT_MINI_SCREEN_BAR);
    if (m_dragX == bar.x && y == bar.y) return false;
    bar.x = m_dragX;
    bar.y = y;
    _KOV_SPanelEntry& floating = m_swapped ? Entry(PANEL_SLOT_MOVIE) : Entry(PANEL_SLOT_MAP);
    floating.x = m_dragX;
    floating.y = y + OWNER_MINI_BAR_HEIGHT;
    if (!m_swapped && m_host.PostToWindow)
        m_host.PostToWindow(MAIN_MSG_MOVE_MAP_VIEW, static_cast<WPARAM>(PackPoint(m_dragX, y + OWNER_MINI_BAR_HEIGHT)),
                            0);
    return true;
}

_KOV_SPicHandle* KOV_CPanelOwner::Compose() {
    ExclusionGuard picture(m_pictureLock, "window picture");
    return ComposeLocked();
}

void KOV_CPanelOwner::ComposeAndUse(const std::function<void(_KOV_SPicHandle* picture)>& use) {
    ExclusionGuard picture(m_pictureLock, "window picture");
    use(ComposeLocked());
}

void KOV_CPanelOwner::PaintNow(const std::vector<int>& ids) {
    if (m_host.PutNow && m_drawer) {
        ExclusionGuard picture(m_pictureLock, "window picture");
        std::vector<RECT> changed;
        {
            ExclusionGuard guard(m_layoutLock, "owner layout");
            for (int id : ids)
                if (const int slot = PanelIdSlot(id); slot < PANEL_SLOT_COUNT)
                    changed.push_back(EntryRect(Entry(slot)));
            ComposeArea(&changed);
        }
        plat::TracePicture(plat::PictureStep::Composed, static_cast<long>(ids.size()),
                           std::find(ids.begin(), ids.end(), PANEL_ID_MOVIE) != ids.end());
        _KOV_SPicHandle* window = m_drawer->GetWindowPicture();
        if (window && m_host.PutNow(window->canvas->Image(), changed)) return;
    }
    RequestRedraws(ids);
}

// Under the picture lock.
_KOV_SPicHandle* KOV_CPanelOwner::ComposeLocked() {
    if (!m_drawer) return nullptr;
    std::deque<int> queued;
    {
        ExclusionGuard guard(m_redrawLock, "owner redraw");
        queued.swap(m_redrawQueue);
    }
    const auto asked = [&](int id) { return std::find(queued.begin(), queued.end(), id) != queued.end(); };
    const bool all = asked(PANEL_ALL);
    const int W = WindowWidth();
    if (!queued.empty()) {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        // A floating view that moved leaves its old place to whatever lies under it.
        const bool moved = ApplyPendingMove();
        std::vector<RECT> changed;
        if (all || moved) {
            try {
                DrawFrame();
            } catch (const std::exception&) {
                LOG_WARN("owner", "window frame not drawn");
            }
            changed.push_back({0, 0, W, WindowHeight()});
        } else {
            for (int id : queued) {
                const int slot = PanelIdSlot(id);
                // A hidden panel's place is composed again from what lies under it.
                if (id != PANEL_ID_TITLE_BAR && slot < PANEL_SLOT_COUNT) changed.push_back(EntryRect(Entry(slot)));
            }
        }
        ComposeArea(&changed);
        plat::TracePicture(plat::PictureStep::Composed, static_cast<long>(queued.size()), asked(PANEL_ID_MOVIE));
        m_changedArea.insert(m_changedArea.end(), changed.begin(), changed.end());
    }
    if (m_titleBar && !IsFullScreen() && (all || asked(PANEL_ID_TITLE_BAR))) {
        try {
            m_titleBar->Draw();
            m_changedArea.push_back({0, 0, W, m_titleHeight});
        } catch (const std::exception&) {
            LOG_WARN("owner", "title bar not drawn");
        }
    }
    return m_drawer->GetWindowPicture();
}

// Under the layout lock. A panel drawn over or under a changed place is
// drawn again with it, and its own place joins the change: the area grows
// until no other panel touches it.
void KOV_CPanelOwner::ComposeArea(std::vector<RECT>* changed) {
    bool drawn[PANEL_SLOT_COUNT] = {};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& layer : m_layers) {
            for (_KOV_SPanelEntry* e : layer) {
                const int slot = PanelIdSlot(e->id);
                if (drawn[slot] || !Composed(*e)) continue;
                const RECT r = EntryRect(*e);
                if (std::none_of(changed->begin(), changed->end(), [&](const RECT& c) { return Overlap(r, c); }))
                    continue;
                drawn[slot] = true;
                changed->push_back(r);
                grew = true;
            }
        }
    }
    for (auto& layer : m_layers) {
        for (_KOV_SPanelEntry* e : layer) {
            if (!drawn[PanelIdSlot(e->id)]) continue;
            // One panel that cannot give its picture costs its own place
            // only; the rest of the window is still composed.
            try {
                // Read while the panel's thread cannot turn the picture into
                // its next drawing target.
                e->panel->ReadPicture([&](_KOV_SPicHandle* picture) {
                    const bool opaque = e->opaque.right > e->opaque.left && e->opaque.bottom > e->opaque.top;
                    if (e->drawFlags & DRAW_FLAG_KEY_COLOUR)
                        m_drawer->TransparentBlitToWindow(picture, e->x, e->y, e->width, e->height,
                                                          opaque ? &e->opaque : nullptr);
                    else m_drawer->BlitToWindow(picture, e->x, e->y, e->width, e->height);
                });
            } catch (const std::exception&) {
                LOG_WARN("owner", "panel %d not composed: no picture", e->id);
            }
        }
    }
}

std::vector<RECT> KOV_CPanelOwner::TakeChangedArea() {
    std::vector<RECT> area;
    area.swap(m_changedArea);
    return area;
}

std::vector<RECT> KOV_CPanelOwner::MapArea() {
    ExclusionGuard guard(m_layoutLock, "owner layout");
    _KOV_SPanelEntry& map = Entry(PANEL_SLOT_MAP);
    if (!Composed(map)) return {};
    std::vector<RECT> area{EntryRect(map)};
    bool above = false;
    for (auto& layer : m_layers) {
        for (_KOV_SPanelEntry* e : layer) {
            if (e == &map) above = true;
            else if (above && Composed(*e)) area = Subtract(area, EntryRect(*e));
        }
    }
    return area;
}

// Under the layout lock.
void KOV_CPanelOwner::DrawFrame() {
    const int W = WindowWidth();
    const int H = WindowHeight();
    const int E = m_edge;
    const int T = m_titleHeight;
    const int u = E + INFO_ROW_OFFSET;
    const int g = Entry(PANEL_SLOT_ACC_GRAPH).x + Entry(PANEL_SLOT_ACC_GRAPH).width + 2;
    const int C = CONTROL_BAND;
    const int L = LEFT_BAND;
    const RECT fills[] = {
        {0, T, E, H - T},     {0, H - E, W, E},     {W - E, T, E, H - T},         {L, T, E, H - T},
        {0, H - E - L, L, E}, {L, H - u, W - L, C}, {g, H - u + C, W - g, u - C},
    };
    // (x, y, width, height) kept in RECT's four fields.
    for (const RECT& f : fills) m_drawer->FillWindowRect(f.left, f.top, f.right, f.bottom, SKIN_COLOUR_FRAME);

    // A sunken bevel per area: outer corner (x0, y0), far corner (x1, y1)
    // of its outer lines, as the frame's lines run.
    struct Bevel {
        POINT top[2], left[2], bottom[2], right[2];
    };
    const Bevel bevels[] = {
        {{{E, T}, {L - 1, T}},
         {{E, T}, {E, H - E - 274}},
         {{E, H - E - 274}, {L, H - E - 274}},
         {{L - 1, T}, {L - 1, H - E - L}}},
        {{{E, H - L}, {L - 1, H - L}},
         {{E, H - L}, {E, H - E - 1}},
         {{E, H - E - 1}, {L, H - E - 1}},
         {{L - 1, H - L}, {L - 1, H - E}}},
        {{{E + L, T}, {W - E - 1, T}},
         {{E + L, T}, {E + L, H - u - 1}},
         {{E + L, H - u - 1}, {W - E, H - u - 1}},
         {{W - E - 1, T}, {W - E - 1, H - u}}},
        {{{E + L, H - u + C}, {g - 1, H - u + C}},
         {{E + L, H - u + C}, {E + L, H - E - 1}},
         {{E + L, H - E - 1}, {g, H - E - 1}},
         {{g - 1, H - u + C}, {g - 1, H - E}}},
    };
    auto line = [&](const POINT(&p)[2], int pen, int dx, int dy) {
        POINT q[2] = {{p[0].x + dx, p[0].y + dy}, {p[1].x + dx, p[1].y + dy}};
        m_drawer->DrawWindowPolyline(q, 2, pen);
    };
    for (const Bevel& b : bevels) {
        line(b.top, PEN_SHADOW_OUTER, 0, 0);
        line(b.top, PEN_SHADOW_INNER, 0, 1);
        line(b.left, PEN_SHADOW_OUTER, 0, 0);
        line(b.left, PEN_SHADOW_INNER, 1, 0);
        line(b.bottom, PEN_HIGHLIGHT_OUTER, 0, 0);
        line(b.bottom, PEN_HIGHLIGHT_INNER, 0, -1);
        line(b.right, PEN_HIGHLIGHT_OUTER, 0, 0);
        line(b.right, PEN_HIGHLIGHT_INNER, -1, 0);
    }
}
