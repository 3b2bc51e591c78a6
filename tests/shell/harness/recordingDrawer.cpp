/*
 * Stands in for a real panel drawer in tests by turning drawing calls into DrawCall records on one
 * list. Picture calls are built by PictureCall, which checks the handle through IndexOf, and
 * records are stored by Add, which marks whether a redirect was in force. Places given as a
 * position are worked out against the current target, so RedirectTo and RestoreTarget change what
 * later calls record. Add, PictureCall, IndexOf and Target take no lock themselves: their callers
 * hold m_lock, which is not recursive.
 */
#include "shell/harness/recordingDrawer.h"

#include "render/skinPng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

namespace harness {

RecordingDrawer::RecordingDrawer(int width, int height, int charWidth, int lineHeight)
    : m_charWidth(charWidth), m_lineHeight(lineHeight) {
    m_target.width = width;
    m_target.height = height;
    m_target.kind = FRAME_FORMAT_BGRA;
}

// Frees the handles, released or not, without reporting those still live; a test for leaked
// pictures has to ask LivePictures first.
RecordingDrawer::~RecordingDrawer() = default;

std::vector<DrawCall> RecordingDrawer::Calls() const {
    // The list is copied under the lock, so a test can walk the result while another thread goes
    // on drawing.
    std::lock_guard lk(m_lock);
    return m_calls;
}

std::vector<DrawCall> RecordingDrawer::Calls(DrawOp op) const {
    std::vector<DrawCall> out;
    // Calls() takes the lock itself, so this method must not hold it. The records are moved out of
    // that temporary copy, not out of m_calls.
    for (DrawCall& c : Calls())
        if (c.op == op) out.push_back(std::move(c));
    return out;
}

std::vector<std::wstring> RecordingDrawer::Texts() const {
    std::vector<std::wstring> out;
    for (const DrawCall& c : Calls())
        if (c.op == DrawOp::Text || c.op == DrawOp::TextAt || c.op == DrawOp::TextCentred || c.op == DrawOp::TextInRect)
            out.push_back(c.text);
    return out;
}

void RecordingDrawer::ClearCalls() {
    std::lock_guard lk(m_lock);
    m_calls.clear();
}

int RecordingDrawer::LivePictures() const {
    std::lock_guard lk(m_lock);
    // Pictures from CreatePicture count here as well as loaded ones, since both are kept in
    // m_pictures.
    return static_cast<int>(
        std::count_if(m_pictures.begin(), m_pictures.end(), [](const Owned& o) { return !o.released; }));
}

// Reports misuse as a non-fatal test failure and still returns an index, so the call is recorded
// all the same. A null picture matches no entry and is treated like a foreign one.
int RecordingDrawer::IndexOf(const _KOV_SPicHandle* picture) const {
    for (const Owned& o : m_pictures) {
        if (o.handle.get() != picture) continue;
        if (o.released) ADD_FAILURE() << "a released picture (skin " << o.skinIndex << ") was used";
        return o.skinIndex;
    }
    if (!m_foreignPictures) ADD_FAILURE() << "a picture this drawer did not make was used";
    return -1;
}

// An empty measure brings back the fixed cell per character.
void RecordingDrawer::MeasureTextWith(TextMeasure measure) {
    std::lock_guard lk(m_measureLock);
    m_measure = std::move(measure);
}

void RecordingDrawer::AcceptPicturesOfOtherDrawers() {
    std::lock_guard lk(m_lock);
    // Only the failure for unknown handles is turned off; using a released picture of this drawer
    // still fails the test.
    m_foreignPictures = true;
}

void RecordingDrawer::Add(DrawCall call) {
    // Set here for every record, so whatever the caller put into the field is overwritten.
    call.redirected = m_redirect != nullptr;
    m_calls.push_back(std::move(call));
}

DrawCall RecordingDrawer::PictureCall(DrawOp op, _KOV_SPicHandle* picture, int x, int y) const {
    DrawCall c{op};
    c.picture = IndexOf(picture);
    c.x = x;
    c.y = y;
    // The picture's own size is the default box; calls that draw at another size overwrite it
    // afterwards.
    if (picture) {
        c.width = picture->width;
        c.height = picture->height;
    }
    return c;
}

// Uses its own lock because Text and TextAt call it with m_lock held. The order is m_lock first,
// then m_measureLock.
void RecordingDrawer::TextExtent(const wchar_t* text, int font, int* width, int* height) const {
    {
        std::lock_guard lk(m_measureLock);
        // The measure runs under the lock and must set both sizes. It must not call back into this
        // drawer's text methods, which would wait for the same lock.
        if (m_measure) return m_measure(text, font, width, height);
    }
    // A null text counts as empty and measures 0 x 0. With the default cell of 8 x 16, five
    // characters give 40 x 16.
    const int length = text ? static_cast<int>(std::wcslen(text)) : 0;
    *width = length * m_charWidth;
    *height = length ? m_lineHeight : 0;
}

// ------------------------------------------------------------ target and buffers

void RecordingDrawer::Attach(int width, int height, int) { Resize(width, height); }
void RecordingDrawer::Detach() {}

// Changes the surface only; while a redirect is set, positions still follow the size of the
// redirect picture.
void RecordingDrawer::Resize(int width, int height) {
    std::lock_guard lk(m_lock);
    m_target.width = width;
    m_target.height = height;
}

void RecordingDrawer::NextBuffer() {}
_KOV_SPicHandle* RecordingDrawer::GetCurrentPicture() { return &m_target; }
_KOV_SPicHandle* RecordingDrawer::GetFrontPicture() { return &m_target; }

void RecordingDrawer::ClearWith(int colour) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::Clear};
    c.colour = colour;
    Add(std::move(c));
}

// Recorded as DrawOp::Clear with colour -1, which is how it differs from ClearWith given a skin
// colour.
void RecordingDrawer::Clear() { ClearWith(-1); }

// The pointer is kept, not owned, and Target() reads through it, so the picture must stay alive
// until RestoreTarget. Redirects do not nest: a second one replaces the first, and restoring goes
// straight back to the surface.
void RecordingDrawer::RedirectTo(_KOV_SPicHandle* picture) {
    std::lock_guard lk(m_lock);
    m_redirect = picture;
}

void RecordingDrawer::RestoreTarget() {
    std::lock_guard lk(m_lock);
    m_redirect = nullptr;
}

void RecordingDrawer::GetTargetSize(int* width, int* height) {
    std::lock_guard lk(m_lock);
    *width = Target().width;
    *height = Target().height;
}

// ------------------------------------------------------------ pictures

_KOV_SPicHandle* RecordingDrawer::LoadPicture(int skinPicture) {
    _KOV_SSkinImage row;
    KOV_CSkinManager().GetImage(skinPicture, &row);
    plat::DecodedPng png;
    // The skin image is decoded only for its size, before the lock is taken, so other threads can
    // go on recording meanwhile.
    MakeSkinBitmap(&row, png);
    auto handle = std::make_unique<_KOV_SPicHandle>();
    handle->width = png.width;
    handle->height = png.height;
    handle->kind = FRAME_FORMAT_BGRA;
    handle->alpha = 1;
    std::lock_guard lk(m_lock);
    _KOV_SPicHandle* picture = handle.get();
    // The handle has to be in the list before PictureCall runs, or IndexOf would report the new
    // picture as unknown.
    m_pictures.push_back({std::move(handle), skinPicture, false});
    Add(PictureCall(DrawOp::LoadPicture, picture, 0, 0));
    return picture;
}

void RecordingDrawer::ReleasePicture(_KOV_SPicHandle* picture) {
    std::lock_guard lk(m_lock);
    // Recorded before the mark is set, because IndexOf fails the test for a released picture. A
    // second release therefore does fail it.
    Add(PictureCall(DrawOp::ReleasePicture, picture, 0, 0));
    // The handle is kept after release, so its address cannot go to a later picture and a late use
    // is still recognised.
    for (Owned& o : m_pictures)
        if (o.handle.get() == picture) o.released = true;
}

_KOV_SPicHandle* RecordingDrawer::CreatePicture(int width, int height) {
    auto handle = std::make_unique<_KOV_SPicHandle>();
    handle->width = width;
    handle->height = height;
    handle->kind = FRAME_FORMAT_BGRA;
    std::lock_guard lk(m_lock);
    _KOV_SPicHandle* picture = handle.get();
    // Skin index -1 marks a picture made at run time. Unlike LoadPicture, creating one adds no
    // record to the list.
    m_pictures.push_back({std::move(handle), -1, false});
    return picture;
}

// ------------------------------------------------------------ drawing pictures

void RecordingDrawer::BlitPart(_KOV_SPicHandle* picture, int x, int y, int srcX, int srcY, int width, int height) {
    std::lock_guard lk(m_lock);
    DrawCall c = PictureCall(DrawOp::BlitPart, picture, x, y);
    // The box is the part drawn, not the whole picture; the corner it is taken from goes into the
    // single entry of points.
    c.width = width;
    c.height = height;
    c.points = {POINT{srcX, srcY}};
    Add(std::move(c));
}

void RecordingDrawer::DrawAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) {
    std::lock_guard lk(m_lock);
    int x = 0, y = 0;
    // Target() is the redirect picture while one is set, so the same position can give a different
    // place there.
    CalcDrawPosition(Target().width, Target().height, position, picture->width, picture->height, &x, &y);
    Add(PictureCall(DrawOp::DrawAt, picture, x, y));
}

void RecordingDrawer::DrawTransparentAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) {
    std::lock_guard lk(m_lock);
    int x = 0, y = 0;
    CalcDrawPosition(Target().width, Target().height, position, picture->width, picture->height, &x, &y);
    Add(PictureCall(DrawOp::DrawTransparentAt, picture, x, y));
}

void RecordingDrawer::Stretch(_KOV_SPicHandle* picture, int x, int y, int width, int height) {
    std::lock_guard lk(m_lock);
    DrawCall c = PictureCall(DrawOp::Stretch, picture, x, y);
    c.width = width;
    c.height = height;
    Add(std::move(c));
}

void RecordingDrawer::StretchSmooth(_KOV_SPicHandle* picture, int x, int y, int width, int height) {
    std::lock_guard lk(m_lock);
    DrawCall c = PictureCall(DrawOp::StretchSmooth, picture, x, y);
    c.width = width;
    c.height = height;
    Add(std::move(c));
}

void RecordingDrawer::Draw(_KOV_SPicHandle* picture, int x, int y) {
    std::lock_guard lk(m_lock);
    Add(PictureCall(DrawOp::Draw, picture, x, y));
}

void RecordingDrawer::Copy(_KOV_SPicHandle* picture, int x, int y) {
    std::lock_guard lk(m_lock);
    Add(PictureCall(DrawOp::Copy, picture, x, y));
}

void RecordingDrawer::DrawTransparent(_KOV_SPicHandle* picture, int x, int y) {
    std::lock_guard lk(m_lock);
    Add(PictureCall(DrawOp::DrawTransparent, picture, x, y));
}

void RecordingDrawer::DrawBlended(_KOV_SPicHandle* picture, int x, int y, int alpha) {
    std::lock_guard lk(m_lock);
    DrawCall c = PictureCall(DrawOp::DrawBlended, picture, x, y);
    c.alpha = alpha;
    Add(std::move(c));
}

void RecordingDrawer::DrawParallelogram(_KOV_SPicHandle* picture, const POINT corners[3], int course) {
    std::lock_guard lk(m_lock);
    // The place is the first corner, while width and height stay the picture's own size; the drawn
    // shape is told by the three points.
    DrawCall c = PictureCall(DrawOp::DrawParallelogram, picture, corners[0].x, corners[0].y);
    c.angle = course;
    c.points.assign(corners, corners + 3);
    Add(std::move(c));
}

void RecordingDrawer::DrawRotated(_KOV_SPicHandle* picture, const POINT corners[3], int degrees) {
    std::lock_guard lk(m_lock);
    DrawCall c = PictureCall(DrawOp::DrawRotated, picture, corners[0].x, corners[0].y);
    c.angle = degrees;
    c.points.assign(corners, corners + 3);
    Add(std::move(c));
}

// ------------------------------------------------------------ lines and fills

void RecordingDrawer::Polyline(const POINT* points, int count, int pen) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::Polyline};
    c.pen = pen;
    // A null or empty list still leaves a record, with no points, so a test can see that the call
    // was made.
    if (points && count > 0) c.points.assign(points, points + count);
    Add(std::move(c));
}

void RecordingDrawer::Polygon(const POINT* points, int count, int colour) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::Polygon};
    c.colour = colour;
    if (points && count > 0) c.points.assign(points, points + count);
    Add(std::move(c));
}

void RecordingDrawer::FillRectAlpha(const RECT* rect, int colour, int alpha) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::FillRectAlpha};
    c.x = rect->left;
    c.y = rect->top;
    // Right and bottom are exclusive: left 10 and right 110 give a width of 100. A reversed
    // rectangle is recorded with a negative size.
    c.width = rect->right - rect->left;
    c.height = rect->bottom - rect->top;
    c.colour = colour;
    c.alpha = alpha;
    Add(std::move(c));
}

void RecordingDrawer::FillRect(const RECT* rect, int colour) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::FillRect};
    c.x = rect->left;
    c.y = rect->top;
    c.width = rect->right - rect->left;
    c.height = rect->bottom - rect->top;
    c.colour = colour;
    Add(std::move(c));
}

void RecordingDrawer::FillBox(int x, int y, int width, int height, int colour) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::FillBox};
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    c.colour = colour;
    Add(std::move(c));
}

// ------------------------------------------------------------ text

void RecordingDrawer::TextAt(const _KOV_SDrawPosition* position, const wchar_t* text, int font) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::TextAt};
    // The extent comes first because the position is worked out from it.
    TextExtent(text, font, &c.width, &c.height);
    CalcDrawPosition(Target().width, Target().height, position, c.width, c.height, &c.x, &c.y);
    c.text = text ? text : L"";
    c.font = font;
    Add(std::move(c));
}

void RecordingDrawer::TextCentred(int x, int y, int width, int height, const wchar_t* text, int font) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::TextCentred};
    c.x = x;
    c.y = y;
    // The box is recorded as given; the text is not measured, so x and y are the box's corner and
    // not where the centred text would start.
    c.width = width;
    c.height = height;
    c.text = text ? text : L"";
    c.font = font;
    Add(std::move(c));
}

void RecordingDrawer::Text(int x, int y, const wchar_t* text, int font) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::Text};
    c.x = x;
    c.y = y;
    TextExtent(text, font, &c.width, &c.height);
    c.text = text ? text : L"";
    c.font = font;
    Add(std::move(c));
}

void RecordingDrawer::TextInRect(int x, int y, int width, int height, wchar_t* text, int font) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::TextInRect};
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    c.text = text ? text : L"";
    c.font = font;
    Add(std::move(c));
}

// Leaves no record and does not take m_lock, since it reads only the constant cell sizes and the
// measure.
void RecordingDrawer::GetTextExtent(const wchar_t* text, int font, int* width, int* height) {
    TextExtent(text, font, width, height);
}

void RecordingDrawer::DrawAppIcon(int x, int y) {
    std::lock_guard lk(m_lock);
    DrawCall c{DrawOp::DrawAppIcon};
    c.x = x;
    c.y = y;
    GetSmallIconSize(&c.width, &c.height);
    Add(std::move(c));
}

void RecordingDrawer::GetSmallIconSize(int* width, int* height) {
    *width = 16;
    *height = 16;
}

// ------------------------------------------------------------ state

void RecordingDrawer::SetClip(int x, int y, int width, int height) {
    std::lock_guard lk(m_lock);
    // The clip is only written down; later calls are recorded with their full boxes, even where
    // they lie outside it.
    DrawCall c{DrawOp::SetClip};
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    Add(std::move(c));
}

void RecordingDrawer::ClearClip() {
    std::lock_guard lk(m_lock);
    Add(DrawCall{DrawOp::ClearClip});
}

void RecordingDrawer::SetStretchQuality(int quality) {
    std::lock_guard lk(m_lock);
    m_quality = quality;
}

int RecordingDrawer::ToggleStretchQuality(int down) {
    std::lock_guard lk(m_lock);
    // A non-zero down steps towards STRETCH_QUALITY_LOW, zero towards STRETCH_QUALITY_HIGH. A step
    // past either end returns 0 and keeps the quality, so a new drawer, which starts at high,
    // refuses a step up.
    const int next = m_quality + (down ? 1 : -1);
    if (next < STRETCH_QUALITY_HIGH || next > STRETCH_QUALITY_LOW) return 0;
    m_quality = next;
    return 1;
}

}  // namespace harness
