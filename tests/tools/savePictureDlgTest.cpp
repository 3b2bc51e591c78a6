#include "tools/savePictureDlg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "fixtures/movieFixture.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "testSupport.h"
#include "toolDialogTestSupport.h"

namespace fs = std::filesystem;
using D = CSavePictureDlg;

namespace {

// "WIDTHxHEIGHT" of a picture as ffprobe reads it, "" when it cannot.
std::string ProbeSize(const fs::path& picture) {
  const std::string command = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                              "-of csv=p=0:s=x '" + picture.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char line[128] = {};
  std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class SavePictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 4 s at 10 frames per second; the recorder clock starts at 12:34:00.
    movie_ = fixtures::MakeMovie("A0001_20240105123400.mp4", {"--frames", "40", "--rate", "10", "--size", "160x120",
                                                              "--audio", "none", "--start", "20240105123400"});
    entry_.year = 2024, entry_.month = 1, entry_.day = 5;
    entry_.startSecond = 12 * 3600 + 34 * 60;
    entry_.duration = 4;
    entry_.category = REC_LIST_NORMAL;
    entry_.files.push_back({Wide(movie_), fixtures::ReadFacts(movie_).durationMs, 0, 1});
    reader_.reset(CreateDataFormatReader());
    request_.entry = &entry_;
    request_.reader = reader_.get();
  }

  void Open(D& dialog) {
    ASSERT_TRUE(dialog.InitDialog(request_));
    dialog.SetFolder(Wide(temp_.Path().string()));
  }
  // Spans `seconds` at the rate row labelled by UI text rateText.
  void RunSpan(D& dialog, int seconds, int rateText) {
    user::Check(dialog.Form(), D::IDC_SPAN, true);
    const auto choices = ItemTexts(dialog.Form(), D::IDC_RATE);
    const auto row = std::find(choices.begin(), choices.end(), ToolText(rateText));
    ASSERT_NE(row, choices.end());
    user::Select(dialog.Form(), D::IDC_RATE, static_cast<int>(row - choices.begin()));
    user::Type(dialog.Form(), D::IDC_SECONDS, std::to_string(seconds));
    user::Press(dialog.Form(), D::IDC_START);
    ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 120));
  }
  std::set<std::string> Pictures() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.Path())) names.insert(entry.path().filename().string());
    return names;
  }
  void ExpectDecodable(const std::set<std::string>& names) {
    for (const auto& name : names) EXPECT_EQ(ProbeSize(temp_.Path() / name), "mjpegx160x120") << name;  // codec x size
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
  D dialog;
  Open(dialog);
  // 10 frames per second: the rows from "10 per second" on.
  const auto choices = ItemTexts(dialog.Form(), D::IDC_RATE);
  ASSERT_EQ(choices.size(), 7u);
  EXPECT_EQ(choices.front(), ToolText(193));
  EXPECT_EQ(choices.back(), ToolText(199));
  // The row labelled six per hour saves six per hour.
  EXPECT_EQ(dialog.RateOfChoice(6), 6);
  EXPECT_EQ(dialog.Form().SliderMin(D::IDC_SECONDS), 1);
  EXPECT_EQ(dialog.Form().SliderMax(D::IDC_SECONDS), 4);
  EXPECT_FALSE(dialog.Form().Enabled(D::IDC_RATE));
}

// One picture a second for 3 s: frames 1, 11 and 21, one per recorder second.
TEST_F(SavePictureTest, OnePerSecond) {
  BoxRecorder boxes;
  D dialog;
  Open(dialog);
  RunSpan(dialog, 3, 195);
  EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
  EXPECT_TRUE(boxes.Saw(202));
  const std::set<std::string> expected = {"Camera_20240105_123400_00000000.jpg", "Camera_20240105_123401_00000000.jpg",
                                          "Camera_20240105_123402_00000000.jpg"};
  EXPECT_EQ(Pictures(), expected);
  ExpectDecodable(expected);
}

// Five a second for 3 s: every other frame, counted within each second; a
// name that is taken gets "_1" and the file that had it stays.
TEST_F(SavePictureTest, FivePerSecondCountsWithinTheSecond) {
  WriteFile(temp_.Path() / "Camera_20240105_123401_00000002.jpg", "mine");
  BoxRecorder boxes;
  D dialog;
  Open(dialog);
  RunSpan(dialog, 3, 194);
  EXPECT_EQ(dialog.Saved(), 15);
  std::set<std::string> expected;
  for (int second = 0; second < 3; ++second)
    for (int counter = 0; counter < 5; ++counter) {
      char name[64];
      std::snprintf(name, sizeof name, "Camera_20240105_12340%d_%08d%s.jpg", second, counter,
                    second == 1 && counter == 2 ? "_1" : "");
      expected.insert(name);
    }
  std::set<std::string> pictures = Pictures();
  EXPECT_EQ(pictures.erase("Camera_20240105_123401_00000002.jpg"), 1u);
  EXPECT_EQ(ReadFile(temp_.Path() / "Camera_20240105_123401_00000002.jpg"), "mine");
  EXPECT_EQ(pictures, expected);
  ExpectDecodable(expected);
}

// The whole span runs to the end of the entry's last file.
TEST_F(SavePictureTest, TheLongestSpanRunsToTheEnd) {
  BoxRecorder boxes;
  D dialog;
  Open(dialog);
  RunSpan(dialog, 4, 195);
  EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
  EXPECT_EQ(Pictures().size(), 4u);
}

TEST_F(SavePictureTest, WithoutARateStartIsRefused) {
  BoxRecorder boxes;
  D dialog;
  Open(dialog);
  user::Check(dialog.Form(), D::IDC_SPAN, true);
  user::Select(dialog.Form(), D::IDC_RATE, -1);
  user::Press(dialog.Form(), D::IDC_START);
  EXPECT_FALSE(dialog.Ended());
  EXPECT_TRUE(boxes.Saw(32));
  EXPECT_TRUE(Pictures().empty());
}

// Pictures that cannot be written are counted and reported, never "completed".
TEST_F(SavePictureTest, SaveFailuresAreShown) {
  diag::Capture log;
  BoxRecorder boxes;
  D dialog;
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

TEST_F(SavePictureTest, ThePictureShown) {
  BoxRecorder boxes;
  D dialog;
  Open(dialog);
  user::Press(dialog.Form(), D::IDC_START);
  ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 120));
  const std::set<std::string> expected = {"Camera_20240105_123400_00000000.jpg"};
  EXPECT_EQ(Pictures(), expected);
  ExpectDecodable(expected);
}

// A time-lapse movie (one frame every 6 s) rounds to 0 frames per second: the
// picture shown is saved all the same, and a span has no rate to offer.
TEST_F(SavePictureTest, ThePictureShownOfATimeLapseMovie) {
  movie_ = fixtures::MakeMovie("A0002_20240105123400.mp4", {"--frames", "3", "--rate", "1/6", "--size", "160x120",
                                                            "--audio", "none", "--start", "20240105123400"});
  entry_.files = {{Wide(movie_), fixtures::ReadFacts(movie_).durationMs, 0, 1}};
  BoxRecorder boxes;
  D dialog;
  Open(dialog);
  EXPECT_EQ(dialog.Form().ItemCount(D::IDC_RATE), 0);
  user::Press(dialog.Form(), D::IDC_START);
  ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 120));
  EXPECT_TRUE(boxes.Saw(202));
  const std::set<std::string> pictures = Pictures();
  EXPECT_EQ(pictures.size(), 1u);
  ExpectDecodable(pictures);
}
