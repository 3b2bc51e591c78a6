#pragma once
// A stand-in movie decoder for the movie panel's tests. Every call is written
// down; answers and pictures come from the world's own event thread, as a
// real decoder's come from its worker and timer threads. A frame's picture is
// filled with FrameColour(frame) and its data frame carries PICNUM:frame and SPD:100 x frame, so
// a test can tell from pixels or records which frame is shown.
#include "playback/decoderInterface.h"
#include "render/panelDrawerInterface.h"
#include "runtime/exceptions.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace paneltest {

struct FakeMovie {
    int width = 64;
    int height = 36;
    int fps = 10;
    int durationMs = 1000;
    int Frames() const { return durationMs * fps / 1000; }
};

struct DecoderCall {
    int decoder = 0;  // 1, 2, ... in order of making
    std::string name;
    int a = 0, b = 0, c = 0;
    std::string path;
};

// 0x00BBGGRR of a frame's picture: distinct for the first 4096 frames.
inline long FrameColour(int frame) {
    const int k = frame & 0xFFF;
    return static_cast<long>(((k & 0xF) << 4 | 8) | ((k >> 4 & 0xF) << 4 | 8) << 8 | ((k >> 8 & 0xF) << 4 | 8) << 16);
}

// A data packet as the movie's text track holds it: a two-byte big-endian
// length, then the text. SPD (cm/s) is 100 x frame, so the speed is 3.6 x frame km/h.
inline std::string FrameData(int frame) {
    const std::string text =
        "$ZARIRU,GPSTM:20240105123400,RTCTM:20240105123400,LAT:35.600000,LON:139.700000,SPD:" +
        std::to_string(frame * 100) +
        ",COG:0,ALT:0,ENBIT:103,GX:0,GY:0,GZ:0,DEVID:TESTDEV0000001,FNAME:X,PICNUM:" + std::to_string(frame);
    return std::string{static_cast<char>(text.size() >> 8 & 0xFF), static_cast<char>(text.size() & 0xFF)} + text;
}

class FakeDecoder;

class FakeDecoderWorld {
public:
    FakeDecoderWorld() : m_thread([this] { Loop(); }) {}
    ~FakeDecoderWorld() {
        {
            std::lock_guard lk(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void AddMovie(const std::string& path, FakeMovie movie) {
        std::lock_guard lk(m_lock);
        m_movies[path] = movie;
    }
    // Opens of the path fail from now on, as when its folder went away.
    void RemoveMovie(const std::string& path) {
        std::lock_guard lk(m_lock);
        m_movies.erase(path);
    }
    FakeMovie MovieAt(const std::string& path) {
        std::lock_guard lk(m_lock);
        auto it = m_movies.find(path);
        if (it == m_movies.end()) throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
        return it->second;
    }
    KOV_IDecoder* Make();

    void Record(DecoderCall call) {
        std::lock_guard lk(m_lock);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }
    std::vector<DecoderCall> Calls(const std::string& name = "") {
        std::lock_guard lk(m_lock);
        std::vector<DecoderCall> out;
        for (const DecoderCall& c : m_calls)
            if (name.empty() || c.name == name) out.push_back(c);
        return out;
    }
    void ClearCalls() {
        std::lock_guard lk(m_lock);
        m_calls.clear();
    }
    // Waits (with the hang guard) until `count` calls of that name were made.
    bool WaitForCall(const std::string& name, size_t count = 1) {
        std::unique_lock lk(m_lock);
        return m_changed.wait_for(lk, std::chrono::seconds(30), [&] {
            size_t n = 0;
            for (const DecoderCall& c : m_calls) n += c.name == name;
            return n >= count;
        });
    }

    // Runs work on the event thread, in order.
    void Post(std::function<void()> work) {
        std::lock_guard lk(m_lock);
        m_work.push_back(std::move(work));
        m_changed.notify_all();
    }
    // Returns once everything posted so far has run (at once on the event thread).
    void Flush() {
        if (std::this_thread::get_id() == m_thread.get_id()) return;
        std::unique_lock lk(m_lock);
        const long target = m_posted + static_cast<long>(m_work.size());
        m_changed.wait(lk, [&] { return m_done >= target; });
    }

    // The decoder playing (opened with video and started), or null.
    FakeDecoder* Playing() {
        std::lock_guard lk(m_lock);
        return m_playing;
    }
    void SetPlaying(FakeDecoder* d, bool playing) {
        std::lock_guard lk(m_lock);
        if (playing) m_playing = d;
        else if (m_playing == d) m_playing = nullptr;
        m_changed.notify_all();
    }
    bool WaitForPlaying(const std::string& path);
    int NextId() {
        std::lock_guard lk(m_lock);
        return ++m_made;
    }

    std::atomic<bool> librariesMissing{false};  // every open fails as without FFmpeg
    bool autoScan = true;                       // data scans run to their end by themselves
    bool answerGrabs = true;                    // a grab answers with the first picture; false: never

    // Opens of this path (with these streams; 0: any) wait at a gate until
    // it is released (at the latest after the hang guard): a job that opens
    // files stays busy meanwhile. The first `letPass` such opens go through.
    void HoldOpens(const std::string& path, int streams = 0, int letPass = 0) {
        std::lock_guard lk(m_lock);
        m_gatePath = path;
        m_gateStreams = streams;
        m_gatePasses = letPass;
        m_gateWaiting = 0;
    }
    void ReleaseOpens() {
        std::lock_guard lk(m_lock);
        m_gatePath.clear();
        m_changed.notify_all();
    }
    // Waits until an open is held at the gate.
    bool WaitForHeldOpen() {
        std::unique_lock lk(m_lock);
        return m_changed.wait_for(lk, std::chrono::seconds(30), [&] { return m_gateWaiting > 0; });
    }
    // Opens waiting at the gate now.
    int HeldOpens() {
        std::lock_guard lk(m_lock);
        return m_gateWaiting;
    }
    void PassOpenGate(const std::string& path, int streams) {
        std::unique_lock lk(m_lock);
        if (m_gatePath.empty() || path != m_gatePath || (m_gateStreams != 0 && streams != m_gateStreams)) return;
        if (m_gatePasses > 0) {
            --m_gatePasses;
            return;
        }
        ++m_gateWaiting;
        m_changed.notify_all();
        m_changed.wait_for(lk, std::chrono::seconds(30), [&] { return m_gatePath != path; });
        --m_gateWaiting;
    }

private:
    void Loop() {
        std::unique_lock lk(m_lock);
        for (;;) {
            m_changed.wait(lk, [&] { return m_quit || !m_work.empty(); });
            if (m_work.empty()) return;
            auto work = std::move(m_work.front());
            m_work.pop_front();
            ++m_posted;
            lk.unlock();
            work();
            lk.lock();
            ++m_done;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, FakeMovie> m_movies;
    std::vector<DecoderCall> m_calls;
    std::deque<std::function<void()>> m_work;
    long m_posted = 0;
    long m_done = 0;
    bool m_quit = false;
    FakeDecoder* m_playing = nullptr;
    int m_made = 0;
    std::string m_gatePath;
    int m_gateStreams = 0;
    int m_gatePasses = 0;
    int m_gateWaiting = 0;
    std::thread m_thread;
};

class FakeDecoder : public KOV_IDecoder {
public:
    explicit FakeDecoder(FakeDecoderWorld& world) : m_world(world), m_id(world.NextId()) {}
    ~FakeDecoder() override { Close(); }

    int Id() const { return m_id; }
    std::string Path() const { return m_path; }

    // Presents frames [first, first + count) as a playing decoder does.
    void EmitFrames(int first, int count) {
        for (int k = first; k < first + count; ++k) Post([this, k] { Frame(DECODER_NOTIFY_FRAME, k); });
    }
    void EmitEndOfFile(int status = 0) { EmitStatus(DECODER_NOTIFY_END_OF_FILE, status); }
    void EmitStatus(int code, int status = 0) {
        Post([this, code, status] {
            _KOV_SDecoderStatus s{status, m_client.slot};
            m_client.callback(code, &s, &m_client);
        });
    }

    int Open(const char* path, int streams) override {
        Note("Open", streams, 0, 0, path);
        if (m_world.librariesMissing) throw KOV_EDecoderException(DECODER_ERR_NO_LIBRARY);
        m_world.PassOpenGate(path, streams);
        m_movie = m_world.MovieAt(path);
        m_path = path;
        m_streams = streams;
        return 0;
    }
    void Start(const _KOV_SDecoderClient* clients, int count) override {
        Note("Start", count);
        m_client = clients[0];
        m_started = true;
        if (m_streams & DECODER_STREAM_VIDEO) m_world.SetPlaying(this, true);
    }
    int PlayAtSpeed(int mode, int percent) override { return Note("PlayAtSpeed", mode, percent); }
    int Play() override { return Note("Play"); }
    int Pause() override { return Note("Pause"); }
    int ResumeAtSpeed(int mode, int percent) override { return Note("ResumeAtSpeed", mode, percent); }
    int Resume() override { return Note("Resume"); }
    int Cue() override { return Note("Cue"); }
    int SeekToPts(int64_t) override { return Note("SeekToPts"); }
    int SeekToTime(int ms) override {
        // The answer is queued before the call shows: a test that waits for
        // the call and then flushes the world takes the answer too.
        if (m_answerSeeks) SeekAnswer(ms);
        Note("SeekToTime", ms);
        return 0;
    }
    int SeekToPtsAndPlay(int64_t, int, int) override { return Note("SeekToPtsAndPlay"); }
    int SeekToTimeAndPlay(int ms, int mode, int percent) override {
        Note("SeekToTimeAndPlay", ms, mode, percent);
        return 0;
    }
    int SeekToFrame(int frame) override { return Note("SeekToFrame", frame); }
    int SeekToDataPacket(int packet) override {
        Note("SeekToDataPacket", packet);
        Post([this, packet] { Frame(DECODER_NOTIFY_SEEK, packet); });
        return 0;
    }
    int SetSpeed(int mode, int percent) override { return Note("SetSpeed", mode, percent); }
    int StartDataScanEx(const _KOV_SDecoderClient* c, int n, int startMs, int) override {
        return StartDataScan(c, n, startMs);
    }
    int StartDataScan(const _KOV_SDecoderClient* clients, int, int startMs) override {
        Note("StartDataScan", startMs);
        m_client = clients[0];
        m_started = true;
        if (!m_world.autoScan) return 0;
        const int frames = m_movie.Frames();
        for (int k = 0; k < frames; ++k)
            Post([this, k] {
                const std::string text = FrameData(k);
                _KOV_SDecoderDataNotify d{0,           m_client.slot,          static_cast<int>(text.size()),
                                          text.data(), k * 1000 / m_movie.fps, 0};
                m_client.callback(DECODER_NOTIFY_DATA, &d, &m_client);
            });
        Post([this] {
            _KOV_SDecoderDataNotify end{0, m_client.slot, 0, nullptr, 0, 1};
            m_client.callback(DECODER_NOTIFY_DATA, &end, &m_client);
            _KOV_SDecoderStatus s{0, m_client.slot};
            m_client.callback(DECODER_NOTIFY_SCAN_END, &s, &m_client);
        });
        return 0;
    }
    int Step() override { return Note("Step"); }
    void Close() override {
        if (!m_path.empty()) Note("Close");
        m_world.SetPlaying(this, false);
        m_started = false;
        // As a real decoder joins its threads: nothing of this decoder runs after Close.
        m_world.Flush();
    }
    void Halt() override { Note("Halt"); }
    void Rewind() override { Note("Rewind"); }
    void GetInfo(int, _KOV_SMovieInfo* info) override {
        *info = {m_movie.width, m_movie.height, m_movie.fps, m_movie.durationMs, 0.0};
    }
    int Grab(int slot, int percent) override {
        Note("Grab", slot, percent);
        if (m_world.answerGrabs) Post([this] { Frame(DECODER_NOTIFY_GRAB, 0); });
        return 0;
    }
    int SetOutputSize(int, int, int) override { return 0; }
    void SetListener(const _KOV_SDecoderClient*) override {}

    // Seeks answer by themselves unless a test answers them.
    void HoldSeeks() { m_answerSeeks = false; }
    void SeekAnswer(int ms) {
        Post([this, ms] { Frame(DECODER_NOTIFY_SEEK, ms * m_movie.fps / 1000); });
    }

private:
    int Note(const char* name, int a = 0, int b = 0, int c = 0, const std::string& path = "") {
        m_world.Record({m_id, name, a, b, c, path.empty() ? m_path : path});
        return 0;
    }
    void Post(std::function<void()> work) {
        m_world.Post([this, work = std::move(work)] {
            if (m_started) work();
        });
    }
    void Frame(int code, int k) {
        KOV_IAvDrawer* drawer = m_client.drawer;
        int buffer = drawer->AcquireFrameBuffer();
        if (buffer != -1) {
            _KOV_SPicHandle* picture = drawer->GetFrameBufferPicture(buffer);
            const long colour = FrameColour(k);
            for (int y = 0; y < picture->height; ++y) {
                unsigned char* row = PictureRow(picture, y);
                for (int x = 0; x < picture->width; ++x) {
                    row[4 * x] = static_cast<unsigned char>(colour >> 16);
                    row[4 * x + 1] = static_cast<unsigned char>(colour >> 8);
                    row[4 * x + 2] = static_cast<unsigned char>(colour);
                    row[4 * x + 3] = 0xFF;
                }
            }
        }
        const std::string text = FrameData(k);
        const int ms = k * 1000 / m_movie.fps;
        _KOV_SDecoderFrameNotify f{0, m_client.slot, buffer, ms, k, static_cast<int>(text.size()), text.data(), ms};
        m_client.callback(code, &f, &m_client);
    }

    FakeDecoderWorld& m_world;
    const int m_id;
    FakeMovie m_movie;
    std::string m_path;
    int m_streams = 0;
    _KOV_SDecoderClient m_client{};
    std::atomic<bool> m_started{false};
    bool m_answerSeeks = true;
};

inline KOV_IDecoder* FakeDecoderWorld::Make() { return new FakeDecoder(*this); }

inline bool FakeDecoderWorld::WaitForPlaying(const std::string& path) {
    std::unique_lock lk(m_lock);
    return m_changed.wait_for(lk, std::chrono::seconds(30), [&] { return m_playing && m_playing->Path() == path; });
}

}  // namespace paneltest
