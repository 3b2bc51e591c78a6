// The pictures: drawing, the transforms and the output size the decoder is
// asked for.
#include "panels/panelMovie.h"

#include "panels/skinIndex.h"
#include "platform/pictureTrace.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"

#include <utility>
#include <vector>

// ---------------------------------------------------------------- drawing

void KOV_CPanelMovie::DrawFrame(int frameBuffer, bool joined) {
    if (frameBuffer == -1 || !m_frameDrawer) return;
    // The picture on screen keeps its buffer until the next one replaces it:
    // a zoom or a new panel size draws it again, and no decoder may write
    // into it or make it anew meanwhile.
    if (frameBuffer != Shared().currentFrame) LetGoOfPicture();
    m_presenter->PictureShown(frameBuffer);
    Draw();
    m_surface->NextBuffer();
    plat::TracePicture(plat::PictureStep::Drawn, frameBuffer);
    m_presenter->AskPicturePaint(joined, PAINT_ROUTE_AT_ONCE);
    m_presenter->NoteDrawn();
}

void KOV_CPanelMovie::LetGoOfPicture() {
    const int held = m_presenter->TakeShownPicture();
    if (held != -1 && m_frameDrawer) m_frameDrawer->ReleaseFrameBuffer(held);
}

// A picture of a decoder closed since is not shown. Its buffer goes back
// unless the entry was closed since: the buffers made after that are new, and
// the same index may hold a picture waiting to be drawn.
void KOV_CPanelMovie::DropFrame(int frameBuffer, int generation) {
    if (frameBuffer != -1 && m_frameDrawer && generation >= m_buffersGeneration)
        m_frameDrawer->ReleaseFrameBuffer(frameBuffer);
    // its record panels are not kept waiting for it
    m_presenter->AskPicturePaint(true, PAINT_ROUTE_QUEUED);
}

void KOV_CPanelMovie::Draw() {
    const int current = Shared().currentFrame;
    _KOV_SPicHandle* picture = current == -1 ? nullptr : m_frameDrawer->GetFrameBufferPicture(current);
    if (picture && m_transform.Flags() == 0) {
        FillAround(m_transform.PictureRect());
    } else {
        m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    }
    if (current == -1) {
        // Nothing played yet, or a history log before its first still.
        if (m_prePlay) {
            const _KOV_SDrawPosition centre = PercentPlace(50, DRAW_ALIGN_CENTRE, 50, DRAW_ALIGN_CENTRE);
            m_surface->DrawAt(m_prePlay, &centre);
        }
        return;
    }
    if (!picture) return;
    try {
        if (m_transform.Flags() != 0) {
            m_surface->DrawRotated(picture, m_transform.Corners(), m_transform.TotalRotation());
        } else {
            const RECT& r = m_transform.PictureRect();
            m_surface->StretchSmooth(picture, r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
    } catch (const std::exception& e) {
        LOG_WARN("movie", "frame %d not drawn: %s", current, e.what());
    }
}

// An untransformed picture covers its whole rectangle: only the bars around
// it, where the panel is wider or taller than the picture, need the background.
void KOV_CPanelMovie::FillAround(const RECT& r) {
    const _KOV_SPicHandle* panel = m_surface->GetCurrentPicture();
    const int w = panel->width, h = panel->height;
    const RECT bars[] = {
        {0, 0, w, r.top}, {0, r.bottom, w, h}, {0, r.top, r.left, r.bottom}, {r.right, r.top, w, r.bottom}};
    for (const RECT& bar : bars)
        if (bar.right > bar.left && bar.bottom > bar.top) m_surface->FillRect(&bar, SKIN_COLOUR_PANEL_BACK);
}

void KOV_CPanelMovie::ReconfigureFor(const _KOV_SMovieInfo& info) {
    if (info.width <= 0 || info.height <= 0) {
        LOG_WARN("movie", "video of %d x %d not fitted", info.width, info.height);
        return;
    }
    for (int i = 0; i < m_frameDrawer->GetFrameBufferCount(); ++i) {
        if (m_frameDrawer->GetFrameBufferWidth(i) != info.width ||
            m_frameDrawer->GetFrameBufferHeight(i) != info.height)
            m_frameDrawer->RecreateFrameBuffer(i, info.width, info.height);
    }
    m_transform.FitPicture(info.width, info.height);
    SendPictureRect();
}

void KOV_CPanelMovie::FitStill(const _KOV_SMovieInfo& info, bool first) {
    if (first) {
        LetGoOfPicture();
        m_frameDrawer->CreateFrameBuffers(info.width, info.height);
    }
    // A still of another size needs frame buffers of its size.
    ReconfigureFor(info);
}

void KOV_CPanelMovie::Refit() {
    const _KOV_SMovieInfo* info = nullptr;
    if (m_mode == MOVIE_MODE_PLAYLIST && m_currentFile.decoder) info = &m_currentFile.info;
    if (m_mode == MOVIE_MODE_STILL) info = m_still->CurrentInfo();
    if (info && m_transform.FitPicture(info->width, info->height)) SendPictureRect();
}

void KOV_CPanelMovie::SendPictureRect() {
    if (!m_owner) return;
    m_sentPicture = m_transform.PictureRect();
    m_sentClamp = m_transform.ClampRect();
    m_owner->SendToPanel(PANEL_SLOT_MOVIE_OVERLAP, PANEL_CMD_PICTURE_RECT, reinterpret_cast<WPARAM>(&m_sentPicture),
                         m_transform.Flags() != 0 ? reinterpret_cast<LPARAM>(&m_sentClamp) : 0);
}

void KOV_CPanelMovie::DropTransforms() {
    if (m_transform.Stack().empty() && m_transform.Flags() == 0) return;
    m_transform.Remove(DRAW_INFO_ZOOM | DRAW_INFO_ROTATE | DRAW_INFO_MOVE);
    m_surface->SetStretchQuality(STRETCH_QUALITY_HIGH);
}

int KOV_CPanelMovie::HandleTransform(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    const bool frame = Shared().currentFrame != -1;
    int changed = 0;
    auto removeKinds = [this](int kinds) {
        if (m_transform.Remove(kinds)) m_surface->SetStretchQuality(STRETCH_QUALITY_HIGH);
        return 1;
    };
    switch (command) {
        case PANEL_CMD_SWAP_MOVIE_MAP: changed = m_transform.Flags() != 0; break;
        case PANEL_CMD_ZOOM_RECT: {
            const int left = LOWORD(wParam), right = HIWORD(wParam);
            const int top = LOWORD(static_cast<uintptr_t>(lParam)), bottom = HIWORD(static_cast<uintptr_t>(lParam));
            if (left == 0 && right == 0 && top == 0 && bottom == 0) changed = removeKinds(DRAW_INFO_ZOOM);
            else if (frame) changed = m_transform.AddZoomRect(left, top, right, bottom);
            break;
        }
        case PANEL_CMD_ZOOM:
            if (wParam == ZOOM_RESET) changed = removeKinds(DRAW_INFO_ZOOM);
            else if (frame && wParam == ZOOM_IN) changed = m_transform.ZoomIn();
            else if (frame && wParam == ZOOM_OUT)
                changed = m_transform.ZoomOut() && (m_transform.Flags() != 0 || removeKinds(0));
            break;
        case PANEL_CMD_MOVE:
            if (wParam == MOVE_RESET) changed = removeKinds(DRAW_INFO_MOVE);
            else if (frame && wParam == MOVE_BY) changed = m_transform.Move(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE_OVERLAP, PANEL_CMD_MOVE_ACK, 0, 0);
            break;
        case PANEL_CMD_ROTATE:
            if (wParam == ROTATE_RESET) changed = removeKinds(DRAW_INFO_ROTATE);
            else if (frame) changed = m_transform.Rotate(static_cast<int>(wParam));
            if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE_DETAIL, PANEL_CMD_ROTATE_ACK, 0, 0);
            break;
        default: break;
    }
    if (changed) {
        SendPictureRect();
        AskOutputSize();
    }
    return changed;
}

void KOV_CPanelMovie::StartDecoder() {
    m_currentFile.decoder->Start(&m_currentFile.client, 1);
    // it converts at its frame buffers' size, the movie's own
    m_outputWidth = m_currentFile.info.width;
    m_outputHeight = m_currentFile.info.height;
    AskOutputSize();
}

// An untransformed picture is written by the decoder at the size it is drawn
// at, so drawing it is a copy. A zoomed, moved or turned one, or one that
// would be enlarged, comes at the movie's own size for the drawer to place.
void KOV_CPanelMovie::AskOutputSize() {
    if (!m_currentFile.decoder) return;
    const RECT& r = m_transform.PictureRect();
    int width = m_currentFile.info.width, height = m_currentFile.info.height;
    const int drawnWidth = r.right - r.left, drawnHeight = r.bottom - r.top;
    if (m_transform.Flags() == 0 && drawnWidth > 0 && drawnHeight > 0 && drawnWidth <= width && drawnHeight <= height) {
        width = drawnWidth;
        height = drawnHeight;
    }
    if (width <= 0 || height <= 0 || (width == m_outputWidth && height == m_outputHeight)) return;
    try {
        m_currentFile.decoder->SetOutputSize(m_currentFile.client.slot, width, height);
        m_outputWidth = width;
        m_outputHeight = height;
    } catch (const std::exception& e) {
        LOG_WARN("movie", "pictures stay at %d x %d, not %d x %d: %s", m_outputWidth, m_outputHeight, width, height,
                 e.what());
    }
}

void KOV_CPanelMovie::SaveTransform() {
    _KOV_SSettings& settings = g_SettingValue.Values();
    if (m_transform.Flags() == 0 || m_transform.Stack().empty()) {
        settings.MovieDraw = 0;
        settings.DrawInfoSize = 0;
        KOV_CSettingValue::FreeBlob(&settings.DrawInfo);
        return;
    }
    const std::vector<unsigned char> bytes = m_transform.Save();
    KOV_CSettingValue::SetBlob(&settings.DrawInfo, bytes.data(), static_cast<int>(bytes.size()));
    settings.DrawInfoSize = static_cast<int>(bytes.size());
    settings.MovieDraw = m_transform.Flags();
}

void KOV_CPanelMovie::RestoreTransform() {
    const _KOV_SSettings& settings = g_SettingValue.Values();
    const unsigned char* data = nullptr;
    int length = 0;
    KOV_CSettingValue::GetBlob(settings.DrawInfo, &data, &length);
    if (data && !m_transform.Restore(settings.MovieDraw, data, length, settings.DrawInfoSize))
        LOG_WARN("movie", "stored picture transforms of %d bytes (size %d) ignored", length, settings.DrawInfoSize);
}
