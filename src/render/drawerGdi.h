// The drawer: every picture is our own pixel memory in the Windows layout,
// drawn through a platform Canvas (Cairo) for copies, scalings, fills and
// lines, and through our own loops for alpha, key colour and smooth scaling.
#pragma once

#include "render/drawerSkin.h"
#include "render/frameBufferPool.h"
#include "render/gdiPicture.h"
#include "render/panelDrawerInterface.h"
#include "render/smoothScaler.h"
#include "render/textPainter.h"
#include "runtime/exclusion.h"

#include <vector>

// Builds the process-wide pens, brushes, fonts and blend tables from the skin
// tables and loads the font configuration. Safe to call more than once and
// from any thread; drawers call it themselves before their first drawing.
void InitSkinGdiObjects();
// Pens, brushes and tables are plain values that live as long as the process;
// nothing is left to free. Kept so the window's start and close stay paired.
inline void FreeSkinGdiObjects() {}

class KOV_CDrawerGdi : public KOV_IDrawer {
public:
    KOV_CDrawerGdi();
    ~KOV_CDrawerGdi() override;
    KOV_CDrawerGdi(const KOV_CDrawerGdi&) = delete;
    KOV_CDrawerGdi& operator=(const KOV_CDrawerGdi&) = delete;

    // KOV_IAvDrawer
    void CreateFrameBuffers(int width, int height) override;
    void DestroyFrameBuffers() override;
    int GetFrameBufferFormat() override;
    int AcquireFrameBuffer() override;
    void ReleaseFrameBuffer(int index) override;
    void* GetFrameBufferBits(int index) override;
    int CheckFrameBufferIndex(int index) override;
    _KOV_SPicHandle* GetFrameBufferPicture(int index) override;
    int GetFrameBufferCount() override;
    int GetFrameBufferWidth(int index) override;
    int GetFrameBufferHeight(int index) override;
    void RecreateFrameBuffer(int index, int width, int height) override;

    // KOV_IPanelDrawer
    void Attach(int width, int height, int bufferCount) override;
    void Detach() override;
    void Resize(int width, int height) override;
    void NextBuffer() override;
    _KOV_SPicHandle* GetCurrentPicture() override;
    _KOV_SPicHandle* GetFrontPicture() override;
    void ReadFront(const std::function<void(_KOV_SPicHandle*)>& read) override;
    void ClearWith(int colour) override;
    void Clear() override;
    _KOV_SPicHandle* LoadPicture(int skinPicture) override;
    void ReleasePicture(_KOV_SPicHandle* picture) override;
    _KOV_SPicHandle* CreatePicture(int width, int height) override;
    void BlitPart(_KOV_SPicHandle* picture, int x, int y, int srcX, int srcY, int width, int height) override;
    void DrawAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) override;
    void Stretch(_KOV_SPicHandle* picture, int x, int y, int width, int height) override;
    void Draw(_KOV_SPicHandle* picture, int x, int y) override;
    void Copy(_KOV_SPicHandle* picture, int x, int y) override;
    void DrawParallelogram(_KOV_SPicHandle* picture, const POINT corners[3], int course) override;
    void DrawTransparentAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) override;
    void DrawTransparent(_KOV_SPicHandle* picture, int x, int y) override;
    void DrawBlended(_KOV_SPicHandle* picture, int x, int y, int alpha) override;
    void StretchSmooth(_KOV_SPicHandle* picture, int x, int y, int width, int height) override;
    void DrawRotated(_KOV_SPicHandle* picture, const POINT corners[3], int degrees) override;
    void Polyline(const POINT* points, int count, int pen) override;
    void Polygon(const POINT* points, int count, int colour) override;
    void FillRectAlpha(const RECT* rect, int colour, int alpha) override;
    void FillRect(const RECT* rect, int colour) override;
    void FillBox(int x, int y, int width, int height, int colour) override;
    void TextAt(const _KOV_SDrawPosition* position, const wchar_t* text, int font) override;
    void TextCentred(int x, int y, int width, int height, const wchar_t* text, int font) override;
    void Text(int x, int y, const wchar_t* text, int font) override;
    void TextInRect(int x, int y, int width, int height, wchar_t* text, int font) override;
    void GetTextExtent(const wchar_t* text, int font, int* width, int* height) override;
    void DrawAppIcon(int x, int y) override;
    void GetSmallIconSize(int* width, int* height) override;
    void SetClip(int x, int y, int width, int height) override;
    void ClearClip() override;
    void SetStretchQuality(int quality) override;
    int ToggleStretchQuality(int down) override;
    void RedirectTo(_KOV_SPicHandle* picture) override;
    void RestoreTarget() override;
    void GetTargetSize(int* width, int* height) override;

    // KOV_IDrawer
    void CreateWindowSurface(const void* window, int width, int height) override;
    _KOV_SPicHandle* GetWindowPicture() override;
    void BlitToWindow(_KOV_SPicHandle* picture, int x, int y, int width, int height) override;
    void TransparentBlitToWindow(_KOV_SPicHandle* picture, int x, int y, int width, int height,
                                 const RECT* opaque) override;
    void FillWindowRect(int x, int y, int width, int height, int colour) override;
    void DrawWindowPolyline(const POINT* points, int count, int pen) override;

    // A picture from a skin picture row (what LoadPicture does after the table
    // look-up): PNG rows through MakeSkinBitmap, in-memory 24-bit Windows bitmap
    // files; anything else raises DRAW_ERR_PICTURE. Alpha flag 1.
    _KOV_SPicHandle* LoadPictureFromRow(const _KOV_SSkinImage& row);
    int GetStretchQuality() const { return m_stretchQuality; }

private:
    void MakeBackBuffers(int width, int height, int count, int quality);
    void FreeBackBuffers();
    void ApplyPendingStretchMode();
    // The picture drawn on; DRAW_ERR_CREATE when there is none.
    _KOV_SPicHandle& Target();
    plat::Canvas& TargetCanvas() { return *Target().canvas; }
    // Text of a known extent with its top-left at (x, y).
    void TextMeasured(int x, int y, int width, int height, const wchar_t* text, int font);
    _KOV_SPicHandle* FrontUnderLock();

    int m_defaultKind = FRAME_FORMAT_BGRA;
    COLORREF m_keyColour;
    KOV_CSkinManager m_skin;
    FrameBufferPool m_frameBuffers;

    // Back buffers: the set and the current one change under the lock, since
    // another thread asks for the front picture.
    KOV_CExclusion m_backBufferLock;
    std::vector<GdiPicture> m_backBuffers;
    int m_currentBuffer = 0;

    // The drawing thread's own state.
    _KOV_SPicHandle* m_target = nullptr;
    _KOV_SPicHandle* m_savedTarget = nullptr;
    int m_pendingStretchMode = 3;
    int m_pendingAppliedCount = 0;
    int m_stretchQuality = STRETCH_QUALITY_HIGH;
    bool m_clipSet = false;
    TextPainter m_text;
    SmoothScaler m_smooth;
    GdiPicture m_appIcon;
    GdiPicture m_windowPicture;
};
