#pragma once
// The commands the movie panel's threads and objects post one another.
#include "shell/panelCommand.h"

// The panel's own commands (posted to it by the decoders' callbacks and the
// background thread).
constexpr PanelCmd MOVIE_CMD_DRAW_FRAME = PANEL_CMD_PRIVATE;     // wParam frame buffer, lParam decoder generation
constexpr PanelCmd MOVIE_CMD_END_OF_FILE = PANEL_CMD_PRIVATE_1;  // wParam playlist index, lParam play generation
constexpr PanelCmd MOVIE_CMD_SEEK_DONE = PANEL_CMD_PRIVATE_2;    // wParam frame buffer or -1, lParam decoder generation
constexpr PanelCmd MOVIE_CMD_STILL_DONE = PANEL_CMD_PRIVATE_3;   // wParam frame buffer or -1
constexpr PanelCmd MOVIE_CMD_TOTAL_KNOWN = PANEL_CMD_PRIVATE_4;  // wParam total ms, lParam entry generation
constexpr PanelCmd MOVIE_CMD_SCAN_FILE_DONE =
    PANEL_CMD_PRIVATE_5;  // wParam index in the data-load list, lParam entry generation
constexpr PanelCmd MOVIE_CMD_BLOCKS_DONE = PANEL_CMD_PRIVATE_6;      // lParam entry generation
constexpr PanelCmd MOVIE_CMD_LOWER_QUALITY = PANEL_CMD_PRIVATE_7;    // frames are being dropped
constexpr PanelCmd MOVIE_CMD_BACKGROUND_IDLE = PANEL_CMD_PRIVATE_8;  // the background job let go of the entry's files
constexpr PanelCmd MOVIE_CMD_FILE_FAILED =
    PANEL_CMD_PRIVATE_9;  // wParam the decoder's notice, lParam decoder generation
// The background thread's commands: a receiver of its own, not a panel.
enum : int {
    MOVIE_CMD_LOAD_ENTRY = static_cast<int>(PANEL_CMD_PRIVATE),  // wParam entry generation
    MOVIE_CMD_SCAN_FROM,  // wParam index in the data-load list, lParam entry generation
};
