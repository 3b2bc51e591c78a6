#pragma once
// A stand-in decoder for the card-scan tests that script what a movie holds
// (duration, data packets, late or missing answers) through a loader. Like
// the real decoder it answers a data scan on a worker thread of its own and
// joins that thread in Close.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/decoderInterface.h"
#include "recording/qsfatDatareadGeneMgt.h"
#include "runtime/exceptions.h"

namespace scantest {

struct DataPacket {
    int timeMs = 0;
    std::string bytes;
};

struct MovieScript {
    int durationMs = 0;
    bool hasData = true;
    std::vector<DataPacket> packets;
    int answerDelayMs = 0;  // the worker sleeps this long before its first answer
    bool silent = false;    // the scan never answers at all
};

// Fills the script of a path; false: the file cannot be opened.
using MovieLoader = std::function<bool(const std::string& path, MovieScript* out)>;

// Counts shared by every decoder a loader serves.
struct DecoderStats {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> scans{0};
    std::atomic<int> callbacksAfterClose{0};
};

class ScriptedDecoder : public KOV_IDecoder {
public:
    ScriptedDecoder(MovieLoader loader, std::shared_ptr<DecoderStats> stats)
        : m_loader(std::move(loader)), m_stats(std::move(stats)) {}
    ~ScriptedDecoder() override { Close(); }

    int Open(const char* path, int) override {
        Close();
        if (!m_loader(path, &m_script)) throw KOV_EDecoderException(DECODER_ERR_FAILED);
        ++m_stats->opens;
        m_open = true;
        return 0;
    }
    void GetInfo(int, _KOV_SMovieInfo* info) override {
        *info = _KOV_SMovieInfo{160, 120, 5, m_open ? m_script.durationMs : 0, 0.0};
    }
    int StartDataScanEx(const _KOV_SDecoderClient* clients, int count, int, int) override {
        if (!m_open || count < 1) throw KOV_EDecoderException(DECODER_ERR_STATE);
        ++m_stats->scans;
        m_client = clients[0];
        m_stop = false;
        m_worker = std::thread([this] { Scan(); });
        return 1;
    }
    void Close() override {
        m_stop = true;
        if (m_worker.joinable()) m_worker.join();
        if (m_open) ++m_stats->closes;
        m_open = false;
    }

    // Nothing else is used by a scan.
    void Start(const _KOV_SDecoderClient*, int) override { Refuse(); }
    int PlayAtSpeed(int, int) override { return Refuse(); }
    int Play() override { return Refuse(); }
    int Pause() override { return Refuse(); }
    int ResumeAtSpeed(int, int) override { return Refuse(); }
    int Resume() override { return Refuse(); }
    int Cue() override { return Refuse(); }
    int SeekToPts(int64_t) override { return Refuse(); }
    int SeekToTime(int) override { return Refuse(); }
    int SeekToPtsAndPlay(int64_t, int, int) override { return Refuse(); }
    int SeekToTimeAndPlay(int, int, int) override { return Refuse(); }
    int SeekToFrame(int) override { return Refuse(); }
    int SeekToDataPacket(int) override { return Refuse(); }
    int SetSpeed(int, int) override { return Refuse(); }
    int StartDataScan(const _KOV_SDecoderClient* c, int n, int ms) override { return StartDataScanEx(c, n, ms, 1); }
    int Step() override { return Refuse(); }
    void Halt() override { Close(); }
    void Rewind() override {}
    int Grab(int, int) override { return Refuse(); }
    int SetOutputSize(int, int, int) override { return Refuse(); }
    void SetListener(const _KOV_SDecoderClient*) override {}

private:
    static int Refuse() { throw KOV_EDecoderException(DECODER_ERR_STATE); }

    void Sleep(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    void Scan() {
        if (m_script.silent) {
            while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return;
        }
        Sleep(m_script.answerDelayMs);  // answers late even when asked to stop: Close must wait for them
        if (m_stop) ++m_stats->callbacksAfterClose;
        if (!m_script.hasData) {
            const _KOV_SDecoderStatus status{0, 0};
            m_client.callback(DECODER_NOTIFY_SCAN_END, &status, &m_client);
            return;
        }
        for (const DataPacket& p : m_script.packets) {
            const _KOV_SDecoderDataNotify n{0, 0, static_cast<int>(p.bytes.size()), p.bytes.data(), p.timeMs, 0};
            if (m_client.callback(DECODER_NOTIFY_DATA, &n, &m_client) < 0) return;
        }
        const _KOV_SDecoderDataNotify end{0, 0, 0, nullptr, 0, 1};
        if (m_client.callback(DECODER_NOTIFY_DATA, &end, &m_client) < 0) return;
        const _KOV_SDecoderStatus status{0, 0};
        m_client.callback(DECODER_NOTIFY_SCAN_END, &status, &m_client);
    }

    MovieLoader m_loader;
    std::shared_ptr<DecoderStats> m_stats;
    MovieScript m_script;
    bool m_open = false;
    _KOV_SDecoderClient m_client{};
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

// The decoder factory of a loader, counting into stats.
inline std::function<std::unique_ptr<KOV_IDecoder>()> ScriptedFactory(MovieLoader loader,
                                                                      std::shared_ptr<DecoderStats> stats) {
    return [loader, stats] { return std::unique_ptr<KOV_IDecoder>(new ScriptedDecoder(loader, stats)); };
}

// A data frame as the recorder writes it: two length bytes, then the text.
inline std::string Frame(const std::string& text) { return std::string("\0\0", 2) + text; }

}  // namespace scantest
