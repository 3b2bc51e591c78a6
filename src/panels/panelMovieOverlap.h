#pragma once
// The layer over the movie that takes the mouse there. In zoom mode a drag
// draws a rubber band with the picture's aspect and, released over at least
// 50 x 50 pixels, zooms the movie to it; in move mode a drag moves the
// picture, one move in flight at a time. It is composed only while the band
// is drawn.
#include "panels/commandPanel.h"

constexpr int OVERLAP_MIN_ZOOM = 50;

class KOV_CPanelMovieOverlap : public KOV_CCommandPanel {
public:
    explicit KOV_CPanelMovieOverlap(KOV_CPanelOwner* owner);
    ~KOV_CPanelMovieOverlap() override;

    void Resize(int width, int height) override { PostResize(width, height); }
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMovieOverlap"; }

    // Read on the panel's thread or after a barrier.
    RECT Band() const { return RECT{m_x1, m_y1, m_x2, m_y2}; }
    int BandActive() const { return m_bandActive; }
    int MoveMode() const { return m_moveMode; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    int Handle(PanelCmd command, WPARAM wParam, LPARAM lParam);
    int OnPress(int x, int y);
    int OnRelease();
    int OnMove(int x, int y);
    void FollowBand(int x, int y);
    void SetComposed(int composed);

    int m_bandActive = 0;
    int m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
    int m_havePicture = 0;  // no band before the movie panel told where its picture is
    RECT m_picture{};
    RECT m_clamp{};
    int m_moveMode = 0;
    int m_dragging = 0;
    int m_lastX = 0, m_lastY = 0;
    int m_moveInFlight = 0;
};
