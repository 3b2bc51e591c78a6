#pragma once
// A panel drawer that draws nothing and writes down every call: texts with
// their fonts and boxes, pictures by skin index with their places, lines,
// rotations and fills. Tests check texts and geometry exactly, without
// depending on fonts or golden images. Text extents are a fixed cell per
// character unless a measure is given. Pictures have the real skin sizes but
// no pixels.
#include "render/panelDrawerInterface.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace harness {

enum class DrawOp {
    LoadPicture,
    ReleasePicture,
    Clear,
    BlitPart,
    Draw,
    DrawAt,
    DrawTransparent,
    DrawTransparentAt,
    DrawBlended,
    Copy,
    Stretch,
    StretchSmooth,
    DrawParallelogram,
    DrawRotated,
    Polyline,
    Polygon,
    FillRect,
    FillRectAlpha,
    FillBox,
    Text,
    TextAt,
    TextCentred,
    TextInRect,
    DrawAppIcon,
    SetClip,
    ClearClip,
};

struct DrawCall {
    DrawOp op;
    int picture = -1;           // skin index; -1 for a created picture or none
    int x = 0, y = 0;           // place in the target (computed for the *At calls)
    int width = 0, height = 0;  // box, picture or extent drawn
    std::wstring text{};
    int font = -1;
    int colour = -1;  // skin colour index
    int pen = -1;
    int alpha = -1;
    int angle = 0;                // degrees of DrawRotated, course of DrawParallelogram
    std::vector<POINT> points{};  // lines, polygons, corners
    bool redirected = false;      // drawn into one of the drawer's pictures, not its surface
};

// The extent of a text in a skin font.
using TextMeasure = std::function<void(const wchar_t* text, int font, int* width, int* height)>;

class RecordingDrawer : public KOV_IPanelDrawer {
public:
    // Text extent of a string: charWidth per character x lineHeight.
    explicit RecordingDrawer(int width = 640, int height = 480, int charWidth = 8, int lineHeight = 16);
    ~RecordingDrawer() override;

    std::vector<DrawCall> Calls() const;
    // Only the calls of one kind.
    std::vector<DrawCall> Calls(DrawOp op) const;
    // Every text drawn, in order.
    std::vector<std::wstring> Texts() const;
    void ClearCalls();
    // Pictures loaded and not yet released.
    int LivePictures() const;
    // Texts measured this way from now on (layout checks with the real fonts).
    void MeasureTextWith(TextMeasure measure);
    // Pictures another drawer made (the media list draws its timeline's
    // pages) are drawn as made pictures instead of failing the test.
    void AcceptPicturesOfOtherDrawers();

    void Attach(int width, int height, int bufferCount) override;
    void Detach() override;
    void Resize(int width, int height) override;
    void NextBuffer() override;
    _KOV_SPicHandle* GetCurrentPicture() override;
    _KOV_SPicHandle* GetFrontPicture() override;
    void ReadFront(const std::function<void(_KOV_SPicHandle*)>& read) override { read(&m_target); }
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

private:
    struct Owned {
        std::unique_ptr<_KOV_SPicHandle> handle;
        int skinIndex;
        bool released;
    };
    // The skin index of a picture this drawer made; a test failure for a
    // picture it does not know or already released.
    int IndexOf(const _KOV_SPicHandle* picture) const;
    void Add(DrawCall call);
    DrawCall PictureCall(DrawOp op, _KOV_SPicHandle* picture, int x, int y) const;
    void TextExtent(const wchar_t* text, int font, int* width, int* height) const;
    const _KOV_SPicHandle& Target() const { return m_redirect ? *m_redirect : m_target; }

    const int m_charWidth;
    const int m_lineHeight;

    mutable std::mutex m_measureLock;  // the measure (it may not be safe on two threads)
    TextMeasure m_measure;

    mutable std::mutex m_lock;  // every field below
    std::vector<DrawCall> m_calls;
    std::vector<Owned> m_pictures;
    _KOV_SPicHandle m_target{};  // the back buffer's stand-in (no pixels)
    _KOV_SPicHandle* m_redirect = nullptr;
    int m_quality = STRETCH_QUALITY_HIGH;
    bool m_foreignPictures = false;
};

}  // namespace harness
