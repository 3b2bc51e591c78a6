// The owner's thread: its command loop, input routing, full screen with the
// floating second view, the movie/map swap, map modes and the list animation.
#include "shell/panelOwner.h"

#include "runtime/diagLog.h"
#include "runtime/settingValue.h"

#include <cstdlib>
#include <cwchar>

// Runs the owner's command loop. Other code queues commands, and this thread takes them out one by
// one and hands them to Dispatch, which either changes the layout here or passes the command on to
// a panel's own thread. Panel entries, layers and the saved full-screen copy are shared state
// guarded by m_layoutLock, while m_captureLock covers only the captured panel. Most handlers
// change entries under the lock, release it, then post messages and ask for a redraw. A
// std::exception costs only the command that threw it, and the loop ends when the queue reports
// quit.
int KOV_CPanelOwner::ThreadMain(INT_PTR) {
    int command = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    while (GetThreadCommand(&command, &wParam, &lParam) != MT_RESULT_QUIT) {
        try {
            Dispatch(OwnerCmd{command}, wParam, lParam);
        } catch (const std::exception& e) {
            LOG_WARN("owner", "command %d dropped: it threw", command);
        }
    }
    return 0;
}

// Owner commands that a panel handles are translated by PanelCommandOf and keep their parameters,
// so both sides must agree on what wParam and lParam carry. Unknown commands are ignored.
void KOV_CPanelOwner::Dispatch(OwnerCmd command, WPARAM wParam, LPARAM lParam) {
    switch (command) {
        case OWNER_CMD_LBUTTONDOWN:
        case OWNER_CMD_LBUTTONUP:
        case OWNER_CMD_RBUTTONDOWN:
        case OWNER_CMD_RBUTTONUP:
        case OWNER_CMD_MOUSEMOVE: OnMouse(command, wParam, lParam); break;
        case OWNER_CMD_MOUSELEAVE: OnMouseLeave(); break;
        case OWNER_CMD_MOUSEWHEEL: OnMouseWheel(wParam, lParam); break;
        case OWNER_CMD_ESCAPE:
            // Leaving full screen is queued rather than called here, so it goes through the same
            // path as any other full-screen request. Escape counts only with wParam 0 and while
            // full screen is on.
            if (wParam == 0 && IsFullScreen()) PostThreadCommand(OWNER_CMD_FULL_SCREEN, 0, 0);
            break;
        case OWNER_CMD_FULL_SCREEN: SetFullScreen(static_cast<int>(wParam)); break;
        case OWNER_CMD_FULL_SCREEN_SUB_VIEW: ShowSubView(static_cast<int>(wParam)); break;
        case OWNER_CMD_TOGGLE_MEDIA_LIST: ToggleMediaList(); break;
        case OWNER_CMD_TOGGLE_GSENSOR_VIEW: ToggleGSensorView(); break;
        case OWNER_CMD_PAUSE_PLAYERS: PausePlayers(); break;
        case OWNER_CMD_OPEN_PATH:
        case OWNER_CMD_CLEAR_PATH:
        case OWNER_CMD_DROP_DRIVE:
        case OWNER_CMD_DROP_FOLDER:
        case OWNER_CMD_DROP_FILES:
            // The menu bar owns a dropped path from here; when it cannot be
            // reached, nobody else ever will free it.
            if (!PostToPanel(PANEL_SLOT_MENU_BAR, PanelCommandOf(command), wParam, lParam) &&
                (command == OWNER_CMD_DROP_DRIVE || command == OWNER_CMD_DROP_FOLDER)) {
                LOG_WARN("owner", "dropped path not delivered: no menu bar");
                // Matches an allocation made with malloc or its relatives, so whoever sends a
                // dropped drive or folder must allocate the path that way.
                std::free(reinterpret_cast<void*>(wParam));
            }
            break;
        case OWNER_CMD_DRIVE_REMOVED: BroadcastCommand(PanelCommandOf(command), wParam, lParam); break;
        case OWNER_CMD_SWAP_MOVIE_MAP: OnSwapMovieMap(); break;
        case OWNER_CMD_STILL_PICTURE:
            // The pause is posted before the picture command, so the movie panel gets the two in
            // that order.
            PausePlayers();
            PostToPanel(PANEL_SLOT_MOVIE, PanelCommandOf(command), wParam, lParam);
            break;
        case OWNER_CMD_KML_EXPORT:
            PausePlayers();
            PostToPanel(PANEL_SLOT_LOG_PLAY, PanelCommandOf(command), wParam, lParam);
            break;
        case OWNER_CMD_BACKUP:
        case OWNER_CMD_REC_INFO:
            PausePlayers();
            PostToPanel(PANEL_SLOT_MOVIE_CONTROL, PanelCommandOf(command), wParam, lParam);
            break;
        case OWNER_CMD_MAP_MODE: SetMapMode(static_cast<int>(wParam)); break;
        case OWNER_CMD_MOVIE_DETAIL_MODE: PostToPanel(PANEL_SLOT_MOVIE_DETAIL, PanelCommandOf(command), 0, 0); break;
        case OWNER_CMD_SET_ENTRY_POSITION: {
            // The slot is the low 16 bits of a panel id. Masking makes it non-negative, so the
            // upper bound is the only check needed before indexing the entries.
            const int slot = static_cast<int>(wParam & 0xFFFF);
            if (slot >= PANEL_SLOT_COUNT) break;
            {
                ExclusionGuard guard(m_layoutLock, "owner layout");
                Entry(slot).x = static_cast<int>(lParam & 0xFFFF);
                Entry(slot).y = static_cast<int>((lParam >> 16) & 0xFFFF);
            }
            // The redraw comes after the guard's block has closed, and it takes the full id, not
            // the masked slot.
            RequestRedraw(static_cast<int>(wParam));
            break;
        }
        case OWNER_CMD_SET_ENTRY_VISIBLE: OnSetEntryVisible(wParam, lParam); break;
        default: break;
    }
}

// Changes the flag first and tells the panels afterwards, so a panel that reacts to the broadcast
// already finds the new visibility. The broadcast goes to every slot that has a panel, including
// the one that changed.
void KOV_CPanelOwner::OnSetEntryVisible(WPARAM id, LPARAM visible) {
    const int slot = static_cast<int>(id & 0xFFFF);
    if (slot >= PANEL_SLOT_COUNT) return;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        Entry(slot).visible = visible ? 1 : 0;
    }
    RequestRedraw(static_cast<int>(id));
    BroadcastCommand(PANEL_CMD_PANEL_SHOWN, id, visible);
}

// Finds the panel that should get mouse input at a client position. A captured panel wins without
// any test of position, visibility or inputDisabled. Otherwise the search goes from the highest
// layer down, and within a layer from the last entry to the first, because later entries lie on
// top. Returns null when nothing is hit.
_KOV_SPanelEntry* KOV_CPanelOwner::HitTest(int x, int y) {
    {
        ExclusionGuard guard(m_captureLock, "owner capture");
        if (m_captured) return m_captured;
    }
    ExclusionGuard guard(m_layoutLock, "owner layout");
    for (int layer = PANEL_LAYER_COUNT - 1; layer >= 0; --layer) {
        const auto& list = m_layers[layer];
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            _KOV_SPanelEntry* e = *it;
            // Half-open: two panels that touch never share a pixel.
            if (e->visible && !e->inputDisabled && e->panel && x >= e->x && x < e->x + e->width && y >= e->y &&
                y < e->y + e->height)
                return e;
        }
    }
    return nullptr;
}

// PANEL_ALL releases the capture, and so does an id whose slot is out of range. Otherwise HitTest
// returns this entry for all mouse input until the capture changes.
void KOV_CPanelOwner::SetCapturePanel(int slot) {
    ExclusionGuard guard(m_captureLock, "owner capture");
    if (slot == PANEL_ALL) {
        m_captured = nullptr;
        return;
    }
    const int s = slot & 0xFFFF;
    m_captured = s < PANEL_SLOT_COUNT ? &m_entries[s] : nullptr;
}

// Routes one mouse event: find the entry, copy what is needed from it under the lock, feed the
// drag of the floating view, post the event to the panel, then update the hover state. The panel
// gets coordinates relative to its own corner.
void KOV_CPanelOwner::OnMouse(OwnerCmd code, WPARAM wParam, LPARAM lParam) {
    // GET_X_LPARAM keeps the sign, which matters for positions left of or above the client area,
    // as a drag can produce.
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    _KOV_SPanelEntry* e = HitTest(x, y);
    LPARAM relative = lParam;
    KOV_CPanelBase* target = nullptr;
    int targetId = 0;
    int ex = 0, ey = 0, dragActive;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        // Read before DragFloatingView runs, so the release that ends a drag still sees it as
        // active and is passed on.
        dragActive = m_dragActive;
        if (e) {
            target = e->panel;
            targetId = e->id;
            ex = e->x;
            ey = e->y;
        }
    }
    // A drag of the floating view takes its moves and its release wherever
    // they are, over no panel too: a release out there ends it all the same.
    if (targetId == PANEL_ID_MINI_SCREEN_BAR || dragActive) DragFloatingView(code, x, y);
    if (e) {
        // With a panel at (100, 40), a pointer at (130, 55) becomes (30, 15). For a captured panel
        // the result can be negative or beyond its size.
        relative = PackPoint(x - ex, y - ey);
        if (target) target->PostThreadCommand(PanelCommandOf(code), wParam, relative);
    }
    // Releasing a button anywhere but on the media list or the thumbnail closes the popup while
    // the thumbnail is visible. When no panel was hit, relative still holds the unchanged client
    // position.
    if ((code == OWNER_CMD_LBUTTONUP || code == OWNER_CMD_RBUTTONUP) && IsEntryVisible(PANEL_SLOT_THUMBNAIL) &&
        (!e || (targetId != PANEL_ID_MEDIA_LIST && targetId != PANEL_ID_THUMBNAIL)))
        PostToPanel(PANEL_SLOT_MEDIA_LIST, PANEL_CMD_CLOSE_POPUP, wParam, relative);
    // The leave message goes out only when the pointer moves to another panel or to none, so a
    // panel isn't told to leave on each move inside it.
    if (m_hovered && target == m_hovered) return;
    if (m_hovered) m_hovered->PostThreadCommand(PANEL_CMD_MOUSELEAVE, 0, 0);
    m_hovered = target;
}

// Keeps the drag state of the small view: press starts it, moves shift m_dragX and m_dragY,
// release stores the position in the settings. Flags collect what must be sent, so the window
// message and the redraw go out after the lock is released.
void KOV_CPanelOwner::DragFloatingView(OwnerCmd code, int x, int y) {
    bool showMap = false, hideMap = false, redraw = false;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        switch (code) {
            case OWNER_CMD_LBUTTONDOWN:
                // The drag starts from the bar's real position, not from the pointer, so the view
                // doesn't jump to the cursor.
                m_dragX = Entry(PANEL_SLOT_MINI_SCREEN_BAR).x;
                m_dragY = Entry(PANEL_SLOT_MINI_SCREEN_BAR).y;
                m_lastMouseX = x;
                m_lastMouseY = y;
                m_dragActive = 1;
                m_movePending = 0;
                // When not swapped, the map is the floating view. It is hidden for the length of
                // the drag and shown again on release.
                if (!m_swapped) {
                    Entry(PANEL_SLOT_MAP).visible = 0;
                    hideMap = true;
                }
                break;
            case OWNER_CMD_LBUTTONUP: {
                m_dragActive = 0;
                m_movePending = 0;
                if (!m_swapped) {
                    Entry(PANEL_SLOT_MAP).visible = 1;
                    showMap = true;
                }
                _KOV_SSettings& settings = g_SettingValue.Values();
                settings.SubPosX = m_dragX;
                // Only the stored height is limited here. PlaceFloatingView reads these settings
                // the next time it positions the view.
                settings.SubPosY = std::min(m_dragY, m_dragMaxY);
                break;
            }
            case OWNER_CMD_MOUSEMOVE:
                // While a move is pending, later ones are dropped without touching m_lastMouseX,
                // so no distance is lost. After a press at 100, a move to 110 adds 10; moves to
                // 115 and 120 are skipped; once the flag is cleared, a move to 125 adds 15.
                if (!m_dragActive || m_movePending) break;
                m_dragX += x - m_lastMouseX;
                m_dragY += y - m_lastMouseY;
                m_lastMouseX = x;
                m_lastMouseY = y;
                m_movePending = 1;
                redraw = true;
                break;
            default: break;
        }
    }
    // Press and release are separate calls, so at most one of the two flags is set and showMap
    // alone decides the value sent.
    if (m_host.PostToWindow && (hideMap || showMap)) m_host.PostToWindow(MAIN_MSG_SHOW_MAP, showMap ? 1 : 0, 0);
    if (redraw) RequestRedraw(PANEL_ID_MINI_SCREEN_BAR);
}

void KOV_CPanelOwner::OnMouseLeave() {
    if (m_hovered) m_hovered->PostThreadCommand(PANEL_CMD_MOUSELEAVE, 0, 0);
    m_hovered = nullptr;
}

// The wheel goes to the panel under the pointer, or to the captured one, and is dropped when there
// is none. It changes neither hover nor drag state.
void KOV_CPanelOwner::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    _KOV_SPanelEntry* e = HitTest(x, y);
    if (!e) return;
    KOV_CPanelBase* panel;
    LPARAM relative;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        panel = e->panel;
        relative = PackPoint(x - e->x, y - e->y);
    }
    if (panel) panel->PostThreadCommand(PANEL_CMD_MOUSEWHEEL, wParam, relative);
}

// Queues a command without waiting for it. Returns 1 only if the slot is valid, holds a panel and
// that panel accepted the command, which Dispatch relies on to decide who frees a dropped path.
int KOV_CPanelOwner::PostToPanel(int slot, PanelCmd code, WPARAM wParam, LPARAM lParam) {
    if (slot < 0 || slot >= PANEL_SLOT_COUNT) return 0;
    KOV_CPanelBase* panel = GetEntry(slot).panel;
    return panel && panel->PostThreadCommand(code, wParam, lParam) ? 1 : 0;
}

// Unlike PostToPanel, this waits for the panel to handle the command, so the caller's thread
// stands still meanwhile. A result of 0 can also mean that the slot is invalid or empty.
int KOV_CPanelOwner::SendToPanel(int slot, PanelCmd code, WPARAM wParam, LPARAM lParam) {
    if (slot < 0 || slot >= PANEL_SLOT_COUNT) return 0;
    KOV_CPanelBase* panel = GetEntry(slot).panel;
    return panel ? panel->SendPanelCommand(code, wParam, lParam, PANEL_WAIT_UNTIL_DONE) : 0;
}

int KOV_CPanelOwner::PostDataToMediaList(PanelCmd code, const void* data, int size) {
    KOV_CPanelBase* panel = GetEntry(PANEL_SLOT_MEDIA_LIST).panel;
    // A negative size must be refused before the cast, since -1 would turn into a huge size_t.
    if (!panel || size < 0) return 0;
    return panel->PostThreadData(code, data, static_cast<size_t>(size)) ? 1 : 0;
}

// Empty slots are skipped and don't count as failures. One refusal makes the result 0, but the
// remaining panels still get the command.
int KOV_CPanelOwner::BroadcastCommand(PanelCmd code, WPARAM wParam, LPARAM lParam) {
    int ok = 1;
    for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot) {
        KOV_CPanelBase* panel = GetEntry(slot).panel;
        if (panel && !panel->PostThreadCommand(code, wParam, lParam)) ok = 0;
    }
    return ok;
}

// Panels are served one after another and each gets the full timeoutMs, so the waits can add up to
// much more than one timeout.
int KOV_CPanelOwner::SendCommandToAll(int exceptSlot, PanelCmd code, WPARAM wParam, LPARAM lParam, int timeoutMs) {
    int ok = 1;
    for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot) {
        if (slot == exceptSlot) continue;
        KOV_CPanelBase* panel = GetEntry(slot).panel;
        if (panel && !panel->SendPanelCommand(code, wParam, lParam, timeoutMs)) ok = 0;
    }
    return ok;
}

// Asks the menu bar for a path and waits up to PANEL_SYNC_WAIT_MS. The buffer must hold at least
// 260 wide characters, because wcsncpy fills the rest with zeros. On failure the result is 0 and
// the buffer holds an empty string.
int KOV_CPanelOwner::GetSourcePath(wchar_t* buffer, int loaded) {
    constexpr int kChars = 260;
    buffer[0] = L'\0';
    KOV_CPanelBase* menu = GetEntry(PANEL_SLOT_MENU_BAR).panel;
    if (!menu) return 0;
    // The menu bar writes into memory the command keeps alive, so a late
    // answer never lands in the caller's buffer after the caller moved on.
    std::shared_ptr<wchar_t[]> answer(new wchar_t[kChars]());
    const PanelCmd code = loaded ? PANEL_CMD_GET_LOADED_PATH : PANEL_CMD_GET_SOURCE_PATH;
    if (!menu->SendThreadCommand(code, reinterpret_cast<WPARAM>(answer.get()), kChars, PANEL_SYNC_WAIT_MS, answer))
        return 0;
    // Guarantees an end mark even if the answer filled the whole array, so the copy below is
    // terminated too.
    answer[kChars - 1] = L'\0';
    std::wcsncpy(buffer, answer.get(), kChars);
    return 1;
}

void KOV_CPanelOwner::EnableCalendar() {
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        // HitTest passes over entries with inputDisabled set, so clearing it lets the calendar
        // receive the mouse again.
        Entry(PANEL_SLOT_CALENDAR).inputDisabled = 0;
    }
    PostToPanel(PANEL_SLOT_CALENDAR, PANEL_CMD_LOCK_BUTTONS, 0, 0);
}

// Packs both coordinates into one lParam, y in the high 16 bits and x in the low. For (300, 200)
// that is 0x00C8012C, which Dispatch takes apart again. The entry changes only when the owner's
// thread gets to the command.
void KOV_CPanelOwner::PostSetEntryPosition(int id, int x, int y) {
    PostThreadCommand(
        OWNER_CMD_SET_ENTRY_POSITION, static_cast<WPARAM>(id),
        static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF)));
}

void KOV_CPanelOwner::PostSetEntryVisible(int id, int visible) {
    PostThreadCommand(OWNER_CMD_SET_ENTRY_VISIBLE, static_cast<WPARAM>(id), visible);
}

void KOV_CPanelOwner::PausePlayers() {
    PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_PAUSE, 0, 0);
    PostToPanel(PANEL_SLOT_LOG_PLAY, PANEL_CMD_PAUSE, 0, 0);
}

// The graph's visibility alone decides the new state and the plot gets the opposite, so exactly
// one of the two flags is set afterwards, whatever they were before.
void KOV_CPanelOwner::ToggleGSensorView() {
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        const int graphShown = Entry(PANEL_SLOT_ACC_GRAPH).visible ? 0 : 1;
        Entry(PANEL_SLOT_ACC_GRAPH).visible = graphShown;
        Entry(PANEL_SLOT_ACC_PLOT).visible = !graphShown;
        g_SettingValue.Values().GsenDisp = graphShown;
    }
    RequestRedraw(PANEL_ID_ACC_GRAPH);
}

// Shows or hides the calendar by resizing the media list in steps. This method sets the target and
// direction, then starts a timer whose ticks run AnimateMediaList.
void KOV_CPanelOwner::ToggleMediaList() {
    RECT client;
    GetClientArea(&client);
    const int ch = client.bottom - client.top;
    int oldTimer;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        _KOV_SPanelEntry& calendar = Entry(PANEL_SLOT_CALENDAR);
        if (calendar.visible) {
            // The calendar stays visible while the list grows over its space; the last tick hides
            // it. When the list shrinks instead, the calendar is made visible at once.
            m_animTarget = ch - OWNER_LIST_RESERVE;
            m_animGrowing = 1;
            g_SettingValue.Values().CalendarDisp = 0;
        } else {
            calendar.visible = calendar.panel ? 1 : 0;
            calendar.x = m_edge + 2;
            calendar.y = Entry(PANEL_SLOT_MENU_BAR).y + Entry(PANEL_SLOT_MENU_BAR).height;
            m_animTarget = ch - calendar.height - OWNER_LIST_RESERVE;
            m_animGrowing = 0;
            g_SettingValue.Values().CalendarDisp = 1;
        }
        // A very low window could make the target zero or negative, so the list keeps at least one
        // pixel of height.
        if (m_animTarget < 1) m_animTarget = 1;
        oldTimer = m_animTimer;
        // With -1 recorded, a late tick of the old timer returns without touching the list, even
        // before that timer has been stopped.
        m_animTimer = -1;
    }
    PostToPanel(PANEL_SLOT_MEDIA_LIST, PANEL_CMD_MOUSELEAVE, 0, 0);
    // One animation at a time: the one running stops where it is.
    KillTimerIfRunning(oldTimer, "list animation");
    const int timer = AddTimer(this, 0, OWNER_LIST_ANIMATION_MS, &KOV_CPanelOwner::AnimateMediaList);
    ExclusionGuard guard(m_layoutLock, "owner layout");
    m_animTimer = timer;
}

// Performs one step of the list animation. Returning 1 ends the timer and 0 keeps it running.
int KOV_CPanelOwner::AnimateMediaList(int index, INT_PTR) {
    bool ended = false;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        // A first tick may come before its starter recorded the timer: it
        // waits for the next tick rather than ending the animation unseen
        // (a timer that is replaced or stopped is killed anyway).
        if (m_animTimer < 0) return 0;
        if (index != m_animTimer) return 1;
        _KOV_SPanelEntry& list = Entry(PANEL_SLOT_MEDIA_LIST);
        const int current = list.height;
        // Each tick covers a third of the remaining distance, so the movement slows down. From 100
        // to 400 the heights run 100, 200, 266, 310 and so on. With fewer than three pixels left
        // the division gives 0, and the next line moves one pixel so that the target is still
        // reached.
        const int step = (m_animTarget - current) / 3;
        int next = current + (step != 0 ? step : (m_animGrowing ? 1 : -1));
        // Reaching or passing the target snaps to it. This also ends the run at once if the list
        // was already beyond the target when it started.
        if (m_animGrowing && next >= m_animTarget) {
            next = m_animTarget;
            Entry(PANEL_SLOT_CALENDAR).visible = 0;
            ended = true;
        } else if (!m_animGrowing && next <= m_animTarget) {
            next = m_animTarget;
            ended = true;
        }
        ResizeEntry(PANEL_SLOT_MEDIA_LIST, Entry(PANEL_SLOT_CALENDAR).width, next);
        list.x = m_edge + 2;
        // The list is anchored to the compass below it, so its top must be worked out again from
        // the new height.
        list.y = Entry(PANEL_SLOT_COMPASS).y - m_edge - list.height - 4;
        if (ended) m_animTimer = -1;
    }
    RequestRedraw(PANEL_ID_MEDIA_LIST);
    return ended ? 1 : 0;
}

// Swaps only when both views are visible. The check has its own short lock, released before
// SwapMovieAndMap takes the lock itself.
void KOV_CPanelOwner::OnSwapMovieMap() {
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        if (!Entry(PANEL_SLOT_MOVIE).visible || !Entry(PANEL_SLOT_MAP).visible) return;
    }
    SwapMovieAndMap();
    RequestRedraw(PANEL_ALL);
}

// Exchanges place and size of movie and map, then tells both panels which of them is now the main
// view. SetMapMode also calls it to undo a swap.
void KOV_CPanelOwner::SwapMovieAndMap() {
    int movieMain;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        _KOV_SPanelEntry& movie = Entry(PANEL_SLOT_MOVIE);
        _KOV_SPanelEntry& map = Entry(PANEL_SLOT_MAP);
        // A copy, not a reference: the movie's entry is overwritten before the map takes over its
        // old values.
        const _KOV_SPanelEntry oldMovie = movie;
        ResizeEntry(PANEL_SLOT_MOVIE, map.width, map.height);
        movie.x = map.x;
        movie.y = map.y;
        ResizeEntry(PANEL_SLOT_MAP, oldMovie.width, oldMovie.height);
        map.x = oldMovie.x;
        map.y = oldMovie.y;
        m_swapped = !m_swapped;
        auto& layer = m_layers[0];
        // The view in the small area is drawn over the other.
        _KOV_SPanelEntry* small = m_swapped ? &movie : &map;
        // Removing and appending puts the small view last in its layer, where HitTest looks first.
        std::erase(layer, small);
        layer.push_back(small);
        movieMain = m_swapped ? 0 : 1;
        Entry(PANEL_SLOT_MOVIE_DETAIL).visible = Entry(PANEL_SLOT_MOVIE_DETAIL).panel ? movieMain : 0;
        Entry(PANEL_SLOT_MOVIE_OVERLAP).visible = Entry(PANEL_SLOT_MOVIE_OVERLAP).panel ? movieMain : 0;
        if (m_fullScreen) {
            std::swap(movie.fullScreenMain, map.fullScreenMain);
            _KOV_SPanelEntry& savedMovie = m_savedEntries[PANEL_SLOT_MOVIE];
            _KOV_SPanelEntry& savedMap = m_savedEntries[PANEL_SLOT_MAP];
            // The saved layout is swapped as well, because leaving full screen copies it back over
            // the entries and would otherwise undo the swap while m_swapped kept its new value.
            std::swap(savedMovie.x, savedMap.x);
            std::swap(savedMovie.y, savedMap.y);
            std::swap(savedMovie.width, savedMap.width);
            std::swap(savedMovie.height, savedMap.height);
            // The values just worked out belong to the normal layout, so they are stored there
            // before both panels are hidden for full screen.
            m_savedEntries[PANEL_SLOT_MOVIE_DETAIL].visible = Entry(PANEL_SLOT_MOVIE_DETAIL).visible;
            m_savedEntries[PANEL_SLOT_MOVIE_OVERLAP].visible = Entry(PANEL_SLOT_MOVIE_OVERLAP).visible;
            Entry(PANEL_SLOT_MOVIE_DETAIL).visible = 0;
            Entry(PANEL_SLOT_MOVIE_OVERLAP).visible = 0;
        }
    }
    PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_SWAP_MOVIE_MAP, movieMain, 0);
    PostToPanel(PANEL_SLOT_MAP, PANEL_CMD_SWAP_MOVIE_MAP, !movieMain, 0);
    SizeMapView();
}

// Selects which of the map, compass and default panels is shown. Modes out of range are ignored,
// and a valid mode that is neither online nor offline selects the default panel.
void KOV_CPanelOwner::SetMapMode(int mode) {
    if (mode < MAP_MODE_ONLINE || mode > MAP_MODE_NONE) return;
    // Without the online map the movie has to be in the main area, so a swap is undone before the
    // map is hidden.
    if (mode != MAP_MODE_ONLINE && IsSwapped()) SwapMovieAndMap();
    int fullScreen;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        fullScreen = m_fullScreen;
        const int shownSlot = mode == MAP_MODE_ONLINE    ? PANEL_SLOT_MAP
                              : mode == MAP_MODE_OFFLINE ? PANEL_SLOT_COMPASS
                                                         : PANEL_SLOT_MAP_DEFAULT;
        for (int slot : {PANEL_SLOT_MAP, PANEL_SLOT_COMPASS, PANEL_SLOT_MAP_DEFAULT}) {
            const int on = slot == shownSlot && Entry(slot).panel ? 1 : 0;
            // In full screen only the map shows; the others wait in the saved layout.
            Entry(slot).visible = (!fullScreen || slot == PANEL_SLOT_MAP) ? on : 0;
            if (fullScreen) m_savedEntries[slot].visible = on;
        }
        m_mapMode = mode;
        // Must follow the loop, since PlaceFloatingView decides by the visibility just set.
        if (fullScreen) PlaceFloatingView();
    }
    if (m_host.PostToWindow) m_host.PostToWindow(MAIN_MSG_SHOW_MAP, mode == MAP_MODE_ONLINE ? 1 : 0, 0);
    if (fullScreen) {
        const int on = mode == MAP_MODE_ONLINE ? 1 : 0;
        PostToPanel(PANEL_SLOT_MOVIE_CONTROL, PANEL_CMD_MAP_BUTTON_STATE, on, on);
    }
    RequestRedraw(PANEL_ALL);
}

// Entering saves all entries and shows only the movie, its controls and, in online mode, the map;
// leaving copies the saved entries back. Changes made meanwhile to the live entries alone are
// lost, so whatever must outlast full screen has to go into m_savedEntries too.
void KOV_CPanelOwner::SetFullScreen(int on) {
    int mainIsMap = 0;
    bool showMap = false;
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        if (on) {
            // A second request to enter must stop here, or the saved layout would be overwritten
            // with the full-screen one.
            if (m_fullScreen) return;
            m_fullScreen = 1;
            std::copy(std::begin(m_entries), std::end(m_entries), std::begin(m_savedEntries));
            for (auto& layer : m_layers)
                for (_KOV_SPanelEntry* e : layer) e->visible = 0;
            Entry(PANEL_SLOT_MOVIE).visible = Entry(PANEL_SLOT_MOVIE).panel ? 1 : 0;
            Entry(PANEL_SLOT_MOVIE_CONTROL).visible = Entry(PANEL_SLOT_MOVIE_CONTROL).panel ? 1 : 0;
            if (m_mapMode == MAP_MODE_ONLINE) Entry(PANEL_SLOT_MAP).visible = Entry(PANEL_SLOT_MAP).panel ? 1 : 0;
            Entry(PANEL_SLOT_MAP).fullScreenMain = m_swapped ? 1 : 0;
            Entry(PANEL_SLOT_MOVIE).fullScreenMain = m_swapped ? 0 : 1;
            m_subViewShown = m_mapMode == MAP_MODE_ONLINE ? 1 : 0;
            PlaceFloatingView();
            mainIsMap = Entry(PANEL_SLOT_MAP).fullScreenMain & 1;
        } else {
            if (!m_fullScreen) return;
            m_fullScreen = 0;
            m_dragActive = 0;
            m_movePending = 0;
            std::copy(std::begin(m_savedEntries), std::end(m_savedEntries), std::begin(m_entries));
            // Cleared after the copy, which would otherwise bring back whatever values were saved.
            Entry(PANEL_SLOT_MOVIE).fullScreenMain = 0;
            Entry(PANEL_SLOT_MAP).fullScreenMain = 0;
            showMap = Entry(PANEL_SLOT_MAP).visible != 0;
        }
    }
    // The map window may have been hidden in full screen by ShowSubView or a drag, so it is shown
    // again if the restored layout has the map visible.
    if (showMap && m_host.PostToWindow) m_host.PostToWindow(MAIN_MSG_SHOW_MAP, 1, 0);
    if (m_host.FullScreen) m_host.FullScreen(on ? 1 : 0, mainIsMap);
    BroadcastCommand(PANEL_CMD_FULL_SCREEN_CHANGED, on ? 1 : 0, 0);
}

// Shows or hides the small view, which is the movie when swapped and the map otherwise. Has no
// effect outside full screen or without the online map.
void KOV_CPanelOwner::ShowSubView(int show) {
    {
        ExclusionGuard guard(m_layoutLock, "owner layout");
        if (!m_fullScreen || m_mapMode != MAP_MODE_ONLINE) return;
        const int floatingSlot = m_swapped ? PANEL_SLOT_MOVIE : PANEL_SLOT_MAP;
        Entry(floatingSlot).visible = show ? 1 : 0;
        m_subViewShown = show ? 1 : 0;
        PlaceFloatingView();
        if (!m_swapped && m_host.PostToWindow) m_host.PostToWindow(MAIN_MSG_SHOW_MAP, show ? 1 : 0, 0);
    }
    PostToPanel(PANEL_SLOT_MOVIE_CONTROL, PANEL_CMD_MAP_BUTTON_SELECT, show ? 1 : 0, 0);
    RequestRedraw(PANEL_ALL);
}

// Under the layout lock.
void KOV_CPanelOwner::PlaceFloatingView() {
    _KOV_SPanelEntry& floating = m_swapped ? Entry(PANEL_SLOT_MOVIE) : Entry(PANEL_SLOT_MAP);
    _KOV_SPanelEntry& bar = Entry(PANEL_SLOT_MINI_SCREEN_BAR);
    if (!floating.visible) {
        bar.visible = 0;
        m_dragActive = 0;
        return;
    }
    const _KOV_SSettings& settings = g_SettingValue.Values();
    m_dragX = settings.SubPosX;
    m_dragY = settings.SubPosY;
    bar.x = m_dragX;
    bar.y = m_dragY;
    bar.visible = bar.panel ? 1 : 0;
    floating.x = m_dragX;
    // The bar sits directly on top of the view, so the view starts one bar height lower.
    floating.y = m_dragY + OWNER_MINI_BAR_HEIGHT;
    if (!m_swapped && m_host.PostToWindow)
        m_host.PostToWindow(MAIN_MSG_MOVE_MAP_VIEW, static_cast<WPARAM>(PackPoint(floating.x, floating.y)), 0);
}

// Under the layout lock, on the user-interface thread (Resize).
void KOV_CPanelOwner::ClampFloatingView() {
    const int W = WindowWidth();
    const int H = WindowHeight();
    _KOV_SPanelEntry& bar = Entry(PANEL_SLOT_MINI_SCREEN_BAR);
    int x = m_dragX;
    int y = std::min(m_dragY, m_dragMaxY);
    // With a window 1000 wide and a bar of 200, x 1100 becomes 800 and x -250 becomes 0, while 950
    // and -150 stay, partly outside.
    if (x > W) x = W - bar.width;
    if (x < -bar.width) x = 0;
    if (y > H) y = m_dragMaxY;
    if (y < 0) y = 0;
    m_dragX = x;
    m_dragY = y;
    bar.x = x;
    bar.y = y;
    _KOV_SPanelEntry& floating = m_swapped ? Entry(PANEL_SLOT_MOVIE) : Entry(PANEL_SLOT_MAP);
    floating.x = x;
    floating.y = y + OWNER_MINI_BAR_HEIGHT;
    if (!m_swapped && m_host.PostToWindow)
        m_host.PostToWindow(MAIN_MSG_MOVE_MAP_VIEW, static_cast<WPARAM>(PackPoint(x, y + OWNER_MINI_BAR_HEIGHT)), 0);
}

BOOL KOV_CPanelOwner::PostToWindow(MainMsg code, WPARAM wParam, LPARAM lParam) {
    return m_host.PostToWindow ? m_host.PostToWindow(code, wParam, lParam) : FALSE;
}

// Null paths are replaced, so the host's callback receives valid pointers for both arguments.
void KOV_CPanelOwner::TellWindowSource(const wchar_t* source, const wchar_t* loaded) {
    if (m_host.SourceChanged) m_host.SourceChanged(source ? source : L"", loaded ? loaded : L"");
}
