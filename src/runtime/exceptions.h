#pragma once
// One exception class per area, each carrying one int code. They are thrown
// by value and caught by reference or by catch-all handlers. what() is for
// the runtime log, never shown to the user: the area and the code, and the
// reason when the thrower knows it (a file that cannot be opened, and why).
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

// What all area exceptions share: the code. Catching this catches any of them.
class KOV_ECodedException : public std::exception {
public:
    // The text is kept in the object, so copying the exception cannot throw.
    KOV_ECodedException(const char* area, int code, std::string_view reason = {}) noexcept : m_code(code) {
        if (reason.empty()) {
            std::snprintf(m_what, sizeof m_what, "%s error %d", area, code);
        } else {
            std::snprintf(m_what, sizeof m_what, "%s error %d: %.*s", area, code, static_cast<int>(reason.size()),
                          reason.data());
        }
    }
    int Code() const noexcept { return m_code; }
    const char* what() const noexcept override { return m_what; }

private:
    int m_code;
    char m_what[320];
};

// Worker threads: the only code is 0 (start event or thread not created, or
// no start signal in time).
class KOV_EMultiThreadException : public KOV_ECodedException {
public:
    KOV_EMultiThreadException() noexcept : KOV_ECodedException("thread", 0) {}
};

#define KOV_DECLARE_AREA_EXCEPTION(name, area)                                                                      \
    class name : public KOV_ECodedException {                                                                       \
    public:                                                                                                         \
        explicit name(int code, std::string_view reason = {}) noexcept : KOV_ECodedException(area, code, reason) {} \
    }

KOV_DECLARE_AREA_EXCEPTION(KOV_EGeneralException, "general");
KOV_DECLARE_AREA_EXCEPTION(KOV_ELogPlayerException, "log player");
KOV_DECLARE_AREA_EXCEPTION(KOV_EDecoderException, "decoder");
KOV_DECLARE_AREA_EXCEPTION(KOV_ESoundException, "sound");
KOV_DECLARE_AREA_EXCEPTION(KOV_EDrawException, "drawing");
KOV_DECLARE_AREA_EXCEPTION(KOV_EPanelException, "panel");
KOV_DECLARE_AREA_EXCEPTION(KOV_EConfigException, "card settings");

#undef KOV_DECLARE_AREA_EXCEPTION

// Shared routines.
constexpr int GENERAL_ERR_INDEX = 0;      // lock event index out of range
constexpr int GENERAL_ERR_SLOT = 1;       // no free slot, bad slot index or slot not in use
constexpr int GENERAL_ERR_START = 2;      // a helper thread could not be started, or a save failed
constexpr int GENERAL_ERR_NO_MEMORY = 3;  // an allocation failed
constexpr int GENERAL_ERR_WRITE = 4;      // a short write, or bad data in a file being read

// Log player.
constexpr int LOGPLAYER_ERR_OPEN = 1;
constexpr int LOGPLAYER_ERR_STATE = 3;

// Movie decoder.
constexpr int DECODER_ERR_FAILED = 0;
constexpr int DECODER_ERR_ARGUMENT = 1;
constexpr int DECODER_ERR_STATE = 2;
constexpr int DECODER_ERR_STOP = 5;
constexpr int DECODER_ERR_MEMORY = 6;
constexpr int DECODER_ERR_NO_LIBRARY = 7;  // the media libraries could not be loaded: no movie opens

// Sound output.
constexpr int SOUND_ERR_INIT = 0;
constexpr int SOUND_ERR_STATE = 2;
constexpr int SOUND_ERR_OPEN = 3;
constexpr int SOUND_ERR_MEMORY = 4;

// Drawers.
constexpr int DRAW_ERR_FRAME_BUFFER = 0;
constexpr int DRAW_ERR_ARGUMENT = 1;
constexpr int DRAW_ERR_GET_DC = 3;
constexpr int DRAW_ERR_GDI = 4;
constexpr int DRAW_ERR_CREATE = 5;
constexpr int DRAW_ERR_PICTURE = 6;

// Panel framework and panels.
constexpr int PANEL_ERR_ARGUMENT = 1;
constexpr int PANEL_ERR_NO_SURFACE = 2;
constexpr int PANEL_ERR_CREATE = 4;
constexpr int PANEL_ERR_NOT_SUPPORTED = 5;

// Card configuration.
constexpr int CONFIG_ERR_NO_ROOT = 0;
constexpr int CONFIG_ERR_STATE = 1;
constexpr int CONFIG_ERR_IO = 2;
constexpr int CONFIG_ERR_WRITE_PROTECTED = 3;
constexpr int CONFIG_ERR_THREAD = 4;
constexpr int CONFIG_ERR_NO_MEMORY = 5;
constexpr int CONFIG_ERR_ACCESS_DENIED =
    6;  // this user may not write a folder of the card (the medium may be writable)

// The exception being handled, for a log line: its what(). Call only inside
// a catch block.
inline std::string DescribeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
