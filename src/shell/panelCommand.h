#pragma once
// The one numbering the panels, the panel owner and the main window talk in.
// A value below 112 means one event wherever it arrives; the transport decides
// how it travels (a thread command to the owner or a panel, a broadcast, or a
// window message WM_APP + n). From 112 up each receiver gives values its own
// meaning. Values 62, 77 and 111 are not used.

#include "platform/winTypes.h"

#include <cstdint>

// Slots of the owner's entry table, and the panel ids (layer << 16 | slot).
// Slots 16 and 21 stay empty.
enum PanelSlot : int {
    PANEL_SLOT_MOVIE = 0,
    PANEL_SLOT_MAP = 1,
    PANEL_SLOT_CALENDAR = 2,
    PANEL_SLOT_MOVIE_OVERLAP = 3,
    PANEL_SLOT_MENU_BAR = 4,
    PANEL_SLOT_MEDIA_LIST = 5,
    PANEL_SLOT_MOVIE_CONTROL = 6,
    PANEL_SLOT_MOVIE_DETAIL = 7,
    PANEL_SLOT_ACC_GRAPH = 8,
    PANEL_SLOT_ACC_PLOT = 9,
    PANEL_SLOT_MOVIE_INFO = 10,
    PANEL_SLOT_SPEED_METER = 11,
    PANEL_SLOT_COMPASS = 12,
    PANEL_SLOT_MAP_DEFAULT = 13,
    PANEL_SLOT_THUMBNAIL = 14,
    PANEL_SLOT_VOLUME_BAR = 15,
    PANEL_SLOT_MINI_SCREEN_BAR = 17,
    PANEL_SLOT_LOG_PLAY = 18,
    PANEL_SLOT_TITLE_BAR = 19,   // only in the title bar's id: it has no entry
    PANEL_SLOT_DEBUG_INFO = 20,  // debug mode only; never composed, hit-tested or stopped
};
constexpr int PANEL_SLOT_COUNT = 22;
constexpr int PANEL_ALL = PANEL_SLOT_COUNT;  // every panel / no panel / none excluded
constexpr int PANEL_LAYER_COUNT = 5;

constexpr int PanelId(int layer, int slot) { return layer << 16 | slot; }
constexpr int PanelIdSlot(int id) { return id & 0xFFFF; }
constexpr int PanelIdLayer(int id) { return id >> 16; }

enum : int {
    PANEL_ID_MOVIE = PanelId(0, PANEL_SLOT_MOVIE),
    PANEL_ID_MAP = PanelId(0, PANEL_SLOT_MAP),
    PANEL_ID_CALENDAR = PanelId(1, PANEL_SLOT_CALENDAR),
    PANEL_ID_MOVIE_OVERLAP = PanelId(1, PANEL_SLOT_MOVIE_OVERLAP),
    PANEL_ID_MENU_BAR = PanelId(2, PANEL_SLOT_MENU_BAR),
    PANEL_ID_MEDIA_LIST = PanelId(2, PANEL_SLOT_MEDIA_LIST),
    PANEL_ID_MOVIE_CONTROL = PanelId(2, PANEL_SLOT_MOVIE_CONTROL),
    PANEL_ID_MOVIE_DETAIL = PanelId(2, PANEL_SLOT_MOVIE_DETAIL),
    PANEL_ID_ACC_GRAPH = PanelId(2, PANEL_SLOT_ACC_GRAPH),
    PANEL_ID_ACC_PLOT = PanelId(2, PANEL_SLOT_ACC_PLOT),
    PANEL_ID_MOVIE_INFO = PanelId(2, PANEL_SLOT_MOVIE_INFO),
    PANEL_ID_SPEED_METER = PanelId(2, PANEL_SLOT_SPEED_METER),
    PANEL_ID_COMPASS = PanelId(2, PANEL_SLOT_COMPASS),
    PANEL_ID_MAP_DEFAULT = PanelId(2, PANEL_SLOT_MAP_DEFAULT),
    PANEL_ID_THUMBNAIL = PanelId(3, PANEL_SLOT_THUMBNAIL),
    PANEL_ID_VOLUME_BAR = PanelId(3, PANEL_SLOT_VOLUME_BAR),
    PANEL_ID_MINI_SCREEN_BAR = PanelId(4, PANEL_SLOT_MINI_SCREEN_BAR),
    PANEL_ID_LOG_PLAY = PanelId(4, PANEL_SLOT_LOG_PLAY),
    PANEL_ID_TITLE_BAR = PanelId(4, PANEL_SLOT_TITLE_BAR),  // names the title bar in redraw requests
};
// The panels, the window and the test control channel share these numbers:
// a slot or a layer that moves fails the build.
static_assert(PANEL_ID_MOVIE == 0x00000 && PANEL_ID_MAP == 0x00001 && PANEL_ID_CALENDAR == 0x10002 &&
              PANEL_ID_MOVIE_OVERLAP == 0x10003 && PANEL_ID_MENU_BAR == 0x20004 && PANEL_ID_MEDIA_LIST == 0x20005 &&
              PANEL_ID_MOVIE_CONTROL == 0x20006 && PANEL_ID_MOVIE_DETAIL == 0x20007 && PANEL_ID_ACC_GRAPH == 0x20008 &&
              PANEL_ID_ACC_PLOT == 0x20009 && PANEL_ID_MOVIE_INFO == 0x2000A && PANEL_ID_SPEED_METER == 0x2000B &&
              PANEL_ID_COMPASS == 0x2000C && PANEL_ID_MAP_DEFAULT == 0x2000D && PANEL_ID_THUMBNAIL == 0x3000E &&
              PANEL_ID_VOLUME_BAR == 0x3000F && PANEL_ID_MINI_SCREEN_BAR == 0x40011 && PANEL_ID_LOG_PLAY == 0x40012 &&
              PANEL_ID_TITLE_BAR == 0x40013 && PANEL_SLOT_DEBUG_INFO == 20 && PANEL_SLOT_COUNT == 22);

// Each road has its own command type, so that a command can only be sent
// where it is taken: an owner command to the owner, a panel command to a
// panel, a window message (MainMsg) to the main window. Where one event
// travels on two roads (a mouse event the owner passes on, a path it hands to
// the menu bar) it has a name on each, with the same value.

// Commands to the panel owner's thread (MT_MSG_COMMAND_BASE + n).
enum class OwnerCmd : int {
    OWNER_CMD_LBUTTONDOWN = 0,
    OWNER_CMD_LBUTTONUP = 1,
    OWNER_CMD_RBUTTONDOWN = 2,
    OWNER_CMD_RBUTTONUP = 3,
    OWNER_CMD_MOUSEMOVE = 4,
    OWNER_CMD_MOUSELEAVE = 5,
    OWNER_CMD_MOUSEWHEEL = 6,
    OWNER_CMD_ESCAPE = 7,
    OWNER_CMD_FULL_SCREEN = 9,
    OWNER_CMD_FULL_SCREEN_SUB_VIEW = 11,
    OWNER_CMD_TOGGLE_MEDIA_LIST = 14,
    OWNER_CMD_TOGGLE_GSENSOR_VIEW = 15,
    OWNER_CMD_PAUSE_PLAYERS = 21,
    OWNER_CMD_OPEN_PATH = 28,
    OWNER_CMD_CLEAR_PATH = 29,
    OWNER_CMD_DROP_DRIVE = 30,
    OWNER_CMD_DROP_FOLDER = 31,
    OWNER_CMD_DROP_FILES = 32,
    OWNER_CMD_DRIVE_REMOVED = 34,
    OWNER_CMD_SWAP_MOVIE_MAP = 35,
    OWNER_CMD_STILL_PICTURE = 42,
    OWNER_CMD_KML_EXPORT = 44,
    OWNER_CMD_BACKUP = 46,
    OWNER_CMD_REC_INFO = 48,
    OWNER_CMD_MAP_MODE = 54,
    OWNER_CMD_MOVIE_DETAIL_MODE = 55,

    // The owner's own.
    OWNER_CMD_SET_ENTRY_POSITION = 112,
    OWNER_CMD_SET_ENTRY_VISIBLE = 113,
};
using enum OwnerCmd;

// Commands to a panel's thread (MT_MSG_COMMAND_BASE + n, or MT_MSG_DATA).
enum class PanelCmd : int {
    PANEL_CMD_LBUTTONDOWN = 0,
    PANEL_CMD_LBUTTONUP = 1,
    PANEL_CMD_RBUTTONDOWN = 2,
    PANEL_CMD_RBUTTONUP = 3,
    PANEL_CMD_MOUSEMOVE = 4,
    PANEL_CMD_MOUSELEAVE = 5,
    PANEL_CMD_MOUSEWHEEL = 6,
    PANEL_CMD_LOCK_BUTTONS = 8,
    PANEL_CMD_FULL_SCREEN_CHANGED = 10,
    PANEL_CMD_MAP_BUTTON_SELECT = 12,
    PANEL_CMD_MAP_BUTTON_STATE = 13,
    PANEL_CMD_OPEN_PATH = 28,    // from the owner: OWNER_CMD_OPEN_PATH
    PANEL_CMD_CLEAR_PATH = 29,   // from the owner: OWNER_CMD_CLEAR_PATH
    PANEL_CMD_DROP_DRIVE = 30,   // from the owner: OWNER_CMD_DROP_DRIVE
    PANEL_CMD_DROP_FOLDER = 31,  // from the owner: OWNER_CMD_DROP_FOLDER
    PANEL_CMD_DROP_FILES = 32,   // from the owner: OWNER_CMD_DROP_FILES
    PANEL_CMD_RESET = 33,
    PANEL_CMD_DRIVE_REMOVED = 34,   // from the owner: OWNER_CMD_DRIVE_REMOVED
    PANEL_CMD_SWAP_MOVIE_MAP = 35,  // from the owner: OWNER_CMD_SWAP_MOVIE_MAP
    PANEL_CMD_GET_SOURCE_PATH = 40,
    PANEL_CMD_GET_LOADED_PATH = 41,
    PANEL_CMD_STILL_PICTURE = 42,  // from the owner: OWNER_CMD_STILL_PICTURE
    PANEL_CMD_KML_EXPORT = 44,     // from the owner: OWNER_CMD_KML_EXPORT
    PANEL_CMD_BACKUP = 46,         // from the owner: OWNER_CMD_BACKUP
    PANEL_CMD_REC_INFO = 48,       // from the owner: OWNER_CMD_REC_INFO
    PANEL_CMD_CANCEL_SCAN = 53,
    PANEL_CMD_MOVIE_DETAIL_MODE = 55,  // from the owner: OWNER_CMD_MOVIE_DETAIL_MODE
    PANEL_CMD_SCALING_QUALITY = 56,
    PANEL_CMD_CLOSE_POPUP = 57,
    PANEL_CMD_PANEL_SHOWN = 58,
    PANEL_CMD_DATA_LOADED = 59,
    // wParam: the player's panel id; lParam: the movie's handle its panels answer paints to, else 0
    PANEL_CMD_PLAYING = 60,
    PANEL_CMD_PAUSED = 61,
    PANEL_CMD_GOTO_TIME = 63,
    PANEL_CMD_SHOW_THUMBNAIL = 64,
    PANEL_CMD_RELOAD_MONTHS = 65,
    PANEL_CMD_OPEN_ENTRY = 66,
    PANEL_CMD_CLOSE_ENTRY = 67,
    PANEL_CMD_MARK_ENTRY = 68,
    PANEL_CMD_PREV_ENTRY = 69,
    PANEL_CMD_PLAY = 70,
    PANEL_CMD_PAUSE = 71,
    PANEL_CMD_SEEK_GRAB = 72,
    PANEL_CMD_SEEK_DRAG = 73,
    PANEL_CMD_SEEK_RELEASE = 74,
    PANEL_CMD_NEXT_ENTRY = 75,
    PANEL_CMD_CHANGE_SPEED = 76,
    PANEL_CMD_SET_REPEAT = 78,
    PANEL_CMD_SKIP_BACK = 79,
    PANEL_CMD_SKIP_FORWARD = 80,
    PANEL_CMD_STEP_FRAME = 81,
    PANEL_CMD_FAST_TICK = 82,
    PANEL_CMD_DURATION_CHANGED = 83,
    PANEL_CMD_PLAY_TIME = 84,
    PANEL_CMD_ZOOM_RECT = 85,
    PANEL_CMD_ZOOM = 86,
    PANEL_CMD_MOVE = 87,
    PANEL_CMD_MOVE_ACK = 88,
    PANEL_CMD_TOGGLE_MOVE_MODE = 89,
    PANEL_CMD_MOVE_MODE_CHANGED = 90,
    PANEL_CMD_ROTATE = 91,
    PANEL_CMD_ROTATE_ACK = 92,
    PANEL_CMD_PICTURE_RECT = 93,
    PANEL_CMD_SPEED_CHANGED = 94,
    PANEL_CMD_REPEAT_CHANGED = 95,
    PANEL_CMD_STILL_MODE = 96,
    PANEL_CMD_SHOW_STILL = 97,  // wParam: a new[] path copy the receiver frees (PostShowStill); lParam: picture number
    PANEL_CMD_STILL_END = 98,
    PANEL_CMD_STILL_STOP = 99,
    PANEL_CMD_VOLUME_POPUP = 100,
    PANEL_CMD_TOGGLE_MUTE = 101,
    PANEL_CMD_MUTE_CHANGED = 102,
    PANEL_CMD_UPDATE_RECORD = 103,
    PANEL_CMD_RECORD_BLOCK = 104,
    PANEL_CMD_RECORD_BLOCKS_DONE = 105,
    PANEL_CMD_CLEAR_RECORDS = 106,
    PANEL_CMD_RESET_SOURCE = 107,
    PANEL_CMD_MAP_ENABLE = 108,
    PANEL_CMD_STOP = 109,
    PANEL_CMD_RESIZE = 110,

    // From here up each panel numbers its own commands (to itself, from its
    // callbacks and timers); they never travel between receivers.
    PANEL_CMD_PRIVATE = 112,
    PANEL_CMD_PRIVATE_1 = 113,
    PANEL_CMD_PRIVATE_2 = 114,
    PANEL_CMD_PRIVATE_3 = 115,
    PANEL_CMD_PRIVATE_4 = 116,
    PANEL_CMD_PRIVATE_5 = 117,
    PANEL_CMD_PRIVATE_6 = 118,
    PANEL_CMD_PRIVATE_7 = 119,
    PANEL_CMD_PRIVATE_8 = 120,
    PANEL_CMD_PRIVATE_9 = 121,
};
using enum PanelCmd;

// The one place an owner command goes on to panels unchanged: the mouse
// events, the paths for the menu bar, the removed drive, the swap, the tool
// requests and the detail mode.
constexpr PanelCmd PanelCommandOf(OwnerCmd command) { return PanelCmd{static_cast<int>(command)}; }
static_assert(PanelCommandOf(OWNER_CMD_LBUTTONDOWN) == PANEL_CMD_LBUTTONDOWN &&
              PanelCommandOf(OWNER_CMD_LBUTTONUP) == PANEL_CMD_LBUTTONUP &&
              PanelCommandOf(OWNER_CMD_RBUTTONDOWN) == PANEL_CMD_RBUTTONDOWN &&
              PanelCommandOf(OWNER_CMD_RBUTTONUP) == PANEL_CMD_RBUTTONUP &&
              PanelCommandOf(OWNER_CMD_MOUSEMOVE) == PANEL_CMD_MOUSEMOVE &&
              PanelCommandOf(OWNER_CMD_MOUSELEAVE) == PANEL_CMD_MOUSELEAVE &&
              PanelCommandOf(OWNER_CMD_MOUSEWHEEL) == PANEL_CMD_MOUSEWHEEL &&
              PanelCommandOf(OWNER_CMD_OPEN_PATH) == PANEL_CMD_OPEN_PATH &&
              PanelCommandOf(OWNER_CMD_CLEAR_PATH) == PANEL_CMD_CLEAR_PATH &&
              PanelCommandOf(OWNER_CMD_DROP_DRIVE) == PANEL_CMD_DROP_DRIVE &&
              PanelCommandOf(OWNER_CMD_DROP_FOLDER) == PANEL_CMD_DROP_FOLDER &&
              PanelCommandOf(OWNER_CMD_DROP_FILES) == PANEL_CMD_DROP_FILES &&
              PanelCommandOf(OWNER_CMD_DRIVE_REMOVED) == PANEL_CMD_DRIVE_REMOVED &&
              PanelCommandOf(OWNER_CMD_SWAP_MOVIE_MAP) == PANEL_CMD_SWAP_MOVIE_MAP &&
              PanelCommandOf(OWNER_CMD_STILL_PICTURE) == PANEL_CMD_STILL_PICTURE &&
              PanelCommandOf(OWNER_CMD_KML_EXPORT) == PANEL_CMD_KML_EXPORT &&
              PanelCommandOf(OWNER_CMD_BACKUP) == PANEL_CMD_BACKUP &&
              PanelCommandOf(OWNER_CMD_REC_INFO) == PANEL_CMD_REC_INFO &&
              PanelCommandOf(OWNER_CMD_MOVIE_DETAIL_MODE) == PANEL_CMD_MOVIE_DETAIL_MODE);

// The main window's messages, each the window message WM_APP + n: a type of
// their own, so that a panel or owner command cannot be handed to the window
// by mistake. Below 112 the values are the table's, the rest the window's own.
enum class MainMsg : int {
    MAIN_MSG_BROWSE_FOLDER = 16,
    MAIN_MSG_BROWSE_DRIVE = 17,
    MAIN_MSG_DEVICE_SETTINGS = 18,
    MAIN_MSG_ENABLE_STILL_PICTURE = 19,
    MAIN_MSG_ENABLE_REC_INFO = 20,
    MAIN_MSG_CREATE_MAP_VIEW = 22,
    MAIN_MSG_SIZE_MAP_VIEW = 23,
    MAIN_MSG_MOVE_MAP_VIEW = 24,
    MAIN_MSG_MAP_POSITION = 25,
    MAIN_MSG_SHOW_MAP = 26,
    MAIN_MSG_RELOAD_MAP = 27,
    MAIN_MSG_MAP_ROUTE = 36,
    MAIN_MSG_SET_CAPTION = 37,
    MAIN_MSG_WARNING = 38,
    MAIN_MSG_MAIN_MENU = 39,
    MAIN_MSG_SAVE_PICTURE_DIALOG = 43,
    MAIN_MSG_KML_DIALOG = 45,
    MAIN_MSG_BACKUP_DIALOG = 47,
    MAIN_MSG_REC_INFO_DIALOG = 49,
    MAIN_MSG_PROGRESS_DIALOG = 50,
    MAIN_MSG_PROGRESS = 51,
    MAIN_MSG_PROGRESS_CLOSE = 52,
    MAIN_MSG_ENABLE_TOOL_MENUS = 59,
    MAIN_MSG_TOOL_CANCEL = 114,  // a progress dialog's cancel (the tools' TOOL_MSG_CANCEL)
    MAIN_MSG_CARD_CHANGED = 115,
    MAIN_MSG_TOOL_DRIVE = 116,
    MAIN_MSG_PLAY_FAILED = 117,  // a play ended, or a still was not shown, on a failure; wParam: PlayFailure
    MAIN_MSG_SHOW_WINDOW = 118,
    MAIN_MSG_SHELL_NOTIFY = 119,
    MAIN_MSG_FILES_LEFT_OUT = 120,  // wParam: the KOV_CDataReader whose last scan left files out
    MAIN_MSG_START_PANELS = 121,    // the map view is made: the panels follow
    MAIN_MSG_START_MAP = 122,       // the window's first picture was handed over: the map view follows
    MAIN_MSG_SOURCE_CHANGED = 123,  // the menu bar's source changed: the next note of the host's SourceChanged
    // The window's messages to itself from its own parts.
    MAIN_MSG_INVALIDATE = 0x3F01,
    MAIN_MSG_FULL_SCREEN = 0x3F02,
    MAIN_MSG_MENU_COMMAND = 0x3F03,
    MAIN_MSG_CANCEL_TOOL = 0x3F05,  // the running tool's card went away
};
using enum MainMsg;

// The one place a main window message becomes a window message number and back.
constexpr UINT WindowMessage(MainMsg message) { return WM_APP + static_cast<UINT>(message); }
constexpr MainMsg MainMsgOf(UINT windowMessage) { return MainMsg{static_cast<int>(windowMessage - WM_APP)}; }

// Why a play ended (MAIN_MSG_PLAY_FAILED's wParam).
enum PlayFailure : int {
    PLAY_FAILURE_READ = 0,       // a file of it could not be read or opened on
    PLAY_FAILURE_LIBRARIES = 1,  // the media libraries could not be loaded: no movie plays in this run
};

// Synchronous waits of the numbering, in milliseconds.
constexpr int PANEL_SYNC_WAIT_MS = 100;   // STOP, RESIZE, GET_*_PATH
constexpr int PANEL_RESET_WAIT_MS = 500;  // PANEL_CMD_RESET to every panel
// Instead of a wait: the sender needs the command done (CLOSE_ENTRY,
// PICTURE_RECT, RESET_SOURCE) and waits however long it takes.
constexpr int PANEL_WAIT_UNTIL_DONE = -1;

// The point packing every command uses: y << 16 | x, each 16 bits (read back
// with GET_X_LPARAM / GET_Y_LPARAM); sizes are height << 16 | width.
constexpr LPARAM PackPoint(int x, int y) {
    return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
