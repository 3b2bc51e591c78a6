/*
 * Makes the panels that share one window picture, keeps their sizes and positions, and ends them
 * with the thread first and the memory after. InitWindow makes the drawer and the title bar;
 * StartPanels then creates and starts the panels, asks the window for the map view and starts the
 * owner's own thread last. An entry holds a slot's id, place, size and panel, while the layer
 * lists point to the entries whose panel got a surface. m_layoutLock guards both, so the getters
 * hand out copies. Sizes come from SetupSurface and ResizeEntry, and the positions of the normal
 * layout from LayoutLocked, which needs the sizes settled first.
 */
#include "shell/panelOwner.h"

#include "render/drawerSkin.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "shell/objectFactory.h"

#include <algorithm>

namespace {

// Fixed parts of the normal layout: the left column's inner width is
// LEFT_COLUMN - edge, the list leaves OWNER_LIST_RESERVE for the menu bar, the
// map area and their bands; the main area starts MAIN_INSET right of the client.
constexpr int LEFT_COLUMN = 269;
// Matches mainX in LayoutLocked: 2 * edge + (269 - edge) + 6 is edge + 275, which is 273 right of
// the client's left at edge + 2. Change one and the other must follow.
constexpr int MAIN_INSET = 273;
// Two less than MAIN_INSET: the control bar starts at the same x as the main area but ends 2
// pixels further right, at the window's width minus the edge.
constexpr int CONTROL_INSET = 271;
constexpr int CONTROL_HEIGHT = 40;
// Width shared by the bottom row's panels, whatever the window's width. The compass is 269 - edge
// wide, so the graph gets 875 - 2 * edge minus the speed meter and the movie information.
constexpr int GRAPH_ROW = 1144;
constexpr int MENU_BAR_HEIGHT = 37;
constexpr int CALENDAR_HEIGHT = 175;
constexpr int FULL_SCREEN_CONTROL_BOTTOM = 80;

// Sizes are found by subtraction and go negative in a small window: a client 200 wide minus 273 is
// -73, which becomes 1.
int AtLeastOne(int v) { return v < 1 ? 1 : v; }

}  // namespace

// The title height and the edge are read once here; the layout sums work from these copies.
KOV_CPanelOwner::KOV_CPanelOwner(PanelFactoryTable factories)
    : m_factories(std::move(factories)),
      m_titleHeight(g_SkinSizes[SKIN_SIZE_TITLEBAR_H].value),
      m_edge(g_SkinSizes[SKIN_SIZE_WINDOW_EDGE].value) {}

KOV_CPanelOwner::~KOV_CPanelOwner() {
    // Nothing of ours may run once members start to go: the owner's loop,
    // the animation tick, then every panel's thread.
    if (m_drawer) PanelRecInfoData().SetOwner(nullptr);
    // The owner's thread ends before any panel is deleted, as it routes input to them.
    JoinThreads("panel owner");
    int timer;
    {
        // The id is taken and set to -1 in one locked step, and the timer is killed after the lock
        // is released, so the kill does not run with the layout lock held.
        ExclusionGuard guard(m_layoutLock, "owner layout");
        timer = m_animTimer;
        m_animTimer = -1;
    }
    KillTimerIfRunning(timer, "list animation");
    // Walks the layers, not the entry table, so the debug information panel, which is in no layer,
    // is left for DetachDebugInfoPanel below.
    for (auto& layer : m_layers) {
        for (_KOV_SPanelEntry* e : layer) {
            KOV_CPanelBase* panel = e->panel;
            if (!panel) continue;
            HaltPanel(panel, "panel owner shut-down");
            delete panel;
            e->panel = nullptr;
        }
    }
    // Last: every panel that posts to it has ended.
    DetachDebugInfoPanel();
    // DetachDebugInfoPanel only parks the panel here after ending its thread; this lets go of it.
    m_detached.clear();
}

// Catches everything, as the destructor calls this too and an exception leaving a destructor ends
// the process. Callers delete or park the panel only after this returns.
void KOV_CPanelOwner::HaltPanel(KOV_CPanelBase* panel, const char* who) {
    try {
        panel->Stop();
    } catch (...) {
        LOG_WARN("owner", "%s: a panel did not stop cleanly", who);
    }
    // Reached even when Stop threw: deleting a panel whose thread still runs would pull its
    // members from under it.
    panel->JoinThreads(who);
}

// Takes the panel over whatever the result: on false a panel that was passed in has already been
// halted and deleted, so the caller must not touch it again.
bool KOV_CPanelOwner::AttachDebugInfoPanel(KOV_CPanelBase* panel) {
    if (!panel) return false;
    _KOV_SPanelEntry& e = Entry(PANEL_SLOT_DEBUG_INFO);
    if (GetEntry(PANEL_SLOT_DEBUG_INFO).panel) {
        LOG_WARN("owner", "a second debug information panel was left out");
        HaltPanel(panel, "second debug information panel");
        delete panel;
        return false;
    }
    int width = 0, height = 0;
    try {
        // The size goes to locals and the panel is started before the entry is filled, so nobody
        // finds a half-made panel through the entry.
        panel->CreateFixedSurface(&width, &height);
        panel->Start();
    } catch (const std::exception&) {
        LOG_WARN("owner", "the debug information panel did not start");
        HaltPanel(panel, "debug information panel");
        delete panel;
        return false;
    }
    ExclusionGuard guard(m_layoutLock, "owner layout");
    // The id is the bare slot number and the entry joins no layer, so GetLayerIds, StartAllPanels
    // and StopAllPanels pass it by.
    e.id = PANEL_SLOT_DEBUG_INFO;
    e.width = width;
    e.height = height;
    e.visible = 0;
    e.inputDisabled = 1;
    e.panel = panel;
    return true;
}

// Clears the entry first, so later lookups find no panel, then halts the panel outside the lock.
// It is kept in m_detached instead of being deleted, so a pointer copied from the entry earlier
// still points to an object until the owner goes. A second call finds null and does nothing.
void KOV_CPanelOwner::DetachDebugInfoPanel() {
    KOV_CPanelBase* panel;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        panel = Entry(PANEL_SLOT_DEBUG_INFO).panel;
        Entry(PANEL_SLOT_DEBUG_INFO).panel = nullptr;
    }
    if (!panel) return;
    HaltPanel(panel, "debug information panel");
    m_detached.emplace_back(panel);
}

// Reads the picture's own size, 0 when there is no drawer or picture. Resize relies on this:
// before it makes the new surface this is still the old width.
int KOV_CPanelOwner::WindowWidth() {
    _KOV_SPicHandle* w = m_drawer ? m_drawer->GetWindowPicture() : nullptr;
    return w ? w->width : 0;
}

int KOV_CPanelOwner::WindowHeight() {
    _KOV_SPicHandle* w = m_drawer ? m_drawer->GetWindowPicture() : nullptr;
    return w ? w->height : 0;
}

// Both steps in one call; they may also be made apart, so that the window has a picture before the
// panels are created.
void KOV_CPanelOwner::Init(const _KOV_SPanelHost* host, int width, int height) {
    InitWindow(host, width, height);
    StartPanels();
}

void KOV_CPanelOwner::InitWindow(const _KOV_SPanelHost* host, int width, int height) {
    if (host) m_host = *host;
    try {
        // Held in a local until the surface exists: a null m_drawer therefore means no window
        // picture, and StartPanels and Resize return at once on it.
        std::unique_ptr<KOV_IDrawer> drawer(CreateDrawer());
        // A null drawer takes the same way out as a failed surface, through the handler below.
        if (!drawer) throw KOV_EPanelException(PANEL_ERR_CREATE);
        drawer->CreateWindowSurface(m_host.window, width, height);
        m_drawer = std::move(drawer);
    } catch (const std::exception&) {
        LOG_WARN("owner", "no window surface of %dx%d; the owner composes nothing", width, height);
        return;
    }
    // Set only when there is a drawer, the same condition under which the destructor takes it
    // back.
    PanelRecInfoData().SetOwner(this);
    try {
        m_titleBar = std::make_unique<KOV_CTitleBar>(this, m_drawer.get());
        RECT icon, buttons;
        m_titleBar->GetCaptionRects(&icon, &buttons);
        if (m_host.SetCaptionRects) m_host.SetCaptionRects(&icon, &buttons);
    } catch (const std::exception&) {
        LOG_WARN("owner", "no title bar: the window has no drawn caption");
    }
    // Asks for a picture before any panel exists, so the window need not wait for StartPanels.
    RequestRedraw(PANEL_ALL);
}

void KOV_CPanelOwner::StartPanels() {
    if (!m_drawer || m_panelsStarted) return;
    // Set before the work, so a second call returns even if this one left panels out.
    m_panelsStarted = true;
    CreatePanels();
    {
        ExclusionGuard guard(m_captureLock, "owner capture");
        m_captured = nullptr;
    }
    m_hovered = nullptr;
    StartAllPanels();
    try {
        // Needs the map entry's final place and size, so it comes after CreatePanels has laid the
        // panels out.
        CreateMapView();
    } catch (const std::exception&) {
        LOG_WARN("owner", "the map view could not be created");
    }
    RequestRedraw(PANEL_ALL);
    try {
        // Last, so the loop finds the panels in place from its first command. If it fails, the
        // window and the panels stay.
        StartThread(this, &KOV_CPanelOwner::ThreadMain, 0, "panel-owner");
    } catch (const std::exception&) {
        LOG_WARN("owner", "the owner's thread did not start; input is not routed");
    }
}

void KOV_CPanelOwner::RemoveFromLayer(_KOV_SPanelEntry* entry) {
    // Looks in every layer and does nothing when the entry is in none, which is the case for a
    // panel that failed before SetupSurface listed it. The caller holds m_layoutLock.
    for (auto& layer : m_layers) std::erase(layer, entry);
}

// A panel that cannot be made or started is left out; the window goes on
// without it. Its thread (if any) has ended before it is deleted.
void KOV_CPanelOwner::DropPanel(int slot, const char* why) {
    _KOV_SPanelEntry& e = Entry(slot);
    // Copied before the entry is cleared, so that the join below can run without the layout lock;
    // a panel thread waiting for that lock in GetEntry could otherwise never end. The entry keeps
    // its width and height, as other panels' sizes are derived from them.
    KOV_CPanelBase* panel = e.panel;
    LOG_WARN("owner", "panel in slot %d left out: %s", slot, why);
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        RemoveFromLayer(&e);
        e.panel = nullptr;
        e.visible = 0;
    }
    if (!panel) return;
    HaltPanel(panel, "dropped panel");
    delete panel;
}

// Makes slot's panel and its surface (fixed: the panel's own size); 1 when
// the panel is in place.
int KOV_CPanelOwner::SetupSurface(int slot, int visible, int width, int height, bool fixed) {
    _KOV_SPanelEntry& e = Entry(slot);
    // Indexed by PanelSlot, so the order must follow that enum. The zeros fill slots that are not
    // set up here; 0 is also the movie's id, so they are no marker for a missing panel.
    static constexpr int kIds[PANEL_SLOT_COUNT] = {PANEL_ID_MOVIE,
                                                   PANEL_ID_MAP,
                                                   PANEL_ID_CALENDAR,
                                                   PANEL_ID_MOVIE_OVERLAP,
                                                   PANEL_ID_MENU_BAR,
                                                   PANEL_ID_MEDIA_LIST,
                                                   PANEL_ID_MOVIE_CONTROL,
                                                   PANEL_ID_MOVIE_DETAIL,
                                                   PANEL_ID_ACC_GRAPH,
                                                   PANEL_ID_ACC_PLOT,
                                                   PANEL_ID_MOVIE_INFO,
                                                   PANEL_ID_SPEED_METER,
                                                   PANEL_ID_COMPASS,
                                                   PANEL_ID_MAP_DEFAULT,
                                                   PANEL_ID_THUMBNAIL,
                                                   PANEL_ID_VOLUME_BAR,
                                                   0,
                                                   PANEL_ID_MINI_SCREEN_BAR,
                                                   PANEL_ID_LOG_PLAY,
                                                   0,
                                                   0,
                                                   0};
    e.id = kIds[slot];
    e.inputDisabled = 0;
    e.drawFlags = 0;
    e.visible = visible;
    // Set before the factory is tried: a slot whose panel cannot be made still gives its size to
    // the panels measured from it. A fixed panel reports its size only once its surface is made.
    if (!fixed) {
        e.width = AtLeastOne(width);
        e.height = AtLeastOne(height);
    }
    if (!m_factories[slot]) return 0;
    try {
        e.panel = m_factories[slot](this);
    } catch (const std::exception&) {
        e.panel = nullptr;
    }
    if (!e.panel) {
        DropPanel(slot, "not created");
        return 0;
    }
    try {
        if (fixed) {
            int w = 0, h = 0;
            e.panel->CreateFixedSurface(&w, &h);
            e.width = w;
            e.height = h;
        } else {
            e.panel->CreateSurface(e.width, e.height);
        }
    } catch (const std::exception&) {
        DropPanel(slot, "no surface");
        return 0;
    }
    ExclusionGuard guard(m_layoutLock, "owner layout");
    // Joins its layer only after the surface worked, so a listed entry has a panel, which
    // StartAllPanels relies on. Order within a layer is the order of creation until RaiseEntry
    // changes it.
    m_layers[PanelIdLayer(e.id)].push_back(&e);
    return 1;
}

void KOV_CPanelOwner::CreatePanels() {
    const int E = m_edge;
    RECT client;
    GetClientArea(&client);
    const int cw = client.right - client.left;
    const int ch = client.bottom - client.top;
    const _KOV_SSettings& settings = g_SettingValue.Values();
    const int calendarShown = settings.CalendarDisp ? 1 : 0;
    const int graphShown = settings.GsenDisp ? 1 : 0;

    // Sizes follow from the panels made before: read them from their entries.
    const _KOV_SPanelEntry& menu = Entry(PANEL_SLOT_MENU_BAR);
    const _KOV_SPanelEntry& calendar = Entry(PANEL_SLOT_CALENDAR);
    const _KOV_SPanelEntry& placeholder = Entry(PANEL_SLOT_MAP_DEFAULT);
    const _KOV_SPanelEntry& compass = Entry(PANEL_SLOT_COMPASS);
    const _KOV_SPanelEntry& speed = Entry(PANEL_SLOT_SPEED_METER);
    const _KOV_SPanelEntry& info = Entry(PANEL_SLOT_MOVIE_INFO);
    const _KOV_SPanelEntry& graph = Entry(PANEL_SLOT_ACC_GRAPH);
    const _KOV_SPanelEntry& control = Entry(PANEL_SLOT_MOVIE_CONTROL);
    const _KOV_SPanelEntry& movie = Entry(PANEL_SLOT_MOVIE);
    // The order of these calls matters: each size may read only entries set up above it. With an
    // edge of 4 the menu bar, the calendar and the map's placeholder all become 265 wide.
    SetupSurface(PANEL_SLOT_MENU_BAR, 1, LEFT_COLUMN - E, MENU_BAR_HEIGHT, false);
    SetupSurface(PANEL_SLOT_CALENDAR, calendarShown, menu.width, CALENDAR_HEIGHT, false);
    // The calendar's width is used for both sides, which makes a square; compass, map and mini bar
    // take their measures from it.
    SetupSurface(PANEL_SLOT_MAP_DEFAULT, 0, calendar.width, calendar.width, false);
    SetupSurface(PANEL_SLOT_COMPASS, 0, placeholder.width, placeholder.height, false);
    SetupSurface(PANEL_SLOT_MAP, 0, placeholder.width, placeholder.height, false);
    SetupSurface(PANEL_SLOT_MEDIA_LIST, 1, LEFT_COLUMN - E,
                 ch - OWNER_LIST_RESERVE - (calendarShown ? calendar.height : 0), false);
    SetupSurface(PANEL_SLOT_SPEED_METER, 1, 0, 0, true);
    SetupSurface(PANEL_SLOT_MOVIE_INFO, 1, 0, 0, true);
    SetupSurface(PANEL_SLOT_ACC_GRAPH, graphShown, GRAPH_ROW - 3 * E - compass.width - speed.width - info.width,
                 speed.height, false);
    // Graph and plot share one place, so just one of them starts visible.
    SetupSurface(PANEL_SLOT_ACC_PLOT, !graphShown, graph.width, graph.height, false);
    SetupSurface(PANEL_SLOT_MOVIE_CONTROL, 1, cw - CONTROL_INSET, CONTROL_HEIGHT, false);
    SetupSurface(PANEL_SLOT_MOVIE_DETAIL, 1, 0, 0, true);
    // The 4 is two gaps of 2 pixels: movie to control bar, and control bar to the speed meter's
    // row.
    SetupSurface(PANEL_SLOT_MOVIE, 1, cw - MAIN_INSET, ch - speed.height - control.height - 4, false);
    SetupSurface(PANEL_SLOT_MOVIE_OVERLAP, 1, movie.width, movie.height, false);
    SetupSurface(PANEL_SLOT_THUMBNAIL, 0, 0, 0, true);
    SetupSurface(PANEL_SLOT_VOLUME_BAR, 0, 0, 0, true);
    SetupSurface(PANEL_SLOT_MINI_SCREEN_BAR, 0, placeholder.width, OWNER_MINI_BAR_HEIGHT, false);
    SetupSurface(PANEL_SLOT_LOG_PLAY, 0, 0, 0, true);

    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        Entry(PANEL_SLOT_MOVIE).fullScreenMain = 0;
        Entry(PANEL_SLOT_MAP).fullScreenMain = 0;
        m_swapped = 0;
    }
    // The map was created before the movie and so stands first in their layer; this puts the movie
    // below it. Called between the locked blocks, as RaiseEntry takes the lock itself.
    RaiseEntry(PANEL_ID_MOVIE, PANEL_ID_MAP);
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        Entry(PANEL_SLOT_MAP).visible = 0;
        Entry(PANEL_SLOT_COMPASS).visible = 0;
        // Shown only if it was really made; a dropped placeholder must stay hidden.
        Entry(PANEL_SLOT_MAP_DEFAULT).visible = Entry(PANEL_SLOT_MAP_DEFAULT).panel ? 1 : 0;
        m_mapMode = MAP_MODE_NONE;
    }
    if (m_host.PostToWindow) m_host.PostToWindow(MAIN_MSG_SHOW_MAP, 0, 0);
    LayoutPanels();
}

void KOV_CPanelOwner::StartAllPanels() {
    // The slots are copied first because DropPanel removes entries from the layers while the
    // panels are being started.
    std::vector<int> slots;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        for (auto& layer : m_layers)
            for (_KOV_SPanelEntry* e : layer) slots.push_back(PanelIdSlot(e->id));
    }
    for (int slot : slots) {
        try {
            Entry(slot).panel->Start();
        } catch (const std::exception&) {
            DropPanel(slot, "did not start");
        }
    }
}

// Only asks the panels to stop: no join, no delete, and the entries keep their pointers. The
// destructor halts each of them again before freeing it. Stop runs outside the lock, on copied
// pointers.
void KOV_CPanelOwner::StopAllPanels() {
    std::vector<KOV_CPanelBase*> panels;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        for (auto& layer : m_layers)
            for (_KOV_SPanelEntry* e : layer) panels.push_back(e->panel);
    }
    for (KOV_CPanelBase* panel : panels) {
        try {
            panel->Stop();
        } catch (const std::exception&) {
            LOG_WARN("owner", "a panel did not stop cleanly");
        }
    }
}

// Leaves the edge plus 2 pixels free on each side, with the title height in place of the edge on
// top. With edge 4 and title height 30, a 1280x720 window gives 6, 32, 1274, 714. A tiny window
// can give right below left; sizes made from it go through AtLeastOne.
void KOV_CPanelOwner::GetClientArea(RECT* out) {
    out->left = m_edge + 2;
    out->top = m_titleHeight + 2;
    out->right = WindowWidth() - m_edge - 2;
    out->bottom = WindowHeight() - m_edge - 2;
}

void KOV_CPanelOwner::RaiseEntry(int belowId, int aboveId) {
    if (PanelIdLayer(belowId) != PanelIdLayer(aboveId)) return;
    const int layer = PanelIdLayer(belowId);
    if (layer < 0 || layer >= PANEL_LAYER_COUNT) return;
    ExclusionGuard guard(m_layoutLock, "owner layout");
    auto& list = m_layers[layer];
    auto below = std::find_if(list.begin(), list.end(), [&](auto* e) { return e->id == belowId; });
    auto above = std::find_if(list.begin(), list.end(), [&](auto* e) { return e->id == aboveId; });
    // Swaps the two only when they stand the wrong way round, so a repeated call changes nothing:
    // {map, movie} becomes {movie, map} and stays so. An id that is not in the layer leaves the
    // list as it was.
    if (below != list.end() && above != list.end() && above < below) std::iter_swap(below, above);
}

// The caller holds m_layoutLock. With top at 32 and the menu 37 high, the calendar goes to 69 and
// the list to 244, or to 69 when the calendar is hidden.
void KOV_CPanelOwner::PlaceMenuColumn() {
    const int left = m_edge + 2;
    const int top = m_titleHeight + 2;
    _KOV_SPanelEntry& menu = Entry(PANEL_SLOT_MENU_BAR);
    _KOV_SPanelEntry& calendar = Entry(PANEL_SLOT_CALENDAR);
    menu.x = left;
    menu.y = top;
    calendar.x = left;
    calendar.y = top + menu.height;
    Entry(PANEL_SLOT_MEDIA_LIST).x = left;
    Entry(PANEL_SLOT_MEDIA_LIST).y = top + menu.height + (calendar.visible ? calendar.height : 0);
}

// For callers without the lock; Resize already holds it and calls LayoutLocked directly.
void KOV_CPanelOwner::LayoutPanels() {
    ExclusionGuard guard(m_layoutLock, "owner layout");
    LayoutLocked();
}

// Sets positions of the normal layout only and changes no size; full screen places its panels in
// Resize instead. The caller holds m_layoutLock.
void KOV_CPanelOwner::LayoutLocked() {
    const int E = m_edge;
    const int left = E + 2;
    const int top = m_titleHeight + 2;
    const int bottom = WindowHeight() - E - 2;
    PlaceMenuColumn();
    _KOV_SPanelEntry& compass = Entry(PANEL_SLOT_COMPASS);
    compass.x = Entry(PANEL_SLOT_MAP_DEFAULT).x = left;
    // The compass and the placeholder were made the same size, so one height serves both.
    compass.y = Entry(PANEL_SLOT_MAP_DEFAULT).y = bottom - compass.height;
    _KOV_SPanelEntry& speed = Entry(PANEL_SLOT_SPEED_METER);
    _KOV_SPanelEntry& info = Entry(PANEL_SLOT_MOVIE_INFO);
    // Equals mainX below as long as compass and calendar are equally wide, which lines the bottom
    // row up with the main area.
    speed.x = compass.width + 2 * E + 6;
    speed.y = bottom - speed.height;
    info.x = speed.x + speed.width;
    info.y = bottom - info.height;
    Entry(PANEL_SLOT_ACC_GRAPH).x = Entry(PANEL_SLOT_ACC_PLOT).x = info.x + info.width;
    Entry(PANEL_SLOT_ACC_GRAPH).y = bottom - Entry(PANEL_SLOT_ACC_GRAPH).height;
    Entry(PANEL_SLOT_ACC_PLOT).y = bottom - Entry(PANEL_SLOT_ACC_PLOT).height;
    const int mainX = 2 * E + Entry(PANEL_SLOT_CALENDAR).width + 6;
    Entry(PANEL_SLOT_MOVIE_CONTROL).x = mainX;
    Entry(PANEL_SLOT_MOVIE_CONTROL).y = bottom - speed.height - Entry(PANEL_SLOT_MOVIE_CONTROL).height - 2;
    Entry(PANEL_SLOT_MOVIE_OVERLAP).x = mainX;
    Entry(PANEL_SLOT_MOVIE_OVERLAP).y = top;
    // The swap flag decides which of the two gets the main area; the other goes to the lower left
    // corner, over the placeholder's place.
    _KOV_SPanelEntry& main = m_swapped ? Entry(PANEL_SLOT_MAP) : Entry(PANEL_SLOT_MOVIE);
    _KOV_SPanelEntry& small = m_swapped ? Entry(PANEL_SLOT_MOVIE) : Entry(PANEL_SLOT_MAP);
    main.x = mainX;
    main.y = top;
    small.x = left;
    small.y = bottom - compass.height;
    _KOV_SPanelEntry& detail = Entry(PANEL_SLOT_MOVIE_DETAIL);
    // Measured from the main panel, so it follows main.x and main.width: 10 pixels in from the
    // right edge and centred in height. A main height of 500 and a detail height of 100 put it 200
    // below top.
    detail.x = main.x + main.width - detail.width - 10;
    detail.y = top + (main.height - detail.height) / 2;
}

// The panel is asked first and the entry changes only if it accepts, so the entry keeps matching
// the panel's real size. A slot without a panel just gets the new numbers, which the layout sums
// still use. Resize calls this with the layout lock held.
void KOV_CPanelOwner::ResizeEntry(int slot, int width, int height) {
    _KOV_SPanelEntry& e = Entry(slot);
    width = AtLeastOne(width);
    height = AtLeastOne(height);
    if (e.panel) {
        try {
            e.panel->Resize(width, height);
        } catch (const std::exception&) {
            LOG_WARN("owner", "panel %d kept its size: it cannot take %dx%d", e.id, width, height);
            return;
        }
    }
    e.width = width;
    e.height = height;
}

void KOV_CPanelOwner::Resize(int width, int height, int maximized) {
    if (!m_drawer) return;
    try {
        // Picture lock first, then layout lock: code that needs both must take them in this order,
        // or two threads can block each other.
        ExclusionGuard picture(m_pictureLock, "window picture");
        ExclusionGuard guard(m_layoutLock, "owner layout");
        // Must be read before CreateWindowSurface, which replaces the picture these sizes come
        // from.
        const int oldW = WindowWidth();
        const int oldH = WindowHeight();
        m_drawer->CreateWindowSurface(m_host.window, width, height);
        if (m_fullScreen) {
            // Three quarters of the window, centred: 1920 gives a bar of 1440 at x 240.
            const int c = AtLeastOne(width * 3 / 4);
            ResizeEntry(PANEL_SLOT_MOVIE_CONTROL, c, CONTROL_HEIGHT);
            Entry(PANEL_SLOT_MOVIE_CONTROL).x = (width - c) / 2;
            Entry(PANEL_SLOT_MOVIE_CONTROL).y = height - FULL_SCREEN_CONTROL_BOTTOM;
            // The control bar's top less the heights of the mini bar, the volume bar and the
            // placeholder, and 5 more; it depends on the height, so each full screen resize works
            // it out anew.
            m_dragMaxY = height - FULL_SCREEN_CONTROL_BOTTOM - Entry(PANEL_SLOT_MINI_SCREEN_BAR).height -
                         Entry(PANEL_SLOT_VOLUME_BAR).height - Entry(PANEL_SLOT_MAP_DEFAULT).height - 5;
            const int mainSlot = m_swapped ? PANEL_SLOT_MAP : PANEL_SLOT_MOVIE;
            ResizeEntry(mainSlot, width, height);
            Entry(mainSlot).x = 0;
            Entry(mainSlot).y = 0;
            ClampFloatingView();
        } else {
            RECT client;
            GetClientArea(&client);
            const int cw = client.right - client.left;
            const int ch = client.bottom - client.top;
            // An unchanged size skips the costly part unless the window is maximized; the control
            // bar and the layout below are redone either way.
            if (width != oldW || height != oldH || maximized) {
                const int mainHeight =
                    ch - Entry(PANEL_SLOT_SPEED_METER).height - Entry(PANEL_SLOT_MOVIE_CONTROL).height - 4;
                // The map in the main area fills it as the movie does: a
                // narrower map left a strip of the window unpainted, and the
                // movie took that width back when swapped back.
                const int mainWidth = cw - MAIN_INSET;
                // Only the panel in the main area grows; the small one keeps its size.
                ResizeEntry(m_swapped ? PANEL_SLOT_MAP : PANEL_SLOT_MOVIE, mainWidth, mainHeight);
                ResizeEntry(PANEL_SLOT_MOVIE_OVERLAP, mainWidth, mainHeight);
                // The list's width is fixed, so only a new height matters to it.
                if (height != oldH)
                    ResizeEntry(PANEL_SLOT_MEDIA_LIST, LEFT_COLUMN - m_edge,
                                ch - OWNER_LIST_RESERVE -
                                    (Entry(PANEL_SLOT_CALENDAR).visible ? Entry(PANEL_SLOT_CALENDAR).height : 0));
            }
            ResizeEntry(PANEL_SLOT_MOVIE_CONTROL, cw - CONTROL_INSET, CONTROL_HEIGHT);
            // After the resizing, since the positions are sums of the new widths and heights.
            LayoutLocked();
        }
    } catch (const std::exception&) {
        LOG_WARN("owner", "resize to %dx%d went wrong part way", width, height);
    }
    // Both locks were released with the block above, also when it failed. SizeMapView needs that,
    // as it takes the layout lock through GetEntry.
    if (m_titleBar) {
        try {
            m_titleBar->SetMaximized(maximized);
        } catch (const std::exception&) {
            LOG_WARN("owner", "title bar buttons not switched for maximized=%d", maximized);
        }
    }
    try {
        SizeMapView();
    } catch (const std::exception&) {
        LOG_WARN("owner", "the map view was not resized");
    }
    RequestRedraw(PANEL_ALL);
}

void KOV_CPanelOwner::CreateMapView() {
    // A copy, so the layout lock is not held while the window handles the messages.
    const _KOV_SPanelEntry map = GetEntry(PANEL_SLOT_MAP);
    if (!m_host.SendToWindow) return;
    // Size in wParam and position in lParam, both packed: 265x265 becomes 0x01090109.
    m_host.SendToWindow(MAIN_MSG_CREATE_MAP_VIEW, static_cast<WPARAM>(PackPoint(map.width, map.height)),
                        PackPoint(map.x, map.y));
    if (!map.visible) m_host.SendToWindow(MAIN_MSG_SHOW_MAP, 0, 0);
}

void KOV_CPanelOwner::SizeMapView() {
    const _KOV_SPanelEntry map = GetEntry(PANEL_SLOT_MAP);
    if (!m_host.SendToWindow) return;
    // Bit 0 of fullScreenMain sends -1 in place of a size, and no position.
    if (map.fullScreenMain & 1) m_host.SendToWindow(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(-1), 0);
    else
        m_host.SendToWindow(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(PackPoint(map.width, map.height)),
                            PackPoint(map.x, map.y));
}

// Gives a copy taken under the lock, so the fields belong together; a slot out of range gives a
// default entry, not an error. The panel pointer in the copy does not keep the panel alive.
_KOV_SPanelEntry KOV_CPanelOwner::GetEntry(int slot) {
    if (slot < 0 || slot >= PANEL_SLOT_COUNT) return {};
    ExclusionGuard guard(m_layoutLock, "owner layout");
    return m_entries[slot];
}

// A snapshot in list order, the lower entries first; an unknown layer gives an empty list.
std::vector<int> KOV_CPanelOwner::GetLayerIds(int layer) {
    std::vector<int> ids;
    if (layer < 0 || layer >= PANEL_LAYER_COUNT) return ids;
    ExclusionGuard guard(m_layoutLock, "owner layout");
    for (auto* e : m_layers[layer]) ids.push_back(e->id);
    return ids;
}

RECT KOV_CPanelOwner::GetEntryRect(int slot) {
    const _KOV_SPanelEntry e = GetEntry(slot);
    // Right and bottom lie just outside the panel: x 6 and width 265 give right 271.
    return RECT{e.x, e.y, e.x + e.width, e.y + e.height};
}

int KOV_CPanelOwner::IsEntryVisible(int slot) { return GetEntry(slot).visible; }

bool KOV_CPanelOwner::MediaListMoving() {
    ExclusionGuard guard(m_layoutLock, "owner layout");
    // The timer's id doubles as the flag: -1 means that no animation runs.
    return m_animTimer >= 0;
}

int KOV_CPanelOwner::GetDrawFlags(int slot) { return GetEntry(slot).drawFlags; }

// Replaces the whole set of flags; to add one, the caller must pass the old ones along.
void KOV_CPanelOwner::SetDrawFlags(int slot, int flags) {
    if (slot < 0 || slot >= PANEL_SLOT_COUNT) return;
    ExclusionGuard guard(m_layoutLock, "owner layout");
    m_entries[slot].drawFlags = flags;
}

void KOV_CPanelOwner::SetOpaqueRect(int slot, const RECT& rect) {
    if (slot < 0 || slot >= PANEL_SLOT_COUNT) return;
    ExclusionGuard guard(m_layoutLock, "owner layout");
    m_entries[slot].opaque = rect;
}

// This and the next two read one value under the lock; it may have changed by the time the caller
// uses it, and two calls need not give a matching pair.
int KOV_CPanelOwner::IsFullScreen() {
    ExclusionGuard guard(m_layoutLock, "owner layout");
    return m_fullScreen;
}

int KOV_CPanelOwner::IsSwapped() {
    ExclusionGuard guard(m_layoutLock, "owner layout");
    return m_swapped;
}

int KOV_CPanelOwner::GetMapMode() {
    ExclusionGuard guard(m_layoutLock, "owner layout");
    return m_mapMode;
}

void KOV_CPanelOwner::PostMapEnable(int hasPosition) {
    // Any nonzero value is sent as 1.
    PostToPanel(PANEL_SLOT_MAP, PANEL_CMD_MAP_ENABLE, hasPosition ? 1 : 0, 0);
}
