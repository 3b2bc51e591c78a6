#pragma once
// Where the movie picture goes in its panel: fitted with the video's aspect,
// then a stack of zooms, rotations and moves applied in order. The stack is
// kept in the user's settings between runs as 20-byte records.
#include "platform/winTypes.h"

#include <cstdint>
#include <vector>

// Kinds of stack entry, also the bits of the transform flags.
enum : int {
    DRAW_INFO_ZOOM = 1,
    DRAW_INFO_ROTATE = 2,
    DRAW_INFO_MOVE = 4,
};

// wParam of PANEL_CMD_ZOOM, PANEL_CMD_MOVE and PANEL_CMD_ROTATE.
enum : int { ZOOM_IN = 0, ZOOM_OUT = 1, ZOOM_RESET = 2 };
enum : int { MOVE_BY = 0, MOVE_RESET = 1 };
enum : int { ROTATE_STEP_CW = 0, ROTATE_STEP_CCW = 1, ROTATE_SNAP_CW = 2, ROTATE_SNAP_CCW = 3, ROTATE_RESET = 4 };

// One stack entry: zoom {left, top, right, bottom} in picture pixels as the
// view was when it was added; rotation {degrees clockwise}; move {dx, dy}.
struct _KOV_SDrawInfo {
    int32_t type = 0;
    int32_t v[4] = {};
};
constexpr int DRAW_INFO_RECORD_BYTES = 20;

// A zoom is refused once the picture would grow this many times on an axis.
constexpr double MOVIE_ZOOM_LIMIT = 4.0;

class KOV_CMovieTransform {
public:
    void SetPanelSize(int width, int height);
    // Fits a video of vw x vh into the panel and rescales the stack to the
    // new picture size. A video without width or height is not fitted.
    bool FitPicture(int vw, int vh);

    int Flags() const { return m_flags; }
    const RECT& PictureRect() const { return m_picture; }
    const POINT* Corners() const { return m_corners; }
    int TotalRotation() const { return m_totalRotation; }
    const std::vector<_KOV_SDrawInfo>& Stack() const { return m_stack; }
    // The turned picture's extent inside the panel.
    RECT ClampRect() const;

    // Drops every entry of these kinds; true when no kind is left.
    bool Remove(int kinds);
    // Each gives true when the stack changed.
    bool AddZoomRect(int left, int top, int right, int bottom);
    bool ZoomIn();
    bool ZoomOut();
    bool Rotate(int step);
    bool Move(int dx, int dy);
    bool CanMove(int dx, int dy) const;

    // The stored form: the records one after another, little-endian.
    std::vector<unsigned char> Save() const;
    // Takes the stored stack only when its length matches the size and is
    // whole records; otherwise leaves an empty stack.
    bool Restore(int flags, const unsigned char* data, int length, int size);

private:
    void Recompute();
    void Append(const _KOV_SDrawInfo& entry, int flag);
    int PictureWidth() const { return m_picture.right - m_picture.left; }
    int PictureHeight() const { return m_picture.bottom - m_picture.top; }
    // The four corners of the turned picture and their bounding box.
    RECT Bounds(int dx, int dy) const;

    int m_panelWidth = 0;
    int m_panelHeight = 0;
    RECT m_picture{};
    int m_flags = 0;
    POINT m_corners[3] = {};
    int m_totalRotation = 0;
    std::vector<_KOV_SDrawInfo> m_stack;
};
