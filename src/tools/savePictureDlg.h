#pragma once
// The still-picture dialog: saves the picture on screen, or the pictures of
// a span of seconds from it at a chosen rate, as JPEG files named after the
// recorder's clock in each frame's data record. The job decodes the entry's
// files with its own decoder into its own drawer's frame buffers, one frame
// at a time, the next one while a picture is saved, converting only the
// frames it saves. Main thread only, except the job's handlers (worker) and the
// decoder's callback.

#include <atomic>
#include <climits>
#include <deque>
#include <memory>
#include <string>

#include "playback/decoderInterface.h"
#include "recording/dataFormatReader.h"
#include "recording/qsfatDataread.h"
#include "render/panelDrawerInterface.h"
#include "runtime/exclusion.h"
#include "tools/exportDialog.h"

struct SavePictureRequest {
    KOV_SToolHost host;
    const _KOV_SRecDayItem* entry = nullptr;  // the movie entry being played
    int fileIndex = 0;                        // the file of the frame on screen
    int positionMs = 0;                       // its position in that file
    int64_t pts = 0;                          // and its time stamp
    KOV_IDataFormatReader* reader = nullptr;  // parses the data frames
    DecoderFactory decoders;                  // empty: the program's decoder
};

// One row of the rate list: its label and how many pictures per hour.
struct _KOV_SPictureRate {
    int textId;
    int perHour;
};
inline constexpr _KOV_SPictureRate kPictureRates[] = {
    {191, 108000}, {192, 54000}, {193, 36000}, {194, 18000}, {195, 3600}, {196, 120}, {197, 60}, {198, 12}, {199, 6}};

// The file name of a picture: Camera_YYYYMMDD_hhmmss_<counter>[_n].jpg
// (n 0 for none).
std::wstring PictureFileName(const _KOV_SDateTime& time, int counter, int n);

class CSavePictureDlg : public CExportDialog {
public:
    enum Control {
        IDC_FOLDER_LABEL = 1087,
        IDC_FOLDER = 1111,
        IDC_BROWSE = 1083,
        IDC_SHOWN = 1084,
        IDC_SPAN = 1085,
        IDC_SECONDS = 1089,
        IDC_SECONDS_LABEL = 1090,
        IDC_RATE = 1012,
        IDC_START = 1091,
        IDC_CLOSE = 1029,
    };

    CSavePictureDlg();
    ~CSavePictureDlg() override;

    // TOOL_RESULT_DONE after a finished job, else TOOL_RESULT_CANCEL.
    int DoModal(const SavePictureRequest& request);

    // Without a window (tests): see CKmlConvertDlg::InitDialog.
    bool InitDialog(const SavePictureRequest& request);
    int Saved() const { return m_saved; }
    int Failed() const { return m_failed; }
    // The frames per hour of the rate list's row, or 0 for none.
    int RateOfChoice(int index) const;

    void OnToolCommand(int command, WPARAM param1, LPARAM param2) override;

private:
    static int OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnControl(int id) override;
    void OpenFile(int index);
    void OnStart() override;
    bool StartDecoding();
    // The decoder's callback (its thread): counts the frame, queues it for
    // the job and steps on to a frame that will not be saved.
    void TakeFrame(const _KOV_SDecoderFrameNotify& notify, WPARAM file);
    void OnFrame();
    // The step to the frame after the last one counted.
    void StepToNext();
    // why: a FileEnd (savePictureDlg.cpp).
    void OnFileEnd(LPARAM why);
    _KOV_SDateTime FrameTime(const _KOV_SDecoderFrameNotify& frame);
    void SaveFrame(const _KOV_SDecoderFrameNotify& frame);
    void OnJobDone();
    void OnCancelJob();

    std::unique_ptr<KOV_IDecoder> m_decoder;
    std::unique_ptr<KOV_IDrawer> m_drawer;
    SavePictureRequest m_request;
    int m_firstRow = 0;  // the rate table's row of the list's first line

    // The decoder and the counters: the user-interface thread's until the
    // worker starts, then the worker's; the frame counts (interval, processed,
    // data seen) the decoder's callback's while a file is decoded.
    _KOV_SDecoderClient m_client{};
    _KOV_SMovieInfo m_info{};
    int m_fileIndex = 0;
    bool m_opened = false;
    _KOV_SRecInfo m_lastRecord{};
    bool m_haveRecord = false;
    _KOV_SDateTime m_fallbackTime{};
    _KOV_SDateTime m_lastName{};
    int m_lastCounter = -1;
    int m_interval = 1;
    int m_intervalCounter = 0;
    int m_toProcess = 1;
    int m_processed = 0;
    int m_range = 1;
    bool m_dataSeen = false;
    bool m_finished = false;
    std::atomic<int> m_saved{0};
    std::atomic<int> m_failed{0};

    // A frame the decoder handed over, with a copy of its data packet and
    // what the job does with it.
    struct PictureFrame {
        _KOV_SDecoderFrameNotify notify{};
        std::string data;
        bool counted = false;
        bool save = false;
        bool last = false;       // the span's last frame: no step after it
        bool stepByJob = false;  // the next frame is to be saved: the job steps to it
        int processed = 0;
    };
    KOV_CExclusion m_frameLock;  // guards:
    std::deque<PictureFrame> m_frames;
};
