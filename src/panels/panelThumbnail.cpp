/*
 * Shows a still of a chosen recording and starts playback from its button. Show begins a request:
 * a grab for a movie, or a link-record search for a log, which can lead on to a grab of the movie
 * the record names. Decoder and log player answer through callbacks that post a command carrying
 * the request's sequence number, and OnGrabDone and OnLinkDone drop an answer whose number is no
 * longer current. CreateFixedSurface has to run before OnInit, and Show does nothing until OnInit
 * has made the buttons.
 */
#include "panels/panelThumbnail.h"

#include "panels/skinIndex.h"
#include "platform/codePage.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "runtime/uiText.h"
#include "shell/objectFactory.h"

#include <algorithm>
#include <cwchar>

namespace {
constexpr int PIC_BACK = 41;
constexpr int PIC_PLAY = 42;

// The answer of a grab: its request's sequence number and the frame buffer.
LPARAM PackGrab(int sequence, int frameBuffer) {
    // The sequence takes the high 32 bits and the buffer the low 32, so sequence 3 and buffer 1
    // give 0x300000001. Without the step through uint32_t a buffer of -1 would be sign-extended
    // over the sequence; GrabFrameBuffer turns it back into -1.
    return static_cast<LPARAM>((static_cast<uint64_t>(static_cast<uint32_t>(sequence)) << 32) |
                               static_cast<uint32_t>(frameBuffer));
}
int GrabSequence(LPARAM answer) { return static_cast<int>(static_cast<uint64_t>(answer) >> 32); }
int GrabFrameBuffer(LPARAM answer) { return static_cast<int>(static_cast<uint32_t>(answer)); }
}  // namespace

KOV_CPanelThumbnail::KOV_CPanelThumbnail(KOV_CPanelOwner* owner, DecoderFactory decoders, LogPlayerFactory logPlayers,
                                         KOV_CDataReader* reader)
    : KOV_CCommandPanel(owner, PANEL_ID_THUMBNAIL),
      m_reader(reader ? reader : &DataReader()),
      m_decoderFactory(std::move(decoders)),
      m_logPlayerFactory(std::move(logPlayers)) {
    InitButtonDef(&m_playDef);
}

KOV_CPanelThumbnail::~KOV_CPanelThumbnail() {
    JoinThreads("thumbnail");
    // The decoder and log player end their threads before the buffers and
    // the panel their callbacks name go.
    m_decoder.reset();
    m_logPlayer.reset();
    Release();
}

void KOV_CPanelThumbnail::CreateFixedSurface(int* width, int* height) {
    // The surface takes the background's size: load it from a first drawer.
    CreateSurface(1, 1);
    _KOV_SPicHandle* back = m_surface->LoadPicture(PIC_BACK);
    // The size is copied out because the picture is released before the real surface is made.
    const int w = back->width, h = back->height;
    m_surface->ReleasePicture(back);
    MakeFixedSurface(w, h, width, height);
    m_decoder = m_decoderFactory ? m_decoderFactory() : std::unique_ptr<KOV_IDecoder>(CreateDecoder());
    m_frames.reset(CreateDrawer());
    m_logPlayer = m_logPlayerFactory ? m_logPlayerFactory() : std::unique_ptr<KOV_ILogPlayer>(CreateLogPlayer());
    // StartGrab and StartLinkSearch use these objects without a null test, so a missing one has to
    // end the setup here.
    if (!m_decoder || !m_frames || !m_logPlayer) throw KOV_EPanelException(PANEL_ERR_CREATE);
    m_owner->SetDrawFlags(PanelIdSlot(m_panelId), DRAW_FLAG_KEY_COLOUR);
}

// Runs from the destructor, from OnInit and on a stop, so each step must cope with having been
// done already. m_shown is cleared before the frame buffers it points into are destroyed.
// Afterwards Show and Draw return early, until OnInit runs again.
void KOV_CPanelThumbnail::Release() {
    if (m_buttons) {
        m_buttons->RemoveAllButtons();
        m_buttons->UnloadButtonImages(&m_playDef);
        m_buttons.reset();
    }
    m_shown = nullptr;
    if (m_frames) m_frames->DestroyFrameBuffers();
    if (m_surface && m_back) m_surface->ReleasePicture(m_back);
    m_back = nullptr;
}

void KOV_CPanelThumbnail::OnInit() {
    // Lets go of what an earlier OnInit loaded before loading it again.
    Release();
    m_back = m_surface->LoadPicture(PIC_BACK);
    m_buttons = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    m_playDef.normalImage = PIC_PLAY;
    // The hover and pressed pictures follow the normal one in the skin, here 43 and 44.
    m_playDef.hoverImage = PIC_PLAY + 1;
    m_playDef.pressedImage = PIC_PLAY + 2;
    m_buttons->LoadButtonImages(&m_playDef);
    _KOV_SButtonInfo info;
    InitButtonInfo(&info);
    // This is the middle of the still: StartGrab makes it half the panel's height and Draw puts it
    // 10 pixels down, so in a panel 200 high the centre is at 200 / 4 + 10 = 60.
    const POINT centre = PlayButtonCentre();
    info.centreX = centre.x;
    info.centreY = centre.y;
    info.click = &KOV_CPanelThumbnail::OnPlayClick;
    // OnPlayClick is static and gets the panel back through this pointer.
    info.user = this;
    m_buttons->AddButton(&m_playDef, &info);

    int tw = 0, th = 0;
    // The height of one digit serves as the line height. With a panel 200 high and th = 12 the
    // time stands at 200 - 10 - 12 = 178 and the date above it at 178 - 5 - 12 = 161.
    m_surface->GetTextExtent(L"0", SKIN_FONT_THUMBNAIL_INFO, &tw, &th);
    m_textX = m_width * 10 / 100;
    m_timeY = m_height - m_height * 5 / 100 - th;
    m_dateY = m_timeY - 5 - th;
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelThumbnail::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    // The buttons see the command before Handle, which releases them on a stop.
    const int changed = m_buttons ? m_buttons->OnInput(command, wParam, lParam) : 0;
    if (Handle(command, wParam, lParam) || changed) Redraw();
}

int KOV_CPanelThumbnail::Handle(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
            // The item belongs to the calendar the next scan rebuilds.
            EndRequest();
            m_item = nullptr;
            Hide();
            // Posted with 0 here and with 1 by PlayEntry.
            m_owner->PostToWindow(MAIN_MSG_ENABLE_REC_INFO, 0, 0);
            return 1;
        case PANEL_CMD_SHOW_THUMBNAIL: return Show(reinterpret_cast<const _KOV_SRecDayItem*>(wParam), lParam);
        case PANEL_CMD_STOP:
            EndRequest();
            Release();
            // No redraw is asked for, as the pictures have just been released.
            return 0;
        case THUMB_CMD_GRAB_DONE: return OnGrabDone(static_cast<int>(wParam), lParam);
        case THUMB_CMD_LINK_DONE: return OnLinkDone(static_cast<int>(wParam), lParam);
        default: return 0;
    }
}

void KOV_CPanelThumbnail::Hide() { m_owner->PostSetEntryVisible(m_panelId, 0); }

void KOV_CPanelThumbnail::EndRequest() {
    // The callbacks were given their number when the request started, so raising it here does not
    // renumber an answer under way.
    ++m_sequence;
    // Both wait for their threads: no callback of the old request runs after.
    if (m_decoder) m_decoder->Close();
    if (m_logPlayer) m_logPlayer->Close();
    // Until the next answer arrives, Draw shows the background alone.
    m_shown = nullptr;
    m_logShown = 0;
}

// Returns 1 when a redraw is needed. The popup is placed and shown without waiting for the still,
// so it also opens when there are no files or the grab could not start.
int KOV_CPanelThumbnail::Show(const _KOV_SRecDayItem* item, LPARAM position) {
    if (!m_buttons || !item) return 0;
    EndRequest();
    m_item = item;
    if (item->files.empty()) {
        LOG_WARN("thumbnail", "recording without files on %04d-%02d-%02d", item->year, item->month, item->day);
    } else if (item->category == REC_LIST_EVENT || item->category == REC_LIST_NORMAL) {
        std::string path;
        if (plat::WideToUtf8(item->files.front().path, path)) StartGrab(path);
        else LOG_WARN("thumbnail", "movie path not convertible: %ls", item->files.front().path.c_str());
    } else if (item->category == REC_LIST_LOG) {
        StartLinkSearch(item->files.front().path);
    } else {
        return 0;
    }
    // Kept inside the window's client area, whatever point the list asks for.
    RECT client{};
    m_owner->GetClientArea(&client);
    // The words are read as signed, so 0xFFF6 means -10 and not 65526.
    int x = static_cast<int16_t>(position & 0xFFFF);
    int y = static_cast<int16_t>((position >> 16) & 0xFFFF);
    // With a client area of 0 to 800 and a popup 200 wide, x = 700 becomes 600. The lower bound is
    // applied last, so a popup larger than the area lines up with its left and top edges.
    x = std::max(static_cast<int>(client.left), std::min(x, static_cast<int>(client.right) - m_width));
    y = std::max(static_cast<int>(client.top), std::min(y, static_cast<int>(client.bottom) - m_height));
    // The position goes first, so the popup does not appear at its old place.
    m_owner->PostSetEntryPosition(m_panelId, x, y);
    m_owner->PostSetEntryVisible(m_panelId, 1);
    return 1;
}

// Returns 1 when a grab is under way, whose answer comes later as THUMB_CMD_GRAB_DONE, and 0 when
// the movie gives no still; the decoder is then closed again. Show ignores the result, while
// OnLinkDone uses it to choose between still and texts.
int KOV_CPanelThumbnail::StartGrab(const std::string& path) {
    try {
        const int slot = m_decoder->Open(path.c_str(), DECODER_STREAM_VIDEO);
        _KOV_SMovieInfo info{};
        m_decoder->GetInfo(slot, &info);
        // This also keeps the division by info.height below from dividing by zero.
        if (info.width <= 0 || info.height <= 0) {
            LOG_WARN("thumbnail", "movie without a picture size (%d x %d): %s", info.width, info.height, path.c_str());
            m_decoder->Close();
            return 0;
        }
        // The still is half the panel's height, and its width follows the movie's proportions: 100
        // high for 1920 x 1080 gives 177. The product is taken in 64 bits. The limit of m_width -
        // 4 leaves room for the edge that Draw puts around the still.
        const int height = std::max(1, m_height * 50 / 100);
        const int width = static_cast<int>(
            std::clamp<int64_t>(static_cast<int64_t>(height) * info.width / info.height, 1, std::max(1, m_width - 4)));
        // Cleared first, because the next call replaces the buffers it points into.
        m_shown = nullptr;
        m_frames->CreateFrameBuffers(width, height);
        // The current sequence number travels with the request, and GrabCallback packs it into the
        // answer.
        m_client =
            _KOV_SDecoderClient{slot, m_frames.get(), DECODER_SCALE_BILINEAR, &GrabCallback, this, m_sequence, 0};
        m_decoder->Start(&m_client, 1);
        m_decoder->Grab(slot, 0);
        return 1;
    } catch (const std::exception& e) {
        LOG_WARN("thumbnail", "no still of %s: %s", path.c_str(), e.what());
        m_decoder->Close();
        return 0;
    }
}

void KOV_CPanelThumbnail::StartLinkSearch(const std::wstring& path) {
    try {
        m_logPlayer->Open(path.c_str());
        const _KOV_SLogPlayerCallback callback{&LinkCallback, nullptr, this, m_sequence};
        m_logPlayer->Start(&callback);
        // The search comes after Start has been given the callback, since the answer arrives only
        // through it.
        m_logPlayer->FindLinkRecord();
    } catch (const std::exception& e) {
        LOG_WARN("thumbnail", "no link record of %ls: %s", path.c_str(), e.what());
        m_logPlayer->Close();
    }
}

// Leaves the panel's state alone and posts the status and buffer index, so OnGrabDone can place
// the still on the panel's thread. Other notifications are ignored.
int KOV_CPanelThumbnail::GrabCallback(int code, const void* payload, const _KOV_SDecoderClient* client) {
    if (code != DECODER_NOTIFY_GRAB || !payload) return 0;
    const auto* frame = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
    auto* self = static_cast<KOV_CPanelThumbnail*>(client->user);
    self->PostThreadCommand(THUMB_CMD_GRAB_DONE, static_cast<WPARAM>(frame->status),
                            PackGrab(client->user2, frame->frameBuffer));
    return 0;
}

int KOV_CPanelThumbnail::LinkCallback(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
    if (code != LOGPLAYER_NOTIFY_LINK_RECORD || !payload) return 0;
    const auto* notify = static_cast<const _KOV_SLogPlayerNotify*>(payload);
    auto* panel = static_cast<KOV_CPanelThumbnail*>(self->user);
    {
        // The record does not fit into a command's parameters, so it is left here with its number.
        // It has to be stored before the command is posted, or OnLinkDone could look too early.
        ExclusionGuard guard(panel->m_linkLock, "thumbnail link");
        panel->m_linkRecord = notify->sample.record;
        panel->m_linkSequence = self->userIndex;
    }
    panel->PostThreadCommand(THUMB_CMD_LINK_DONE, static_cast<WPARAM>(notify->status), self->userIndex);
    return 0;
}

int KOV_CPanelThumbnail::OnGrabDone(int status, LPARAM answer) {
    if (GrabSequence(answer) != m_sequence) return 0;  // an earlier item's late answer
    // Close waits for the decoder's thread, so nothing writes another frame into the buffer while
    // m_shown points at it, even after ReleaseFrameBuffer below.
    m_decoder->Close();
    const int index = GrabFrameBuffer(answer);
    // The index is tested before use, and a failed grab hides the popup instead of leaving it
    // blank.
    if (status != 0 || index < 0 || index >= m_frames->GetFrameBufferCount()) {
        LOG_WARN("thumbnail", "the still could not be grabbed (status %d, buffer %d)", status, index);
        Hide();
        return 1;
    }
    m_shown = m_frames->GetFrameBufferPicture(index);
    m_frames->ReleaseFrameBuffer(index);
    return 1;
}

int KOV_CPanelThumbnail::OnLinkDone(int status, LPARAM sequence) {
    if (static_cast<int>(sequence) != m_sequence) return 0;  // an earlier item's late answer
    m_logPlayer->Close();
    if (status != 0) {
        LOG_WARN("thumbnail", "the log's link record could not be read (status %d)", status);
        Hide();
        return 1;
    }
    // Set before the movie is looked for, so that the early returns below leave the date, time and
    // play button on show.
    m_logShown = 1;
    std::string name;
    {
        ExclusionGuard guard(m_linkLock, "thumbnail link");
        // A record stored for another request leaves the name empty.
        if (m_linkSequence == m_sequence) name = m_linkRecord.FileName();
    }
    if (name.empty()) return 1;  // a log without a movie: texts and play button only
    std::wstring wide;
    _KOV_SRecCalendar* calendar = nullptr;
    m_reader->GetCalendar(&calendar);
    std::string path;
    // A missing calendar, or a name that cannot be converted or joined to its root, leaves the log
    // with its texts.
    if (!plat::Cp932ToWide(name, wide, plat::Invalid::Replace) || !calendar ||
        !JoinTailPath(calendar->root, wide, &path))
        return 1;
    // The grab goes on under the same sequence number, since it is still the same request. The
    // texts are withdrawn until the still arrives with them.
    if (StartGrab(path)) m_logShown = 0;
    return 1;
}

void KOV_CPanelThumbnail::OnPlayClick(void* user, int) { static_cast<KOV_CPanelThumbnail*>(user)->Play(); }

void KOV_CPanelThumbnail::Play() {
    // A reset has cleared the item, so there is nothing to hand over.
    if (!m_item) return;
    PlayEntry(*m_owner, m_item);
    Hide();
}

// An item of a category without a player still closes both players, posts nothing to them and
// returns 0.
int PlayEntry(KOV_CPanelOwner& owner, const _KOV_SRecDayItem* item) {
    // Both players let go of what they play before one of them opens the item.
    owner.SendToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_CLOSE_ENTRY, 0, 0);
    owner.SendToPanel(PANEL_SLOT_LOG_PLAY, PANEL_CMD_CLOSE_ENTRY, 0, 0);
    const int slot = item->category == REC_LIST_LOG                                          ? PANEL_SLOT_LOG_PLAY
                     : item->category == REC_LIST_EVENT || item->category == REC_LIST_NORMAL ? PANEL_SLOT_MOVIE
                                                                                             : -1;
    const int posted = slot >= 0 ? owner.PostToPanel(slot, PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(item), 0) : 0;
    owner.PostToWindow(MAIN_MSG_ENABLE_REC_INFO, 1, 0);
    return posted;
}

void KOV_CPanelThumbnail::Draw() {
    if (!m_back) return;  // stopped: the pictures are gone
    m_surface->Draw(m_back, 0, 0);
    // Stays empty without a still, so the call at the end does not keep an earlier still's area.
    RECT still{};
    _KOV_SPicHandle* const shown = m_shown;
    if (shown) {
        const _KOV_SDrawPosition place = {{50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT},
                                          {10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}};
        m_surface->DrawAt(shown, &place);
        // Drawn after the still, which covers the same spot.
        m_buttons->DrawButtons();
        const int pw = shown->width, ph = shown->height;
        // The edge starts one pixel left of the centred still. In a panel 200 wide a still 100
        // wide gives c = 100 - 50 - 1 = 49, so the edge runs from x = 49 to 151 and the still
        // begins at 50.
        const int c = m_width * 50 / 100 - pw / 2 - 1;
        const POINT edge[5] = {{c, 9}, {c + pw + 2, 9}, {c + pw + 2, ph + 11}, {c, ph + 11}, {c, 9}};
        m_surface->Polyline(edge, 5, SKIN_PEN_THUMBNAIL_EDGE);
        still = {c + 1, 10, c + pw + 2, ph + 11};
    } else if (m_logShown) {
        m_buttons->DrawButtons();
    }
    if ((shown || m_logShown) && m_item) {
        wchar_t text[32];
        FormatDate(text, 32, m_item->year, m_item->month, m_item->day);
        m_surface->Text(m_textX, m_dateY, text, SKIN_FONT_THUMBNAIL_INFO);
        const _KOV_SDateTime start = DayItemStartToDateTime(*m_item);
        FormatTime(text, 32, start.hour, start.minute, start.second);
        m_surface->Text(m_textX, m_timeY, text, SKIN_FONT_THUMBNAIL_INFO);
    }
    // Inside its edge the still is the movie's own picture, whatever colour it holds.
    m_owner->SetOpaqueRect(PanelIdSlot(m_panelId), still);
}
