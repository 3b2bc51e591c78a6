#include "playback/ffmpegLibrary.h"

#include "runtime/diagLog.h"

#include <dlfcn.h>

#include <atomic>
#include <iterator>
#include <string>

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

const Functions* Loaded() {
    static const Functions* const functions = [] {
        std::string why;
        const Functions* found = Load(why);
        g_loaded.store(found, std::memory_order_release);
        if (found) LOG_INFO("decoder", "FFmpeg loaded");
        else LOG_ERROR("decoder", "FFmpeg could not be loaded, so no movie opens: %s", why.c_str());
        return found;
    }();
    return functions;
}

const Functions* LoadedAlready() { return g_loaded.load(std::memory_order_acquire); }

}  // namespace ffmpeg
