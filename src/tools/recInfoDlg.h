#pragma once
// The record-information dialog: start, duration, picture size, frame or
// sample rate and the recorder's device id of the entry being played. A movie
// is opened with the dialog's own decoder and its first frame grabbed (into
// 8x8 frame buffers) for its data record; a history log is asked for its link
// record by the dialog's own log player. Main thread only, except the
// callbacks (decoder's and player's threads), which only copy and post.

#include <memory>

#include "platform/appMessages.h"
#include "playback/decoderInterface.h"
#include "recording/dataFormatReader.h"
#include "recording/logPlayerInterface.h"
#include "render/panelDrawerInterface.h"
#include "runtime/exclusion.h"
#include "tools/dialogCommon.h"
#include "tools/toolProtocol.h"

constexpr int REC_INFO_GRAB_BUFFER_SIZE = 8;

struct RecInfoRequest {
    KOV_SToolHost host;
    const _KOV_SRecDayItem* entry = nullptr;  // the entry being played
    KOV_IDataFormatReader* reader = nullptr;  // parses the data frame
};

// "1時間 0分 0秒 ": the duration's pieces, each ending with a blank.
std::wstring RecordDurationText(int seconds);
// A rate of frames or records per second with its unit: whole numbers from
// 1 on ("30" for 29.97), two decimals below ("0.17" for one frame every 6 s),
// so that a time-lapse movie does not show 0.
std::wstring FrameRateText(double perSecond);

class CRecInfoDlg : public CDialogCommon {
public:
    enum Control {
        IDC_START_LABEL = 1167,
        IDC_DURATION_LABEL = 1168,
        IDC_RESOLUTION_LABEL = 1169,
        IDC_RATE_LABEL = 1170,
        IDC_DEVICE_LABEL = 1171,
        IDC_START = 1172,
        IDC_DURATION = 1173,
        IDC_RESOLUTION = 1174,
        IDC_RATE = 1175,
        IDC_DEVICE = 1176,
        IDC_OK = 1177,
    };

    CRecInfoDlg();
    ~CRecInfoDlg() override;

    // TOOL_RESULT_DONE for OK, plat::IDCANCEL for Escape, TOOL_RESULT_CANCEL
    // when the entry cannot be shown.
    int DoModal(const RecInfoRequest& request);

    // Without a window (tests): opens the entry and asks for its record;
    // false when the dialog would end at once. The answer arrives as a
    // message on the main loop.
    bool InitDialog(const RecInfoRequest& request);
    bool Filled() const { return m_filled; }

private:
    static int OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    static int OnLogPlayerEvent(int code, const void* payload, const _KOV_SLogPlayerCallback* self);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(int id) override;
    void OnInfoReady(bool haveRecord);
    void CloseSources();

    std::unique_ptr<KOV_IDecoder> m_decoder;
    std::unique_ptr<KOV_ILogPlayer> m_player;
    std::unique_ptr<KOV_IDrawer> m_drawer;
    RecInfoRequest m_request;
    _KOV_SDecoderClient m_client{};
    _KOV_SLogPlayerCallback m_callback{};
    _KOV_SMovieInfo m_info{};
    int m_logInfo[2] = {0, 0};
    bool m_isLog = false;
    bool m_filled = false;

    // Written by a callback, read on the main thread after its message.
    KOV_CExclusion m_recordLock;
    _KOV_SRecInfo m_record{};
};
