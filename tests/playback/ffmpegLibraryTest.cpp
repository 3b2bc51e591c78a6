// FFmpeg loaded by the program on first use. Built without FFmpeg, so that
// what the process holds is what the loader loaded; CMakeLists.txt runs the
// cases of each environment: FfmpegInstalled as installed, FfmpegMissing with
// the format library replaced by a file that is not a library, as on a
// broken installation.
#include "playback/decoderFfmpeg.h"
#include "playback/ffmpegLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const char* const kFormatLibrary = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

bool FormatLibraryInProcess() {
    void* handle = ::dlopen(kFormatLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

std::string NotAMovie() {
    const std::string path = std::string(std::getenv("TRAVISK_BUILD_DIR")) + "/ffmpegLibraryTest.mp4";
    std::ofstream(path) << "not a movie\n";
    return path;
}

int OpenCode(KOV_CDecoderFfmpeg& decoder, const std::string& path) {
    try {
        decoder.Open(path.c_str(), DECODER_STREAM_ALL);
    } catch (const KOV_EDecoderException& e) {
        return e.Code();
    }
    return -1;
}

}  // namespace

// A program closed without playing a movie never loads FFmpeg: its panels'
// decoders close and free what they never made.
TEST(FfmpegInstalled, IsLoadedByTheFirstOpenNotByClosingWhatNeverOpened) {
    ASSERT_FALSE(FormatLibraryInProcess());
    {
        KOV_CDecoderFfmpeg decoder;
        decoder.Close();
        AVFrame* frame = nullptr;
        ffmpeg::av_frame_free(&frame);
        SwsContext* scaler = nullptr;
        ffmpeg::sws_freeContext(scaler);
    }
    EXPECT_FALSE(FormatLibraryInProcess());
    EXPECT_EQ(ffmpeg::LoadedAlready(), nullptr);

    KOV_CDecoderFfmpeg decoder;
    EXPECT_EQ(OpenCode(decoder, NotAMovie()), DECODER_ERR_FAILED);  // FFmpeg's answer: not a movie
    EXPECT_TRUE(FormatLibraryInProcess());
    EXPECT_NE(ffmpeg::LoadedAlready(), nullptr);
}

TEST(FfmpegMissing, MoviesFailToOpenWithAnErrorAndFreeingNothingIsHarmless) {
    ASSERT_EQ(ffmpeg::Loaded(), nullptr) << "FFmpeg was found: the test's stand-in library was not used";
    {
        KOV_CDecoderFfmpeg decoder;
        EXPECT_EQ(OpenCode(decoder, NotAMovie()), DECODER_ERR_FAILED);
        EXPECT_EQ(decoder.GetState(), DECODER_STATE_CLOSED);
    }  // and it is destroyed, freeing what it never made

    // What the decoder relies on: what makes answers null or FFmpeg's error,
    // what frees accepts nothing.
    EXPECT_EQ(ffmpeg::av_frame_alloc(), nullptr);
    EXPECT_EQ(ffmpeg::avformat_alloc_context(), nullptr);
    AVFormatContext* format = nullptr;
    EXPECT_EQ(ffmpeg::avformat_open_input(&format, NotAMovie().c_str(), nullptr, nullptr), AVERROR(ENOSYS));
    AVFrame* frame = nullptr;
    ffmpeg::av_frame_free(&frame);
    ffmpeg::avformat_close_input(&format);
}
