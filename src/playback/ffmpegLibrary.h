#pragma once
// FFmpeg, loaded when a movie is first opened rather than at program start.
//
// Linked at start, FFmpeg's libraries and the fifty-odd libraries under them
// were loaded and relocated at every start, before the window could even be
// made, for a window that shows no movie until the user picks one. Playback
// calls every FFmpeg function through `ffmpeg::NAME`, which loads the
// libraries once, on the first call from any thread, and calls the function
// found in them.
//
// When they cannot be loaded (a broken installation, or libraries older
// than those the program was built against), the first call logs why and
// every call answers as FFmpeg does to a failure: a null pointer,
// AVERROR(ENOSYS), or nothing; so opening a movie fails with an error and
// freeing what was never made does nothing. Freeing before any movie opened
// does not load them.
//
// Loading takes about a tenth of a second (fifty-odd libraries mapped and
// relocated), so the program loads them ahead (LoadAhead) once its start is
// over, and the first movie open finds them there.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstddef>
#include <thread>
#include <type_traits>

// Every FFmpeg function the program calls. The header's inline helpers
// (av_q2d, av_inv_q) need no library; av_make_error_string is below.
#define TRAVISK_FFMPEG_FUNCTIONS(X)     \
    X(av_channel_layout_check)          \
    X(av_channel_layout_copy)           \
    X(av_channel_layout_default)        \
    X(av_channel_layout_uninit)         \
    X(av_compare_ts)                    \
    X(av_dict_free)                     \
    X(av_dict_set)                      \
    X(av_find_best_stream)              \
    X(av_find_input_format)             \
    X(av_frame_alloc)                   \
    X(av_frame_clone)                   \
    X(av_frame_free)                    \
    X(av_frame_unref)                   \
    X(av_free)                          \
    X(av_freep)                         \
    X(av_get_padded_bits_per_pixel)     \
    X(av_gettime_relative)              \
    X(av_guess_frame_rate)              \
    X(av_index_search_timestamp)        \
    X(av_malloc)                        \
    X(av_new_packet)                    \
    X(av_packet_alloc)                  \
    X(av_packet_free)                   \
    X(av_packet_move_ref)               \
    X(av_packet_unref)                  \
    X(av_pix_fmt_desc_get)              \
    X(av_read_frame)                    \
    X(av_rescale_q)                     \
    X(av_seek_frame)                    \
    X(av_strerror)                      \
    X(avcodec_alloc_context3)           \
    X(avcodec_find_decoder)             \
    X(avcodec_flush_buffers)            \
    X(avcodec_free_context)             \
    X(avcodec_is_open)                  \
    X(avcodec_open2)                    \
    X(avcodec_parameters_to_context)    \
    X(avcodec_receive_frame)            \
    X(avcodec_send_packet)              \
    X(avformat_alloc_context)           \
    X(avformat_close_input)             \
    X(avformat_find_stream_info)        \
    X(avformat_free_context)            \
    X(avformat_index_get_entries_count) \
    X(avformat_index_get_entry)         \
    X(avformat_open_input)              \
    X(avio_alloc_context)               \
    X(avio_context_free)                \
    X(avio_feof)                        \
    X(avio_read)                        \
    X(avio_seek)                        \
    X(avio_size)                        \
    X(sws_freeContext)                  \
    X(sws_getContext)                   \
    X(sws_scale)                        \
    X(swr_alloc_set_opts2)              \
    X(swr_convert)                      \
    X(swr_free)                         \
    X(swr_get_delay)                    \
    X(swr_init)

// Attributes such as av_malloc's alloc_size do not belong to its type, and
// the function pointers below need none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace ffmpeg {

// The functions found in the loaded libraries.
struct Functions {
#define TRAVISK_FFMPEG_SLOT(name) decltype(&::name) name = nullptr;
    TRAVISK_FFMPEG_FUNCTIONS(TRAVISK_FFMPEG_SLOT)
#undef TRAVISK_FFMPEG_SLOT
};

// Loads the libraries on the first call (callers on other threads wait for
// it); null when they or one of the functions could not be found.
const Functions* Loaded();
// The functions if the libraries were loaded already, without loading them.
const Functions* LoadedAlready();

// Loads the libraries on a thread of its own, as Loaded does (a call of
// Loaded meanwhile waits for that load instead of making another); the
// destructor waits for the thread. A failure is logged as the first call
// would log it, and every open then fails as it would have.
class LoadAhead {
public:
    LoadAhead();
    ~LoadAhead();
    LoadAhead(const LoadAhead&) = delete;
    LoadAhead& operator=(const LoadAhead&) = delete;

private:
    std::thread m_thread;
};

// Whether a library of version `found` serves a program built against
// `built` (both AV_VERSION_INT): the same major, since another major is
// another interface, and at least the built minor, since the headers built
// against may declare what an older library lacks. The micro version counts
// fixes only.
bool VersionServes(unsigned found, unsigned built);

// What a call answers when the libraries are missing.
template <class R>
R Unavailable() {
    if constexpr (std::is_void_v<R>) return;
    else if constexpr (std::is_pointer_v<R>) return nullptr;
    else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>) return AVERROR(ENOSYS);
    else return R{};
}

template <class F, F Functions::*Slot>
struct Forward;
template <class R, class... A, R (*Functions::*Slot)(A...)>
struct Forward<R (*)(A...), Slot> {
    static R Call(A... arguments) {
        // Whatever FFmpeg made was made after it was loaded, so a call that
        // answers nothing (a free, an unref) has nothing to act on before
        // that: closing what never opened must not load the libraries.
        const Functions* functions = std::is_void_v<R> ? LoadedAlready() : Loaded();
        if (!functions) return Unavailable<R>();
        return (functions->*Slot)(arguments...);
    }
};

// ffmpeg::NAME has the signature of FFmpeg's NAME.
#define TRAVISK_FFMPEG_FORWARD(name) inline constexpr auto& name = Forward<decltype(&::name), &Functions::name>::Call;
TRAVISK_FFMPEG_FUNCTIONS(TRAVISK_FFMPEG_FORWARD)
#undef TRAVISK_FFMPEG_FORWARD

// FFmpeg's own is an inline function calling the library's av_strerror.
inline char* av_make_error_string(char* text, size_t size, int error) {
    av_strerror(error, text, size);
    return text;
}

}  // namespace ffmpeg

#pragma GCC diagnostic pop
