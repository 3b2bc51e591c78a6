#include "render/drawerGdi.h"

#include "render/skinPng.h"
#include "runtime/diagLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

// Byte tables that replace every multiplication in the blending loops:
// S[v][a] = v * a / 255, D[v][a] = v * (255 - a) / 255 (both truncated, so
// S + D never exceeds v) and P[v][w] = v * w / 100 for weights in percent.
struct BlendTables {
    unsigned char S[256][256];
    unsigned char D[256][256];
    unsigned char P[256][101];
};

struct SkinObjects {
    BlendTables tables;
    plat::FontSpec fonts[SKIN_FONT_COUNT];
    int largestFontHeight = 0;
};

// The title bar font stands for the desktop's caption font.
constexpr int kCaptionFontHeight = 15;
constexpr int kSmallIconSide = 16;
constexpr size_t kTextCoverageBytes = 512 * 1024;

const SkinObjects& Skin() {
    static const SkinObjects* objects = [] {
        auto* o = new SkinObjects;
        for (int v = 0; v < 256; ++v) {
            for (int a = 0; a < 256; ++a) {
                o->tables.S[v][a] = static_cast<unsigned char>(static_cast<int>((a / 255.0) * v));
                o->tables.D[v][a] = static_cast<unsigned char>(static_cast<int>(((255 - a) / 255.0) * v));
            }
            for (int w = 0; w <= 100; ++w) o->tables.P[v][w] = static_cast<unsigned char>(v * w / 100);
        }
        for (int i = 0; i < SKIN_FONT_COUNT; ++i) {
            const _KOV_SSkinFont& row = g_SkinFonts[i];
            plat::FontSpec& f = o->fonts[i];
            f.face = row.face;
            f.height = row.face[0] ? row.height : kCaptionFontHeight;
            f.bold = row.bold != 0;
            f.italic = row.italic != 0;
            o->largestFontHeight = std::max(o->largestFontHeight, row.height);
        }
        int size = 0;
        const unsigned char* conf = FindSkinResource(SKIN_RESOURCE_FONT_CONFIG, 1, &size);
        const std::string xml = conf ? std::string(reinterpret_cast<const char*>(conf), size) : std::string();
        plat::SetFontConfiguration(xml.empty() ? nullptr : xml.c_str());
        return o;
    }();
    return *objects;
}

const BlendTables& Tables() { return Skin().tables; }

void CheckColour(int colour) {
    if (colour < 0 || colour >= SKIN_COLOUR_COUNT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}
void CheckPen(int pen) {
    if (pen < 0 || pen >= SKIN_PEN_COUNT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}
void CheckFont(int font) {
    if (font < 0 || font >= SKIN_FONT_COUNT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}
void CheckPicture(const _KOV_SPicHandle* picture) {
    if (!picture || !picture->canvas) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}
void Check(bool drawn) {
    if (!drawn) throw KOV_EDrawException(DRAW_ERR_GDI);
}

COLORREF ColourOf(int colour) { return g_SkinColours[colour].colour & 0xFFFFFF; }

int BytesPerPixel(const _KOV_SPicHandle* picture) { return picture->kind == FRAME_FORMAT_BGRA ? 4 : 3; }

unsigned char* PixelAt(const _KOV_SPicHandle* picture, int x, int y) {
    return PictureRow(picture, y) + x * BytesPerPixel(picture);
}

bool IsKey(const unsigned char* pixel, COLORREF key) {
    return pixel[0] == GetBValue(key) && pixel[1] == GetGValue(key) && pixel[2] == GetRValue(key);
}

// The part of a destination box that lies on the target (and inside its clip
// rectangle when the drawer has set one), with the matching source offsets.
struct Span {
    int x0, y0, x1, y1;  // target columns x0..x1-1, rows y0..y1-1
    int sx, sy;          // source position of (x0, y0)
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

Span ClipToTarget(const _KOV_SPicHandle* target, bool useClip, int x, int y, int width, int height) {
    Span s;
    s.x0 = std::max(x, 0);
    s.y0 = std::max(y, 0);
    s.sx = s.x0 - x;
    s.sy = s.y0 - y;
    s.x1 = std::min(target->width, x + width);
    s.y1 = std::min(target->height, y + height);
    RECT clip;
    if (useClip && target->canvas->GetClip(&clip)) {
        if (clip.left > s.x0) {
            s.sx += clip.left - s.x0;
            s.x0 = clip.left;
        }
        if (clip.top > s.y0) {
            s.sy += clip.top - s.y0;
            s.y0 = clip.top;
        }
        s.x1 = std::min<int>(s.x1, clip.right);
        s.y1 = std::min<int>(s.y1, clip.bottom);
    }
    return s;
}

bool Blendable(const _KOV_SPicHandle* p) { return p->kind == FRAME_FORMAT_BGR24 || p->kind == FRAME_FORMAT_BGRA; }

// Per-pixel alpha: the source's fourth byte is the opacity.
void AlphaBlend(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, const Span& s) {
    const BlendTables& t = Tables();
    const int tb = BytesPerPixel(target);
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(target, s.x0, row);
        const unsigned char* in = PixelAt(source, s.sx, s.sy + row - s.y0);
        for (int col = s.x0; col < s.x1; ++col, out += tb, in += 4) {
            // Most pixels of a skin picture are wholly clear or wholly opaque:
            // the tables give the target or the source for those.
            const int a = in[3];
            if (a == 255) std::memcpy(out, in, 3);
            else if (a != 0)
                for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(t.S[in[c]][a] + t.D[out[c]][a]);
            if (tb == 4) out[3] = static_cast<unsigned char>(a);
        }
    }
}

// KeyedCopy of a picture at its own size between 32-bit pictures: the window
// takes the movie panel this way with every picture, so its opaque part (the
// movie) is a copy of rows and the rest compares whole pixels.
void KeyedRows(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, const Span& s, COLORREF key,
               const RECT* opaque) {
    const uint32_t keyPixel = GetBValue(key) | (GetGValue(key) << 8) | (GetRValue(key) << 16);
    // Source columns [from, to) of each row, outside the opaque box or inside it.
    auto keyed = [&](unsigned char* out, const unsigned char* in, int from, int to) {
        for (int col = from; col < to; ++col) {
            uint32_t pixel;
            std::memcpy(&pixel, in + col * 4, 4);
            if ((pixel & 0xFFFFFF) != keyPixel) std::memcpy(out + (col - s.sx) * 4, &pixel, 3);
        }
    };
    const int cols = s.x1 - s.x0;
    for (int row = s.y0; row < s.y1; ++row) {
        const int srcRow = s.sy + row - s.y0;
        const unsigned char* in = PictureRow(source, srcRow);
        unsigned char* out = PixelAt(target, s.x0, row);
        const bool opaqueRow = opaque && srcRow >= opaque->top && srcRow < opaque->bottom;
        const int left = opaqueRow ? std::clamp<int>(opaque->left, s.sx, s.sx + cols) : s.sx + cols;
        const int right = opaqueRow ? std::clamp<int>(opaque->right, left, s.sx + cols) : s.sx + cols;
        keyed(out, in, s.sx, left);
        // the window shows no fourth byte: the movie is copied whole
        std::memcpy(out + (left - s.sx) * 4, in + left * 4, static_cast<size_t>(right - left) * 4);
        keyed(out, in, right, s.sx + cols);
    }
}

// Every source pixel that is not the key colour, scaled by nearest pixel from
// the whole source onto width x height at (x, y).
// Pixels of the key colour are left out, except inside opaque (source
// coordinates, when given).
void KeyedCopy(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, bool useClip, int x, int y, int width,
               int height, COLORREF key, const RECT* opaque = nullptr) {
    if (width <= 0 || height <= 0) return;
    const Span s = ClipToTarget(target, useClip, x, y, width, height);
    if (s.Empty()) return;
    const int tb = BytesPerPixel(target), sb = BytesPerPixel(source);
    if (width == source->width && height == source->height && tb == 4 && sb == 4)
        return KeyedRows(target, source, s, key, opaque);
    for (int row = s.y0; row < s.y1; ++row) {
        const int srcRow = static_cast<int>(static_cast<long long>(row - y) * source->height / height);
        const unsigned char* in = PictureRow(source, srcRow);
        unsigned char* out = PixelAt(target, s.x0, row);
        const bool opaqueRow = opaque && srcRow >= opaque->top && srcRow < opaque->bottom;
        for (int col = s.x0; col < s.x1; ++col, out += tb) {
            const int srcCol = static_cast<int>(static_cast<long long>(col - x) * source->width / width);
            const unsigned char* p = in + srcCol * sb;
            if (!IsKey(p, key) || (opaqueRow && srcCol >= opaque->left && srcCol < opaque->right))
                std::memcpy(out, p, 3);
        }
    }
}

// Mixes a colour into the box by a coverage mask (the blue byte of mask).
void CoverageBlend(_KOV_SPicHandle* target, const _KOV_SPicHandle* mask, bool useClip, int x, int y, int width,
                   int height, COLORREF colour) {
    const Span s = ClipToTarget(target, useClip, x, y, width, height);
    if (s.Empty() || !Blendable(target)) return;
    const BlendTables& t = Tables();
    const unsigned char rgb[3] = {GetBValue(colour), GetGValue(colour), GetRValue(colour)};
    const int tb = BytesPerPixel(target), mb = BytesPerPixel(mask);
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(target, s.x0, row);
        const unsigned char* in = PixelAt(mask, s.sx, s.sy + row - s.y0);
        for (int col = s.x0; col < s.x1; ++col, out += tb, in += mb) {
            const int a = in[0];
            for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(t.D[out[c]][a] + t.S[rgb[c]][a]);
        }
    }
}

// Where a thing of width x height goes on the target (none counts as empty).
void PlaceOn(const _KOV_SPicHandle* target, const _KOV_SDrawPosition* position, int width, int height, int* x, int* y) {
    CalcDrawPosition(target ? target->width : 0, target ? target->height : 0, position, width, height, x, y);
}

}  // namespace

void InitSkinGdiObjects() { Skin(); }

_KOV_SPicHandleGdi::~_KOV_SPicHandleGdi() = default;

// ---------------------------------------------------------------- pictures

GdiPicture KOV_CDrawerGdi::MakePicture(int width, int height, PictureRequest request, bool topDown,
                                       PictureMemory where) {
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
    const int kind = request == PictureRequest::Bgr24 ? FRAME_FORMAT_BGR24 : FRAME_FORMAT_BGRA;
    auto picture = std::make_unique<_KOV_SPicHandleGdi>();
    picture->width = width;
    picture->height = height;
    picture->kind = kind;
    picture->stride = PictureRowBytes(kind, width);
    // Frame buffers are written by the decoder's converter: rows that start on
    // 64 bytes let its vector code run, and leave an odd-width picture room
    // for the column it converts beyond (see ScaleIntoFrameBuffer).
    if (request == PictureRequest::Surface) picture->stride = (picture->stride + 63) / 64 * 64;
    picture->topDown = topDown ? 1 : 0;
    picture->alpha = 1;
    const size_t bytes = static_cast<size_t>(picture->stride) * height;
    std::string why;
    if (where == PictureMemory::Shared && !(picture->sharedMemory = plat::SharedMemory::Create(bytes, &why)))
        LOG_WARN("drawer", "the window picture is in the program's own memory: %s", why.c_str());
    if (picture->sharedMemory) {
        picture->bits = picture->sharedMemory->Data();
    } else {
        picture->memory.reset(static_cast<unsigned char*>(std::calloc(bytes, 1)));
        if (!picture->memory) return nullptr;
        picture->bits = picture->memory.get();
    }
    plat::PixelImage image{static_cast<unsigned char*>(picture->bits),
                           width,
                           height,
                           picture->stride,
                           kind == FRAME_FORMAT_BGRA ? 32 : 24,
                           topDown,
                           picture->sharedMemory ? picture->sharedMemory->Id() : -1};
    picture->ownCanvas = std::make_unique<plat::Canvas>(image);
    if (!picture->ownCanvas->Valid()) return nullptr;
    picture->ownCanvas->SetFilter(plat::StretchFilter::Nearest);
    picture->canvas = picture->ownCanvas.get();
    return picture;
}

GdiPicture KOV_CDrawerGdi::PictureFromPng(const plat::DecodedPng& png) {
    GdiPicture picture =
        MakePicture(png.width, png.height, png.channels == 4 ? PictureRequest::Bgra : PictureRequest::Bgr24, false);
    if (!picture) throw KOV_EDrawException(DRAW_ERR_PICTURE);
    const size_t rowBytes = static_cast<size_t>(png.width) * png.channels;
    for (int y = 0; y < png.height; ++y)
        std::memcpy(PictureRow(picture.get(), y), png.rows.data() + rowBytes * y, rowBytes);
    return picture;
}

namespace {

int32_t ReadLe32(const unsigned char* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

GdiPicture KOV_CDrawerGdi::PictureFromBitmapFile(const void* data, int size) {
    constexpr int kFileHeader = 14, kInfoHeader = 40;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || size < kFileHeader + kInfoHeader || bytes[0] != 'B' || bytes[1] != 'M')
        throw KOV_EDrawException(DRAW_ERR_PICTURE);
    const int32_t pixelOffset = ReadLe32(bytes + 10);
    const int32_t width = ReadLe32(bytes + 18);
    const int32_t height = ReadLe32(bytes + 22);
    const int bitCount = bytes[28] | (bytes[29] << 8);
    const int32_t imageSize = ReadLe32(bytes + 34);
    // Only 24-bit files are meant; the pixels must be present and fit the picture.
    if (bitCount != 24 || width <= 0 || height == 0 || imageSize < 0 || pixelOffset < kFileHeader + kInfoHeader ||
        imageSize > size - kFileHeader - kInfoHeader || static_cast<int64_t>(pixelOffset) + imageSize > size)
        throw KOV_EDrawException(DRAW_ERR_PICTURE);
    GdiPicture picture = MakePicture(width, height < 0 ? -height : height, PictureRequest::Bgr24, height < 0);
    if (!picture || picture->kind != FRAME_FORMAT_BGR24 ||
        static_cast<int64_t>(picture->stride) * picture->height < imageSize)
        throw KOV_EDrawException(DRAW_ERR_PICTURE);
    std::memcpy(picture->bits, bytes + pixelOffset, static_cast<size_t>(imageSize));
    return picture;
}

_KOV_SPicHandle* KOV_CDrawerGdi::LoadPictureFromRow(const _KOV_SSkinImage& row) {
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
    picture->alpha = 1;
    return picture.release();  // the caller's until ReleasePicture
}

_KOV_SPicHandle* KOV_CDrawerGdi::LoadPicture(int skinPicture) {
    _KOV_SSkinImage row;
    m_skin.GetImage(skinPicture, &row);
    return LoadPictureFromRow(row);
}

void KOV_CDrawerGdi::ReleasePicture(_KOV_SPicHandle* picture) { delete static_cast<_KOV_SPicHandleGdi*>(picture); }

_KOV_SPicHandle* KOV_CDrawerGdi::CreatePicture(int width, int height) {
    GdiPicture picture = MakePicture(width, height, PictureRequest::Bgra, false);
    if (!picture) throw KOV_EDrawException(DRAW_ERR_CREATE);
    Check(picture->canvas->Fill(0, 0, width, height, m_keyColour));
    picture->alpha = 0;
    return picture.release();
}

// ---------------------------------------------------------------- construction

KOV_CDrawerGdi::KOV_CDrawerGdi() : m_keyColour(g_SkinColours[SKIN_COLOUR_TRANSPARENT].colour & 0xFFFFFF) {
    InitSkinGdiObjects();
}

KOV_CDrawerGdi::~KOV_CDrawerGdi() {
    FreeFrameBuffers();
    FreeBackBuffers();
}

plat::TextEngine& KOV_CDrawerGdi::Engine() {
    if (!m_text) m_text = std::make_unique<plat::TextEngine>();
    return *m_text;
}

// ---------------------------------------------------------------- frame buffers

void KOV_CDrawerGdi::FreeFrameBuffers() {
    for (GdiPicture& buffer : m_frameBuffers) buffer.reset();
}

void KOV_CDrawerGdi::CreateFrameBuffers(int width, int height) {
    // A buffer that already has the size is kept: a movie's next entry, or
    // the same one looping, mostly has the last one's size, and a 1080p set
    // is 25 MB to allocate and clear. Every buffer starts free either way.
    for (int i = 0; i < DRAWER_FRAME_BUFFER_COUNT; ++i) {
        m_frameBufferInUse[i] = 0;
        const GdiPicture& kept = m_frameBuffers[i];
        if (kept && kept->width == width && kept->height == height) continue;
        m_frameBuffers[i] = MakePicture(width, height, PictureRequest::Surface, true);
        if (!m_frameBuffers[i]) {
            FreeFrameBuffers();
            throw KOV_EDrawException(DRAW_ERR_FRAME_BUFFER);
        }
        m_frameBuffers[i]->alpha = 0;
    }
}

void KOV_CDrawerGdi::DestroyFrameBuffers() { FreeFrameBuffers(); }

int KOV_CDrawerGdi::GetFrameBufferFormat() { return m_frameBuffers[0] ? m_frameBuffers[0]->kind : m_defaultKind; }

int KOV_CDrawerGdi::AcquireFrameBuffer() {
    ExclusionGuard hold(m_frameBufferLock, "frame buffers");
    for (int i = 0; i < DRAWER_FRAME_BUFFER_COUNT; ++i) {
        if (!m_frameBufferInUse[i]) {
            m_frameBufferInUse[i] = 1;
            return i;
        }
    }
    return -1;
}

void KOV_CDrawerGdi::ReleaseFrameBuffer(int index) {
    CheckFrameBufferIndex(index);
    ExclusionGuard hold(m_frameBufferLock, "frame buffers");
    m_frameBufferInUse[index] = 0;
}

int KOV_CDrawerGdi::CheckFrameBufferIndex(int index) {
    if (index < 0 || index >= DRAWER_FRAME_BUFFER_COUNT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
    return index;
}

void* KOV_CDrawerGdi::GetFrameBufferBits(int index) {
    const GdiPicture& buffer = m_frameBuffers[CheckFrameBufferIndex(index)];
    return buffer ? buffer->bits : nullptr;
}

_KOV_SPicHandle* KOV_CDrawerGdi::GetFrameBufferPicture(int index) {
    return m_frameBuffers[CheckFrameBufferIndex(index)].get();
}

int KOV_CDrawerGdi::GetFrameBufferCount() { return DRAWER_FRAME_BUFFER_COUNT; }

int KOV_CDrawerGdi::GetFrameBufferWidth(int index) {
    const GdiPicture& buffer = m_frameBuffers[CheckFrameBufferIndex(index)];
    return buffer ? buffer->width : 0;
}

int KOV_CDrawerGdi::GetFrameBufferHeight(int index) {
    const GdiPicture& buffer = m_frameBuffers[CheckFrameBufferIndex(index)];
    return buffer ? buffer->height : 0;
}

void KOV_CDrawerGdi::RecreateFrameBuffer(int index, int width, int height) {
    CheckFrameBufferIndex(index);
    m_frameBuffers[index] = MakePicture(width, height, PictureRequest::Surface, true);
    if (!m_frameBuffers[index]) throw KOV_EDrawException(DRAW_ERR_FRAME_BUFFER);
    m_frameBuffers[index]->alpha = 0;
}

// ---------------------------------------------------------------- back buffers

void KOV_CDrawerGdi::FreeBackBuffers() {
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    for (const GdiPicture& buffer : m_backBuffers) {
        if (m_target == buffer.get()) m_target = nullptr;
        if (m_savedTarget == buffer.get()) m_savedTarget = nullptr;
    }
    m_backBuffers.clear();
    m_currentBuffer = 0;
}

void KOV_CDrawerGdi::MakeBackBuffers(int width, int height, int count, int quality) {
    FreeBackBuffers();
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
    m_stretchQuality = STRETCH_QUALITY_HIGH;
    m_clipSet = false;
    try {
        MakeBackBuffers(width, height, bufferCount, STRETCH_QUALITY_HIGH);
    } catch (...) {
        FreeBackBuffers();
        throw;
    }
    m_pendingStretchMode = 3;
    m_pendingAppliedCount = 0;
}

void KOV_CDrawerGdi::Detach() {
    FreeBackBuffers();
    m_textCoverage.clear();
    m_textCoverageBytes = 0;
}

void KOV_CDrawerGdi::Resize(int width, int height) {
    MakeBackBuffers(width, height, static_cast<int>(std::max<size_t>(m_backBuffers.size(), 1)), m_stretchQuality);
    m_clipSet = false;
}

void KOV_CDrawerGdi::NextBuffer() {
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    if (!m_backBuffers.empty()) {
        m_currentBuffer = (m_currentBuffer + 1) % static_cast<int>(m_backBuffers.size());
        m_target = m_backBuffers[m_currentBuffer].get();
    }
}

_KOV_SPicHandle* KOV_CDrawerGdi::GetCurrentPicture() { return m_target; }

_KOV_SPicHandle* KOV_CDrawerGdi::GetFrontPicture() {
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    return FrontUnderLock();
}

void KOV_CDrawerGdi::ReadFront(const std::function<void(_KOV_SPicHandle*)>& read) {
    ExclusionGuard hold(m_backBufferLock, "back buffers");
    read(FrontUnderLock());
}

_KOV_SPicHandle* KOV_CDrawerGdi::FrontUnderLock() {
    if (m_backBuffers.empty()) return nullptr;
    const int i = m_currentBuffer == 0 ? static_cast<int>(m_backBuffers.size()) : m_currentBuffer;
    return m_backBuffers[i - 1].get();
}

plat::Canvas& KOV_CDrawerGdi::TargetCanvas() {
    if (!m_target) throw KOV_EDrawException(DRAW_ERR_CREATE);
    return *m_target->canvas;
}

void KOV_CDrawerGdi::RedirectTo(_KOV_SPicHandle* picture) {
    CheckPicture(picture);
    m_savedTarget = m_target;
    m_target = picture;
}

void KOV_CDrawerGdi::RestoreTarget() { m_target = m_savedTarget; }

void KOV_CDrawerGdi::GetTargetSize(int* width, int* height) {
    if (width) *width = m_target ? m_target->width : 0;
    if (height) *height = m_target ? m_target->height : 0;
}

void KOV_CDrawerGdi::SetClip(int x, int y, int width, int height) {
    const RECT rect{x, y, x + width, y + height};
    TargetCanvas().SetClip(&rect);
    m_clipSet = true;
}

void KOV_CDrawerGdi::ClearClip() {
    if (m_target) m_target->canvas->SetClip(nullptr);
    m_clipSet = false;
}

// ---------------------------------------------------------------- stretch quality

void KOV_CDrawerGdi::SetStretchQuality(int quality) {
    m_stretchQuality = quality;
    m_pendingStretchMode = quality;
    m_pendingAppliedCount = 0;
}

int KOV_CDrawerGdi::ToggleStretchQuality(int down) {
    int next = m_stretchQuality + (down ? -1 : 1);
    if (next < STRETCH_QUALITY_HIGH || next > STRETCH_QUALITY_LOW) return 0;
    SetStretchQuality(next);
    return 1;
}

void KOV_CDrawerGdi::ApplyPendingStretchMode() {
    if (m_pendingStretchMode == 3) return;
    const auto wanted =
        m_pendingStretchMode == STRETCH_QUALITY_HIGH ? plat::StretchFilter::Smooth : plat::StretchFilter::Nearest;
    plat::Canvas& canvas = TargetCanvas();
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
    TargetCanvas();
    if (!Blendable(m_target)) return;
    const Span s =
        ClipToTarget(m_target, m_clipSet, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    if (s.Empty()) return;
    const BlendTables& t = Tables();
    const int a = alpha & 0xFF;
    const COLORREF c = ColourOf(colour);
    const unsigned char rgb[3] = {GetBValue(c), GetGValue(c), GetRValue(c)};
    const int tb = BytesPerPixel(m_target);
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(m_target, s.x0, row);
        for (int col = s.x0; col < s.x1; ++col, out += tb)
            for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<unsigned char>(t.S[rgb[ch]][a] + t.D[out[ch]][a]);
    }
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
    Check(TargetCanvas().Copy(*picture->canvas, x, y, srcX, srcY, width, height));
}

void KOV_CDrawerGdi::Draw(_KOV_SPicHandle* picture, int x, int y) {
    CheckPicture(picture);
    TargetCanvas();
    if (picture->kind == FRAME_FORMAT_BGRA && picture->alpha == 1 && Blendable(m_target)) {
        const Span s = ClipToTarget(m_target, m_clipSet, x, y, picture->width, picture->height);
        if (!s.Empty()) AlphaBlend(m_target, picture, s);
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
    if (width == picture->width && height == picture->height) return Draw(picture, x, y);
    Check(TargetCanvas().Stretch(*picture->canvas, x, y, width, height));
}

void KOV_CDrawerGdi::DrawTransparent(_KOV_SPicHandle* picture, int x, int y) {
    CheckPicture(picture);
    if (picture->kind == FRAME_FORMAT_BGRA && picture->alpha == 1) return Draw(picture, x, y);
    TargetCanvas();
    KeyedCopy(m_target, picture, m_clipSet, x, y, picture->width, picture->height, m_keyColour);
}

void KOV_CDrawerGdi::DrawTransparentAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) {
    CheckPicture(picture);
    int x = 0, y = 0;
    PlaceOn(m_target, position, picture->width, picture->height, &x, &y);
    DrawTransparent(picture, x, y);
}

void KOV_CDrawerGdi::DrawBlended(_KOV_SPicHandle* picture, int x, int y, int alpha) {
    CheckPicture(picture);
    TargetCanvas();
    if (!Blendable(picture) || !Blendable(m_target)) throw KOV_EDrawException(DRAW_ERR_GDI);
    const Span s = ClipToTarget(m_target, m_clipSet, x, y, picture->width, picture->height);
    if (s.Empty()) return;
    const BlendTables& t = Tables();
    const int a = alpha & 0xFF;
    const int tb = BytesPerPixel(m_target), sb = BytesPerPixel(picture);
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(m_target, s.x0, row);
        const unsigned char* in = PixelAt(picture, s.sx, s.sy + row - s.y0);
        for (int col = s.x0; col < s.x1; ++col, out += tb, in += sb) {
            if (IsKey(in, m_keyColour) || (sb == 4 && in[3] == 0)) continue;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(t.D[out[c]][a] + t.S[in[c]][a]);
        }
    }
}

void KOV_CDrawerGdi::DrawParallelogram(_KOV_SPicHandle* picture, const POINT corners[3], int /*course*/) {
    CheckPicture(picture);
    Check(TargetCanvas().Parallelogram(*picture->canvas, corners));
}

void KOV_CDrawerGdi::DrawRotated(_KOV_SPicHandle* picture, const POINT corners[3], int degrees) {
    CheckPicture(picture);
    ApplyPendingStretchMode();
    if (degrees % 180 == 0) {
        Check(TargetCanvas().Stretch(*picture->canvas, corners[0].x, corners[0].y, corners[1].x - corners[0].x,
                                     corners[2].y - corners[0].y));
        return;
    }
    Check(TargetCanvas().Parallelogram(*picture->canvas, corners));
}

void KOV_CDrawerGdi::StretchSmooth(_KOV_SPicHandle* picture, int x, int y, int width, int height) {
    CheckPicture(picture);
    if (width == picture->width && height == picture->height) return Draw(picture, x, y);
    ApplyPendingStretchMode();
    if (m_stretchQuality == STRETCH_QUALITY_NORMAL) {
        Check(SmoothInterpolate(picture, x, y, width, height));
        return;
    }
    Check(TargetCanvas().Stretch(*picture->canvas, x, y, width, height));
}

// Bilinear scaling in tenths through an interpolation map that is kept while
// the sizes stay the same (a movie at a fixed panel size builds it once).
bool KOV_CDrawerGdi::SmoothInterpolate(const _KOV_SPicHandle* source, int x, int y, int width, int height) {
    if (!Blendable(source) || !Blendable(m_target)) return false;
    if (width <= 0 || height <= 0) return true;
    const Span s = ClipToTarget(m_target, false, x, y, width, height);
    if (s.Empty()) return true;
    const int clippedWidth = s.x1 - s.x0, clippedHeight = s.y1 - s.y0;
    const int key[8] = {source->width, source->height, width, height, clippedWidth, clippedHeight, s.sx, s.sy};
    const int sw = source->width, sh = source->height;
    if (!std::equal(key, key + 8, m_smoothKey)) {
        try {
            m_smoothMap.assign(static_cast<size_t>(clippedWidth) * clippedHeight, SmoothMapEntry{});
        } catch (const std::bad_alloc&) {
            std::fill(m_smoothKey, m_smoothKey + 8, -1);
            return false;
        }
        SmoothMapEntry* e = m_smoothMap.data();
        for (int i = s.sy; i < s.sy + clippedHeight; ++i) {
            const double gy = static_cast<double>(sh) * i / height;
            const int r = static_cast<int>(std::floor(gy));
            const int fy = static_cast<int>((gy - r) * 10);
            for (int j = s.sx; j < s.sx + clippedWidth; ++j, ++e) {
                const double gx = static_cast<double>(sw) * j / width;
                const int c = static_cast<int>(std::floor(gx));
                const int fx = static_cast<int>((gx - c) * 10);
                auto set = [&](int k, int row, int col, int weight) {
                    e->pixel[k] = row * sw + col;
                    e->weight[k] = weight;
                };
                if (r > 0 && c > 0) {
                    set(0, r, c, fy * fx);
                    set(1, r, c - 1, fy * (10 - fx));
                    set(2, r - 1, c, (10 - fy) * fx);
                    set(3, r - 1, c - 1, (10 - fy) * (10 - fx));
                } else if (r > 0) {
                    set(0, r, 0, fy * 10);
                    set(1, r - 1, 0, (10 - fy) * 10);
                } else if (c > 0) {
                    set(0, 0, c, fx * 10);
                    set(1, 0, c - 1, 100 - fx * 10);
                } else {
                    set(0, 0, 0, 100);
                }
            }
        }
        std::copy(key, key + 8, m_smoothKey);
    }
    const BlendTables& t = Tables();
    const int tb = BytesPerPixel(m_target);
    const SmoothMapEntry* e = m_smoothMap.data();
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(m_target, s.x0, row);
        for (int col = s.x0; col < s.x1; ++col, out += tb, ++e) {
            int sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                if (e->weight[k] == 0) continue;
                // The source's own row order decides where its image rows are.
                const unsigned char* p = PixelAt(source, e->pixel[k] % sw, e->pixel[k] / sw);
                for (int ch = 0; ch < 3; ++ch) sum[ch] += t.P[p[ch]][e->weight[k]];
            }
            for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<unsigned char>(std::min(sum[ch], 255));
            if (tb == 4) out[3] = 0;
        }
    }
    return true;
}

// ---------------------------------------------------------------- text

void KOV_CDrawerGdi::GetTextExtent(const wchar_t* text, int font, int* width, int* height) {
    CheckFont(font);
    int w = 0, h = 0;
    if (text) Engine().Measure(text, Skin().fonts[font], &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void KOV_CDrawerGdi::TextAt(const _KOV_SDrawPosition* position, const wchar_t* text, int font) {
    int w = 0, h = 0, x = 0, y = 0;
    GetTextExtent(text, font, &w, &h);
    PlaceOn(m_target, position, w, h, &x, &y);
    if (text) TextMeasured(x, y, w, h, text, font);
}

void KOV_CDrawerGdi::TextCentred(int x, int y, int width, int height, const wchar_t* text, int font) {
    int w = 0, h = 0;
    GetTextExtent(text, font, &w, &h);
    if (text) TextMeasured(x + (width - w) / 2, y + (height - h) / 2, w, h, text, font);
}

// Draws text whose top is textY inside the box (x, y, boxWidth, boxHeight): on a
// 32-bit target white on black into the work picture, then blended by coverage
// in the font's colour; otherwise straight onto the target in that colour.
void KOV_CDrawerGdi::TextIntoTarget(int x, int y, int boxWidth, int boxHeight, int textY, const wchar_t* text, int font,
                                    const RECT* box) {
    const plat::FontSpec& spec = Skin().fonts[font];
    const COLORREF colour = g_SkinFonts[font].colour & 0xFFFFFF;
    plat::Canvas& canvas = TargetCanvas();
    if (m_target->kind != FRAME_FORMAT_BGRA) {
        Check(Engine().Draw(canvas, x, y + textY, text, spec, colour, false, box));
        return;
    }
    if (boxWidth <= 0 || boxHeight <= 0) return;
    CoverageBlend(m_target, TextCoverageOf(text, font, boxWidth, boxHeight, textY), m_clipSet, x, y, boxWidth,
                  boxHeight, colour);
}

// The text's coverage of a width x height box, its baseline textY down: the
// one drawn before when it is still kept, else drawn now and kept.
const _KOV_SPicHandle* KOV_CDrawerGdi::TextCoverageOf(const wchar_t* text, int font, int width, int height, int textY) {
    for (auto it = m_textCoverage.begin(); it != m_textCoverage.end(); ++it) {
        if (it->font == font && it->width == width && it->height == height && it->textY == textY && it->text == text) {
            m_textCoverage.splice(m_textCoverage.begin(), m_textCoverage, it);
            return it->mask.get();
        }
    }
    GdiPicture mask = MakePicture(width, height, PictureRequest::Bgra, false);  // no coverage yet
    if (!mask) throw KOV_EDrawException(DRAW_ERR_CREATE);
    const RECT box{0, 0, width, height};
    Check(Engine().Draw(*mask->canvas, 0, textY, text, Skin().fonts[font], 0xFFFFFF, true, &box));
    const size_t bytes = static_cast<size_t>(mask->stride) * height;
    while (!m_textCoverage.empty() && m_textCoverageBytes + bytes > kTextCoverageBytes) {
        const _KOV_SPicHandle* oldest = m_textCoverage.back().mask.get();
        m_textCoverageBytes -= static_cast<size_t>(oldest->stride) * oldest->height;
        m_textCoverage.pop_back();
    }
    m_textCoverageBytes += bytes;
    m_textCoverage.push_front({text, font, width, height, textY, std::move(mask)});
    return m_textCoverage.front().mask.get();
}

void KOV_CDrawerGdi::Text(int x, int y, const wchar_t* text, int font) {
    int w = 0, h = 0;
    GetTextExtent(text, font, &w, &h);
    if (text) TextMeasured(x, y, w, h, text, font);
}

void KOV_CDrawerGdi::TextMeasured(int x, int y, int width, int height, const wchar_t* text, int font) {
    // Slanted glyphs reach past the upright extent.
    if (g_SkinFonts[font].italic) width += height;
    TextIntoTarget(x, y, width, height, 0, text, font, nullptr);
}

void KOV_CDrawerGdi::TextInRect(int x, int y, int width, int height, wchar_t* text, int font) {
    CheckFont(font);
    if (!text) return;
    const plat::FontSpec& spec = Skin().fonts[font];
    plat::TextEngine& engine = Engine();
    std::wstring shown(text);
    int w = 0, h = 0;
    engine.Measure(shown.c_str(), spec, &w, &h);
    if (w > width && !shown.empty()) {
        // The longest start of the text that fits with the ellipsis after it.
        const std::wstring original = shown;
        size_t keep = original.size();
        do {
            --keep;
            shown = original.substr(0, keep) + L"...";
            engine.Measure(shown.c_str(), spec, &w, &h);
        } while (keep > 0 && w > width);
        // The caller's buffer holds only as many characters as it did: a
        // shortened text that would not fit in it is shown but not written back.
        if (shown.size() <= original.size()) std::wcscpy(text, shown.c_str());
    }
    const RECT box{x, y, x + width, y + height};
    TextIntoTarget(x, y, width, height, (height - h) / 2, shown.c_str(), font, &box);
}

// ---------------------------------------------------------------- icon

void KOV_CDrawerGdi::GetSmallIconSize(int* width, int* height) {
    if (width) *width = kSmallIconSide;
    if (height) *height = kSmallIconSide;
}

void KOV_CDrawerGdi::DrawAppIcon(int x, int y) {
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
    if (!window) throw KOV_EDrawException(DRAW_ERR_GET_DC);
    // Top-down, as the X server takes pictures.
    m_windowPicture = MakePicture(width, height, PictureRequest::Surface, true, PictureMemory::Shared);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GET_DC);
    m_windowPicture->canvas->SetFilter(plat::StretchFilter::Smooth);
}

_KOV_SPicHandle* KOV_CDrawerGdi::GetWindowPicture() { return m_windowPicture.get(); }

void KOV_CDrawerGdi::BlitToWindow(_KOV_SPicHandle* picture, int x, int y, int width, int height) {
    CheckPicture(picture);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GDI);
    if (width == picture->width && height == picture->height)
        Check(m_windowPicture->canvas->Copy(*picture->canvas, x, y, 0, 0, width, height));
    else Check(m_windowPicture->canvas->Stretch(*picture->canvas, x, y, width, height));
}

void KOV_CDrawerGdi::TransparentBlitToWindow(_KOV_SPicHandle* picture, int x, int y, int width, int height,
                                             const RECT* opaque) {
    CheckPicture(picture);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GDI);
    KeyedCopy(m_windowPicture.get(), picture, false, x, y, width, height, m_keyColour, opaque);
}

void KOV_CDrawerGdi::FillWindowRect(int x, int y, int width, int height, int colour) {
    CheckColour(colour);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GDI);
    Check(m_windowPicture->canvas->Fill(x, y, width, height, ColourOf(colour)));
}

void KOV_CDrawerGdi::DrawWindowPolyline(const POINT* points, int count, int pen) {
    CheckPen(pen);
    if (!m_windowPicture) throw KOV_EDrawException(DRAW_ERR_GDI);
    const _KOV_SSkinPen& row = g_SkinPens[pen];
    Check(m_windowPicture->canvas->Polyline(points, count, row.colour & 0xFFFFFF, row.width, row.dotted != 0));
}
