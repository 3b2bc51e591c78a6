#pragma once
// A stand-in decoder for the card-scan tests: what a file holds (duration,
// data packets) comes from a loader, either a table keyed by file name or the
// movie itself read with libavformat. Like the real decoder it answers a
// data scan on a worker thread of its own and joins that thread in Close.
extern "C" {
#include <libavformat/avformat.h>
}

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    *info = _KOV_SMovieInfo{160, 120, 5, m_open ? m_script.durationMs : 0};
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

// Reads a real movie: its duration and the packets of its data (or
// timed-text) stream.
inline bool LoadMovieFile(const std::string& path, MovieScript* out) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return false;
  *out = MovieScript{};
  int dataIndex = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVMediaType type = format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA) dataIndex = static_cast<int>(i);
  }
  out->durationMs = format->duration > 0 ? static_cast<int>(format->duration / 1000) : 0;
  out->hasData = dataIndex >= 0;
  AVPacket* packet = av_packet_alloc();
  while (dataIndex >= 0 && av_read_frame(format, packet) == 0) {
    if (packet->stream_index == dataIndex) {
      const AVRational tb = format->streams[dataIndex]->time_base;
      const int ms = static_cast<int>(av_rescale_q(packet->pts, tb, AVRational{1, 1000}));
      out->packets.push_back(DataPacket{ms, std::string(reinterpret_cast<const char*>(packet->data),
                                                        static_cast<size_t>(packet->size))});
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return out->durationMs > 0;
}

// Whether the program's own decoder answers a data scan of the movie (finds
// its first recorder time). Tried in a child process, so that a decoder
// that hangs is noticed instead of hanging the caller.
enum class DecoderProbe { Answers, NoAnswer, Hangs };
inline DecoderProbe ProbeWithRealDecoder(const std::string& movie) {
  const pid_t child = fork();
  if (child < 0) return DecoderProbe::NoAnswer;
  if (child == 0) {
    class Probe : public KOV_CQsfatDatareadGeneMgt {
     public:
      using KOV_CQsfatDatareadGeneMgt::KOV_CQsfatDatareadGeneMgt;
      using KOV_CQsfatDataread::NewDecoder;
    } reader;
    reader.SetProbeWaits(3000, 3000);
    _KOV_SRecFile file;
    file.path = std::wstring(movie.begin(), movie.end());
    _KOV_SStartTimeAnswer answer;
    auto decoder = reader.NewDecoder();
    const bool found = reader.ReadMovieStartTime(&file, decoder.get(), &answer) >= 0 && answer.found;
    _exit(found ? 0 : 1);
  }
  int status = 0;
  for (int i = 0; i < 1500; ++i) {
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DecoderProbe::Answers : DecoderProbe::NoAnswer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return DecoderProbe::Hangs;
}

// A data frame as the recorder writes it: two length bytes, then the text.
inline std::string Frame(const std::string& text) { return std::string("\0\0", 2) + text; }

}  // namespace scantest
