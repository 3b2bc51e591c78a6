#include "recording/historyLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures/historyLogFixture.h"
#include "recording/fat/logImage.h"

using fixtures::Sentence;

namespace {

// A log written to a temporary file and opened through the log file layer.
class LogOnDisk {
public:
    explicit LogOnDisk(const std::string& text) {
        const auto path = folder_.Path() / "20161231235000_0001.LOG";
        fixtures::WriteFile(path, text);
        EXPECT_EQ(LogFileOpen(&log_, path.wstring().c_str()), 0);
    }
    ~LogOnDisk() {
        if (log_ != nullptr) LogFileClose(log_);
    }
    _KOV_SLogFile* get() const { return log_; }

private:
    fixtures::TempFolder folder_;
    _KOV_SLogFile* log_ = nullptr;
};

struct Lines {
    std::string gga, rmc, qsdrl;
};

_KOV_SLogRecordGroup Parse(const Lines& l) {
    _KOV_SLogRecordGroup g = {};
    KOV_CNmeaReader::ParseGga(l.gga.c_str(), &g.gga);
    KOV_CNmeaReader::ParseRmc(l.rmc.c_str(), &g.rmc);
    ParseQsdrlLine(l.qsdrl.c_str(), &g.qsdrl);
    return g;
}

_KOV_SLogSample Sample(const Lines& l, int time = 0) {
    _KOV_SLogSample s;
    MakeLogSample({time, 0, 0}, Parse(l), &s);
    return s;
}

const std::string kGga1 = Sentence("GPGGA,101010.00,3539.0000,N,13945.0000,E,1,08,0.9,25.5,M,39.0,M,,");
const std::string kRmc = Sentence("GPRMC,101010.00,A,3540.0000,N,13946.0000,E,20.0,45.0,050316,,,A");
const std::string kQsdrlWgs =
    "$QSDRL,0,0,WGS84,12,-34,1002,191011,160305,0,0,DEV-7,D:\\NORMAL\\A0012_20160305191000.mp4,42\r\n";
const std::string kQsdrlTokyo = "$QSDRL,0,0,TOKYO,12,-34,1002,191011,160305,0,0,DEV-7,   ,42\r\n";

}  // namespace

TEST(LogSample, PositionDatumAndValidity) {
    const double lat = 35 + 39.0 / 60, lon = 139 + 45.0 / 60;

    const _KOV_SLogSample plain = Sample({kGga1, kRmc, kQsdrlWgs}, 3000);
    EXPECT_EQ(plain.time, 3000);
    EXPECT_EQ(plain.record.source, REC_SOURCE_LOG);
    EXPECT_DOUBLE_EQ(plain.record.latitude, lat);
    EXPECT_DOUBLE_EQ(plain.record.longitude, lon);
    EXPECT_EQ(plain.record.validBits,
              REC_VALID_POSITION | REC_VALID_SPEED | REC_VALID_COURSE | REC_VALID_ALTITUDE | REC_VALID_GPS_TIME);
    EXPECT_DOUBLE_EQ(plain.record.speed, 20.0 * 1.852);
    EXPECT_DOUBLE_EQ(plain.record.course, 45.0);
    EXPECT_DOUBLE_EQ(plain.record.altitude, 25.5);
    EXPECT_EQ(plain.record.gx, 12);
    EXPECT_EQ(plain.record.gy, -34);
    EXPECT_EQ(plain.record.gz, 1002);

    // Tokyo datum with a fix: converted.
    const _KOV_SLogSample tokyo = Sample({kGga1, kRmc, kQsdrlTokyo});
    double wLat = lat, wLon = lon;
    TokyoToWgs84(&wLat, &wLon);
    EXPECT_DOUBLE_EQ(tokyo.record.latitude, wLat);
    EXPECT_DOUBLE_EQ(tokyo.record.longitude, wLon);

    // Tokyo datum without a fix: no valid position and no conversion.
    const std::string noFix = Sentence("GPGGA,101010.00,3539.0000,N,13945.0000,E,0,00,,,M,,M,,");
    const _KOV_SLogSample unfixed = Sample({noFix, kRmc, kQsdrlTokyo});
    EXPECT_EQ(unfixed.record.validBits & REC_VALID_POSITION, 0);
    EXPECT_DOUBLE_EQ(unfixed.record.latitude, lat);
    EXPECT_EQ(unfixed.record.validBits & REC_VALID_ALTITUDE, 0);

    // GGA coordinates 0 with RMC present: the position comes from RMC, its
    // validity from the GGA fix.
    const std::string zeroGga = Sentence("GPGGA,101010.00,0000.0000,N,00000.0000,E,2,08,0.9,25.5,M,39.0,M,,");
    const _KOV_SLogSample fromRmc = Sample({zeroGga, kRmc, kQsdrlWgs});
    EXPECT_DOUBLE_EQ(fromRmc.record.latitude, 35 + 40.0 / 60);
    EXPECT_DOUBLE_EQ(fromRmc.record.longitude, 139 + 46.0 / 60);
    EXPECT_NE(fromRmc.record.validBits & REC_VALID_POSITION, 0);

    // Southern and western halves are negative.
    const std::string southWest = Sentence("GPGGA,101010.00,3330.0000,S,07030.0000,W,1,08,0.9,25.5,M,39.0,M,,");
    const _KOV_SLogSample sw = Sample({southWest, kRmc, kQsdrlWgs});
    EXPECT_DOUBLE_EQ(sw.record.latitude, -33.5);
    EXPECT_DOUBLE_EQ(sw.record.longitude, -70.5);
}

TEST(LogSample, SpeedTimesAndFile) {
    // An empty speed field: speed 0 and no valid speed.
    const std::string noSpeed = Sentence("GPRMC,233000.00,A,3540.0000,N,13946.0000,E,,45.0,311215,,,A");
    const _KOV_SLogSample s = Sample({kGga1, noSpeed, kQsdrlWgs});
    EXPECT_EQ(s.record.speed, 0);
    EXPECT_EQ(s.record.validBits & REC_VALID_SPEED, 0);
    EXPECT_NE(s.record.validBits & REC_VALID_COURSE, 0);
    // 23:30 UTC on 31 December of year 15 is 08:30 on New Year's Day 2016.
    EXPECT_EQ(s.record.gpsTime, (_KOV_SDateTime{2016, 1, 1, 8, 30, 0}));
    EXPECT_NE(s.record.validBits & REC_VALID_GPS_TIME, 0);
    // The recorder time is taken as it stands.
    EXPECT_EQ(s.record.recTime, (_KOV_SDateTime{2016, 3, 5, 19, 10, 11}));
    EXPECT_STREQ(s.record.deviceId, "DEV-7");
    EXPECT_EQ(s.record.fileBlock.log.hasFileName, 1);
    EXPECT_STREQ(s.record.fileBlock.log.fileName, "D:\\NORMAL\\A0012_20160305191000.mp4");
    EXPECT_STREQ(s.record.FileName(), "D:\\NORMAL\\A0012_20160305191000.mp4");
    EXPECT_EQ(s.record.logNumber, 42);

    // A date that does not exist gives no GPS time; a bad recorder date none
    // either; a path that is blank names no file.
    const std::string badDate = Sentence("GPRMC,101010.00,A,3540.0000,N,13946.0000,E,1.0,45.0,310215,,,A");
    const std::string badQsdrl = "$QSDRL,0,0,WGS84,1,2,3,191011,160230,0,0,   ,5\r\n";
    const _KOV_SLogSample bad = Sample({kGga1, badDate, badQsdrl});
    EXPECT_EQ(bad.record.validBits & REC_VALID_GPS_TIME, 0);
    EXPECT_EQ(bad.record.gpsTime, _KOV_SDateTime{});
    EXPECT_EQ(bad.record.recTime, _KOV_SDateTime{});
    EXPECT_EQ(bad.record.fileBlock.log.hasFileName, 0);
    EXPECT_STREQ(bad.record.FileName(), "");
    EXPECT_EQ(bad.record.logNumber, 0);
    EXPECT_STREQ(bad.record.deviceId, "");
}

TEST(LogSample, AddHoursCarriesTheCalendar) {
    const struct {
        _KOV_SDateTime in;
        int hours;
        _KOV_SDateTime out;
    } cases[] = {
        {{2015, 12, 31, 23, 30, 0}, 9, {2016, 1, 1, 8, 30, 0}},
        {{2016, 2, 28, 20, 0, 0}, 9, {2016, 2, 29, 5, 0, 0}},
        {{2015, 2, 28, 20, 0, 0}, 9, {2015, 3, 1, 5, 0, 0}},
        {{2000, 2, 28, 15, 0, 0}, 9, {2000, 2, 29, 0, 0, 0}},
        {{2016, 6, 30, 14, 59, 59}, 9, {2016, 6, 30, 23, 59, 59}},
        {{2016, 1, 1, 0, 0, 0}, -9, {2015, 12, 31, 15, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(AddHoursUtc(c.in, c.hours), c.out) << c.in.year << "-" << c.in.month;
}

TEST(HistoryLog, IntervalFromTheHeader) {
    auto logWithHeaderAt = [](int lineNumber, const std::string& value) {
        std::string text;
        for (int i = 1; i < lineNumber; ++i) text += "junk line\r\n";
        return text + "$LHEAD," + value + ",KT470\r\n" + fixtures::MakeLog({.records = 2, .header = false});
    };
    const struct {
        std::string log;
        int interval;
    } cases[] = {
        {logWithHeaderAt(1, "200"), 200},
        {logWithHeaderAt(10, "100"), 100},
        {logWithHeaderAt(11, "100"), 1000},  // looked for in the first ten lines only
        {logWithHeaderAt(1, "0"), 1000},     // no interval: the default, never a division by zero
        {logWithHeaderAt(1, "-50"), 1000},
        {logWithHeaderAt(1, "abc"), 1000},
        {logWithHeaderAt(1, "99999999999"), 1000},
        {fixtures::MakeLog({.records = 2, .header = false}), 1000},
        {"", 1000},
    };
    for (const auto& c : cases) {
        LogOnDisk log(c.log);
        EXPECT_EQ(ReadLogInterval(log.get()), c.interval) << c.log.substr(0, 60);
        EXPECT_EQ(LogFileTell(log.get()), 0);
    }
}

TEST(HistoryLog, RecordKind) {
    const std::string qsdrlFirst = "$LHEAD,1000\r\n" + kQsdrlWgs + kGga1;
    const struct {
        std::string log;
        int kind;
    } cases[] = {
        {fixtures::MakeLog({.records = 3}), LOG_LINE_GGA},
        {qsdrlFirst, LOG_LINE_QSDRL},
        {"$LHEAD,1000\r\n" + kRmc, LOG_LINE_RMC},
        {"$LHEAD,1000\r\nnothing here\r\n", LOG_LINE_OTHER},
    };
    for (const auto& c : cases) {
        LogOnDisk log(c.log);
        EXPECT_EQ(DetectLogRecordKind(log.get()), c.kind);
        EXPECT_EQ(LogFileTell(log.get()), 0);
    }
}

TEST(HistoryLog, Duration) {
    const std::string rmcFirst = Sentence("GPRMC,101010.50,A,3540.0000,N,13946.0000,E,1.0,45.0,050316,,,A");
    const std::string rmcLast = Sentence("GPRMC,101110.99,A,3540.0000,N,13946.0000,E,1.0,45.0,050316,,,A");
    const std::string badRmc =
        Sentence("GPRMC,101510.00,A,3540.0000,N,13946.0000,E,1.0,45.0,050316,,,A").replace(3, 1, "X");
    const std::string qsdrlA = "$QSDRL,0,0,WGS84,1,2,3,235959,161231,0,0,   ,5\r\n";
    const std::string qsdrlB = "$QSDRL,0,0,WGS84,1,2,3,000009,170101,0,0,   ,5\r\n";
    const std::string qsdrlBadDate = "$QSDRL,0,0,WGS84,1,2,3,000009,170230,0,0,   ,5\r\n";
    std::string filler;
    for (int i = 0; i < 4000; ++i) filler += "junk\r\n";
    const struct {
        const char* what;
        std::string log;
        int ms;
    } cases[] = {
        {"generated", fixtures::MakeLog({.records = 300}), 300000},
        {"recorder clock over the new year", qsdrlBadDate + qsdrlA + qsdrlB + qsdrlBadDate, 11000},
        {"GPS clock, fractions dropped", rmcFirst + rmcLast + badRmc, 61000},
        {"one dated line", qsdrlA, 1000},
        {"clock going back", qsdrlB + qsdrlA, 0},
        {"no dated line", "$LHEAD,1000\r\n" + kGga1, 0},
        {"last date too far from the end", filler + qsdrlA + qsdrlB + std::string(10300, 'x') + "\r\n", 0},
        {"last date just within the tail", filler + qsdrlA + qsdrlB + std::string(10100, 'x') + "\r\n", 11000},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        LogOnDisk log(c.log);
        EXPECT_EQ(ReadLogDurationMs(log.get()), c.ms) << c.what;
        EXPECT_EQ(LogFileTell(log.get()), 0) << c.what;
    }
}

TEST(HistoryLog, RecordGroups) {
    const std::string text = fixtures::MakeLog({.records = 5, .firstLinkedRecord = 2});
    LogOnDisk log(text);
    // Offsets of the record lines (GGA begins each record).
    std::vector<int> offsets;
    for (size_t at = text.find("$GPGGA"); at != std::string::npos; at = text.find("$GPGGA", at + 1))
        offsets.push_back(static_cast<int>(at));
    ASSERT_EQ(offsets.size(), 5u);

    ASSERT_EQ(LogFileSeek(log.get(), 17, 0), 0);
    for (int i = 0; i < 5; ++i) {
        _KOV_SLogRecordGroup g;
        ASSERT_TRUE(ReadLogRecordGroup(log.get(), offsets[i], LOG_LINE_GGA, &g)) << i;
        EXPECT_EQ(LogFileTell(log.get()), 17);  // the read position is kept
        EXPECT_TRUE(g.hasGga && g.hasGsv && g.hasRmc && g.hasQsdrl);
        EXPECT_EQ(g.qsdrl.gx, fixtures::SampleGx(i));
        EXPECT_EQ(g.gsv.block[0].satellite[1], 2);
        EXPECT_EQ(g.qsdrl.filePath[0] == 'D', i >= 2) << i;
    }
    _KOV_SLogRecordGroup g;
    EXPECT_FALSE(ReadLogRecordGroup(log.get(), static_cast<int>(text.size()), LOG_LINE_GGA, &g));
    EXPECT_FALSE(ReadLogRecordGroup(log.get(), -1, LOG_LINE_GGA, &g));
    // Starting inside a record's first line: what is left of it is no
    // sentence; the group runs on into the next record and ends at its RMC.
    EXPECT_TRUE(ReadLogRecordGroup(log.get(), offsets[1] + 1, LOG_LINE_QSDRL, &g));
    EXPECT_EQ(g.qsdrl.gx, fixtures::SampleGx(1));

    // A sentence that fails its checksum still belongs to its group: the group
    // ends at the next GGA and its GGA part stays empty.
    std::string broken = Sentence("GPGGA,101010.00,3539.0000,N,13945.0000,E,1,08,0.9,25.5,M,39.0,M,,");
    broken[broken.find('*') + 1] = broken[broken.find('*') + 1] == 'F' ? 'E' : 'F';
    LogOnDisk brokenLog(broken + kRmc + kQsdrlWgs + kGga1);
    ASSERT_TRUE(ReadLogRecordGroup(brokenLog.get(), 0, LOG_LINE_GGA, &g));
    EXPECT_EQ(g.gga.fixQuality, 0);
    EXPECT_EQ(g.qsdrl.gx, 12);
    EXPECT_EQ(g.rmc.day, 5);
}

// In a log whose records begin with GSV lines every GSV line is a record; a
// record's group runs up to a message number it holds already, so it keeps
// its own sample's blocks and never runs on over the records after it.
TEST(HistoryLog, GsvRecordGroupsEndAtARepeatedMessageNumber) {
    std::string text;
    for (int sample = 0; sample < 3; ++sample) {
        for (int number = 1; number <= 3; ++number) {
            text += Sentence("GPGSV,3," + std::to_string(number) + ",09," + std::to_string(10 * sample + number) +
                             ",40,083,35");
        }
        text += kGga1 + kRmc + kQsdrlWgs;
    }
    LogOnDisk log(text);
    ASSERT_EQ(DetectLogRecordKind(log.get()), LOG_LINE_GSV);
    _KOV_SLogRecordGroup g;
    ASSERT_TRUE(ReadLogRecordGroup(log.get(), 0, LOG_LINE_GSV, &g));
    for (int number = 1; number <= 3; ++number) EXPECT_EQ(g.gsv.block[number - 1].satellite[0], number);
    EXPECT_TRUE(g.hasGga && g.hasRmc && g.hasQsdrl);
    // From the second message on, the group takes the next sample's first
    // message and stops at its second.
    ASSERT_TRUE(ReadLogRecordGroup(log.get(), static_cast<int>(text.find("$GPGSV,3,2")), LOG_LINE_GSV, &g));
    EXPECT_EQ(g.gsv.block[0].satellite[0], 11);
    EXPECT_EQ(g.gsv.block[1].satellite[0], 2);
    EXPECT_EQ(g.gsv.block[2].satellite[0], 3);
    // A log of GGA records keeps every GSV line up to its next GGA.
    ASSERT_TRUE(ReadLogRecordGroup(log.get(), static_cast<int>(text.find("$GPGGA")), LOG_LINE_GGA, &g));
    EXPECT_EQ(g.gsv.block[0].satellite[0], 11);
    EXPECT_EQ(g.gsv.block[2].satellite[0], 13);
}

TEST(HistoryLog, SameResultsInEveryTimeZone) {
    // A recorder clock across the start of daylight saving time in New York
    // and a GPS date across midnight.
    const std::string log = "$QSDRL,0,0,WGS84,1,2,3,015930,160313,0,0,   ,5\r\n" +
                            Sentence("GPRMC,233000.00,A,3540.0000,N,13946.0000,E,1.0,45.0,311215,,,A") +
                            "$QSDRL,0,0,WGS84,1,2,3,030030,160313,0,0,   ,5\r\n";
    auto measure = [&](const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
        LogOnDisk file(log);
        _KOV_SLogRecordGroup g;
        ReadLogRecordGroup(file.get(), 0, LOG_LINE_QSDRL, &g);
        _KOV_SLogSample s;
        MakeLogSample({0, 0, 0}, g, &s);
        return std::make_tuple(ReadLogDurationMs(file.get()), s.record.gpsTime, s.record.recTime);
    };
    const char* saved = getenv("TZ");
    const std::string restore = saved ? saved : "";
    const auto tokyo = measure("Asia/Tokyo");
    const auto newYork = measure("America/New_York");
    const auto london = measure("Europe/London");
    setenv("TZ", restore.c_str(), 1);
    tzset();
    EXPECT_EQ(std::get<0>(tokyo), 3661000);
    EXPECT_EQ(std::get<1>(tokyo), (_KOV_SDateTime{2016, 1, 1, 8, 30, 0}));
    EXPECT_EQ(std::get<2>(tokyo), (_KOV_SDateTime{2016, 3, 13, 1, 59, 30}));
    EXPECT_EQ(tokyo, newYork);
    EXPECT_EQ(tokyo, london);
}
