/*
 * Keeps the map's area in the key colour and tells the owner which map mode to show. The mode
 * comes from a reachability check made on the panel's thread: at the start, when the map is
 * enabled, at the first usable position after a reset, and periodically through a timer that only
 * posts commands. Record updates send changed positions to the main window, and record blocks
 * gather in m_route, which OfferRoute publishes as a snapshot for GetMapRoute.
 */
#include "panels/panelGMap.h"

#include "panels/skinIndex.h"
#include "recording/panelRecInfoData.h"
#include "runtime/diagLog.h"
#include "runtime/reachability.h"

#include <cmath>
#include <mutex>

namespace {

// Guards the pointer, not the numbers: a published vector is const and gets replaced as a whole,
// so a reader holds the lock just long enough to copy the pointer. The empty vector it starts with
// spares callers a null check.
std::mutex g_routeLock;
std::shared_ptr<const std::vector<double>> g_route = std::make_shared<const std::vector<double>>();

// The last position sent to the main window; written by the map panel's thread only.
double g_lastLatitude = 0;
double g_lastLongitude = 0;

// A position the map can show: finite, on the globe (so that x 10^7 fits an int).
bool UsablePosition(double latitude, double longitude) {
    // The largest scaled value is 180 x 10^7 = 1,800,000,000, below the int limit of
    // 2,147,483,647. NaN and infinity fail isfinite; converting them to int would be undefined.
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}

}  // namespace

std::shared_ptr<const std::vector<double>> GetMapRoute() {
    std::lock_guard lk(g_routeLock);
    return g_route;
}

KOV_CPanelGMap::KOV_CPanelGMap(KOV_CPanelOwner* owner, MapReachabilityCheck check)
    : KOV_CCommandPanel(owner, PANEL_ID_MAP),
      m_check(check ? std::move(check) : MapReachabilityCheck([] { return CheckInternetConnection(); })) {}

KOV_CPanelGMap::~KOV_CPanelGMap() {
    // The panel's thread ends first, because the first check's command adds the timer: in the
    // reverse order a late command could start one after StopCheckTimer had run.
    JoinThreads("map");
    StopCheckTimer();
}

void KOV_CPanelGMap::StopCheckTimer() {
    KillTimerIfRunning(m_timerSlot, "map reachability");
    m_timerSlot = -1;
}

void KOV_CPanelGMap::Resize(int width, int height) { PostResize(width, height); }

void KOV_CPanelGMap::OnInit() {
    m_surface->ClearWith(SKIN_COLOUR_KEY);
    m_surface->NextBuffer();
}

int KOV_CPanelGMap::OnStarted() {
    // The check may take seconds (a connection attempt) and nobody needs its
    // outcome now: commands that come later are handled after it anyway.
    if (!PostThreadCommand(MAP_CMD_FIRST_CHECK, 0, 0)) LOG_WARN("map", "the first reachability check was not queued");
    return 0;
}

int KOV_CPanelGMap::CheckTick(int, INT_PTR) {
    // Runs on the timer's thread, so it just counts and posts; the check itself may block and
    // belongs to the panel's thread. The 30th tick posts the command and counting starts again
    // from 0.
    if (++m_ticks >= MAP_CHECK_TICKS) {
        m_ticks = 0;
        PostThreadCommand(MAP_CMD_PERIODIC_CHECK, 0, 0);
    }
    return 0;
}

void KOV_CPanelGMap::SetMode(int online) {
    m_online = online ? 1 : 0;
    if (m_owner) m_owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, m_online ? MAP_MODE_ONLINE : MAP_MODE_OFFLINE, 0);
}

void KOV_CPanelGMap::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
            if (m_owner) m_owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_NONE, 0);
            // With the flag down, the next usable position runs the check again and announces a
            // mode, so the map returns without an enable command.
            m_mapEnabled = 0;
            break;
        case PANEL_CMD_UPDATE_RECORD: UpdatePosition(); break;
        case PANEL_CMD_RECORD_BLOCK: AddRouteBlock(static_cast<int>(wParam), lParam); break;
        case PANEL_CMD_RECORD_BLOCKS_DONE: OfferRoute(); break;
        case PANEL_CMD_MAP_ENABLE:
            if (wParam) {
                SetMode(m_check());
                m_mapEnabled = 1;
            } else {
                if (m_owner) m_owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_NONE, 0);
                m_mapEnabled = 0;
            }
            break;
        case PANEL_CMD_RESIZE: {
            int width = 0, height = 0;
            UnpackSize(wParam, &width, &height);
            m_surface->Resize(width, height);
            m_width = width;
            m_height = height;
            m_surface->ClearWith(SKIN_COLOUR_KEY);
            m_surface->NextBuffer();
            RequestOwnRedraw();
            break;
        }
        case MAP_CMD_FIRST_CHECK:
            // The result is only stored here. The owner hears of a mode once the map is enabled or
            // a usable position arrives.
            m_online = m_check() ? 1 : 0;
            // Cleared before the timer exists; from then on the count belongs to the timer's
            // thread.
            m_ticks = 0;
            if (m_timerSlot < 0) m_timerSlot = AddTimer(this, 0, MAP_CHECK_TICK_MS, &KOV_CPanelGMap::CheckTick);
            break;
        case MAP_CMD_PERIODIC_CHECK:
            if (m_mapEnabled) {
                const int online = m_check() ? 1 : 0;
                // An unchanged result posts nothing, so the owner does not switch modes again
                // every 30 seconds.
                if (online != m_online) SetMode(online);
            }
            break;
        default: break;
    }
}

void KOV_CPanelGMap::UpdatePosition() {
    _KOV_SRecInfoItem item;
    PanelRecInfoData().GetCurrentRecord(&item);
    const _KOV_SRecInfo& r = item.record;
    if (!(r.validBits & REC_VALID_POSITION)) return;
    if (!UsablePosition(r.latitude, r.longitude)) {
        LOG_WARN("map", "position skipped: it is not on the globe");
        return;
    }
    // The comparison is with the last position sent. Updates made while offline leave the stored
    // pair alone, so a new position first seen offline still goes out with the first online
    // update. It travels as integers: 35.5 degrees becomes 355000000.
    if (m_online && (r.latitude != g_lastLatitude || r.longitude != g_lastLongitude)) {
        if (m_owner)
            m_owner->PostToWindow(MAIN_MSG_MAP_POSITION, static_cast<WPARAM>(static_cast<int>(r.latitude * 1e7)),
                                  static_cast<LPARAM>(static_cast<int>(r.longitude * 1e7)));
        g_lastLatitude = r.latitude;
        g_lastLongitude = r.longitude;
    }
    if (!m_mapEnabled) {
        SetMode(m_check());
        m_mapEnabled = 1;
    }
}

void KOV_CPanelGMap::AddRouteBlock(int fileIndex, LPARAM notice) {
    // A notice of 1 is ignored. File 0 starts a new route and later files append to it, so the
    // route follows the order in which the blocks arrive.
    if (notice == 1) return;
    if (fileIndex == 0) m_route.clear();
    std::shared_ptr<const _KOV_SRecInfoList> list = PanelRecInfoData().GetFileList(fileIndex);
    if (!list) return;
    int skipped = 0;
    for (const _KOV_SRecInfoItem& item : list->items) {
        const _KOV_SRecInfo& r = item.record;
        if (!(r.validBits & REC_VALID_POSITION)) continue;
        if (!UsablePosition(r.latitude, r.longitude)) {
            ++skipped;
            continue;
        }
        m_route.push_back(r.latitude);
        m_route.push_back(r.longitude);
    }
    if (skipped) LOG_WARN("map", "%d positions of file %d left out of the route: not on the globe", skipped, fileIndex);
}

void KOV_CPanelGMap::OfferRoute() {
    // The copy is made outside the lock and leaves m_route free to grow with later blocks. It is
    // published before the message is posted, so the main window finds this route or a newer one.
    // The message carries points, not numbers: 6 doubles are 3 points.
    auto route = std::make_shared<const std::vector<double>>(m_route);
    {
        std::lock_guard lk(g_routeLock);
        g_route = route;
    }
    if (m_owner) m_owner->PostToWindow(MAIN_MSG_MAP_ROUTE, static_cast<WPARAM>(route->size() / 2), 0);
}

KOV_CPanelMapDefault::KOV_CPanelMapDefault(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_MAP_DEFAULT) {}

KOV_CPanelMapDefault::~KOV_CPanelMapDefault() { JoinThreads("map default"); }

void KOV_CPanelMapDefault::OnInit() {
    m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    m_surface->NextBuffer();
}
