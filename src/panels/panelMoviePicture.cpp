// The pictures: the decoders' callbacks, the current record, the paint that
// joins a picture with its record panels, drawing, the transforms and the
// output size the decoder is asked for.
#include "panels/panelMovie.h"

#include <mutex>
#include <set>

#include "panels/panelMovieParts.h"
#include "panels/skinIndex.h"
#include "platform/pictureTrace.h"
#include "recording/panelRecInfoData.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

using panelmovie::kUnknownZero;
using panelmovie::Self;

namespace {
const int kRecordPanelSlots[] = {PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_ACC_PLOT, PANEL_SLOT_SPEED_METER,
                                 PANEL_SLOT_MOVIE_INFO, PANEL_SLOT_COMPASS};
// The part of a picture's paint that is the movie's own picture; the record
// panels' parts are their slots' bits.
constexpr int kPicturePart = 1 << PANEL_SLOT_MOVIE;

// The panels of the record panels' slot bits, after the movie's own when it is asked for too.
std::vector<int> PaintedPanels(int records, bool movie) {
    std::vector<int> ids;
    if (movie) ids.push_back(PANEL_ID_MOVIE);
    for (int id : kRecordPanelIds)
        if (records & (1 << PanelIdSlot(id))) ids.push_back(id);
    return ids;
}
}  // namespace

// ---------------------------------------------------------------- decoder threads

int KOV_CPanelMovie::ZeroTimeFor(const _KOV_SDecoderClient* client) {
    std::lock_guard lk(m_zeroLock);
    const int index = client->user2;
    if (index >= 0 && index < static_cast<int>(m_fileZeroTimes.size()) && m_fileZeroTimes[index] != kUnknownZero)
        return m_fileZeroTimes[index];
    return client->user3;
}

int KOV_CPanelMovie::OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    KOV_CPanelMovie* self = Self(client);
    switch (code) {
        case DECODER_NOTIFY_PLAY:
        case DECODER_NOTIFY_RESUME:
            if (self->m_owner) self->m_owner->BroadcastCommand(PANEL_CMD_PLAYING, PANEL_ID_MOVIE, 0);
            break;
        case DECODER_NOTIFY_PAUSE:
            // Fast forward pauses the decoder at every jump.
            if (self->Shared().fastSlot < 0 && self->m_owner)
                self->m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_MOVIE, 0);
            break;
        case DECODER_NOTIFY_FRAME: self->OnFrame(static_cast<const _KOV_SDecoderFrameNotify*>(payload), client); break;
        case DECODER_NOTIFY_PRESENT_AGAIN:
            self->PostDraw(static_cast<const _KOV_SDecoderFrameNotify*>(payload)->frameBuffer, client);
            break;
        case DECODER_NOTIFY_SEEK: {
            const auto* frame = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
            if (frame->status != 0) {
                self->PostThreadCommand(MOVIE_CMD_SEEK_DONE, static_cast<WPARAM>(-1), self->Shared().decoderGeneration);
                break;
            }
            const int zero = self->ZeroTimeFor(client);
            // The sought picture's place and the target it answers, as one:
            // a seek issued meanwhile keeps its own target for its answer.
            const MovieShared sought = self->UpdateShared([&](MovieShared& s) {
                s.position = s.fileStart + frame->positionMs - zero;
                const MovieShared copy = s;
                s.lastSeekTarget = 0;
                return copy;
            });
            self->ExpectPaint(frame);
            if (!self->PostThreadCommand(MOVIE_CMD_SEEK_DONE, static_cast<WPARAM>(frame->frameBuffer),
                                         sought.decoderGeneration) &&
                frame->frameBuffer != -1) {
                client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
                self->AskPicturePaint(true);
            }
            self->PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(sought.total), sought.lastSeekTarget);
            self->StoreCurrentFrame(frame->data, frame->dataSize, sought.fileStart, frame->dataTimeMs - zero);
            std::lock_guard lk(self->m_lastFrameLock);
            self->m_lastFrame = *frame;
            break;
        }
        case DECODER_NOTIFY_END_OF_FILE:
            if (static_cast<const _KOV_SDecoderStatus*>(payload)->status == DECODER_STATUS_READ_ERROR)
                self->PostThreadCommand(MOVIE_CMD_FILE_FAILED, DECODER_NOTIFY_END_OF_FILE,
                                        self->Shared().decoderGeneration);
            else
                self->PostThreadCommand(MOVIE_CMD_END_OF_FILE, static_cast<WPARAM>(client->user2),
                                        self->Shared().playGeneration);
            break;
        case DECODER_NOTIFY_ERROR:
            LOG_WARN("movie", "the decoder of file %d failed (notice %d, status %d)", client->user2, code,
                     static_cast<const _KOV_SDecoderStatus*>(payload)->status);
            self->PostThreadCommand(MOVIE_CMD_FILE_FAILED, DECODER_NOTIFY_ERROR, self->Shared().decoderGeneration);
            break;
        default: break;
    }
    return 0;
}

void KOV_CPanelMovie::OnFrame(const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client) {
    const int i = frame->frameBuffer;
    plat::TracePicture(plat::PictureStep::Presented, frame->positionMs, i);
    if (!std::isnan(frame->skew)) {
        std::lock_guard lk(m_figuresLock);
        ++m_figures.skewSamples;
        m_figures.skewAbsSum += std::fabs(frame->skew);
        m_figures.skewAbsMax = std::max(m_figures.skewAbsMax, std::fabs(frame->skew));
    }
    if (i == -1) {
        // every buffer was taken: drawing fell behind
        std::lock_guard lk(m_figuresLock);
        ++m_figures.dropped;
    } else {
        enum Pace { PACE_DRAW, PACE_DROP, PACE_LOWER_QUALITY };
        const Pace pace = UpdateShared([](MovieShared& s) {
            if (s.pendingDraws < MOVIE_MAX_PENDING_DRAWS) return PACE_DRAW;
            if (s.drawBacklog >= 31) return PACE_DROP;
            if (s.drawBacklog + 2 >= 30) {
                s.drawBacklog = 0;
                return PACE_LOWER_QUALITY;
            }
            s.drawBacklog += 2;
            return PACE_DROP;
        });
        if (pace != PACE_DRAW) {
            client->drawer->ReleaseFrameBuffer(i);
            {
                std::lock_guard lk(m_figuresLock);
                ++m_figures.dropped;
            }
            if (pace == PACE_LOWER_QUALITY) PostThreadCommand(MOVIE_CMD_LOWER_QUALITY, 0, 0);
            return;
        }
    }
    ExpectPaint(frame);
    if (i != -1) {
        if (PostDraw(i, client)) {
            UpdateShared([](MovieShared& s) {
                if (s.drawBacklog > 0) --s.drawBacklog;
            });
        } else {
            AskPicturePaint(true);
        }
    }
    const int zero = ZeroTimeFor(client);
    // The play time goes to the control bar with the first picture of every
    // second's worth; the counter starts again with each file.
    bool report = false;
    const MovieShared shown = UpdateShared([&](MovieShared& s) {
        s.position = s.fileStart + frame->positionMs - zero;
        report = s.frameCounter == 0;
        if (++s.frameCounter >= s.fileFps) s.frameCounter = 0;
        return s;
    });
    if (report) PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(shown.total), shown.position);
    StoreCurrentFrame(frame->data, frame->dataSize, shown.fileStart, frame->dataTimeMs - zero);
    std::lock_guard lk(m_lastFrameLock);
    m_lastFrame = *frame;
}

void KOV_CPanelMovie::StoreCurrentFrame(const void* data, int size, int fileStart, int fileTime) {
    if (!data || size <= 0) return;
    PanelRecInfoData().SetCurrentFrame(data, size, fileStart + fileTime, fileTime);
    if (!m_owner) return;
    for (int slot : kRecordPanelSlots)
        m_owner->PostToPanel(slot, PANEL_CMD_UPDATE_RECORD,
                             reinterpret_cast<WPARAM>(&KOV_CPanelMovie::OnRecordPanelDone),
                             reinterpret_cast<LPARAM>(this));
    m_owner->PostToPanel(PANEL_SLOT_MAP, PANEL_CMD_UPDATE_RECORD, 0, 0);
    // The debug window reads the frame of a movie as it reads a log's sample.
    m_owner->PostToPanel(PANEL_SLOT_DEBUG_INFO, PANEL_CMD_UPDATE_RECORD, 0, 0);
}

namespace {
// The movie panels alive. A record panel answers from its own thread, and its
// queue may still hold a picture's request when the movie panel is deleted.
std::mutex g_liveLock;
std::set<const void*> g_live;
}  // namespace

void KOV_CPanelMovie::MarkAlive(bool alive) {
    std::lock_guard<std::mutex> guard(g_liveLock);
    if (alive) g_live.insert(this);
    else g_live.erase(this);
}

int KOV_CPanelMovie::OnRecordPanelDone(int panelId, LPARAM user) {
    auto* self = reinterpret_cast<KOV_CPanelMovie*>(user);
    const int slot = PanelIdSlot(panelId);
    if (!self || slot < 0 || slot > 30) return 0;
    const int part = 1 << slot;
    // What the answer does: join the paint of a picture still to be drawn or
    // of the next one, ask for the paint of a record without a picture
    // (records: the panels to paint), or ask for the record panels' own.
    struct Join {
        int records = 0;
        bool late = false, own = false;
    };
    Join join;
    KOV_CPanelOwner* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_liveLock);
        if (!g_live.count(self)) return 0;  // the picture's panel is gone
        owner = self->m_owner;
        join = self->UpdateShared([part](MovieShared& s) {
            Join j;
            const bool awaited = s.paintParts & part;
            s.paintParts &= ~part;
            j.late = !awaited || s.paintAsked;
            if (!j.late && !(s.paintParts & kPicturePart)) {
                // a record without a picture: the last of its panels asks for them all
                s.drawnRecords |= part;
                if (!(s.paintParts & RECORD_PANELS_MASK)) {
                    s.paintAsked = true;
                    j.records = std::exchange(s.drawnRecords, 0);
                }
            } else if (!j.late || s.playState == PLAY_STATE_PLAYING) {
                // the picture still to be drawn, or the next one, takes it along
                s.drawnRecords |= part;
            } else {
                j.own = true;
            }
            return j;
        });
    }
    plat::TracePicture(plat::PictureStep::RecordDrawn, slot, join.late);
    if (join.records && owner) owner->RequestRedraws(PaintedPanels(join.records, false));
    return join.own ? 1 : 0;
}

// Set before the picture or any of its record panels may be drawn.
void KOV_CPanelMovie::ExpectPaint(const _KOV_SDecoderFrameNotify* frame) {
    if (!frame->data || frame->dataSize <= 0) return;
    const int parts = RECORD_PANELS_MASK | (frame->frameBuffer != -1 ? kPicturePart : 0);
    UpdateShared([parts](MovieShared& s) {
        s.paintParts = parts;
        s.paintAsked = false;
    });
}

void KOV_CPanelMovie::AskPicturePaint(bool joined) {
    int missing = 0;
    const int records = UpdateShared([joined, &missing](MovieShared& s) {
        if (joined && (s.paintParts & kPicturePart)) {
            s.paintParts &= ~kPicturePart;
            s.paintAsked = true;
        }
        missing = s.paintParts & RECORD_PANELS_MASK;
        return std::exchange(s.drawnRecords, 0);
    });
    plat::TracePicture(plat::PictureStep::PaintAsked, 1 + std::popcount(static_cast<unsigned>(records)),
                       std::popcount(static_cast<unsigned>(missing)));
    if (!records) RequestOwnRedraw();
    else if (m_owner) m_owner->RequestRedraws(PaintedPanels(records, true));
}

void KOV_CPanelMovie::SetPlayState(int state) {
    const int records = UpdateShared([state](MovieShared& s) {
        s.playState = state;
        return state == PLAY_STATE_PLAYING ? 0 : std::exchange(s.drawnRecords, 0);
    });
    if (records && m_owner) m_owner->RequestRedraws(PaintedPanels(records, false));
}

bool KOV_CPanelMovie::PostDraw(int frameBuffer, const _KOV_SDecoderClient* client) {
    if (frameBuffer == -1) return false;
    const int generation = UpdateShared([](MovieShared& s) {
        ++s.pendingDraws;
        return s.decoderGeneration;
    });
    if (PostThreadCommand(MOVIE_CMD_DRAW_FRAME, static_cast<WPARAM>(frameBuffer), generation)) return true;
    UpdateShared([](MovieShared& s) { --s.pendingDraws; });
    client->drawer->ReleaseFrameBuffer(frameBuffer);
    return false;
}

// ---------------------------------------------------------------- drawing

void KOV_CPanelMovie::DrawFrame(int frameBuffer, bool joined) {
    if (frameBuffer == -1 || !m_frameDrawer) return;
    // The picture on screen keeps its buffer until the next one replaces it:
    // a zoom or a new panel size draws it again, and no decoder may write
    // into it or make it anew meanwhile.
    if (frameBuffer != Shared().currentFrame) LetGoOfPicture();
    UpdateShared([frameBuffer](MovieShared& s) { s.currentFrame = frameBuffer; });
    Draw();
    m_surface->NextBuffer();
    plat::TracePicture(plat::PictureStep::Drawn, frameBuffer);
    AskPicturePaint(joined);
    std::lock_guard lk(m_figuresLock);
    ++m_figures.drawn;
}

void KOV_CPanelMovie::LetGoOfPicture() {
    const int held = UpdateShared([](MovieShared& s) { return std::exchange(s.currentFrame, -1); });
    if (held != -1 && m_frameDrawer) m_frameDrawer->ReleaseFrameBuffer(held);
}

// A picture of a decoder closed since is not shown. Its buffer goes back
// unless the entry was closed since: the buffers made after that are new, and
// the same index may hold a picture waiting to be drawn.
void KOV_CPanelMovie::DropFrame(int frameBuffer, int generation) {
    if (frameBuffer != -1 && m_frameDrawer && generation >= m_buffersGeneration)
        m_frameDrawer->ReleaseFrameBuffer(frameBuffer);
    // its record panels are not kept waiting for it
    AskPicturePaint(true);
}

MoviePlayFigures KOV_CPanelMovie::PlayFigures() {
    std::lock_guard lk(m_figuresLock);
    return m_figures;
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
        // A history log plays stills: until its first one the panel stays plain.
        if (m_prePlay && m_mode != MOVIE_MODE_STILL) {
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
    for (int i = 0; i < 3; ++i) {
        if (m_frameDrawer->GetFrameBufferWidth(i) != info.width ||
            m_frameDrawer->GetFrameBufferHeight(i) != info.height)
            m_frameDrawer->RecreateFrameBuffer(i, info.width, info.height);
    }
    m_transform.FitPicture(info.width, info.height);
    SendPictureRect();
}

void KOV_CPanelMovie::Refit() {
    const _KOV_SMovieInfo* info = nullptr;
    if (m_mode == MOVIE_MODE_PLAYLIST && m_currentFile.decoder) info = &m_currentFile.info;
    if (m_mode == MOVIE_MODE_STILL && m_currentStill) info = &m_currentStill->info;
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
