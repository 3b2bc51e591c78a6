/*
 * Draws fills, lines, pictures and text onto one current target picture, and has a second group of
 * calls that draw onto a separate window surface. Attach makes a ring of back buffers and points
 * m_target at the first; NextBuffer moves the target on, which turns the buffer just drawn into
 * the front picture that another thread may read under m_backBufferLock. RedirectTo swaps m_target
 * for any other picture until RestoreTarget. Drawing without a target raises DRAW_ERR_CREATE, so
 * Attach or RedirectTo comes first, and the window calls need CreateWindowSurface before them.
 * Plain copies, lines and fills go to the canvas, while alpha and key colour work on the pixels
 * directly.
 */
#include "render/drawerGdi.h"

#include "render/pixelLoops.h"
#include "render/skinPng.h"

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

// GetSmallIconSize reports this side; DrawAppIcon does not scale to it but draws the icon at its
// decoded size.
constexpr int kSmallIconSide = 16;

// ColourOf indexes the colour table unchecked, so a colour number from a caller has to pass here
// first.
void CheckColour(int colour) {
    if (colour < 0 || colour >= SKIN_COLOUR_COUNT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}
void CheckPen(int pen) {
    if (pen < 0 || pen >= SKIN_PEN_COUNT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}
void CheckPicture(const _KOV_SPicHandle* picture) {
    if (!picture || !picture->canvas) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}
void Check(bool drawn) {
    if (!drawn) throw KOV_EDrawException(DRAW_ERR_GDI);
}

// The mask drops the top byte, which a COLORREF keeps at zero: 0x01102030 becomes 0x102030.
COLORREF ColourOf(int colour) { return g_SkinColours[colour].colour & 0xFFFFFF; }

// Where a thing of width x height goes on the target (none counts as empty).
void PlaceOn(const _KOV_SPicHandle* target, const _KOV_SDrawPosition* position, int width, int height, int* x, int* y) {
    CalcDrawPosition(target ? target->width : 0, target ? target->height : 0, position, width, height, x, y);
}

}  // namespace

void InitSkinGdiObjects() {
    SharedBlendTables();
    TextPainter::InitFonts();
}

// ---------------------------------------------------------------- pictures

_KOV_SPicHandle* KOV_CDrawerGdi::LoadPictureFromRow(const _KOV_SSkinImage& row) {
    // Owns the picture until release() at the end, so a throw on the way leaves nothing behind.
    GdiPicture picture;
    if (row.format == SKIN_IMAGE_FORMAT_PNG) {
        plat::DecodedPng png;
        MakeSkinBitmap(&row, png);
        picture = PictureFromPng(png);
    } else if (row.format == SKIN_IMAGE_FORMAT_BITMAP && row.storage == SKIN_IMAGE_STORAGE_MEMORY) {
        picture = PictureFromBitmapFile(row.data, row.size);
    } else {
        // The program holds no bitmap resources: such rows never load.
        throw KOV_EDrawException(DRAW_ERR_PICTURE);
    }
    // Together with the BGRA kind this flag makes Draw blend per pixel; a picture of another kind
    // is still copied plainly.
    picture->alpha = 1;
    return picture.release();  // the caller's until ReleasePicture
}

_KOV_SPicHandle* KOV_CDrawerGdi::LoadPicture(int skinPicture) {
    _KOV_SSkinImage row;
    m_skin.GetImage(skinPicture, &row);
    return LoadPictureFromRow(row);
}

// Deletes through the derived type, so the canvas picture's own parts go with it; null does
// nothing. Only for pictures handed out by LoadPicture, LoadPictureFromRow or CreatePicture: frame
// buffers, back buffers and the window picture stay the drawer's.
void KOV_CDrawerGdi::ReleasePicture(_KOV_SPicHandle* picture) { delete static_cast<_KOV_SPicHandleGdi*>(picture); }

_KOV_SPicHandle* KOV_CDrawerGdi::CreatePicture(int width, int height) {
    GdiPicture picture = MakePicture(width, height, PictureRequest::Bgra, false);
    if (!picture) throw KOV_EDrawException(DRAW_ERR_CREATE);
    // Starts filled with the key colour, so DrawTransparent leaves out whatever the caller never
    // draws over.
    Check(picture->canvas->Fill(0, 0, width, height, m_keyColour));
    // With the flag at 0, Draw copies the picture whole and DrawTransparent goes by the key colour
    // instead of by alpha.
    picture->alpha = 0;
    return picture.release();
}

// ---------------------------------------------------------------- construction

KOV_CDrawerGdi::KOV_CDrawerGdi() : m_keyColour(g_SkinColours[SKIN_COLOUR_TRANSPARENT].colour & 0xFFFFFF) {
    InitSkinGdiObjects();
}

KOV_CDrawerGdi::~KOV_CDrawerGdi() {
    m_frameBuffers.Free();
    FreeBackBuffers();
}

// ---------------------------------------------------------------- frame buffers

void KOV_CDrawerGdi::CreateFrameBuffers(int width, int height) { m_frameBuffers.Create(width, height); }

void KOV_CDrawerGdi::DestroyFrameBuffers() { m_frameBuffers.Free(); }

int KOV_CDrawerGdi::GetFrameBufferFormat() {
    const _KOV_SPicHandle* first = m_frameBuffers.Picture(0);
    // Before the frame buffers exist the default kind is answered, so a caller can ask for the
    // format ahead of creating them.
    return first ? first->kind : m_defaultKind;
}

int KOV_CDrawerGdi::AcquireFrameBuffer() { return m_frameBuffers.Acquire(); }

void KOV_CDrawerGdi::ReleaseFrameBuffer(int index) { m_frameBuffers.Release(index); }

int KOV_CDrawerGdi::CheckFrameBufferIndex(int index) { return FrameBufferPool::CheckIndex(index); }

void* KOV_CDrawerGdi::GetFrameBufferBits(int index) {
    // An index the pool has no picture for gives null here and 0 from the width and height getters
    // below.
    const _KOV_SPicHandle* buffer = m_frameBuffers.Picture(index);
    return buffer ? buffer->bits : nullptr;
}

_KOV_SPicHandle* KOV_CDrawerGdi::GetFrameBufferPicture(int index) { return m_frameBuffers.Picture(index); }

int KOV_CDrawerGdi::GetFrameBufferCount() { return DRAWER_FRAME_BUFFER_COUNT; }

int KOV_CDrawerGdi::GetFrameBufferWidth(int index) {
    const _KOV_SPicHandle* buffer = m_frameBuffers.Picture(index);
    return buffer ? buffer->width : 0;
}

int KOV_CDrawerGdi::GetFrameBufferHeight(int index) {
    const _KOV_SPicHandle* buffer = m_frameBuffers.Picture(index);
    return buffer ? buffer->height : 0;
}

void KOV_CDrawerGdi::RecreateFrameBuffer(int index, int width, int height) {
    m_frameBuffers.Recreate(index, width, height);
}

// ---------------------------------------------------------------- back buffers

void KOV_CDrawerGdi::FreeBackBuffers() {
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    for (const GdiPicture& buffer : m_backBuffers) {
        // A target inside the set must be forgotten before the set is cleared, or it would dangle;
        // Target() then raises DRAW_ERR_CREATE. A target redirected to some other picture is kept.
        if (m_target == buffer.get()) m_target = nullptr;
        if (m_savedTarget == buffer.get()) m_savedTarget = nullptr;
    }
    m_backBuffers.clear();
    m_currentBuffer = 0;
}

// The old set is freed first and the new one built in a local list outside the lock, so the
// reading thread waits only for the final swap. If a picture cannot be made, the drawer is left
// with no back buffers at all.
void KOV_CDrawerGdi::MakeBackBuffers(int width, int height, int count, int quality) {
    FreeBackBuffers();
    // At least one buffer has to exist, since the first one becomes the target below.
    if (count < 1) count = 1;
    std::vector<GdiPicture> made;
    for (int i = 0; i < count; ++i) {
        GdiPicture buffer = MakePicture(width, height, PictureRequest::Bgra, false);
        if (!buffer) throw KOV_EDrawException(DRAW_ERR_CREATE);
        buffer->canvas->SetFilter(quality == STRETCH_QUALITY_HIGH ? plat::StretchFilter::Smooth
                                                                  : plat::StretchFilter::Nearest);
        made.push_back(std::move(buffer));
    }
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    m_backBuffers = std::move(made);
    m_currentBuffer = 0;
    m_target = m_backBuffers[0].get();
}

void KOV_CDrawerGdi::Attach(int width, int height, int bufferCount) {
    // Each Attach begins at high quality again, whatever was chosen before.
    m_stretchQuality = STRETCH_QUALITY_HIGH;
    m_clipSet = false;
    try {
        MakeBackBuffers(width, height, bufferCount, STRETCH_QUALITY_HIGH);
    } catch (...) {
        FreeBackBuffers();
        throw;
    }
    // The new canvases already carry the right filter, so no change is left pending.
    m_pendingStretchMode = 3;
    m_pendingAppliedCount = 0;
}

// Frees the back buffers only; the frame buffers and the window surface live on.
void KOV_CDrawerGdi::Detach() {
    FreeBackBuffers();
    m_text.Forget();
}

void KOV_CDrawerGdi::Resize(int width, int height) {
    // The buffer count is read as an argument, before MakeBackBuffers empties the set, so the ring
    // keeps its length; a drawer without buffers gets one.
    MakeBackBuffers(width, height, static_cast<int>(std::max<size_t>(m_backBuffers.size(), 1)), m_stretchQuality);
    // The clip was set on a canvas that is now gone, so the flag has to follow.
    m_clipSet = false;
}

void KOV_CDrawerGdi::NextBuffer() {
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    if (!m_backBuffers.empty()) {
        // Wraps round the ring: with three buffers the index runs 0, 1, 2, 0.
        m_currentBuffer = (m_currentBuffer + 1) % static_cast<int>(m_backBuffers.size());
        m_target = m_backBuffers[m_currentBuffer].get();
    }
}

// Gives the redirected picture, not the back buffer, between RedirectTo and RestoreTarget.
_KOV_SPicHandle* KOV_CDrawerGdi::GetCurrentPicture() { return m_target; }

// The lock is let go on return, so the pointer is good only until the back buffers are next freed
// by Resize, Attach or Detach. A reader on another thread uses ReadFront.
_KOV_SPicHandle* KOV_CDrawerGdi::GetFrontPicture() {
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    return FrontUnderLock();
}

void KOV_CDrawerGdi::ReadFront(const std::function<void(_KOV_SPicHandle*)>& read) {
    // Held for the whole read, so another thread can neither free the buffers nor advance the ring
    // meanwhile. The callback gets null when there are no back buffers.
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    read(FrontUnderLock());
}

_KOV_SPicHandle* KOV_CDrawerGdi::FrontUnderLock() {
    if (m_backBuffers.empty()) return nullptr;
    // The front is the buffer before the current one. With three buffers, current 0 gives i = 3
    // and so buffer 2, and current 2 gives buffer 1. With a single buffer the front is the very
    // one being drawn on.
    const int i = m_currentBuffer == 0 ? static_cast<int>(m_backBuffers.size()) : m_currentBuffer;
    return m_backBuffers[i - 1].get();
}

_KOV_SPicHandle& KOV_CDrawerGdi::Target() {
    if (!m_target) throw KOV_EDrawException(DRAW_ERR_CREATE);
    return *m_target;
}

void KOV_CDrawerGdi::RedirectTo(_KOV_SPicHandle* picture) {
    CheckPicture(picture);
    // There is room for one saved target only, so redirections do not nest: RestoreTarget comes
    // before the next RedirectTo.
    m_savedTarget = m_target;
    m_target = picture;
}

// If the back buffers were freed or remade while redirected, the saved target is null and there is
// nothing to draw on until NextBuffer or a new set provides one.
void KOV_CDrawerGdi::RestoreTarget() { m_target = m_savedTarget; }

void KOV_CDrawerGdi::GetTargetSize(int* width, int* height) {
    if (width) *width = m_target ? m_target->width : 0;
    if (height) *height = m_target ? m_target->height : 0;
}

void KOV_CDrawerGdi::SetClip(int x, int y, int width, int height) {
    // Right and bottom are exclusive: x 10 with width 5 gives a right edge of 15.
    const RECT rect{x, y, x + width, y + height};
    TargetCanvas().SetClip(&rect);
    // The canvas keeps its own clip; this flag is for the pixel loops, which bypass the canvas and
    // have to clip for themselves.
    m_clipSet = true;
}

void KOV_CDrawerGdi::ClearClip() {
    // Unlike SetClip this does not throw without a target, so it can be called after a Detach.
    if (m_target) m_target->canvas->SetClip(nullptr);
    m_clipSet = false;
}

// ---------------------------------------------------------------- stretch quality

void KOV_CDrawerGdi::SetStretchQuality(int quality) {
    m_stretchQuality = quality;
    // Only noted here, since each back buffer's canvas has its own filter and just one is the
    // target now. DrawRotated and StretchSmooth apply it as the buffers come round.
    m_pendingStretchMode = quality;
    m_pendingAppliedCount = 0;
}

int KOV_CDrawerGdi::ToggleStretchQuality(int down) {
    // A nonzero down steps the value towards STRETCH_QUALITY_HIGH, the lowest one, and zero steps
    // it towards STRETCH_QUALITY_LOW. At either end nothing changes and 0 is returned.
    int next = m_stretchQuality + (down ? -1 : 1);
    if (next < STRETCH_QUALITY_HIGH || next > STRETCH_QUALITY_LOW) return 0;
    SetStretchQuality(next);
    return 1;
}

void KOV_CDrawerGdi::ApplyPendingStretchMode() {
    // 3 means that no change is pending.
    if (m_pendingStretchMode == 3) return;
    // Only high quality uses the canvas's smooth filter; for normal quality StretchSmooth scales
    // through m_smooth instead.
    const auto wanted =
        m_pendingStretchMode == STRETCH_QUALITY_HIGH ? plat::StretchFilter::Smooth : plat::StretchFilter::Nearest;
    plat::Canvas& canvas = TargetCanvas();
    // Counts a canvas only when its filter really changes, so repeated draws on one buffer count
    // once. With two buffers the first draw on each brings the count to 2, and the request is then
    // done.
    if (canvas.Filter() != wanted) {
        canvas.SetFilter(wanted);
        ++m_pendingAppliedCount;
    }
    if (m_pendingAppliedCount >= static_cast<int>(m_backBuffers.size())) {
        m_pendingStretchMode = 3;
        m_pendingAppliedCount = 0;
    }
}

// ---------------------------------------------------------------- fills

void KOV_CDrawerGdi::ClearWith(int colour) {
    CheckColour(colour);
    Check(TargetCanvas().Fill(0, 0, m_target->width, m_target->height, ColourOf(colour)));
}

// Fills with the key colour, so what is not drawn over afterwards is left out by
// TransparentBlitToWindow.
void KOV_CDrawerGdi::Clear() { ClearWith(SKIN_COLOUR_TRANSPARENT); }

void KOV_CDrawerGdi::FillRect(const RECT* rect, int colour) {
    CheckColour(colour);
    Check(TargetCanvas().Fill(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                              ColourOf(colour)));
}

void KOV_CDrawerGdi::FillBox(int x, int y, int width, int height, int colour) {
    const RECT rect{x, y, x + width, y + height};
    FillRect(&rect, colour);
}

void KOV_CDrawerGdi::FillRectAlpha(const RECT* rect, int colour, int alpha) {
    CheckColour(colour);
    _KOV_SPicHandle& target = Target();
    // A target that cannot be blended on is left as it is without an error, whereas DrawBlended
    // throws for one.
    if (!Blendable(&target)) return;
    // ColourWash writes pixels directly, so the rectangle is cut to the target and its clip first;
    // nothing may be left of it.
    const PixelSpan s =
        ClipToTarget(&target, m_clipSet, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    if (!s.Empty()) ColourWash(&target, s, ColourOf(colour), alpha);
}

void KOV_CDrawerGdi::Polyline(const POINT* points, int count, int pen) {
    CheckPen(pen);
    const _KOV_SSkinPen& row = g_SkinPens[pen];
    Check(TargetCanvas().Polyline(points, count, row.colour & 0xFFFFFF, row.width, row.dotted != 0));
}

void KOV_CDrawerGdi::Polygon(const POINT* points, int count, int colour) {
    CheckColour(colour);
    Check(TargetCanvas().Polygon(points, count, ColourOf(colour)));
}

// ---------------------------------------------------------------- pictures onto the target

void KOV_CDrawerGdi::Copy(_KOV_SPicHandle* picture, int x, int y) {
    CheckPicture(picture);
    Check(TargetCanvas().Copy(*picture->canvas, x, y, 0, 0, picture->width, picture->height));
}

void KOV_CDrawerGdi::BlitPart(_KOV_SPicHandle* picture, int x, int y, int srcX, int srcY, int width, int height) {
    CheckPicture(picture);
    // Copies the part as it is, without blending, even from a picture that carries alpha.
    Check(TargetCanvas().Copy(*picture->canvas, x, y, srcX, srcY, width, height));
}

void KOV_CDrawerGdi::Draw(_KOV_SPicHandle* picture, int x, int y) {
    CheckPicture(picture);
    _KOV_SPicHandle& target = Target();
    // Per-pixel alpha needs a BGRA picture with its flag at 1 and a target that can be blended on;
    // failing any of these, the picture is copied whole.
    if (picture->kind == FRAME_FORMAT_BGRA && picture->alpha == 1 && Blendable(&target)) {
        const PixelSpan s = ClipToTarget(&target, m_clipSet, x, y, picture->width, picture->height);
        if (!s.Empty()) AlphaBlend(&target, picture, s);
        return;
    }
    Copy(picture, x, y);
}

void KOV_CDrawerGdi::DrawAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) {
    CheckPicture(picture);
    int x = 0, y = 0;
    PlaceOn(m_target, position, picture->width, picture->height, &x, &y);
    Draw(picture, x, y);
}

void KOV_CDrawerGdi::Stretch(_KOV_SPicHandle* picture, int x, int y, int width, int height) {
    CheckPicture(picture);
    // At its own size the picture goes through Draw and so keeps its alpha blending; at another
    // size the canvas scales it.
    if (width == picture->width && height == picture->height) return Draw(picture, x, y);
    Check(TargetCanvas().Stretch(*picture->canvas, x, y, width, height));
}

void KOV_CDrawerGdi::DrawTransparent(_KOV_SPicHandle* picture, int x, int y) {
    CheckPicture(picture);
    // A picture with its own alpha needs no key colour; others leave out the pixels that match it.
    if (picture->kind == FRAME_FORMAT_BGRA && picture->alpha == 1) return Draw(picture, x, y);
    KeyedCopy(&Target(), picture, m_clipSet, x, y, picture->width, picture->height, m_keyColour);
}

void KOV_CDrawerGdi::DrawTransparentAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) {
    CheckPicture(picture);
    int x = 0, y = 0;
    PlaceOn(m_target, position, picture->width, picture->height, &x, &y);
    DrawTransparent(picture, x, y);
}

void KOV_CDrawerGdi::DrawBlended(_KOV_SPicHandle* picture, int x, int y, int alpha) {
    CheckPicture(picture);
    _KOV_SPicHandle& target = Target();
    // There is no plain copy to fall back on here, as that would ignore the wanted alpha.
    if (!Blendable(picture) || !Blendable(&target)) throw KOV_EDrawException(DRAW_ERR_GDI);
    const PixelSpan s = ClipToTarget(&target, m_clipSet, x, y, picture->width, picture->height);
    if (!s.Empty()) ConstantBlend(&target, picture, s, alpha, m_keyColour);
}

void KOV_CDrawerGdi::DrawParallelogram(_KOV_SPicHandle* picture, const POINT corners[3], int /*course*/) {
    CheckPicture(picture);
    Check(TargetCanvas().Parallelogram(*picture->canvas, corners));
}

void KOV_CDrawerGdi::DrawRotated(_KOV_SPicHandle* picture, const POINT corners[3], int degrees) {
    CheckPicture(picture);
    ApplyPendingStretchMode();
    // At multiples of 180 degrees the sides stay parallel to the axes, so a plain stretch does.
    // Corners (10,10), (110,10), (10,60) give 100 x 50; turned by 180 degrees, corner 0 is the
    // opposite one and both extents come out negative.
    if (degrees % 180 == 0) {
        Check(TargetCanvas().Stretch(*picture->canvas, corners[0].x, corners[0].y, corners[1].x - corners[0].x,
                                     corners[2].y - corners[0].y));
        return;
    }
    Check(TargetCanvas().Parallelogram(*picture->canvas, corners));
}

void KOV_CDrawerGdi::StretchSmooth(_KOV_SPicHandle* picture, int x, int y, int width, int height) {
    CheckPicture(picture);
    // An unscaled picture needs no filter, so a pending quality change waits for the next scaled
    // draw.
    if (width == picture->width && height == picture->height) return Draw(picture, x, y);
    ApplyPendingStretchMode();
    // Normal quality has its own scaler; the others differ only in the canvas filter set just
    // above.
    if (m_stretchQuality == STRETCH_QUALITY_NORMAL) {
        Check(m_smooth.Scale(&Target(), picture, x, y, width, height));
        return;
    }
    Check(TargetCanvas().Stretch(*picture->canvas, x, y, width, height));
}

// ---------------------------------------------------------------- text

void KOV_CDrawerGdi::GetTextExtent(const wchar_t* text, int font, int* width, int* height) {
    m_text.Measure(text, font, width, height);
}

void KOV_CDrawerGdi::TextAt(const _KOV_SDrawPosition* position, const wchar_t* text, int font) {
    int w = 0, h = 0, x = 0, y = 0;
    GetTextExtent(text, font, &w, &h);
    PlaceOn(m_target, position, w, h, &x, &y);
    // Null text is measured but never drawn.
    if (text) TextMeasured(x, y, w, h, text, font);
}

void KOV_CDrawerGdi::TextCentred(int x, int y, int width, int height, const wchar_t* text, int font) {
    int w = 0, h = 0;
    GetTextExtent(text, font, &w, &h);
    // Half the spare room goes on each side: text 60 wide in a width of 100 starts 20 in. Text 120
    // wide starts 10 before x and overhangs both ends, as no box is passed to cut it.
    if (text) TextMeasured(x + (width - w) / 2, y + (height - h) / 2, w, h, text, font);
}

void KOV_CDrawerGdi::Text(int x, int y, const wchar_t* text, int font) {
    int w = 0, h = 0;
    GetTextExtent(text, font, &w, &h);
    if (text) TextMeasured(x, y, w, h, text, font);
}

// Expects the extent GetTextExtent gave. For an italic font 80 x 16 is widened to 96 x 16, which
// affects the area drawn, not the position.
void KOV_CDrawerGdi::TextMeasured(int x, int y, int width, int height, const wchar_t* text, int font) {
    // Slanted glyphs reach past the upright extent.
    if (g_SkinFonts[font].italic) width += height;
    m_text.Draw(Target(), m_clipSet, x, y, width, height, 0, text, font, nullptr);
}

// The text has to be a writable buffer, as a shortened version may be stored back into it. The
// font is checked even when the text is null.
void KOV_CDrawerGdi::TextInRect(int x, int y, int width, int height, wchar_t* text, int font) {
    TextPainter::CheckFont(font);
    if (!text) return;
    int h = 0;
    const std::wstring shown = m_text.Fit(text, font, width, &h);
    // The caller's buffer holds only as many characters as it did: a
    // shortened text that would not fit in it is shown but not written back.
    if (shown != text && shown.size() <= std::wcslen(text)) std::wcscpy(text, shown.c_str());
    const RECT box{x, y, x + width, y + height};
    // Centres the fitted text vertically: in a height of 40, text 16 high starts 12 down. The box
    // is passed along here, unlike in TextMeasured.
    m_text.Draw(Target(), m_clipSet, x, y, width, height, (height - h) / 2, shown.c_str(), font, &box);
}

// ---------------------------------------------------------------- icon

void KOV_CDrawerGdi::GetSmallIconSize(int* width, int* height) {
    if (width) *width = kSmallIconSide;
    if (height) *height = kSmallIconSide;
}

void KOV_CDrawerGdi::DrawAppIcon(int x, int y) {
    // Decoded on first use and kept for the drawer's life. A failure stores nothing, so the next
    // call tries again.
    if (!m_appIcon) {
        int size = 0;
        const unsigned char* data = FindSkinResource(SKIN_RESOURCE_ICON, SKIN_ICON_APP, &size);
        plat::DecodedPng png;
        if (!data || !plat::DecodePng(data, static_cast<size_t>(size), png)) throw KOV_EDrawException(DRAW_ERR_PICTURE);
        m_appIcon = PictureFromPng(png);
    }
    Draw(m_appIcon.get(), x, y);
}

// ---------------------------------------------------------------- window surface

void KOV_CDrawerGdi::CreateWindowSurface(const void* window, int width, int height) {
    // The window is only tested for null; the surface is memory of our own.
    if (!window) throw KOV_EDrawException(DRAW_ERR_GET_DC);
    // Top-down, as the X server takes pictures.
    m_windowPicture = MakePicture(width, height, PictureRequest::Surface, true, PictureMemory::Shared);
    // The assignment has already dropped any earlier surface, so pointers from GetWindowPicture
    // are stale by now, and after a failure the window calls raise DRAW_ERR_GDI.
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GET_DC);
    // Scaling to the window is smooth whatever stretch quality the drawer has.
    m_windowPicture->canvas->SetFilter(plat::StretchFilter::Smooth);
}

_KOV_SPicHandle* KOV_CDrawerGdi::GetWindowPicture() { return m_windowPicture.get(); }

void KOV_CDrawerGdi::BlitToWindow(_KOV_SPicHandle* picture, int x, int y, int width, int height) {
    CheckPicture(picture);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GDI);
    // Equal sizes take the plain copy; the picture's alpha flag plays no part in either case.
    if (width == picture->width && height == picture->height)
        Check(m_windowPicture->canvas->Copy(*picture->canvas, x, y, 0, 0, width, height));
    else Check(m_windowPicture->canvas->Stretch(*picture->canvas, x, y, width, height));
}

void KOV_CDrawerGdi::TransparentBlitToWindow(_KOV_SPicHandle* picture, int x, int y, int width, int height,
                                             const RECT* opaque) {
    CheckPicture(picture);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GDI);
    // Passes false for the clip, since SetClip belongs to the drawing target and not to the window
    // surface.
    KeyedCopy(m_windowPicture.get(), picture, false, x, y, width, height, m_keyColour, opaque);
}

void KOV_CDrawerGdi::FillWindowRect(int x, int y, int width, int height, int colour) {
    CheckColour(colour);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GDI);
    // Goes straight to the window surface, so neither RedirectTo nor NextBuffer affects it.
    Check(m_windowPicture->canvas->Fill(x, y, width, height, ColourOf(colour)));
}

void KOV_CDrawerGdi::DrawWindowPolyline(const POINT* points, int count, int pen) {
    CheckPen(pen);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GDI);
    const _KOV_SSkinPen& row = g_SkinPens[pen];
    Check(m_windowPicture->canvas->Polyline(points, count, row.colour & 0xFFFFFF, row.width, row.dotted != 0));
}
