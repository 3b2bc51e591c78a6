// Runs with FFmpeg's format library replaced by a file that is not a library
// (see CMakeLists.txt), as on a broken installation: the program must still
// run, and every movie must fail to open with the decoder's error.
#include "playback/decoderFfmpeg.h"
#include "playback/ffmpegLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

TEST(FfmpegMissing, MoviesFailToOpenWithAnErrorAndFreeingNothingIsHarmless) {
    ASSERT_EQ(ffmpeg::Loaded(), nullptr) << "FFmpeg was found: the test's stand-in library was not used";

    const std::string path = std::string(std::getenv("TRAVISK_BUILD_DIR")) + "/ffmpegMissing.mp4";
    std::ofstream(path) << "a movie the decoder never reads\n";
    {
        KOV_CDecoderFfmpeg decoder;
        int code = 0;
        try {
            decoder.Open(path.c_str(), DECODER_STREAM_ALL);
        } catch (const KOV_EDecoderException& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, DECODER_ERR_FAILED);
        EXPECT_EQ(decoder.GetState(), DECODER_STATE_CLOSED);
    }  // and it is destroyed, freeing what it never made

    // What the decoder relies on: what makes answers null or FFmpeg's error,
    // what frees accepts nothing.
    EXPECT_EQ(ffmpeg::av_frame_alloc(), nullptr);
    EXPECT_EQ(ffmpeg::avformat_alloc_context(), nullptr);
    AVFormatContext* format = nullptr;
    EXPECT_EQ(ffmpeg::avformat_open_input(&format, path.c_str(), nullptr, nullptr), AVERROR(ENOSYS));
    AVFrame* frame = nullptr;
    ffmpeg::av_frame_free(&frame);
    ffmpeg::avformat_close_input(&format);
}
