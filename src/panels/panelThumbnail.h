#pragma once
// The popup the media list opens for a clicked recording: the first frame of
// its first movie (for a history log, of the movie its link record names),
// its date and start time, and a play button that hands the recording to the
// movie panel or the log-play panel.
#include "panels/commandPanel.h"
#include "playback/decoderInterface.h"
#include "recording/dataReader.h"
#include "recording/qsfatDataread.h"
#include "recording/recInfo.h"
#include "runtime/exclusion.h"

#include <atomic>
#include <memory>
#include <string>

class KOV_CPanelThumbnail : public KOV_CCommandPanel {
public:
    // The decoder and log player come from the factories (the program's own
    // when empty).
    explicit KOV_CPanelThumbnail(KOV_CPanelOwner* owner, DecoderFactory decoders = {}, LogPlayerFactory logPlayers = {},
                                 KOV_CDataReader* reader = nullptr);
    ~KOV_CPanelThumbnail() override;

    void CreateFixedSurface(int* width, int* height) override;
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelThumbnail"; }

    // Any thread: the test control's state reads them while the panel's
    // thread may be placing the next still.
    bool HasPicture() const { return m_shown.load() != nullptr; }
    bool ShowsLogTexts() const { return m_logShown.load() != 0; }
    POINT PlayButtonCentre() const { return {m_width * 50 / 100, m_height * 50 / 200 + 10}; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    static constexpr PanelCmd THUMB_CMD_GRAB_DONE = PANEL_CMD_PRIVATE, THUMB_CMD_LINK_DONE = PANEL_CMD_PRIVATE_1;

    int Handle(PanelCmd command, WPARAM wParam, LPARAM lParam);
    int Show(const _KOV_SRecDayItem* item, LPARAM position);
    void Hide();
    // Ends the grab or link search in flight: its answer, should one still be
    // queued, no longer matches the sequence number.
    void EndRequest();
    int StartGrab(const std::string& path);
    void StartLinkSearch(const std::wstring& path);
    int OnGrabDone(int status, LPARAM answer);
    int OnLinkDone(int status, LPARAM sequence);
    static void OnPlayClick(void* user, int id);
    void Play();
    void Release();

    static int GrabCallback(int code, const void* payload, const _KOV_SDecoderClient* client);
    static int LinkCallback(int code, const void* payload, const _KOV_SLogPlayerCallback* self);

    KOV_CDataReader* const m_reader;
    DecoderFactory m_decoderFactory;
    LogPlayerFactory m_logPlayerFactory;
    std::unique_ptr<KOV_IDecoder> m_decoder;
    std::unique_ptr<KOV_IDrawer> m_frames;  // its frame buffers receive the grab
    std::unique_ptr<KOV_ILogPlayer> m_logPlayer;
    _KOV_SDecoderClient m_client{};

    std::unique_ptr<KOV_CPanelButtonControl> m_buttons;
    _KOV_SButtonDef m_playDef;
    _KOV_SPicHandle* m_back = nullptr;
    // Written on the panel's thread only.
    std::atomic<_KOV_SPicHandle*> m_shown{nullptr};  // a frame buffer's picture, valid until the buffers are made again
    std::atomic<int> m_logShown{0};
    const _KOV_SRecDayItem* m_item = nullptr;  // the data reader's, valid until the next reset
    int m_sequence = 0;                        // of the request in flight; answers carry theirs
    int m_textX = 0;
    int m_dateY = 0;
    int m_timeY = 0;

    // The link callback copies the record on the log player's thread.
    KOV_CExclusion m_linkLock;
    _KOV_SRecInfo m_linkRecord;
    int m_linkSequence = -1;
};

// Opens item in its player as the play button does; 1 when a player took it.
int PlayEntry(KOV_CPanelOwner& owner, const _KOV_SRecDayItem* item);
