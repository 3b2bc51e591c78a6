#include "tools/savePictureDlg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "fixtures/movieFixture.h"
#include "playback/decoderFfmpeg.h"
#include "playback/memoryMovieSource.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "testSupport.h"
#include "toolDialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

// "WIDTHxHEIGHT" of a whole JPEG picture, "" when the file is not one.
std::string JpegSize(const fs::path& picture) {
    const fixtures::GreyPicture grey = fixtures::ReadJpegGrey(picture.string());
    return grey.Empty() ? "" : std::to_string(grey.width) + "x" + std::to_string(grey.height);
}

// How one file of an entry goes wrong part way through.
enum class Breakage {
    ReadsFail,     // the card's reads fail (the decoder reports it as it does)
    DecoderError,  // the decoder reports an error and nothing more
    FrameFails,    // a frame comes with a failed status and nothing more
};

// The program's decoder, except that the file brokenPath goes wrong after
// framesBefore frames in the way asked for.
class BreakingDecoder : public KOV_CDecoderFfmpeg {
public:
    BreakingDecoder(std::string brokenPath, Breakage how, int framesBefore)
        : m_brokenPath(std::move(brokenPath)), m_how(how), m_framesBefore(framesBefore) {}
    ~BreakingDecoder() override { Close(); }  // no callback reaches a part that is gone

    int Open(const char* path, int streams) override {
        m_broken = m_brokenPath == path;
        m_frames = 0;
        m_failed = false;
        if (!m_broken || m_how != Breakage::ReadsFail) return KOV_CDecoderFfmpeg::Open(path, streams);
        const std::string bytes = ReadFile(path);
        auto control = std::make_shared<test::MemoryMovieSource::Control>();
        const int slot = OpenSource(std::make_unique<test::MemoryMovieSource>(bytes, control), streams);
        control->failFrom = static_cast<int64_t>(bytes.size()) * 2 / 3;  // the index was read
        return slot;
    }
    void Start(const _KOV_SDecoderClient* clients, int count) override {
        if (!m_broken || m_how == Breakage::ReadsFail || count != 1) return KOV_CDecoderFfmpeg::Start(clients, count);
        m_client = clients[0];
        _KOV_SDecoderClient wrapped = clients[0];
        wrapped.callback = &BreakingDecoder::OnEvent;
        wrapped.user = this;
        KOV_CDecoderFfmpeg::Start(&wrapped, 1);
    }

private:
    static int OnEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
        auto* self = static_cast<BreakingDecoder*>(client->user);
        const _KOV_SDecoderClient& user = self->m_client;
        const bool frame = code == DECODER_NOTIFY_FRAME;
        if (!self->m_failed && !(frame && ++self->m_frames > self->m_framesBefore))
            return user.callback(code, payload, &user);
        if (frame) {
            const auto* shown = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
            if (shown->frameBuffer >= 0) user.drawer->ReleaseFrameBuffer(shown->frameBuffer);
        }
        if (self->m_failed.exchange(true)) return 0;  // the broken file says nothing more
        if (self->m_how == Breakage::FrameFails) {
            _KOV_SDecoderFrameNotify failed = *static_cast<const _KOV_SDecoderFrameNotify*>(payload);
            failed.status = -1;
            failed.frameBuffer = -1;
            return user.callback(code, &failed, &user);
        }
        const _KOV_SDecoderStatus error{-1, client->slot};
        return user.callback(DECODER_NOTIFY_ERROR, &error, &user);
    }

    const std::string m_brokenPath;
    const Breakage m_how;
    const int m_framesBefore;
    bool m_broken = false;  // Open and Start: the job's thread
    _KOV_SDecoderClient m_client{};
    std::atomic<int> m_frames{0};  // the decoder's thread from here on
    std::atomic<bool> m_failed{false};
};

// The program's decoder, counting the steps asked with and without a picture.
class StepCountingDecoder : public KOV_CDecoderFfmpeg {
public:
    struct Counts {
        std::atomic<int> withPicture{0};
        std::atomic<int> withoutPicture{0};
    };
    explicit StepCountingDecoder(std::shared_ptr<Counts> counts) : m_counts(std::move(counts)) {}
    ~StepCountingDecoder() override { Close(); }
    int Step() override {
        ++m_counts->withPicture;
        return KOV_CDecoderFfmpeg::Step();
    }
    int StepWithoutPicture() override {
        ++m_counts->withoutPicture;
        return KOV_CDecoderFfmpeg::StepWithoutPicture();
    }

private:
    std::shared_ptr<Counts> m_counts;
};

class SavePictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 4 s at 10 frames per second; the recorder clock starts at 12:34:00.
        movie_ = NumberedMovie("A0001_20240105123400.mp4", "10", 40, "20240105123400");
        entry_.year = 2024, entry_.month = 1, entry_.day = 5;
        entry_.startSecond = 12 * 3600 + 34 * 60;
        entry_.duration = 4;
        entry_.category = REC_LIST_NORMAL;
        entry_.files.push_back({Wide(movie_), fixtures::ReadFacts(movie_).durationMs, 0, 1});
        reader_.reset(CreateDataFormatReader());
        request_.entry = &entry_;
        request_.reader = reader_.get();
    }

    // Each frame shows its index (see fixtures::FrameNumberOf). 168 pixels
    // make rows of 672 bytes, which a frame buffer pads to 704: a picture
    // saved as if its rows were not padded comes out slanted and unreadable.
    static std::string NumberedMovie(const std::string& name, const std::string& rate, int frames,
                                     const std::string& start) {
        return fixtures::MakeMovie(name, {"--picture", "number", "--frames", std::to_string(frames), "--rate", rate,
                                          "--size", "168x120", "--audio", "none", "--start", start});
    }
    // The frame on screen when the dialog opens: at `ms` of the movie, whose
    // video time stamps count 1/90000 s from 0.
    void ShowFrameAt(int ms) {
        request_.positionMs = ms;
        request_.pts = int64_t(ms) * 90;
    }

    void Open(CSavePictureDlg& dialog) {
        ASSERT_TRUE(dialog.InitDialog(request_));
        dialog.SetFolder(Wide(temp_.Path().string()));
    }
    // Spans `seconds` at the rate row labelled by UI text rateText.
    void RunSpan(CSavePictureDlg& dialog, int seconds, int rateText) {
        user::Check(dialog.Form(), CSavePictureDlg::IDC_SPAN, true);
        const auto choices = ItemTexts(dialog.Form(), CSavePictureDlg::IDC_RATE);
        const auto row = std::find(choices.begin(), choices.end(), ToolText(rateText));
        ASSERT_NE(row, choices.end());
        user::Select(dialog.Form(), CSavePictureDlg::IDC_RATE, static_cast<int>(row - choices.begin()));
        user::Type(dialog.Form(), CSavePictureDlg::IDC_SECONDS, std::to_string(seconds));
        user::Press(dialog.Form(), CSavePictureDlg::IDC_START);
        ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 120));
    }
    std::set<std::string> Pictures() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_.Path())) names.insert(entry.path().filename().string());
        return names;
    }
    void ExpectDecodable(const std::set<std::string>& names) {
        for (const auto& name : names) EXPECT_EQ(JpegSize(temp_.Path() / name), "168x120") << name;
    }
    // Picture name -> the movie frame it shows.
    std::map<std::string, int> FramesOf(const std::set<std::string>& names) const {
        std::map<std::string, int> frames;
        for (const auto& name : names) frames[name] = fixtures::FrameNumberOf((temp_.Path() / name).string());
        return frames;
    }

    TempFolder temp_{"travisk-pictures-"};
    std::string movie_;
    _KOV_SRecDayItem entry_;
    std::unique_ptr<KOV_IDataFormatReader> reader_;
    SavePictureRequest request_;
};

}  // namespace

TEST(PictureFileName, CountersAndTheNumberForATakenName) {
    const _KOV_SDateTime t{2024, 1, 5, 9, 8, 7};
    EXPECT_EQ(PictureFileName(t, 0, 0), L"Camera_20240105_090807_00000000.jpg");
    EXPECT_EQ(PictureFileName(t, 12, 0), L"Camera_20240105_090807_00000012.jpg");
    EXPECT_EQ(PictureFileName(t, 1, 2), L"Camera_20240105_090807_00000001_2.jpg");
}

TEST_F(SavePictureTest, OffersTheRatesTheMovieHas) {
    CSavePictureDlg dialog;
    Open(dialog);
    // 10 frames per second: the rows from "10 per second" on.
    const auto choices = ItemTexts(dialog.Form(), CSavePictureDlg::IDC_RATE);
    ASSERT_EQ(choices.size(), 7u);
    EXPECT_EQ(choices.front(), ToolText(193));
    EXPECT_EQ(choices.back(), ToolText(199));
    // The row labelled six per hour saves six per hour.
    EXPECT_EQ(dialog.RateOfChoice(6), 6);
    EXPECT_EQ(dialog.Form().SliderMin(CSavePictureDlg::IDC_SECONDS), 1);
    EXPECT_EQ(dialog.Form().SliderMax(CSavePictureDlg::IDC_SECONDS), 4);
    EXPECT_FALSE(dialog.Form().Enabled(CSavePictureDlg::IDC_RATE));
}

// One picture a second from the frame on screen: the span starts
// with that frame, then every tenth, one per recorder second. Only the
// frames saved after it (the seek's own comes converted) are stepped to
// with their picture.
TEST_F(SavePictureTest, OnePerSecond) {
    struct Case {
        int shownMs;
        int seconds;
        std::map<std::string, int> expected;  // picture -> frame
    };
    const Case cases[] = {
        {0,
         3,
         {{"Camera_20240105_123400_00000000.jpg", 0},
          {"Camera_20240105_123401_00000000.jpg", 10},
          {"Camera_20240105_123402_00000000.jpg", 20}}},
        {500, 2, {{"Camera_20240105_123400_00000000.jpg", 5}, {"Camera_20240105_123401_00000000.jpg", 15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownMs);
        for (const auto& picture : fs::directory_iterator(temp_.Path())) fs::remove(picture.path());
        ShowFrameAt(c.shownMs);
        auto steps = std::make_shared<StepCountingDecoder::Counts>();
        request_.decoders = [steps] { return std::make_unique<StepCountingDecoder>(steps); };
        BoxRecorder boxes;
        CSavePictureDlg dialog;
        Open(dialog);
        RunSpan(dialog, c.seconds, 195);
        EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
        EXPECT_TRUE(boxes.Saw(202));
        EXPECT_EQ(FramesOf(Pictures()), c.expected);
        ExpectDecodable(Pictures());
        EXPECT_EQ(steps->withPicture, static_cast<int>(c.expected.size()) - 1);
        EXPECT_EQ(steps->withPicture + steps->withoutPicture, c.seconds * 10 - 1);
    }
}

// Five a second for 3 s: every other frame, counted within each second; a
// name that is taken gets "_1" and the file that had it stays.
TEST_F(SavePictureTest, FivePerSecondCountsWithinTheSecond) {
    WriteFile(temp_.Path() / "Camera_20240105_123401_00000002.jpg", "mine");
    BoxRecorder boxes;
    CSavePictureDlg dialog;
    Open(dialog);
    RunSpan(dialog, 3, 194);
    EXPECT_EQ(dialog.Saved(), 15);
    std::set<std::string> expected;
    std::map<std::string, int> frames;
    for (int second = 0; second < 3; ++second)
        for (int counter = 0; counter < 5; ++counter) {
            char name[64];
            std::snprintf(name, sizeof name, "Camera_20240105_12340%d_%08d%s.jpg", second, counter,
                          second == 1 && counter == 2 ? "_1" : "");
            expected.insert(name);
            frames[name] = second * 10 + counter * 2;
        }
    std::set<std::string> pictures = Pictures();
    EXPECT_EQ(pictures.erase("Camera_20240105_123401_00000002.jpg"), 1u);
    EXPECT_EQ(ReadFile(temp_.Path() / "Camera_20240105_123401_00000002.jpg"), "mine");
    EXPECT_EQ(pictures, expected);
    EXPECT_EQ(FramesOf(pictures), frames);
    ExpectDecodable(expected);
}

// The whole span runs to the end of the entry's last file.
TEST_F(SavePictureTest, TheLongestSpanRunsToTheEnd) {
    BoxRecorder boxes;
    CSavePictureDlg dialog;
    Open(dialog);
    RunSpan(dialog, 4, 195);
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
    EXPECT_EQ(Pictures().size(), 4u);
}

TEST_F(SavePictureTest, WithoutARateStartIsRefused) {
    BoxRecorder boxes;
    CSavePictureDlg dialog;
    Open(dialog);
    user::Check(dialog.Form(), CSavePictureDlg::IDC_SPAN, true);
    user::Select(dialog.Form(), CSavePictureDlg::IDC_RATE, -1);
    user::Press(dialog.Form(), CSavePictureDlg::IDC_START);
    EXPECT_FALSE(dialog.Ended());
    EXPECT_TRUE(boxes.Saw(32));
    EXPECT_TRUE(Pictures().empty());
}

// A cancel while the span is half done ends it as cancelled: the picture
// saved before it stays and no later one comes.
TEST_F(SavePictureTest, ACancelHalfWayKeepsWhatWasSavedAndSavesNoMore) {
    BoxRecorder boxes;
    CSavePictureDlg dialog;
    Open(dialog);
    {
        // The start and two frames go on: the first frame is saved.
        const WhenHeld cancel(3, CancelOf(dialog.Handle()));
        RunSpan(dialog, 4, 195);
    }
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_CANCEL);
    EXPECT_TRUE(boxes.Saw(203));
    EXPECT_FALSE(boxes.Saw(202));
    EXPECT_EQ(FramesOf(Pictures()), (std::map<std::string, int>{{"Camera_20240105_123400_00000000.jpg", 0}}));
}

// Pictures that cannot be written are counted and reported, never "completed".
TEST_F(SavePictureTest, SaveFailuresAreShown) {
    diag::Capture log;
    BoxRecorder boxes;
    CSavePictureDlg dialog;
    Open(dialog);
    dialog.SetFolder(Wide((temp_.Path() / "missing").string()));
    RunSpan(dialog, 2, 195);
    EXPECT_EQ(dialog.Failed(), 2);
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_CANCEL);
    EXPECT_TRUE(boxes.Saw(32));
    EXPECT_FALSE(boxes.Saw(202));
    EXPECT_TRUE(log.Contains("could not be saved"));
    EXPECT_TRUE(Pictures().empty());
}

// The one picture saved is the frame on screen, not one after it.
TEST_F(SavePictureTest, ThePictureShown) {
    struct Case {
        int shownMs;
        std::string name;
        int frame;
    };
    const Case cases[] = {
        {0, "Camera_20240105_123400_00000000.jpg", 0},
        {1300, "Camera_20240105_123401_00000000.jpg", 13},
        {3900, "Camera_20240105_123403_00000000.jpg", 39},  // the last frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownMs);
        for (const auto& picture : fs::directory_iterator(temp_.Path())) fs::remove(picture.path());
        ShowFrameAt(c.shownMs);
        BoxRecorder boxes;
        CSavePictureDlg dialog;
        Open(dialog);
        user::Press(dialog.Form(), CSavePictureDlg::IDC_START);
        ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 120));
        EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
        const std::map<std::string, int> expected = {{c.name, c.frame}};
        EXPECT_EQ(FramesOf(Pictures()), expected);
        ExpectDecodable(Pictures());
    }
}

// A file that goes wrong part way ends like its end: the pictures saved from
// it stay, the entry's next file is still taken and the job ends.
TEST_F(SavePictureTest, AFileThatFailsPartWayEndsAndTheNextFileRuns) {
    // The second file: the recorder clock goes on at 12:34:04.
    // The broken file shows the test pattern: the stripes compress so well that
    // reads failing two thirds in would miss most of its pictures.
    movie_ = fixtures::MakeMovie("A0001_20240105123400.mp4", {"--frames", "40", "--rate", "10", "--size", "168x120",
                                                              "--audio", "none", "--start", "20240105123400"});
    entry_.files = {{Wide(movie_), fixtures::ReadFacts(movie_).durationMs, 0, 1}};
    const std::string next = NumberedMovie("A0002_20240105123404.mp4", "10", 40, "20240105123404");
    entry_.duration = 8;
    entry_.files.push_back({Wide(next), fixtures::ReadFacts(next).durationMs, 0, 1});
    // One a second from the first frame on: the next file's four seconds give
    // a picture each whatever the broken file left.
    const std::set<std::string> fromNext = {
        "Camera_20240105_123404_00000000.jpg", "Camera_20240105_123405_00000000.jpg",
        "Camera_20240105_123406_00000000.jpg", "Camera_20240105_123407_00000000.jpg"};
    const std::set<std::string> fromBroken = {"Camera_20240105_123400_00000000.jpg",
                                              "Camera_20240105_123401_00000000.jpg"};
    for (Breakage how : {Breakage::ReadsFail, Breakage::DecoderError, Breakage::FrameFails}) {
        SCOPED_TRACE(static_cast<int>(how));
        for (const auto& picture : fs::directory_iterator(temp_.Path())) fs::remove(picture.path());
        request_.decoders = [&] { return std::make_unique<BreakingDecoder>(movie_, how, 15); };
        diag::Capture log;
        BoxRecorder boxes;
        CSavePictureDlg dialog;
        Open(dialog);
        RunSpan(dialog, dialog.Form().SliderMax(CSavePictureDlg::IDC_SECONDS), 195);
        EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
        EXPECT_EQ(dialog.Failed(), 0);
        ExpectDecodable(Pictures());
        std::map<std::string, int> pictures = FramesOf(Pictures());
        // The count of frames goes on across the files: the next file's pictures
        // are ten frames apart wherever the broken file left it.
        int previous = -1;
        for (const auto& name : fromNext) {
            ASSERT_EQ(pictures.count(name), 1u) << name;
            if (previous >= 0) {
                EXPECT_EQ(pictures[name] - previous, 10) << name;
            }
            previous = pictures[name];
            pictures.erase(name);
        }
        if (how == Breakage::ReadsFail) {
            // Where reads fail is a byte offset: some of the first seconds were saved.
            EXPECT_FALSE(pictures.empty());
            for (const auto& picture : pictures) EXPECT_LT(picture.first, "Camera_20240105_123404") << picture.first;
        } else {
            std::set<std::string> names;
            for (const auto& picture : pictures) names.insert(picture.first);
            EXPECT_EQ(names, fromBroken);  // of the 16 frames it gave (the one shown, then 15 more)
        }
        EXPECT_TRUE(log.Contains("taken as its end"));
    }
}

// A time-lapse movie (one frame every 6 s) rounds to 0 frames per second: the
// picture shown is saved all the same, and not the one 6 s after it; a span
// has no rate to offer.
TEST_F(SavePictureTest, ThePictureShownOfATimeLapseMovie) {
    movie_ = NumberedMovie("A0002_20240105123400.mp4", "1/6", 3, "20240105123400");
    entry_.files = {{Wide(movie_), fixtures::ReadFacts(movie_).durationMs, 0, 1}};
    ShowFrameAt(6000);
    BoxRecorder boxes;
    CSavePictureDlg dialog;
    Open(dialog);
    EXPECT_EQ(dialog.Form().ItemCount(CSavePictureDlg::IDC_RATE), 0);
    user::Press(dialog.Form(), CSavePictureDlg::IDC_START);
    ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 120));
    EXPECT_TRUE(boxes.Saw(202));
    const std::map<std::string, int> expected = {{"Camera_20240105_123406_00000000.jpg", 1}};
    EXPECT_EQ(FramesOf(Pictures()), expected);
    ExpectDecodable(Pictures());
}
