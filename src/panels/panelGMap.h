#pragma once
// The map's place in the composed window: a key-colour hole over the web map.
// It decides the map mode (map, compass or no map) from the reachability of
// the map service, sends the current position to the main window when it
// changed, and collects the playlist's positions into a route.
#include "panels/commandPanel.h"
#include "runtime/normalTimer.h"

#include <functional>
#include <memory>
#include <vector>

constexpr int MAP_CHECK_TICK_MS = 1000;
constexpr int MAP_CHECK_TICKS = 30;  // one reachability check every 30 s

// Answers 1 when the map service can be reached (blocking is allowed).
using MapReachabilityCheck = std::function<int()>;

// The route the map panel offered last (latitude, longitude pairs in degrees):
// a copy of its own, so the main window may read it on any thread at any time.
std::shared_ptr<const std::vector<double>> GetMapRoute();

class KOV_CPanelGMap : public KOV_CCommandPanel, public KOV_CNormalTimer<KOV_CPanelGMap> {
public:
    static constexpr PanelCmd MAP_CMD_FIRST_CHECK = PANEL_CMD_PRIVATE, MAP_CMD_PERIODIC_CHECK = PANEL_CMD_PRIVATE_1;

    // Without a check the program's CheckInternetConnection is used.
    explicit KOV_CPanelGMap(KOV_CPanelOwner* owner, MapReachabilityCheck check = nullptr);
    ~KOV_CPanelGMap() override;

    void Resize(int width, int height) override;
    void OnInit() override;
    int OnStarted() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelGMap"; }

    int CheckTick(int index, INT_PTR);

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;

private:
    void SetMode(int online);
    void UpdatePosition();
    void AddRouteBlock(int fileIndex, LPARAM notice);
    void OfferRoute();
    void StopCheckTimer();

    const MapReachabilityCheck m_check;
    // Panel thread only.
    int m_online = 0;
    int m_mapEnabled = 0;
    int m_timerSlot = -1;
    std::vector<double> m_route;
    // Timer thread only (reset on the panel thread before the timer starts).
    int m_ticks = 0;
};

// The map's stand-in when there is no map: a plain panel.
class KOV_CPanelMapDefault : public KOV_CCommandPanel {
public:
    explicit KOV_CPanelMapDefault(KOV_CPanelOwner* owner);
    ~KOV_CPanelMapDefault() override;
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMapDefault"; }

protected:
    void OnCommand(PanelCmd, WPARAM, LPARAM) override {}
};
