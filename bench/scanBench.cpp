// Card scan against ffprobe: a generated card of 500 short movies (40 runs
// of 10 continuous files and 100 G-sensor events), scanned once by our
// reader with the program's own decoder and probed file by file by ffprobe. Also the bytes we read per file
// beside the size of each movie's index, which a scan cannot avoid reading.
//
//   scanbench [--keep FOLDER]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/movieFixture.h"
#include "recording/dataReader.h"
#include "runQuiet.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 40;
constexpr int kFilesPerRun = 10;
constexpr int kEvents = 100;

void SetTime(const std::string& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bool keep = false;
  if (argc == 3 && std::strcmp(argv[1], "--keep") == 0) {
    root = argv[2];
    keep = true;
  } else {
    char pattern[] = "/tmp/travisk-scanbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    root = pattern;
  }
  const std::vector<std::string> options = {"--frames", "10", "--rate", "1/6", "--size", "160x120", "--audio", "none"};
  const std::string normal = fixtures::MakeMovie("bench_normal.mp4", options);
  std::vector<std::string> eventOptions = options;
  eventOptions.insert(eventOptions.end(), {"--fname", "D:\\NORMAL\\A0001_20261201000000.mp4"});
  const std::string event = fixtures::MakeMovie("bench_event.mp4", eventOptions);

  for (const char* folder : {"NORMAL", "EVGS", "EVSW", "LOG"}) fs::create_directories(root + "/" + folder);
  std::vector<std::string> movies;
  const time_t base = 1796083200;  // 2026-12-01
  char name[64];
  for (int r = 0; r < kRuns; ++r) {
    const time_t start = base + r * 3600;
    std::tm t{};
    localtime_r(&start, &t);
    for (int f = 0; f < kFilesPerRun; ++f) {
      std::snprintf(name, sizeof name, "NORMAL/A%04d_%04d%02d%02d%02d%02d%02d.mp4", r * kFilesPerRun + f,
                    t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      movies.push_back(root + "/" + name);
      fs::copy_file(normal, movies.back(), fs::copy_options::overwrite_existing);
      SetTime(movies.back(), start + 60 * (f + 1));
    }
  }
  for (int e = 0; e < kEvents; ++e) {
    const time_t start = base + e * 3600 + 1800;
    std::tm t{};
    localtime_r(&start, &t);
    std::snprintf(name, sizeof name, "EVGS/A%04d_%04d%02d%02d%02d%02d%02d.mp4", e, t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    movies.push_back(root + "/" + name);
    fs::copy_file(event, movies.back(), fs::copy_options::overwrite_existing);
    SetTime(movies.back(), start + 60);
  }

  // The product's own probes: the default decoder and log player.
  KOV_CDataReader reader;

  struct Done {
    plat::Event event{true, false};
    int code = -1;
    static void Call(void* user, int code) {
      auto* self = static_cast<Done*>(user);
      self->code = code;
      self->event.Set();
    }
  } done;
  const long long readBefore = fixtures::BytesReadSoFar();
  const auto scanStart = std::chrono::steady_clock::now();
  const std::wstring wideRoot(root.begin(), root.end());
  reader.StartRead(wideRoot.c_str(), &Done::Call, nullptr, &done);
  done.event.Wait(plat::WAIT_INFINITE);
  const double ours = Seconds(std::chrono::steady_clock::now() - scanStart);
  const long long readBytes = fixtures::BytesReadSoFar() - readBefore;
  _KOV_SRecCalendar* calendar = nullptr;
  reader.GetCalendar(&calendar);
  size_t normalItems = calendar->items[REC_LIST_NORMAL].size(), eventItems = calendar->items[REC_LIST_EVENT].size();

  const auto probeStart = std::chrono::steady_clock::now();
  int failures = 0;
  for (const std::string& movie : movies)
    if (bench::RunQuiet({"ffprobe", "-v", "error", "-show_format", "-show_streams", movie}).exitCode != 0) ++failures;
  const double peer = Seconds(std::chrono::steady_clock::now() - probeStart);

  const long long index = fixtures::IndexBytes(movies.front());
  std::printf("scanbench: %zu movies (%d runs of %d, %d events), %lld bytes each, index %lld bytes\n",
              movies.size(), kRuns, kFilesPerRun, kEvents, static_cast<long long>(fs::file_size(movies.front())),
              index);
  std::printf("  our scan:          %8.3f s  (done code %d, %zu runs, %zu events; %lld bytes read per file)\n", ours,
              done.code, normalItems, eventItems, readBytes / static_cast<long long>(movies.size()));
  std::printf("  ffprobe per file:  %8.3f s  (%d failures)\n", peer, failures);
  std::printf("  speed-up:          %8.1fx\n", ours > 0 ? peer / ours : 0.0);
  if (!keep) fs::remove_all(root);
  return done.code == DATAREADER_DONE_OK ? 0 : 1;
}
