/*
 * Answers the window's requests without a display: RecordingFrame writes most of them down as
 * short texts in one list, keeps titles, areas, menu rows and callbacks in plain fields, and
 * answers questions from fields a test can set beforehand. The fixture owns that frame, the panels
 * and the window, and its Start() goes through create, shown, first paint and panels started in
 * that order. A test then sends messages or input and reads the list back, so the exact wording
 * and order of the texts is what tests rely on. Callbacks the window hands over wait until a test
 * runs them.
 */
#pragma once
// A main window on a recording frame: everything the window asks of the
// window system is written down, so its logic runs without a display. The
// test's thread is the main thread and pumps GLib's default loop.
#include "platform/mainLoopPump.h"
#include "shell/fixture.h"
#include "platform/codePage.h"
#include "shell/mainWindow.h"
#include "testSupport.h"

#include <cstdlib>
#include <map>

namespace shelltest {

class RecordingFrame : public KOV_IMainFrame {
public:
    // The client pointer and the size are dropped, so this frame sends no events back; tests call
    // the window's handlers themselves.
    bool Create(plat::AppWindowClient*, const std::string& t, int, int) override {
        return Note("create"), title = t, true;
    }
    void Destroy() override { Note("destroy"); }
    // Either form sets the flag Start() waits for, but the recorded text differs, so a search for
    // "show" does not find a maximised start.
    void Show(bool maximized) override { Note(maximized ? "show maximized" : "show"), shown = true; }
    void Hide() override { Note("hide"); }
    void Minimize() override { Note("minimize"); }
    void Maximize() override { Note("maximize"); }
    void Restore() override { Note("restore"); }
    void BeginFrameDrag(plat::FrameDrag drag) override {
        Note(drag == plat::FrameDrag::Move ? "drag move" : "drag size");
    }
    void Present() override { Note("present"); }
    void SetFullScreen(bool on) override { Note(on ? "fullscreen on" : "fullscreen off"); }
    void SetTitle(const std::string& t) override { title = t; }
    std::string Title() override { return title; }
    void Invalidate(const RECT& area) override { invalidated.push_back(area); }
    // No window to put on: the owner queues its paints.
    bool PutNow(const plat::PixelImage&, const std::vector<RECT>&) override { return false; }
    void SetViewArea(const std::vector<RECT>& area) override { viewArea = area; }
    // Maximize(), Restore() and full screen leave this value alone; a test that needs the matching
    // state writes it into the field itself.
    plat::WindowPlacement Placement() override { return placement; }
    void SetPlacement(const plat::WindowPlacement& p) override { placement = p; }
    int MonitorIndex() override { return monitorIndex; }
    std::vector<plat::MonitorInfo> Monitors() override { return monitors; }
    bool CreatePopupMap() override { return Note("popup create"), true; }
    void ShowPopupMap(bool show) override { Note(show ? "popup show" : "popup hide"); }
    void DestroyPopupMap() override { Note("popup destroy"); }
    void CreateMap(MapView view) override { Note(Name(view) + " create"); }
    void PlaceMap(MapView view, int x, int y, int w, int h) override {
        Note(Name(view) + " place " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
             std::to_string(h));
    }
    void MoveMap(MapView view, int x, int y) override {
        Note(Name(view) + " move " + std::to_string(x) + "," + std::to_string(y));
    }
    void ShowMap(MapView view, bool show) override { Note(Name(view) + (show ? " visible" : " hidden")); }
    // Seven decimals keep the text predictable: 1.5 and 2 give " centre 1.5000000,2.0000000" after
    // the view's name.
    void CenterMap(MapView view, double lat, double lng) override {
        char text[96];
        std::snprintf(text, sizeof text, " centre %.7f,%.7f", lat, lng);
        Note(Name(view) + text);
    }
    void ReloadMap(MapView view) override { Note(Name(view) + " reload"); }
    // The embedded view counts as loaded at any time; a test can hold back just the popup's
    // answer, by clearing popupLoaded.
    bool MapLoaded(MapView view) override { return view != MAP_VIEW_POPUP || popupLoaded; }
    // One callback is kept per view, a later one replacing the earlier, and it waits for
    // LoadMapPage() or LoadPopupPage().
    void WhenMapLoaded(MapView view, std::function<void()> loaded) override {
        Note(Name(view) + " when loaded");
        (view == MAP_VIEW_POPUP ? whenPopupLoaded : whenMapLoaded) = std::move(loaded);
    }
    // The embedded map's page loads.
    void LoadMapPage() {
        // The field is emptied before the call, so the callback runs once and may register a new
        // one without losing it.
        if (whenMapLoaded) std::exchange(whenMapLoaded, nullptr)();
    }
    // The popup's page loads.
    void LoadPopupPage() {
        // Set before the callback runs, so that a callback asking MapLoaded() already hears yes.
        popupLoaded = true;
        if (whenPopupLoaded) std::exchange(whenPopupLoaded, nullptr)();
    }
    void BuildMenu(const std::vector<plat::MenuRow>& rows) override { menuRows = rows; }
    void EnableMenuRow(UINT id, bool enabled) override { menuEnabled[id] = enabled; }
    void PopupMenu(int x, int y, std::function<void(UINT)> onCommand) override {
        Note("menu " + std::to_string(x) + "," + std::to_string(y));
        // No menu opens; calling choose with a row's id plays the user's pick. Both kinds of menu
        // share this field, so it belongs to the one opened last.
        choose = std::move(onCommand);
    }
    void PopupSystemMenu(int x, int y, const std::vector<plat::MenuRow>& rows,
                         std::function<void(UINT)> onCommand) override {
        Note("system menu " + std::to_string(x) + "," + std::to_string(y));
        systemRows = rows;
        choose = std::move(onCommand);
    }
    bool OpenAddress(const std::string& uri) override { return Note("open " + uri), opensAddresses; }
    void* Native() override { return nullptr; }

    // The whole text must match, not a part of it: "map create" does not find "popup map create".
    bool Has(const std::string& call) const {
        for (const auto& c : calls)
            if (c == call) return true;
        return false;
    }
    // Index of the first call, or -1.
    int IndexOf(const std::string& call) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call) return static_cast<int>(i);
        return -1;
    }

    std::vector<std::string> calls;
    std::string title;
    bool shown = false;
    bool popupVisible = false;
    bool opensAddresses = true;
    bool popupLoaded = true;  // the popup map's page
    std::function<void()> whenPopupLoaded;
    std::function<void()> whenMapLoaded;
    int invalidates = 0;
    std::vector<RECT> invalidated;
    std::vector<RECT> viewArea;
    int monitorIndex = 0;
    // One monitor whose second rectangle is 40 pixels shorter than the first; tests that expect a
    // centred window count with 1040, not 1080.
    std::vector<plat::MonitorInfo> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}};
    plat::WindowPlacement placement;
    std::vector<plat::MenuRow> menuRows;
    // Holds the last state told for a row; indexing an id that was not told adds it as false.
    std::map<UINT, bool> menuEnabled;
    std::vector<plat::MenuRow> systemRows;
    std::function<void(UINT)> choose;

private:
    static std::string Name(MapView view) { return view == MAP_VIEW_POPUP ? "popup map" : "map"; }
    void Note(const std::string& call) { calls.push_back(call); }
};

// The settings folder of one test, and a window shown on a recording frame.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        // The settings are one global object shared by the tests of a run, so what an earlier test
        // changed must go before the window reads them.
        g_SettingValue.ResetToDefaults();
    }
    void TearDown() override {
        // The window goes while the variable still names the test's folder, so nothing it does on
        // its way out can see the user's own settings folder.
        window.reset();
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // Every start-up stage: the window shown, its first picture taken as a
    // paint takes it, and the panels made after it.
    void Start(KOV_IMainTools* tools = nullptr) {
        // A failed ASSERT in here leaves this helper, not the test that called it.
        window = std::make_unique<KOV_CMainWindow>(&frame, panels.Factories(), tools);
        ASSERT_TRUE(window->Create());
        ASSERT_TRUE(PumpUntil([&] { return frame.shown; }));
        ASSERT_TRUE(Paint());
        ASSERT_TRUE(PumpUntil([&] { return window->Owner()->PanelsStarted(); }));
        // Start-up's own repaint requests are dropped, so a test sees just those it caused.
        frame.invalidated.clear();
    }
    // The window's paint: it composes and reads the picture.
    bool Paint() {
        return window->UsePicture([](const plat::PixelImage&) {});
    }
    LRESULT Message(MainMsg code, WPARAM w = 0, LPARAM l = 0) { return window->OnAppMessage(code, w, l); }
    // The menu bar tells its source (and what of it is loaded); true once
    // the window has it.
    bool TellSource(const std::wstring& source, const std::wstring& loaded = L"") {
        Panel(PANEL_SLOT_MENU_BAR)->SetSourcePath(source, loaded);
        return PumpUntil([&] { return window->Source() == source && window->LoadedSource() == loaded; });
    }
    TestPanel* Panel(int slot) { return panels.slots[slot]; }

    TempFolder config;
    RecordingFrame frame;
    PanelSet panels;
    // Declared last and therefore destroyed first, while the frame it points to and the panels
    // still exist.
    std::unique_ptr<KOV_CMainWindow> window;
};

}  // namespace shelltest
