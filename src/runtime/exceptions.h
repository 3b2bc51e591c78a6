#pragma once
// One exception class per area, each carrying one int code. They are thrown
// by value and caught by reference or by catch-all handlers; the text of
// what() is the standard library's, never shown to the user.
#include <exception>
#include <string>

// What all area exceptions share: the code. Catching this catches any of them.
class KOV_ECodedException : public std::exception {
public:
    explicit KOV_ECodedException(int code) noexcept : m_code(code) {}
    int Code() const noexcept { return m_code; }

private:
    int m_code;
};

// Worker threads: the only code is 0 (start event or thread not created, or
// no start signal in time).
class KOV_EMultiThreadException : public KOV_ECodedException {
public:
    KOV_EMultiThreadException() noexcept : KOV_ECodedException(0) {}
};

#define KOV_DECLARE_AREA_EXCEPTION(name)                                \
    class name : public KOV_ECodedException {                           \
    public:                                                             \
        explicit name(int code) noexcept : KOV_ECodedException(code) {} \
    }

KOV_DECLARE_AREA_EXCEPTION(KOV_EGeneralException);
KOV_DECLARE_AREA_EXCEPTION(KOV_ELogPlayerException);
KOV_DECLARE_AREA_EXCEPTION(KOV_EDecoderException);
KOV_DECLARE_AREA_EXCEPTION(KOV_ESoundException);
KOV_DECLARE_AREA_EXCEPTION(KOV_EDrawException);
KOV_DECLARE_AREA_EXCEPTION(KOV_EPanelException);
KOV_DECLARE_AREA_EXCEPTION(KOV_EConfigException);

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

// The exception being handled, for a log line: "code N" for ours, what() for
// the standard library's. Call only inside a catch block.
inline std::string DescribeCurrentException() {
    try {
        throw;
    } catch (const KOV_ECodedException& e) {
        return "code " + std::to_string(e.Code());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
