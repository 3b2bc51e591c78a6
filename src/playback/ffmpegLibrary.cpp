#include "playback/ffmpegLibrary.h"

#include "runtime/diagLog.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <system_error>

namespace ffmpeg {
namespace {

#define TRAVISK_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

// By the major versions the program was built against: another major is
// another interface. The codec and utility libraries come with the format
// library, as its dependencies.
constexpr const char* kLibraries[] = {
    TRAVISK_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    TRAVISK_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    TRAVISK_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
};

#undef TRAVISK_SONAME

// What each library reports of its version, against what its headers told
// the build.
struct VersionCheck {
    const char* library;
    const char* function;
    unsigned built;
};
constexpr VersionCheck kVersions[] = {
    {"libavformat", "avformat_version", LIBAVFORMAT_VERSION_INT},
    {"libavcodec", "avcodec_version", LIBAVCODEC_VERSION_INT},
    {"libavutil", "avutil_version", LIBAVUTIL_VERSION_INT},
    {"libswscale", "swscale_version", LIBSWSCALE_VERSION_INT},
    {"libswresample", "swresample_version", LIBSWRESAMPLE_VERSION_INT},
};

std::string VersionText(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

// Null with the reason in `why` when a library or a function is missing.
// Libraries loaded before a failure stay loaded: unloading what another part
// of the process may share is not worth the few megabytes.
const Functions* Load(std::string& why) {
    void* handles[std::size(kLibraries)] = {};
    for (size_t i = 0; i < std::size(kLibraries); ++i) {
        // Local: their symbols stay out of the lookups of every later library.
        handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char* error = ::dlerror();
            why = error ? error : kLibraries[i];
            return nullptr;
        }
    }
    // A handle's lookup covers its library and the libraries under it.
    auto find = [&](const char* name) -> void* {
        for (void* handle : handles)
            if (void* found = ::dlsym(handle, name)) return found;
        why = std::string("no function ") + name;
        return nullptr;
    };
    // The sonames hold the majors; a library of an older minor would answer
    // the calls of the newer headers with what it does not have.
    for (const VersionCheck& check : kVersions) {
        auto version = reinterpret_cast<unsigned (*)()>(find(check.function));
        if (!version) return nullptr;
        const unsigned found = version();
        if (!VersionServes(found, check.built)) {
            why = std::string(check.library) + " " + VersionText(found) + " found, " + VersionText(check.built) +
                  " or a later " + std::to_string(AV_VERSION_MAJOR(check.built)) + ".x needed";
            return nullptr;
        }
    }
    static Functions functions;
#define TRAVISK_FFMPEG_FIND(name)                                             \
    functions.name = reinterpret_cast<decltype(functions.name)>(find(#name)); \
    if (!functions.name) return nullptr;
    TRAVISK_FFMPEG_FUNCTIONS(TRAVISK_FFMPEG_FIND)
#undef TRAVISK_FFMPEG_FIND
    return &functions;
}

std::atomic<const Functions*> g_loaded{nullptr};

}  // namespace

bool VersionServes(unsigned found, unsigned built) {
    return AV_VERSION_MAJOR(found) == AV_VERSION_MAJOR(built) && AV_VERSION_MINOR(found) >= AV_VERSION_MINOR(built);
}

const Functions* Loaded() {
    static const Functions* const functions = [] {
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        const Functions* found = Load(why);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        g_loaded.store(found, std::memory_order_release);
        if (found) LOG_INFO("decoder", "FFmpeg loaded in %.0f ms", took.count());
        else LOG_ERROR("decoder", "FFmpeg could not be loaded, so no movie opens: %s", why.c_str());
        return found;
    }();
    return functions;
}

const Functions* LoadedAlready() { return g_loaded.load(std::memory_order_acquire); }

LoadAhead::LoadAhead() {
    try {
        m_thread = std::thread([] { Loaded(); });
    } catch (const std::system_error& e) {
        LOG_WARN("decoder", "FFmpeg is not loaded ahead (%s): the first movie open loads it", e.what());
    }
}

LoadAhead::~LoadAhead() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace ffmpeg
