#pragma once
// The one owner of every panel of the main window: it creates the panels
// through a factory table, gives each a slot and a drawing layer, lays them
// out, starts and ends them, routes the window's input to them on its own
// thread, and composes their front pictures into the window surface. Its
// only road to the window is the host record (_KOV_SPanelHost).
#include "platform/canvas.h"
#include "platform/winTypes.h"
#include "render/panelDrawerInterface.h"
#include "recording/panelRecInfoData.h"
#include "runtime/exclusion.h"
#include "runtime/multiThread.h"
#include "runtime/normalTimer.h"
#include "shell/panelBase.h"
#include "shell/panelCommand.h"
#include "shell/titleBar.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The main window's side. Invalidate and PostToWindow must not wait for the
// user-interface thread (they are called from panel threads and under the
// owner's locks); SendToWindow is called only outside the owner's locks.
// PutNow puts the window rectangles of the window picture onto the screen
// from the calling thread (under the owner's picture lock); false when the
// window takes no such put now, and the owner asks for a paint instead.
// SourceChanged hands the window the menu bar's source and the part of it
// that is loaded (each empty for none) whenever they change, in order, so the
// window never has to ask a panel's thread for them; it must not wait for the
// user-interface thread.
struct _KOV_SPanelHost {
    const void* window = nullptr;
    std::function<int()> Invalidate;
    std::function<bool(const plat::PixelImage& picture, const std::vector<RECT>& area)> PutNow;
    std::function<void(int on, int mainIsMap)> FullScreen;
    std::function<BOOL(MainMsg code, WPARAM wParam, LPARAM lParam)> PostToWindow;
    std::function<LRESULT(MainMsg code, WPARAM wParam, LPARAM lParam)> SendToWindow;
    std::function<void(const RECT* icon, const RECT* buttons)> SetCaptionRects;
    std::function<void(const std::wstring& source, const std::wstring& loaded)> SourceChanged;
};

enum { DRAW_FLAG_KEY_COLOUR = 1, DRAW_FLAG_SKIP = 2 };
enum { MAP_MODE_ONLINE = 0, MAP_MODE_OFFLINE = 1, MAP_MODE_NONE = 2 };

struct _KOV_SPanelEntry {
    int id = 0;
    KOV_CPanelBase* panel = nullptr;
    int visible = 0;
    int inputDisabled = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int drawFlags = 0;       // DRAW_FLAG_
    RECT opaque{};           // copied as it is under DRAW_FLAG_KEY_COLOUR (picture coordinates)
    int fullScreenMain = 0;  // bit 0: this view fills the screen (the movie's and the map's entries)
};

// One maker per slot; an empty maker leaves its slot empty. The real panel
// classes plug in here.
using PanelFactory = std::function<KOV_CPanelBase*(KOV_CPanelOwner* owner)>;
using PanelFactoryTable = std::array<PanelFactory, PANEL_SLOT_COUNT>;

constexpr int OWNER_LIST_ANIMATION_MS = 30;
constexpr int OWNER_MINI_BAR_HEIGHT = 30;
// Below the media list in the left column: the menu bar, the map area and their bands.
constexpr int OWNER_LIST_RESERVE = 310;

class KOV_CPanelOwner : public KOV_CMultiThread<KOV_CPanelOwner>,
                        public KOV_CNormalTimer<KOV_CPanelOwner>,
                        public KOV_IRecInfoOwner {
public:
    explicit KOV_CPanelOwner(PanelFactoryTable factories);
    // Ends the owner's thread and timer, stops every panel and waits for its
    // thread before deleting it.
    ~KOV_CPanelOwner() override;

    // --- creation and layout (user-interface thread) ---
    // Both start-up stages at once.
    void Init(const _KOV_SPanelHost* host, int width, int height);
    // The first stage: the window surface and the title bar, all a first
    // picture of the window needs.
    void InitWindow(const _KOV_SPanelHost* host, int width, int height);
    // The second stage: the panels made and started, the map view placed and
    // the owner's thread started (once; nothing without a window surface).
    void StartPanels();
    bool PanelsStarted() const { return m_panelsStarted; }
    void CreatePanels();
    void StartAllPanels();
    void StopAllPanels();
    void Resize(int width, int height, int maximized);
    void LayoutPanels();
    virtual void GetClientArea(RECT* out);
    void RaiseEntry(int belowId, int aboveId);
    void CreateMapView();
    void SizeMapView();
    // Debug mode: panel (owned from here on) takes PANEL_SLOT_DEBUG_INFO,
    // outside every drawing layer (never composed or hit-tested), and starts.
    // False, the panel deleted, when the slot is taken or it does not start.
    bool AttachDebugInfoPanel(KOV_CPanelBase* panel);
    // Stops that panel and waits for its thread. Other threads may still hold
    // its address for a post, so the object itself goes with the owner.
    void DetachDebugInfoPanel();

    // --- what panels use for their own entries (any thread) ---
    // The calls a panel makes on its owner are virtual, so a panel test can
    // stand in for the owner and write them down.
    virtual RECT GetEntryRect(int slot);
    virtual int IsEntryVisible(int slot);
    int GetDrawFlags(int slot);
    // Whether the media list is still sliding after the calendar opened or closed.
    bool MediaListMoving();
    void SetDrawFlags(int slot, int flags);
    // A part of a key-coloured panel's picture that holds a movie's picture:
    // composed as it is, whatever colours it holds. Empty for none.
    virtual void SetOpaqueRect(int slot, const RECT& rect);
    virtual void PostSetEntryPosition(int id, int x, int y);
    virtual void PostSetEntryVisible(int id, int visible);
    virtual void SetCapturePanel(int slot);
    void EnableCalendar();
    int GetMapMode();

    // --- commands ---
    virtual BOOL PostOwnerCommand(OwnerCmd command, WPARAM wParam, LPARAM lParam) {
        return PostThreadCommand(command, wParam, lParam);
    }
    // The owner takes owner commands only: these hide the thread's untyped forms.
    BOOL PostThreadCommand(OwnerCmd command, WPARAM wParam, LPARAM lParam) {
        return KOV_CMultiThreadCore::PostThreadCommand(static_cast<int>(command), wParam, lParam);
    }
    int SendThreadCommand(OwnerCmd command, WPARAM wParam, LPARAM lParam, int timeoutMs) {
        return KOV_CMultiThreadCore::SendThreadCommand(static_cast<int>(command), wParam, lParam, timeoutMs);
    }
    virtual int PostToPanel(int slot, PanelCmd code, WPARAM wParam, LPARAM lParam);
    // Waits until the panel handled the command, however long that takes
    // (the senders need it done: a player let go, a picture place read).
    virtual int SendToPanel(int slot, PanelCmd code, WPARAM wParam, LPARAM lParam);
    // Posts a MAIN_MSG_ to the main window through the host; 0 without one.
    virtual BOOL PostToWindow(MainMsg code, WPARAM wParam, LPARAM lParam);
    // The menu bar's source and what of it is loaded (null or empty for
    // none), handed to the window through the host.
    virtual void TellWindowSource(const wchar_t* source, const wchar_t* loaded);
    virtual int PostDataToMediaList(PanelCmd code, const void* data, int size);
    virtual int BroadcastCommand(PanelCmd code, WPARAM wParam, LPARAM lParam);
    // timeoutMs as KOV_CPanelBase::SendPanelCommand takes it, for each panel.
    virtual int SendCommandToAll(int exceptSlot, PanelCmd code, WPARAM wParam, LPARAM lParam, int timeoutMs);
    // The menu bar's source path (or, loaded, its loaded path) into a buffer
    // of 260 characters; empty when the menu bar did not answer in time. The
    // main window never asks: the menu bar tells it (TellWindowSource).
    int GetSourcePath(wchar_t* buffer, int loaded = 0);
    _KOV_SPanelEntry* HitTest(int x, int y);

    // --- composition and redraw (Compose and what follows: user-interface thread) ---
    virtual int RequestRedraw(int id);
    // Several panels at once: one composition shows them together.
    virtual int RequestRedraws(const std::vector<int>& ids);
    int RequestRedrawAll() { return RequestRedraw(PANEL_ALL); }
    // Composes the panels asked for (and those over and under them); the
    // title bar only when asked for, the frame with PANEL_ALL.
    _KOV_SPicHandle* Compose();
    // Composes, then hands the window picture (null without one) to use
    // while no other thread writes it: the window paints from it there.
    void ComposeAndUse(const std::function<void(_KOV_SPicHandle* picture)>& use);
    // Any thread: composes the places of the panels (ids) and puts them onto
    // the screen at once through the host, so a movie picture does not wait
    // for the user-interface thread. Where the window takes no such put, the
    // panels are queued for the next composition instead (RequestRedraws).
    virtual void PaintNow(const std::vector<int>& ids);
    void DrawFrame();
    // The window rectangles the compositions since the last call changed.
    std::vector<RECT> TakeChangedArea();
    // Where the map's own view shows: the map entry's place less the panels
    // drawn over it; empty while the map entry is not composed.
    std::vector<RECT> MapArea();

    KOV_IDrawer* WindowDrawer() { return m_drawer.get(); }
    // Null until Init made the window surface (user-interface thread; its
    // SetCaption and Caption from any thread).
    KOV_CTitleBar* TitleBar() { return m_titleBar.get(); }

    // A copy of one entry, read under the layout lock (tests and the main window).
    _KOV_SPanelEntry GetEntry(int slot);
    std::vector<int> GetLayerIds(int layer);
    int IsFullScreen();
    int IsSwapped();

    // KOV_IRecInfoOwner: the record store tells the map panel.
    void PostMapEnable(int hasPosition) override;

private:
    int ThreadMain(INT_PTR);
    void Dispatch(OwnerCmd command, WPARAM wParam, LPARAM lParam);
    void OnMouse(OwnerCmd code, WPARAM wParam, LPARAM lParam);
    void DragFloatingView(OwnerCmd code, int x, int y);
    void OnMouseLeave();
    void OnMouseWheel(WPARAM wParam, LPARAM lParam);
    void OnSwapMovieMap();
    void SwapMovieAndMap();
    void SetMapMode(int mode);
    void SetFullScreen(int on);
    void ShowSubView(int show);
    void PlaceFloatingView();
    void ClampFloatingView();
    void ToggleMediaList();
    void ToggleGSensorView();
    int AnimateMediaList(int index, INT_PTR);
    void PausePlayers();
    void OnSetEntryVisible(WPARAM id, LPARAM visible);

    // Helpers run under the layout lock.
    void ResizeEntry(int slot, int width, int height);
    void LayoutLocked();
    void PlaceMenuColumn();
    _KOV_SPanelEntry& Entry(int slot) { return m_entries[slot]; }
    void RemoveFromLayer(_KOV_SPanelEntry* entry);
    void DropPanel(int slot, const char* why);
    static void HaltPanel(KOV_CPanelBase* panel, const char* who);
    int SetupSurface(int slot, int visible, int width, int height, bool fixed);
    bool ApplyPendingMove();
    _KOV_SPicHandle* ComposeLocked();
    void ComposeArea(std::vector<RECT>* changed);
    int WindowWidth();
    int WindowHeight();

    PanelFactoryTable m_factories;
    // The window picture's pixels and its life: a composition and what reads
    // the picture after it (the window's paint, a put) hold it, as does a
    // new size, which makes the picture anew. Taken before the layout lock.
    // The title bar's own drawing on the user-interface thread (a hover)
    // writes only its band, which no panel's place covers.
    KOV_CExclusion m_pictureLock;
    std::unique_ptr<KOV_IDrawer> m_drawer;
    std::unique_ptr<KOV_CTitleBar> m_titleBar;                   // draws onto m_drawer's window picture: goes first
    std::vector<_KOV_SPanelEntry*> m_layers[PANEL_LAYER_COUNT];  // layout lock
    _KOV_SPanelEntry m_entries[PANEL_SLOT_COUNT];                // layout lock
    _KOV_SPanelEntry m_savedEntries[PANEL_SLOT_COUNT];           // layout lock
    const int m_titleHeight;
    const int m_edge;
    _KOV_SPanelHost m_host;
    std::vector<RECT> m_changedArea;  // user-interface thread
    bool m_panelsStarted = false;     // user-interface thread
    // Detached debug information panels: stopped, deleted with the owner.
    std::vector<std::unique_ptr<KOV_CPanelBase>> m_detached;  // user-interface thread

    KOV_CPanelBase* m_hovered = nullptr;  // owner's thread only

    KOV_CExclusion m_captureLock;
    _KOV_SPanelEntry* m_captured = nullptr;

    KOV_CExclusion m_redrawLock;
    std::deque<int> m_redrawQueue;  // each id at most once: bounded while nobody paints

    // Everything below: under the layout lock.
    KOV_CExclusion m_layoutLock;
    int m_animTimer = -1;
    int m_animTarget = 0;
    int m_animGrowing = 0;
    int m_fullScreen = 0;
    int m_swapped = 0;
    int m_subViewShown = 0;
    int m_dragActive = 0;
    int m_dragX = 0;
    int m_dragY = 0;
    int m_dragMaxY = 0;
    int m_movePending = 0;
    int m_lastMouseX = 0;
    int m_lastMouseY = 0;
    int m_mapMode = MAP_MODE_NONE;
};
