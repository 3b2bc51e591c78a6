#include "panels/moviePresenter.h"

#include "panels/commandPanel.h"
#include "platform/pictureTrace.h"
#include "recording/panelRecInfoData.h"
#include "runtime/diagLog.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace {
const int kRecordPanelSlots[] = {PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_ACC_PLOT, PANEL_SLOT_SPEED_METER,
                                 PANEL_SLOT_MOVIE_INFO, PANEL_SLOT_COMPASS};
// The part of a picture's paint that is the movie's own picture; the record
// panels' parts are their slots' bits.
constexpr int kPicturePart = 1 << PANEL_SLOT_MOVIE;
// A record panel, or the control bar's time, drawn after its picture's paint
// rides with the next picture's only when that comes about as soon as a paint
// of its own would: on a parking movie of a picture a second it would show
// the last record for that second.
constexpr int kJoinNextPictureWithinMs = 50;

// How far apart the played pictures come, at the play's speed.
int PicturePeriodMs(const MovieShared& s) {
    if (s.speedIndex > SPEED_INDEX_NORMAL) return MOVIE_FAST_TICK_MS;  // fast play shows a jump a tick
    return 1000 * 100 / (std::max(s.fileFps, 1) * SpeedPercent(s.speedIndex));
}

// The panels of the slot bits (record panels and the control bar), after the
// movie's own when it is asked for too.
std::vector<int> PaintedPanels(int drawn, bool movie) {
    std::vector<int> ids;
    if (movie) ids.push_back(PANEL_ID_MOVIE);
    for (int id : kRecordPanelIds)
        if (drawn & (1 << PanelIdSlot(id))) ids.push_back(id);
    if (drawn & (1 << PANEL_SLOT_MOVIE_CONTROL)) ids.push_back(PANEL_ID_MOVIE_CONTROL);
    return ids;
}

// A record panel answers from its own thread, and its queue may still hold a
// picture's request when the movie panel is gone.
KOV_CHandleRegistry<KOV_CMoviePresenter>& Presenters() {
    static KOV_CHandleRegistry<KOV_CMoviePresenter> registry;
    return registry;
}
}  // namespace

std::shared_ptr<KOV_CMoviePresenter> KOV_CMoviePresenter::Make(KOV_CPanelOwner* owner, KOV_CPanelBase& panel) {
    std::shared_ptr<KOV_CMoviePresenter> presenter(new KOV_CMoviePresenter(owner, panel));
    presenter->m_handle = Presenters().Add(presenter);
    return presenter;
}

KOV_CMoviePresenter::KOV_CMoviePresenter(KOV_CPanelOwner* owner, KOV_CPanelBase& panel)
    : m_owner(owner), m_panel(panel) {}

KOV_CMoviePresenter::~KOV_CMoviePresenter() { Presenters().Remove(m_handle); }

// ---------------------------------------------------------------- decoder threads

int KOV_CMoviePresenter::OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    const auto presenter = Presenters().Find(reinterpret_cast<Handle>(client->user));
    if (!presenter) {
        LOG_WARN("movie", "notice %d of a decoder whose panel is gone ignored", code);
        return 0;
    }
    return presenter->OnEvent(code, payload, client);
}

int KOV_CMoviePresenter::OnEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    switch (code) {
        case DECODER_NOTIFY_PLAY:
        case DECODER_NOTIFY_RESUME:
            if (m_owner) m_owner->BroadcastCommand(PANEL_CMD_PLAYING, PANEL_ID_MOVIE, RecordUser());
            break;
        case DECODER_NOTIFY_PAUSE:
            // Fast forward pauses the decoder at every jump.
            if (Shared().fastSlot < 0 && m_owner) m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_MOVIE, 0);
            break;
        case DECODER_NOTIFY_FRAME: OnFrame(static_cast<const _KOV_SDecoderFrameNotify*>(payload), client); break;
        case DECODER_NOTIFY_PRESENT_AGAIN:
            PostDraw(static_cast<const _KOV_SDecoderFrameNotify*>(payload)->frameBuffer, client);
            break;
        case DECODER_NOTIFY_SEEK: OnSought(static_cast<const _KOV_SDecoderFrameNotify*>(payload), client); break;
        case DECODER_NOTIFY_END_OF_FILE: {
            // A file that could not be read on before its first picture ends
            // as a damaged one does; one that showed pictures breaks the play off.
            const MovieShared now = Shared();
            if (static_cast<const _KOV_SDecoderStatus*>(payload)->status == DECODER_STATUS_READ_ERROR &&
                now.filePictured)
                m_panel.PostThreadCommand(MOVIE_CMD_FILE_FAILED, DECODER_NOTIFY_END_OF_FILE, now.decoderGeneration);
            else
                m_panel.PostThreadCommand(MOVIE_CMD_END_OF_FILE, static_cast<WPARAM>(client->user2),
                                          now.playGeneration);
            break;
        }
        case DECODER_NOTIFY_ERROR:
            LOG_WARN("movie", "the decoder of file %d failed (notice %d, status %d)", client->user2, code,
                     static_cast<const _KOV_SDecoderStatus*>(payload)->status);
            m_panel.PostThreadCommand(MOVIE_CMD_FILE_FAILED, DECODER_NOTIFY_ERROR, Shared().decoderGeneration);
            break;
        default: break;
    }
    return 0;
}

void KOV_CMoviePresenter::OnSought(const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client) {
    if (frame->status != 0) {
        m_panel.PostThreadCommand(MOVIE_CMD_SEEK_DONE, static_cast<WPARAM>(-1), Shared().decoderGeneration);
        return;
    }
    const int zero = ZeroTimeFor(client);
    // The sought picture's place and the target it answers, as one: a seek
    // issued meanwhile keeps its own target for its answer.
    const MovieShared sought = Update([&](MovieShared& s) {
        s.position = s.fileStart + frame->positionMs - zero;
        s.filePictured = s.entryPictured = true;
        const MovieShared copy = s;
        s.lastSeekTarget = 0;
        return copy;
    });
    ExpectPaint(frame);
    if (!m_panel.PostThreadCommand(MOVIE_CMD_SEEK_DONE, static_cast<WPARAM>(frame->frameBuffer),
                                   sought.decoderGeneration) &&
        frame->frameBuffer != -1) {
        client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
        AskPicturePaint(true, PAINT_ROUTE_QUEUED);
    }
    PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(sought.total), sought.lastSeekTarget);
    StoreCurrentFrame(frame, sought.fileStart, zero);
}

void KOV_CMoviePresenter::ResetZeroTimes(size_t count) {
    std::lock_guard lk(m_zeroLock);
    m_fileZeroTimes.assign(count, MOVIE_UNKNOWN_ZERO);
}

void KOV_CMoviePresenter::NoteZeroTime(size_t index, int ms) {
    std::lock_guard lk(m_zeroLock);
    if (index < m_fileZeroTimes.size()) m_fileZeroTimes[index] = ms;
}

int KOV_CMoviePresenter::ZeroTimeFor(const _KOV_SDecoderClient* client) {
    std::lock_guard lk(m_zeroLock);
    const int index = client->user2;
    if (index >= 0 && index < static_cast<int>(m_fileZeroTimes.size()) && m_fileZeroTimes[index] != MOVIE_UNKNOWN_ZERO)
        return m_fileZeroTimes[index];
    return client->user3;
}

void KOV_CMoviePresenter::OnFrame(const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client) {
    const int i = frame->frameBuffer;
    plat::TracePicture(plat::PictureStep::Presented, frame->positionMs, i);
    // shown, whether it is drawn or dropped
    Update([](MovieShared& s) { s.filePictured = s.entryPictured = true; });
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
        const Pace pace = Update([](MovieShared& s) {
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
            if (pace == PACE_LOWER_QUALITY) m_panel.PostThreadCommand(MOVIE_CMD_LOWER_QUALITY, 0, 0);
            return;
        }
    }
    ExpectPaint(frame);
    if (i != -1) {
        if (PostDraw(i, client)) {
            Update([](MovieShared& s) {
                if (s.drawBacklog > 0) --s.drawBacklog;
            });
        } else {
            AskPicturePaint(true, PAINT_ROUTE_QUEUED);
        }
    }
    const int zero = ZeroTimeFor(client);
    // The play time goes to the control bar with the first picture of every
    // second's worth; the counter starts again with each file.
    bool report = false;
    const MovieShared shown = Update([&](MovieShared& s) {
        s.position = s.fileStart + frame->positionMs - zero;
        report = s.frameCounter == 0;
        if (++s.frameCounter >= s.fileFps) s.frameCounter = 0;
        return s;
    });
    if (report) PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(shown.total), shown.position);
    StoreCurrentFrame(frame, shown.fileStart, zero);
}

// The frame's data becomes the current record, which goes out to the record
// panels; the frame stays for the tools.
void KOV_CMoviePresenter::StoreCurrentFrame(const _KOV_SDecoderFrameNotify* frame, int fileStart, int zero) {
    if (frame->data && frame->dataSize > 0) {
        const int fileTime = frame->dataTimeMs - zero;
        PanelRecInfoData().SetCurrentFrame(frame->data, frame->dataSize, fileStart + fileTime, fileTime);
        if (m_owner) {
            for (int slot : kRecordPanelSlots)
                m_owner->PostToPanel(slot, PANEL_CMD_UPDATE_RECORD,
                                     reinterpret_cast<WPARAM>(&KOV_CMoviePresenter::OnPanelDrawn), RecordUser());
            m_owner->PostToPanel(PANEL_SLOT_MAP, PANEL_CMD_UPDATE_RECORD, 0, 0);
            // The debug window reads the frame of a movie as it reads a log's sample.
            m_owner->PostToPanel(PANEL_SLOT_DEBUG_INFO, PANEL_CMD_UPDATE_RECORD, 0, 0);
        }
    }
    std::lock_guard lk(m_figuresLock);
    m_lastFrame = *frame;
}

bool KOV_CMoviePresenter::PostDraw(int frameBuffer, const _KOV_SDecoderClient* client) {
    if (frameBuffer == -1) return false;
    const int generation = Update([](MovieShared& s) {
        ++s.pendingDraws;
        return s.decoderGeneration;
    });
    if (m_panel.PostThreadCommand(MOVIE_CMD_DRAW_FRAME, static_cast<WPARAM>(frameBuffer), generation)) return true;
    Update([](MovieShared& s) { --s.pendingDraws; });
    client->drawer->ReleaseFrameBuffer(frameBuffer);
    return false;
}

void KOV_CMoviePresenter::PostToControl(PanelCmd code, WPARAM wParam, LPARAM lParam) {
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE_CONTROL, code, wParam, lParam);
}

// ---------------------------------------------------------------- the joined paint

int KOV_CMoviePresenter::OnPanelDrawn(int panelId, LPARAM user) {
    const int slot = PanelIdSlot(panelId);
    if (slot < 0 || slot > 30) return 1;
    const auto presenter = Presenters().Find(static_cast<Handle>(user));
    if (!presenter) return 1;  // the picture's panel is gone: no paint will take it along
    return presenter->JoinPaint(slot);
}

int KOV_CMoviePresenter::JoinPaint(int slot) {
    const int part = 1 << slot;
    // What the answer does: join the paint of a picture still to be drawn or
    // of the next one, ask for the paint of a record without a picture
    // (records: the panels to paint), or ask for the panel's own. The control
    // bar is never awaited: its time joins a picture's paint as a late
    // record panel does.
    struct Join {
        int records = 0;
        bool late = false, own = false;
    };
    const Join join = Update([part](MovieShared& s) {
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
        } else if (!j.late || (s.playState == PLAY_STATE_PLAYING && PicturePeriodMs(s) <= kJoinNextPictureWithinMs)) {
            // the picture still to be drawn, or the next one due soon, takes it along
            s.drawnRecords |= part;
        } else {
            j.own = true;
        }
        return j;
    });
    plat::TracePicture(plat::PictureStep::RecordDrawn, slot, join.late);
    if (join.records && m_owner) m_owner->RequestRedraws(PaintedPanels(join.records, false));
    return join.own ? 1 : 0;
}

// Set before the picture or any of its record panels may be drawn.
void KOV_CMoviePresenter::ExpectPaint(const _KOV_SDecoderFrameNotify* frame) {
    if (!frame->data || frame->dataSize <= 0) return;
    const int parts = RECORD_PANELS_MASK | (frame->frameBuffer != -1 ? kPicturePart : 0);
    Update([parts](MovieShared& s) {
        s.paintParts = parts;
        s.paintAsked = false;
    });
}

void KOV_CMoviePresenter::AskPicturePaint(bool joined, PaintRoute route) {
    int missing = 0;
    const int records = Update([joined, &missing](MovieShared& s) {
        if (joined && (s.paintParts & kPicturePart)) {
            s.paintParts &= ~kPicturePart;
            s.paintAsked = true;
        }
        missing = s.paintParts & RECORD_PANELS_MASK;
        return std::exchange(s.drawnRecords, 0);
    });
    plat::TracePicture(plat::PictureStep::PaintAsked, 1 + std::popcount(static_cast<unsigned>(records)),
                       std::popcount(static_cast<unsigned>(missing)));
    if (!m_owner) return;
    if (route == PAINT_ROUTE_AT_ONCE) m_owner->PaintNow(PaintedPanels(records, true));
    else if (!records) m_owner->RequestRedraw(PANEL_ID_MOVIE);
    else m_owner->RequestRedraws(PaintedPanels(records, true));
}

void KOV_CMoviePresenter::SetPlayState(int state) {
    const int records = Update([state](MovieShared& s) {
        s.playState = state;
        return state == PLAY_STATE_PLAYING ? 0 : std::exchange(s.drawnRecords, 0);
    });
    if (records && m_owner) m_owner->RequestRedraws(PaintedPanels(records, false));
}

// ---------------------------------------------------------------- the panel's steps

void KOV_CMoviePresenter::EntryOpened(int totalMs) {
    Update([totalMs](MovieShared& s) {
        s.total = totalMs;
        s.fileStart = 0;
        s.position = 0;
        // a seek target of the last entry that never got its answer must not come with this one's
        s.lastSeekTarget = 0;
        s.entryPictured = false;
    });
}

void KOV_CMoviePresenter::SetTotal(int totalMs) {
    Update([totalMs](MovieShared& s) { s.total = totalMs; });
}

void KOV_CMoviePresenter::EntryStarted() {
    Update([](MovieShared& s) {
        s.speedIndex = SPEED_INDEX_NORMAL;
        s.drawBacklog = 0;
    });
}

void KOV_CMoviePresenter::FileStarted(int fps) {
    Update([fps](MovieShared& s) {
        s.fileFps = fps;
        s.frameCounter = 0;
        s.filePictured = false;
        ++s.decoderGeneration;
        ++s.playGeneration;
    });
}

void KOV_CMoviePresenter::FileEnded(int lengthMs) {
    Update([lengthMs](MovieShared& s) { s.fileStart += lengthMs; });
}

MovieShared KOV_CMoviePresenter::EntryEnded() {
    return Update([](MovieShared& s) {
        const MovieShared old = s;
        s.position = s.total;
        return old;
    });
}

void KOV_CMoviePresenter::Rewound() {
    Update([](MovieShared& s) {
        s.fileStart = 0;
        s.position = 0;
    });
}

void KOV_CMoviePresenter::FileSelected(int fileStartMs) {
    Update([fileStartMs](MovieShared& s) {
        s.fileStart = fileStartMs;
        ++s.playGeneration;
    });
}

int KOV_CMoviePresenter::PlaylistClosed() {
    return Update([](MovieShared& s) {
        ++s.playGeneration;
        return ++s.decoderGeneration;
    });
}

void KOV_CMoviePresenter::PlayCleared() {
    Update([](MovieShared& s) {
        s.total = 0;
        s.fileStart = 0;
        s.position = 0;
    });
}

void KOV_CMoviePresenter::SeekIssued(int ms) {
    Update([ms](MovieShared& s) { s.lastSeekTarget = ms; });
}

std::pair<int, int> KOV_CMoviePresenter::StepSpeed(int faster) {
    return Update([faster](MovieShared& s) {
        const int old = s.speedIndex;
        s.speedIndex = NextSpeedIndex(old, faster);
        return std::pair(old, s.speedIndex);
    });
}

void KOV_CMoviePresenter::ResetSpeed() {
    Update([](MovieShared& s) { s.speedIndex = SPEED_INDEX_NORMAL; });
}

void KOV_CMoviePresenter::FastTimerStarted(int slot) {
    Update([slot](MovieShared& s) { s.fastSlot = slot; });
}

int KOV_CMoviePresenter::FastTimerEnded() {
    return Update([](MovieShared& s) {
        s.fastTicks = 0;
        return std::exchange(s.fastSlot, -1);
    });
}

std::pair<int, int> KOV_CMoviePresenter::FastTick(int slot) {
    return Update([slot](MovieShared& s) {
        if (s.fastSlot != slot) return std::pair(0, 0);
        return std::pair(++s.fastTicks, FastJumpMs(s.speedIndex));
    });
}

int KOV_CMoviePresenter::DrawTaken() {
    return Update([](MovieShared& s) {
        --s.pendingDraws;
        return s.decoderGeneration;
    });
}

void KOV_CMoviePresenter::PictureShown(int buffer) {
    Update([buffer](MovieShared& s) { s.currentFrame = buffer; });
}

int KOV_CMoviePresenter::TakeShownPicture() {
    return Update([](MovieShared& s) { return std::exchange(s.currentFrame, -1); });
}

// ---------------------------------------------------------------- figures

MoviePlayFigures KOV_CMoviePresenter::PlayFigures() const {
    std::lock_guard lk(m_figuresLock);
    return m_figures;
}

void KOV_CMoviePresenter::ResetFigures() {
    std::lock_guard lk(m_figuresLock);
    m_figures = {};
}

void KOV_CMoviePresenter::NoteDrawn() {
    std::lock_guard lk(m_figuresLock);
    ++m_figures.drawn;
}

_KOV_SDecoderFrameNotify KOV_CMoviePresenter::LastFrame() const {
    std::lock_guard lk(m_figuresLock);
    return m_lastFrame;
}
