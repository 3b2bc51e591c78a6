/*
 * Saves movie frames as JPEG files: the one on screen, or a sampled run that may cross into the
 * entry's following files. OnStart turns the choices into a frame count and an interval, then
 * starts the decoder and the job, whose start command seeks to the requested time stamp.
 * TakeFrame, on the decoder's thread, counts and queues each good frame and posts a step; OnFrame,
 * on the worker, saves it. At most one of the two steps the decoder onward, and neither does after
 * the last frame. The outcome returns as a message to OnJobDone or OnCancelJob on the main thread.
 */
#include "tools/savePictureDlg.h"

#include <cwchar>

#include "platform/codePage.h"
#include "platform/jpegImage.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "runtime/uiText.h"
#include "shell/objectFactory.h"

namespace {

constexpr int kRadioGroup = 1;
// Range and position sent to the progress window while frames are not yet counted: 5 of 10, a bar
// that stays half full.
constexpr int PICTURE_WAIT_RANGE = 10;
constexpr int PICTURE_WAIT_POS = 5;
// Names tried with "_n" before a picture counts as failed.
constexpr int kMaxNameTries = 10000;

// Why a file's decoding ended (TOOL_CMD_END's second parameter).
enum FileEnd : LPARAM {
    FILE_END_REACHED = 0,   // its end, or a failure taken as its end
    FILE_END_NO_START = 1,  // the frame on screen was not found: nothing to start from
};

void LayoutSavePictureForm(plat::FormWindow& form) {
    using K = plat::FormKind;
    using D = CSavePictureDlg;
    form.Add(D::IDC_FOLDER_LABEL, K::Label, {0, 0, 1}, ToolText(UI_TEXT_STILL_FOLDER));
    form.Add(D::IDC_FOLDER, K::Field, {0, 1, 2});
    form.Add(D::IDC_BROWSE, K::Button, {0, 3, 1}, ToolText(UI_TEXT_STILL_BROWSE));
    form.Add(D::IDC_SHOWN, K::Radio, {1, 0, 4}, ToolText(UI_TEXT_STILL_SHOWN), kRadioGroup);
    form.Add(D::IDC_SPAN, K::Radio, {2, 0, 4}, ToolText(UI_TEXT_STILL_SPAN), kRadioGroup);
    form.Add(D::IDC_SECONDS, K::Number, {3, 0, 1}, "1");
    form.Add(D::IDC_SECONDS_LABEL, K::Label, {3, 1, 1}, ToolText(UI_TEXT_STILL_SECONDS));
    form.Add(D::IDC_RATE, K::Choice, {3, 2, 2});
    form.Add(D::IDC_START, K::Button, {4, 2, 1}, ToolText(UI_TEXT_STILL_START));
    form.Add(D::IDC_CLOSE, K::Button, {4, 3, 1}, ToolText(UI_TEXT_STILL_CANCEL));
}

}  // namespace

// The counter is padded to eight digits and n is added only above 0: counter 3 with n 2 ends in
// _00000003_2.jpg, with n 0 in _00000003.jpg.
std::wstring PictureFileName(const _KOV_SDateTime& t, int counter, int n) {
    wchar_t name[96];
    if (n > 0) {
        std::swprintf(name, 96, L"Camera_%04d%02d%02d_%02d%02d%02d_%08d_%d.jpg", t.year, t.month, t.day, t.hour,
                      t.minute, t.second, counter, n);
    } else {
        std::swprintf(name, 96, L"Camera_%04d%02d%02d_%02d%02d%02d_%08d.jpg", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, counter);
    }
    return name;
}

CSavePictureDlg::CSavePictureDlg()
    : CExportDialog({IDC_FOLDER, IDC_BROWSE, IDC_START, IDC_CLOSE}), m_drawer(CreateDrawer()) {
    LayoutSavePictureForm(m_form);
}

CSavePictureDlg::~CSavePictureDlg() {
    m_job.Stop();  // the worker closes the decoder before the members go
    if (m_decoder) m_decoder->Close();
    if (m_drawer) m_drawer->DestroyFrameBuffers();
}

int CSavePictureDlg::DoModal(const SavePictureRequest& request) {
    const int result = RunDialog(InitDialog(request), UI_TEXT_STILL_CAPTION);
    // A cancelled job's worker may still be closing the decoder: it goes first.
    m_job.Stop();
    if (m_decoder) m_decoder->Close();
    return result;
}

bool CSavePictureDlg::InitDialog(const SavePictureRequest& request) {
    // A worker of an earlier run uses the request and the decoder, so it is stopped before either
    // is replaced.
    m_job.Stop();
    m_request = request;
    SetHost(request.host);
    m_form.Reset();
    if (m_decoder) m_decoder->Close();
    m_decoder = request.decoders ? request.decoders() : std::unique_ptr<KOV_IDecoder>(CreateDecoder());
    if (!request.entry || !request.reader || !m_decoder || !m_drawer) return false;
    SetFolder(ToolStartFolder(g_SettingValue.Values().SavePicPath, plat::UserFolder::Pictures));
    m_form.SetChecked(IDC_SHOWN, true);
    m_form.Enable(IDC_SECONDS, false);
    m_form.Enable(IDC_RATE, false);
    // Cleared so that a file that fails to open leaves 0 frames per second: the loop below then
    // skips every rate, and OnStart refuses for lack of an opened movie.
    m_info = {};
    OpenFile(request.fileIndex);
    m_form.ClearItems(IDC_RATE);
    m_firstRow = 0;
    for (const auto& rate : kPictureRates) {
        // Rates above the movie's own are left out. The table runs from fast to slow, so the
        // skipped rows are all at its head and one offset is enough to find a row again: at 10
        // frames per second the limit is 36000 per hour, two rows are skipped and m_firstRow
        // becomes 2.
        if (rate.perHour > int64_t(m_info.fps) * 3600) {
            ++m_firstRow;
            continue;
        }
        m_form.AddItem(IDC_RATE, ToolText(rate.textId), rate.perHour);
    }
    m_form.Select(IDC_RATE, 0);
    // Whole seconds from the frame on screen to the entry's end; a span that
    // would be shorter than a second runs to the end.
    int64_t leftMs = 0;
    const auto& files = request.entry->files;
    // Only the file on screen loses the part already played: at 45500 ms in the first of two 60000
    // ms files, 14500 + 60000 = 74500 ms remain and the slider ends at 74.
    for (size_t i = static_cast<size_t>(std::max(0, request.fileIndex)); i < files.size(); ++i)
        leftMs += files[i].duration - (static_cast<int>(i) == request.fileIndex ? request.positionMs : 0);
    m_form.SetSliderRange(IDC_SECONDS, 1, static_cast<int>(std::clamp<int64_t>(leftMs / 1000, 1, INT_MAX)), 1);
    m_form.SetValue(IDC_SECONDS, 1);
    return true;
}

// Used for the first file by InitDialog and for the following ones by OnFileEnd. m_fileIndex is
// set even when opening fails, because the end that OnFileEnd then posts must carry the current
// index to be accepted.
void CSavePictureDlg::OpenFile(int index) {
    m_opened = false;
    m_fileIndex = index;
    m_decoder->Close();
    const auto& files = m_request.entry->files;
    std::string path;
    if (index < 0 || index >= static_cast<int>(files.size()) || !plat::ToSystemPath(files[size_t(index)].path, &path)) {
        LOG_WARN("picture", "file %d of the entry cannot be opened", index);
        return;
    }
    try {
        const int slot =
            m_decoder->Open(path.c_str(), DECODER_STREAM_VIDEO | DECODER_STREAM_DATA | DECODER_STREAM_STILLS);
        m_decoder->GetInfo(slot, &m_info);
        // The index travels with the client and comes back in the callbacks as user2, which lets
        // the worker tell a late message of a closed file from one of the current file.
        m_client = {slot, m_drawer.get(), DECODER_SCALE_FAST, &CSavePictureDlg::OnDecoderEvent, this, index, 0};
        m_opened = true;
    } catch (...) {
        LOG_WARN("picture", "the movie %s cannot be opened", path.c_str());
    }
}

int CSavePictureDlg::RateOfChoice(int index) const {
    const int row = m_firstRow + index;
    if (index < 0 || row >= static_cast<int>(std::size(kPictureRates))) return 0;
    return kPictureRates[row].perHour;
}

void CSavePictureDlg::OnControl(int id) {
    switch (id) {
        case IDC_SHOWN:
        case IDC_SPAN: {
            const bool span = m_form.Checked(IDC_SPAN);
            m_form.Enable(IDC_SECONDS, span);
            m_form.Enable(IDC_RATE, span);
            break;
        }
        default: break;
    }
}

void CSavePictureDlg::OnStart() {
    // A time-lapse movie rounds to 0 frames per second: its shown picture is
    // still saved; a span needs a rate, which such a movie does not offer.
    if (!m_opened || m_info.width <= 0 || m_info.height <= 0) {
        LOG_WARN("picture", "no movie to take pictures from");
        Box(UI_TEXT_FAILED, UI_TEXT_STILL_CAPTION, plat::MB_ICONWARNING);
        return;
    }
    if (m_form.Checked(IDC_SPAN)) {
        // Without a rate (none chosen, or not above 0) every frame would be
        // saved: the job does not start.
        const int perHour = RateOfChoice(m_form.Selection(IDC_RATE));
        if (perHour <= 0) {
            LOG_WARN("picture", "no picture rate chosen");
            Box(UI_TEXT_FAILED, UI_TEXT_STILL_CAPTION, plat::MB_ICONWARNING);
            return;
        }
        const int seconds = m_form.Value(IDC_SECONDS);
        const int64_t frames = int64_t(seconds) * m_info.fps;
        m_range = static_cast<int>(std::min<int64_t>(frames, INT_MAX));
        // The interval counts frames from one saved picture to the next: 30 frames per second at
        // 3600 pictures per hour give 108000 / 3600 = 30. The division rounds down, and the lower
        // bound of 1 saves every counted frame.
        m_interval = static_cast<int>(std::max<int64_t>(1, int64_t(m_info.fps) * 3600 / perHour));
        // One short of the interval, so the first counted frame is saved at once. With an interval
        // of 30, frames 1, 31, 61 and so on follow.
        m_intervalCounter = m_interval - 1;
        // The slider's maximum was rounded down to whole seconds. Choosing it lifts the frame
        // limit, so the job runs to the end of the last file and the remainder is included;
        // m_range still scales the progress bar.
        m_toProcess = seconds == m_form.SliderMax(IDC_SECONDS) ? INT_MAX : m_range;
    } else {
        m_interval = 1;
        m_intervalCounter = 0;
        m_range = 1;
        m_toProcess = 1;
    }
    m_processed = 0;
    m_saved = 0;
    m_failed = 0;
    m_finished = false;
    // The decoder has to be started and cued before the job, because the job's start command seeks
    // in it at once.
    if (!StartDecoding() || !m_job.Start()) {
        m_decoder->Close();
        Box(UI_TEXT_FAILED, UI_TEXT_STILL_CAPTION, plat::MB_ICONWARNING);
        EndDialog(TOOL_RESULT_CANCEL);
        return;
    }
    m_progress.SetMode(PROGRESS_MODE_PICTURE);
    m_progress.DoModal();
    _KOV_SSettings& settings = g_SettingValue.Values();
    std::wcsncpy(settings.SavePicPath, m_folder.c_str(), SETTING_PATH_LENGTH - 1);
    // wcsncpy writes no terminator when the source fills the buffer, so the last element is set by
    // hand.
    settings.SavePicPath[SETTING_PATH_LENGTH - 1] = L'\0';
}

// Prepares the opened file for decoding and resets what belongs to one file: the clock, the
// picture counter and whether data was seen. The interval and processed counts are left alone, so
// a span keeps its spacing across a file boundary. Names that repeat because the counter restarts
// are resolved by the suffix in SaveFrame.
bool CSavePictureDlg::StartDecoding() {
    m_fallbackTime = DayItemStartToDateTime(*m_request.entry);
    m_lastCounter = -1;
    m_haveRecord = false;
    m_dataSeen = false;
    try {
        // Frame buffers are made anew for each file since their size follows that file's picture.
        m_drawer->DestroyFrameBuffers();
        m_drawer->CreateFrameBuffers(m_info.width, m_info.height);
        m_decoder->Start(&m_client, 1);
        m_decoder->Cue();
    } catch (...) {
        LOG_WARN("picture", "decoding file %d cannot start", m_fileIndex);
        return false;
    }
    return true;
}

// Runs on the decoder's thread and leaves file changes to the worker: ends are posted, not handled
// here, because OnFileEnd closes the decoder that is calling.
int CSavePictureDlg::OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    auto* dialog = static_cast<CSavePictureDlg*>(client->user);
    const auto* frame = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
    const WPARAM file = static_cast<WPARAM>(client->user2);
    switch (code) {
        case DECODER_NOTIFY_SEEK:
            // The frame the seek lands on is the one on screen: the first taken.
            if (!frame || frame->status != 0) {
                LOG_WARN("picture", "the frame on screen was not found in file %d", int(file));
                dialog->m_job.Post(TOOL_CMD_END, file, FILE_END_NO_START);
                break;
            }
            [[fallthrough]];
        case DECODER_NOTIFY_FRAME:
            if (frame && frame->status == 0) {
                dialog->TakeFrame(*frame, file);
                break;
            }
            [[fallthrough]];  // a frame that failed ends the file like its end
        case DECODER_NOTIFY_END_OF_FILE:
        case DECODER_NOTIFY_ERROR: {
            // Every payload begins with its status.
            const int status = payload ? *static_cast<const int*>(payload) : -1;
            if (code != DECODER_NOTIFY_END_OF_FILE || status != 0)
                LOG_WARN("picture", "the decoder failed in file %d (status %d); taken as its end", int(file), status);
            dialog->m_job.Post(TOOL_CMD_END, file, FILE_END_REACHED);
            break;
        }
        default: break;
    }
    return 0;
}

void CSavePictureDlg::OnToolCommand(int command, WPARAM param1, LPARAM param2) {
    switch (command) {
        case TOOL_CMD_START:
            if (!m_job.Active()) break;
            m_haveRecord = false;
            try {
                m_decoder->SeekToPts(m_request.pts);
            } catch (...) {
                LOG_WARN("picture", "the frame on screen cannot be sought in file %d", m_fileIndex);
                m_job.Post(TOOL_CMD_END, WPARAM(m_fileIndex), FILE_END_NO_START);
            }
            break;
        case TOOL_CMD_STEP:
            // Frames still announced for a file that has been left are ignored; OnFileEnd has
            // already emptied the queue of them.
            if (static_cast<int>(param1) == m_fileIndex) OnFrame();
            break;
        case TOOL_CMD_END:
            // Several ends of one file (an error, then its end) end it once.
            if (static_cast<int>(param1) == m_fileIndex) OnFileEnd(param2);
            break;
        case TOOL_CMD_CLEANUP: m_decoder->Close(); break;
        default: break;
    }
}

void CSavePictureDlg::TakeFrame(const _KOV_SDecoderFrameNotify& notify, WPARAM file) {
    PictureFrame taken;
    taken.notify = notify;
    // The packet is copied because OnFrame reads it later on another thread, after this callback
    // has returned the decoder's memory.
    if (notify.data)
        taken.data.assign(static_cast<const char*>(notify.data), static_cast<size_t>(std::max(0, notify.dataSize)));
    // Frames before the first data record of a file are not counted.
    taken.counted = notify.dataSize > 0 || m_dataSeen;
    m_dataSeen = taken.counted;
    // The interval counter advances only for counted frames, as the && stops before the increment
    // otherwise.
    taken.save = taken.counted && ++m_intervalCounter >= m_interval;
    if (taken.save) m_intervalCounter = 0;
    if (taken.counted) ++m_processed;
    taken.processed = m_processed;
    taken.last = taken.counted && m_processed >= m_toProcess;
    // Looks one frame ahead. With an interval of 3 the counter is 0 after a save, and frames are
    // stepped over until it reaches 2; then the next one is to be saved and the job steps to it
    // with a converted picture.
    const bool nextSaved = m_intervalCounter + 1 >= m_interval;
    taken.stepByJob = !taken.last && nextSaved;
    const bool stepOver = !taken.last && !nextSaved;
    {
        // The frame is queued before the step is posted, so the worker finds it when the message
        // arrives. The lock is released before posting.
        ExclusionGuard guard(m_frameLock, "picture frames");
        m_frames.push_back(std::move(taken));
    }
    m_job.Post(TOOL_CMD_STEP, file);
    // A frame that will not be saved is stepped to from here, the decoder's
    // own thread, without a round trip through the job's.
    if (stepOver && m_job.Active()) m_decoder->StepWithoutPicture();
}

void CSavePictureDlg::OnFrame() {
    PictureFrame frame;
    {
        ExclusionGuard guard(m_frameLock, "picture frames");
        if (m_frames.empty()) return;
        frame = std::move(m_frames.front());
        m_frames.pop_front();
    }
    _KOV_SDecoderFrameNotify& notify = frame.notify;
    // The notification still points at the decoder's packet; from here on it points at the queued
    // copy.
    notify.data = frame.data.data();
    notify.dataSize = static_cast<int>(frame.data.size());
    if (m_job.Active() && !m_finished) {
        // the frame to save next is decoded while this one is saved
        if (frame.stepByJob) m_decoder->Step();
        if (frame.save) {
            SaveFrame(notify);
        } else if (frame.counted) {
            // A frame that is not saved still has its record read, so that a later saved frame
            // without a record is named after the most recent time.
            FrameTime(notify);
        }
        if (!frame.counted) {
            plat::PostAppMessage(m_progress.Handle(), TOOL_MSG_NOTIFY, PICTURE_WAIT_RANGE, PICTURE_WAIT_POS);
        } else {
            plat::PostAppMessage(m_progress.Handle(), TOOL_MSG_NOTIFY, WPARAM(m_range),
                                 LPARAM(frame.last ? m_toProcess : frame.processed));
        }
        if (frame.last) {
            m_finished = true;
            plat::PostAppMessage(Handle(), TOOL_MSG_NOTIFY, 0, 0);
        }
    }
    // Done even when the job was cancelled or has finished, so the buffer goes back to the drawer
    // in those cases too. A negative number means the frame has no buffer.
    if (notify.frameBuffer >= 0) m_drawer->ReleaseFrameBuffer(notify.frameBuffer);
}

// Starts the flow in a following file, where no seek delivers the first frame. The interval
// counter carried over from the previous file decides whether that frame needs a picture.
void CSavePictureDlg::StepToNext() {
    // converted only when it will be saved
    if (m_intervalCounter + 1 >= m_interval) {
        m_decoder->Step();
    } else {
        m_decoder->StepWithoutPicture();
    }
}

void CSavePictureDlg::OnFileEnd(LPARAM why) {
    // After a cancel or the final frame, a late end must not open another file or report a second
    // time.
    if (!m_job.Active() || m_finished) return;
    m_decoder->Close();
    {
        // the closed file's frames not yet handled are not saved
        ExclusionGuard guard(m_frameLock, "picture frames");
        // Buffers held by the dropped frames are not released one by one: StartDecoding destroys
        // the whole set before the next file.
        m_frames.clear();
    }
    // Without the frame on screen any picture would be the wrong one: the job
    // ends as a failure rather than going on at the next file.
    if (why == FILE_END_NO_START) ++m_failed;
    if (why == FILE_END_NO_START || m_fileIndex + 1 >= static_cast<int>(m_request.entry->files.size())) {
        m_finished = true;
        plat::PostAppMessage(Handle(), TOOL_MSG_NOTIFY, 0, 0);
        return;
    }
    OpenFile(m_fileIndex + 1);
    if (!m_opened || !StartDecoding()) {
        m_job.Post(TOOL_CMD_END, WPARAM(m_fileIndex), FILE_END_REACHED);  // skipped like a file that ended
        return;
    }
    StepToNext();
}

// Names a frame's time from its own record, else from the last one read in this file, else from
// the entry's start. Parsing updates the remembered record, so frames must come here in decoding
// order.
_KOV_SDateTime CSavePictureDlg::FrameTime(const _KOV_SDecoderFrameNotify& frame) {
    if (frame.dataSize > 0 && frame.data) {
        _KOV_SRecInfo record{};
        m_request.reader->ParseDataFrame(frame.data, frame.dataSize, &record);
        m_lastRecord = record;
        m_haveRecord = true;
    }
    return m_haveRecord ? m_lastRecord.recTime : m_fallbackTime;
}

void CSavePictureDlg::SaveFrame(const _KOV_SDecoderFrameNotify& frame) {
    const _KOV_SDateTime time = FrameTime(frame);
    // Pictures with the same time number up: three in a row get 0, 1 and 2, and a new time starts
    // again at 0.
    const int counter = m_lastCounter >= 0 && time == m_lastName ? m_lastCounter + 1 : 0;
    m_lastName = time;
    m_lastCounter = counter;
    const _KOV_SPicHandle* picture =
        frame.frameBuffer >= 0 ? m_drawer->GetFrameBufferPicture(frame.frameBuffer) : nullptr;
    // Anything but a BGRA picture with pixels is passed on as an empty image of size 0.
    const bool usable = picture && picture->bits && picture->kind == FRAME_FORMAT_BGRA;
    plat::PixelImage image;
    image.bits = usable ? static_cast<unsigned char*>(picture->bits) : nullptr;
    image.width = usable ? picture->width : 0;
    image.height = usable ? picture->height : 0;
    image.stride = usable ? picture->stride : 0;  // frame buffer rows are padded
    image.bitsPerPixel = 32;
    image.topDown = true;
    plat::JpegWrite written = plat::JpegWrite::Failed;
    std::string path;
    // Only an existing file leads to another try, first the plain name, then _1 up to _9999. Any
    // other result, or a path that is too long or cannot be spelled for the system, ends the loop.
    for (int n = 0; n < kMaxNameTries; ++n) {
        const std::wstring name = m_folder + L"/" + PictureFileName(time, counter, n);
        if (name.size() >= static_cast<size_t>(REC_PATH_MAX) || !plat::ToSystemPath(name, &path)) break;
        written = plat::EncodeJpegFile(image, plat::JPEG_DEFAULT_QUALITY, path);
        if (written != plat::JpegWrite::Exists) break;
    }
    if (written == plat::JpegWrite::Written) {
        ++m_saved;
    } else {
        ++m_failed;
        LOG_WARN("picture", "a picture could not be saved (%s)", path.c_str());
    }
}

LRESULT CSavePictureDlg::OnMessage(UINT message, WPARAM, LPARAM) {
    // Progress goes to the progress window's handle, so a notification arriving here means that
    // the job has finished.
    if (message == TOOL_MSG_NOTIFY) {
        OnJobDone();
    } else if (message == TOOL_MSG_CANCEL) {
        OnCancelJob();
    }
    return 0;
}

void CSavePictureDlg::OnJobDone() {
    // Finishing and cancelling can cross on the way. Whichever is handled first ends the job, and
    // the other finds it no longer running.
    if (!m_job.Running()) return;
    m_job.Finish();
    // One failed picture makes the whole job a failure, but the pictures already written stay in
    // the folder.
    const bool allSaved = m_failed == 0;
    m_progress.Finish(allSaved ? 0 : 1);
    if (!allSaved) {
        LOG_WARN("picture", "%d of %d pictures could not be saved", int(m_failed), m_failed + m_saved);
        Box(UI_TEXT_FAILED, UI_TEXT_STILL_CAPTION, plat::MB_ICONWARNING);
        EndDialog(TOOL_RESULT_CANCEL);
        return;
    }
    Box(UI_TEXT_STILL_SAVED, UI_TEXT_STILL_CAPTION, plat::MB_ICONINFORMATION);
    EndDialog(TOOL_RESULT_DONE);
}

void CSavePictureDlg::OnCancelJob() {
    if (!m_job.Running()) return;
    m_job.Cancel();
    m_job.Finish();
    // The progress window is told 2 for a cancel, against 0 for success and 1 for failures in
    // OnJobDone.
    m_progress.Finish(2);
    Box(UI_TEXT_STILL_CANCELLED, UI_TEXT_STILL_CAPTION, plat::MB_ICONINFORMATION);
    EndDialog(TOOL_RESULT_CANCEL);
}
