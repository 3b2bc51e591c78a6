#pragma once
// The commands the movie panel's threads and objects post one another.
#include "shell/panelCommand.h"

// The panel's own commands (posted to it by the decoders' callbacks and the
// background thread).
enum : int {
    MOVIE_CMD_DRAW_FRAME = PANEL_CMD_PRIVATE,  // wParam frame buffer, lParam decoder generation
    MOVIE_CMD_END_OF_FILE,                     // wParam playlist index, lParam play generation
    MOVIE_CMD_SEEK_DONE,                       // wParam frame buffer or -1, lParam decoder generation
    MOVIE_CMD_STILL_DONE,                      // wParam frame buffer or -1
    MOVIE_CMD_TOTAL_KNOWN,                     // wParam total ms, lParam entry generation
    MOVIE_CMD_SCAN_FILE_DONE,                  // wParam index in the data-load list, lParam entry generation
    MOVIE_CMD_BLOCKS_DONE,                     // lParam entry generation
    MOVIE_CMD_LOWER_QUALITY,                   // frames are being dropped
    MOVIE_CMD_BACKGROUND_IDLE,                 // the background job let go of the entry's files
    MOVIE_CMD_FILE_FAILED,                     // wParam the decoder's notice, lParam decoder generation
};
// The background thread's commands.
enum : int {
    MOVIE_CMD_LOAD_ENTRY = PANEL_CMD_PRIVATE,  // wParam entry generation
    MOVIE_CMD_SCAN_FROM,                       // wParam index in the data-load list, lParam entry generation
};
