#pragma once
// The fixture of the journeys that pick a recording and play it: the state
// line as fields, named places of the window, the thumbnail of a day's bar
// and its play, and the record panels checked against the sample card's
// data frames.
#include "journey.h"

#include "fixtures/movieFixture.h"
#include "fixtures/sampleCard.h"
#include "recording/recInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

using Clock = std::chrono::steady_clock;

// The run of 2026-12-08 on the sample card: three one-minute files, and the
// G-sensor event that takes over from the second 36 s into it; every
// picture lasts 6 s.
constexpr int kFrameMs = 6000, kRunMs = 216000;
constexpr int kPlaying = 0;
constexpr int kNormalSpeed = 3;
constexpr int kNormalList = 1;

// One state line as fields.
using State = std::map<std::string, std::string>;

inline int Number(const State& s, const std::string& key) {
    const auto it = s.find(key);
    return it == s.end() ? -1 : std::atoi(it->second.c_str());
}

// What a record panel says it drew: "file,picture,lat,lng,speed,course,gx,gy,gz".
struct Shown {
    std::string file;
    int picture = -1;
    double latitude = 0, longitude = 0, speed = 0, course = 0;
    int gx = 0, gy = 0, gz = 0;
};

// Positions pass through six decimals and whole 10^-7 degrees on the way.
inline bool Near(double a, double b) { return std::fabs(a - b) <= 2e-6; }

inline bool ParseShown(const std::string& text, Shown* shown) {
    std::istringstream in(text);
    std::string field;
    std::vector<std::string> f;
    while (std::getline(in, field, ',')) f.push_back(field);
    if (f.size() != 9) return false;
    shown->file = f[0];
    shown->picture = std::atoi(f[1].c_str());
    shown->latitude = std::atof(f[2].c_str());
    shown->longitude = std::atof(f[3].c_str());
    shown->speed = std::atof(f[4].c_str());
    shown->course = std::atof(f[5].c_str());
    shown->gx = std::atoi(f[6].c_str());
    shown->gy = std::atoi(f[7].c_str());
    shown->gz = std::atoi(f[8].c_str());
    return true;
}

class PlayJourney : public Journey {
protected:
    // Starts the program again with the map taken as reachable (through
    // proxy) and the stand-in map script in place of the service's.
    void StartWithStandinMap(const AnsweringProxy& proxy) {
        ASSERT_GT(proxy.Port(), 0);
        const std::string script =
            "file://" + std::string(std::getenv("TRAVISK_SOURCE_DIR")) + "/tests/data/map/standinMaps.js";
        ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
        ::setenv("TRAVISK_MAP_SCRIPT", script.c_str(), 1);
        Start();
        ::unsetenv("http_proxy");
        ::unsetenv("TRAVISK_MAP_SCRIPT");
    }

    State Fields() {
        State s;
        const std::string line = app->Send("state");
        if (line.rfind("ok ", 0) != 0) return s;
        std::istringstream in(line.substr(3));
        std::string field;
        while (std::getline(in, field, '\t')) {
            const size_t eq = field.find('=');
            if (eq != std::string::npos) s[field.substr(0, eq)] = field.substr(eq + 1);
        }
        return s;
    }

    bool HasPlace(const std::string& place) { return app->Ok("place " + place); }

    // The movie panel learns a picture's position as it queues its drawing:
    // one more round drains that drawing before the dump.
    plat::DecodedPng SettledDump(const std::string& name) {
        EXPECT_TRUE(app->Ok("wait-idle"));
        return Dump(name);
    }

    // A card of its own holding one movie of one minute, ten pictures a
    // second, recorded on 2026-12-05 from 10:00 (options: more of the movie's).
    std::filesystem::path CardOfOneMovie(const std::string& name, const std::vector<std::string>& options) {
        const std::filesystem::path root = cardFolder.Path() / name;
        for (const char* folder : {"NORMAL", "EVGS", "EVSW", "LOG"}) std::filesystem::create_directories(root / folder);
        std::vector<std::string> all = {"--frames", "600", "--rate", "10", "--start", "20261205100000"};
        all.insert(all.end(), options.begin(), options.end());
        const std::string movie = fixtures::MakeMovie("A0001_20261205100000.mp4", all);
        const std::string copy = (root / "NORMAL" / "A0001_20261205100000.mp4").string();
        std::filesystem::copy_file(movie, copy);
        // Written when it ended, in local time.
        std::tm end{};
        end.tm_year = 2026 - 1900;
        end.tm_mon = 11;
        end.tm_mday = 5;
        end.tm_hour = 10;
        end.tm_min = 1;
        end.tm_isdst = -1;
        const timespec times[2] = {{std::mktime(&end), 0}, {std::mktime(&end), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        return root;
    }

    // Opens the card (the sample card by default) and shows a day's first bar.
    void ShowThumbnail(int day = 8, const std::filesystem::path& root = {}) {
        OpenCard(Dump("0-empty"), root);
        ShowBarOf(day);
    }

    // On an opened card: the calendar, a day of December 2026 in it, and the
    // day's first bar of continuous recordings.
    void ShowBarOf(int day) {
        // The window comes back with the calendar it was closed with.
        if (!((std::strtoul(app->StateField("shown").c_str(), nullptr, 10) >> PANEL_SLOT_CALENDAR) & 1u))
            At("click", "calendar");
        const std::string dayPlace = "day " + std::to_string(day);
        ASSERT_TRUE(app->Until([&] { return HasPlace(dayPlace); }));
        At("click", dayPlace);
        // The list renders its pages on a thread of its own: a bar of the
        // day shows once they are done.
        const std::string bar = "bar " + std::to_string(kNormalList) + " " + std::to_string(day);
        ASSERT_TRUE(app->Until([&] { return HasPlace(bar); }));
        beforeBar = Dump("1-day");
        At("click", bar);
        ASSERT_TRUE(app->Until([&] { return Number(Fields(), "thumb") == 1; })) << app->Send("state");
    }

    // Starts the shown entry from the thumbnail; playStarted is the wall
    // time just before the click, so the play time can never lawfully be
    // ahead of it.
    void PlayShown(int total) {
        playStarted = Clock::now();
        At("click", "thumb-play");
        ASSERT_TRUE(app->Until([&] {
            const State s = Fields();
            return Number(s, "play") == kPlaying && Number(s, "pause") == 1 && Number(s, "total") == total;
        })) << app->Send("state");
    }
    void PlayRun() {
        ASSERT_NO_FATAL_FAILURE(ShowThumbnail());
        ASSERT_NO_FATAL_FAILURE(PlayShown(kRunMs));
    }

    // Polls until the shown position passes after and every record panel
    // shows the data frame of the picture at that position.
    State UntilPanelsShowFrameAfter(int after) {
        State last;
        const bool matched = app->Until([&] {
            last = Fields();
            const int position = Number(last, "position");
            return position > after && PanelsMatch(last, position);
        });
        EXPECT_TRUE(matched) << app->Send("state");
        return last;
    }

    // The frame the card holds for the picture at position, the position in
    // the frame's WGS84 as the program shows it.
    static bool ExpectedFrame(const State& s, int position, fixtures::SampleFrame* frame) {
        const auto file = s.find("fileName");
        const int start = Number(s, "fileStart");
        const int index = (position - start) / kFrameMs;
        if (file == s.end() || file->second.empty() || position < start || index > 9) return false;
        *frame = fixtures::SampleCardFrame(file->second, index);
        TokyoToWgs84(&frame->latitude, &frame->longitude);
        return true;
    }

    static bool PanelsMatch(const State& s, int position) {
        fixtures::SampleFrame expected;
        if (!ExpectedFrame(s, position, &expected)) return false;
        for (const char* panel : {"graph", "plot", "info", "meter", "compass"}) {
            Shown shown;
            const auto it = s.find(panel);
            if (it == s.end() || !ParseShown(it->second, &shown)) return false;
            if (shown.picture != expected.pictureNumber) return false;
            if (!Near(shown.latitude, expected.latitude) || !Near(shown.longitude, expected.longitude) ||
                std::fabs(shown.speed - expected.speed) > 0.01 || std::fabs(shown.course - expected.course) > 0.01 ||
                shown.gx != expected.gx || shown.gy != expected.gy || shown.gz != expected.gz)
                return false;
        }
        return true;
    }

    // The play time never runs ahead of the wall clock since the play began
    // by more than a second (load only ever makes it later).
    void ExpectNotAheadOfWallClock(const State& s) {
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - playStarted).count();
        EXPECT_LE(Number(s, "playTime"), wall + 1000);
    }

    plat::DecodedPng beforeBar;
    Clock::time_point playStarted;
};

}  // namespace apptest
