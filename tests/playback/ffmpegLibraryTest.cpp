// FFmpeg loaded by the program on first use, or ahead of it. Built without
// FFmpeg, so that what the process holds is what the loader loaded;
// CMakeLists.txt runs the cases of each environment in a process of their
// own: FfmpegInstalled and FfmpegAhead as installed, FfmpegMissing and
// FfmpegMissingAhead with the format library replaced by a file that is not a
// library, as on a broken installation, FfmpegOlder with a scaling library of
// an older minor version than the program was built against.
#include "playback/decoderFfmpeg.h"
#include "playback/ffmpegLibrary.h"
#include "runtime/diagLog.h"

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

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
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

// Loaded ahead, FFmpeg is loaded once a run: an open that comes while the
// load ahead runs waits for it and loads nothing more.
TEST(FfmpegAhead, AnOpenDuringTheLoadAheadUsesItsLoad) {
    diag::Capture log(LogLevel::Info);
    ASSERT_FALSE(FormatLibraryInProcess());
    {
        ffmpeg::LoadAhead ahead;
        KOV_CDecoderFfmpeg decoder;
        EXPECT_EQ(OpenCode(decoder, NotAMovie()), DECODER_ERR_FAILED);  // FFmpeg's answer: not a movie
    }
    EXPECT_TRUE(FormatLibraryInProcess());
    EXPECT_NE(ffmpeg::LoadedAlready(), nullptr);
    EXPECT_EQ(Occurrences(log.Text(), "FFmpeg loaded"), 1u) << log.Text();
}

// A load ahead that fails logs it once, and every open still fails with the
// error that tells the libraries are missing (the user's notice).
TEST(FfmpegMissingAhead, OpensFailWithTheirOwnErrorAfterTheLoadAheadFailed) {
    diag::Capture log(LogLevel::Error);
    { ffmpeg::LoadAhead ahead; }
    EXPECT_EQ(Occurrences(log.Text(), "FFmpeg could not be loaded"), 1u) << log.Text();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        KOV_CDecoderFfmpeg decoder;
        EXPECT_EQ(OpenCode(decoder, NotAMovie()), DECODER_ERR_NO_LIBRARY) << attempt;
    }
    EXPECT_EQ(Occurrences(log.Text(), "FFmpeg could not be loaded"), 1u) << log.Text();
}

// Every open fails with the error that tells the libraries are missing, so
// that the user hears that rather than of a broken file; the log has one line
// with the reason however often a movie is tried.
TEST(FfmpegMissing, MoviesFailToOpenWithTheirOwnErrorAndFreeingNothingIsHarmless) {
    diag::Capture log(LogLevel::Error);
    ASSERT_EQ(ffmpeg::Loaded(), nullptr) << "FFmpeg was found: the test's stand-in library was not used";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        KOV_CDecoderFfmpeg decoder;
        EXPECT_EQ(OpenCode(decoder, NotAMovie()), DECODER_ERR_NO_LIBRARY) << attempt;
        EXPECT_EQ(decoder.GetState(), DECODER_STATE_CLOSED);
    }  // and each is destroyed, freeing what it never made
    EXPECT_EQ(Occurrences(log.Text(), "FFmpeg could not be loaded"), 1u) << log.Text();
    EXPECT_TRUE(log.Contains(kFormatLibrary)) << "the reason names the library: " << log.Text();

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

// A library of another major version has another interface, and one of an
// older minor may lack what the headers built against declare; a newer minor
// or another micro version serves.
TEST(FfmpegMissing, VersionsServeFromTheBuiltMinorWithinTheBuiltMajor) {
    const unsigned built = AV_VERSION_INT(59, 37, 100);
    const struct {
        unsigned found;
        bool serves;
    } cases[] = {
        {AV_VERSION_INT(59, 37, 100), true},
        {AV_VERSION_INT(59, 37, 101), true},
        {AV_VERSION_INT(59, 37, 0), true},
        {AV_VERSION_INT(59, 38, 0), true},
        {AV_VERSION_INT(59, 255, 255), true},
        {AV_VERSION_INT(59, 36, 255), false},
        {AV_VERSION_INT(59, 0, 100), false},
        {AV_VERSION_INT(58, 255, 255), false},
        {AV_VERSION_INT(60, 0, 100), false},
        {AV_VERSION_INT(60, 37, 100), false},
        {0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffmpeg::VersionServes(c.found, built), c.serves)
            << AV_VERSION_MAJOR(c.found) << "." << AV_VERSION_MINOR(c.found) << "." << AV_VERSION_MICRO(c.found);
}

TEST(FfmpegOlder, IsTakenAsMissingWithTheVersionFoundAndTheVersionNeededInTheLog) {
    diag::Capture log(LogLevel::Error);
    ASSERT_EQ(ffmpeg::Loaded(), nullptr) << "the older stand-in was taken";
    KOV_CDecoderFfmpeg decoder;
    EXPECT_EQ(OpenCode(decoder, NotAMovie()), DECODER_ERR_NO_LIBRARY);
    const auto text = [](int minor) {
        return std::to_string(LIBSWSCALE_VERSION_MAJOR) + "." + std::to_string(minor) + "." +
               std::to_string(LIBSWSCALE_VERSION_MICRO);
    };
    const std::string reason = "libswscale " + text(LIBSWSCALE_VERSION_MINOR - 1) + " found, " +
                               text(LIBSWSCALE_VERSION_MINOR) + " or a later " +
                               std::to_string(LIBSWSCALE_VERSION_MAJOR) + ".x needed";
    EXPECT_TRUE(log.Contains(reason)) << log.Text();
}
