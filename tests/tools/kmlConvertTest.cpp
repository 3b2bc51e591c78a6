/*
 * Feeds points to the KML converter and checks the text it writes, both against a golden file and
 * in small pieces. Each test follows the same path: file name, point or route options, AddPoint
 * for each point, then Write, whose answer is 0 for written, 1 for nothing to write and -1 for
 * failure. Point and FillSample supply the input, with points that lack a position among them.
 * Outside programs read some of the files back, so the format is not judged by this code alone.
 */
#include "tools/kmlConvert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/cardDevice.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

// Like the test data beside it, the reference file is looked up under the source folder named by
// the environment, or under the current folder.
std::string GoldenPath() {
    const char* source = std::getenv("TRAVISK_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/data/tools/route.kml";
}

// The fixed parts show up in the expected texts: the time gives names that begin with 07:08, and
// the altitude of 12.75 becomes the 12 in the route. Only the position bit is ever set, so no
// other field is marked valid.
_KOV_SKmlPoint Point(double lat, double lon, double course = 0, bool valid = true) {
    return _KOV_SKmlPoint{lat, lon, 42.25, course, 12.75, {2016, 3, 5, 7, 8, 9}, valid ? REC_VALID_POSITION : 0};
}

class KmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_.Path();
        path = (dir / "route.kml").string();
    }
    // Widens byte by byte, which is right as long as the path is plain ASCII.
    std::wstring WidePath() const { return std::wstring(path.begin(), path.end()); }
    // Moves on by one character after a hit, so overlapping hits would count separately; the tags
    // searched for here cannot overlap.
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The golden sample: five points, the third without a position.
    void FillSample(KOV_CKmlConverter& kml) {
        // At step 2 point 0 is written and point 2 is due, but it has no position, so point 3
        // takes its turn. The next is due at 5, so point 4 is left out. The route takes the four
        // points with a position.
        kml.SetFileName(WidePath().c_str());
        kml.SetPointOption(2);
        kml.SetRouteOption(0xFF, 0x12, 0x34, 0x56, 4);
        kml.AddPoint(Point(35.681236, 139.767125, 90.0));
        // The odd values try the number formatting: a course just under 360 and one below zero, a
        // negative altitude with a fraction and a speed close to zero.
        _KOV_SKmlPoint p = Point(35.682, 139.768, 359.99);
        p.time = {2016, 3, 5, 7, 8, 10};
        kml.AddPoint(p);
        kml.AddPoint(Point(0, 0, 0, false));
        p = Point(-33.8688, -151.2093, -12.7);
        p.altitude = -3.9;
        p.speed = 0.05;
        kml.AddPoint(p);
        kml.AddPoint(Point(35.683, 139.769, 180.5));
    }

    TempFolder temp_{"travisk-kml-"};

    fs::path dir;
    std::string path;
};

TEST_F(KmlTest, GoldenFile) {
    KOV_CKmlConverter kml;
    FillSample(kml);
    ASSERT_EQ(kml.Write(), 0);
    const std::string golden = GoldenPath();
    EXPECT_EQ(ReadFile(path), ReadFile(golden));
    // Must come before the conversion below puts route.gpx in the same folder, as the iterator
    // could meet that file first.
    EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "route.kml");  // no temporary file left

    // Independent readers accept it: a well-formed document, and a globe
    // reader finds the placemarks and the route's points.
    EXPECT_EQ(plat::RunProcess({"xmllint", "--noout", path}, 60000), 0);
    const std::string gpx = (dir / "route.gpx").string();
    ASSERT_EQ(plat::RunProcess({"gpsbabel", "-i", "kml", "-f", path, "-o", "gpx", "-F", gpx}, 60000), 0);
    const std::string out = ReadFile(gpx);
    EXPECT_EQ(Count(out, "<wpt "), 2u);  // points 0 and 3: the step counts from each written point
    EXPECT_EQ(Count(out, "<trkpt ") + Count(out, "<rtept "), 4u);
}

// Writes the golden sample under a locale whose decimal sign is a comma. KML separates coordinates
// with commas, so a localised number would change their meaning.
TEST_F(KmlTest, NumbersIgnoreTheLocale) {
    bool comma = false;
    int result = -1;
    {
        const DecimalCommaLocale locale;
        if (!locale.Active()) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
        char shown[16];
        // Proves that the locale really took effect; without this the test could pass under the
        // usual decimal point.
        snprintf(shown, sizeof shown, "%0.1f", 1.5);
        comma = std::string(shown) == "1,5";
        KOV_CKmlConverter kml;
        FillSample(kml);
        result = kml.Write();
    }
    // Checked after the block, when the locale object is gone, so that reading and comparing run
    // under the usual locale.
    ASSERT_TRUE(comma) << "the locale does not use a decimal comma";
    ASSERT_EQ(result, 0);
    const std::string golden = GoldenPath();
    EXPECT_EQ(ReadFile(path), ReadFile(golden));
}

// Checks which points get a placemark. In the second case the step is 10 and point 10 has no
// position: 11 is written in its place, and the next is 11 + 10 = 21, not 20.
TEST_F(KmlTest, PointSelection) {
    struct Case {
        const char* what;
        int step;
        int invalidIndex;  // -1: none
        int count;
        std::vector<int> written;
    } cases[] = {
        {"every tenth", 10, -1, 26, {0, 10, 20}},
        {"a gap does not use up the step", 10, 10, 26, {0, 11, 21}},
        {"step 0 counts as 1", 0, 1, 3, {0, 2}},
        {"negative step counts as 1", -4, -1, 2, {0, 1}},
    };
    for (const Case& c : cases) {
        KOV_CKmlConverter kml;
        kml.SetFileName(WidePath().c_str());
        kml.SetPointOption(c.step);
        for (int i = 0; i < c.count; ++i) {
            _KOV_SKmlPoint p = Point(35, 139, 0, i != c.invalidIndex);
            // No case has more than 26 points, so the second is different for each point and tells
            // which one was written.
            p.time.second = i % 60;  // names the point in its placemark
            kml.AddPoint(p);
        }
        ASSERT_EQ(kml.Write(), 0) << c.what;
        const std::string text = ReadFile(path);
        std::string expected;
        for (int i : c.written) {
            char name[32];
            snprintf(name, sizeof name, "<name>07:08:%02d</name>", i);
            expected += name;
        }
        std::string found;
        // Matches just names in the form of a time, so the names of the document and its folders
        // stay out of the comparison.
        std::regex names("<name>07:08:[0-9]{2}</name>");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), names); it != std::sregex_iterator(); ++it)
            found += it->str();
        EXPECT_EQ(found, expected) << c.what;
        // No route option was set, and without one the file has no line.
        EXPECT_EQ(Count(text, "<LineString"), 0u) << c.what;
    }
}

// The route goes out ten points to a line: 25 points give lines of 10, 10 and 5. Each point is
// longitude, latitude and altitude with a space after it, and the altitude loses its fraction
// without rounding up.
TEST_F(KmlTest, RouteLines) {
    KOV_CKmlConverter kml;
    kml.SetFileName(WidePath().c_str());
    kml.SetRouteOption(0x80, 1, 2, 3, 2);
    for (int i = 0; i < 25; ++i) kml.AddPoint(Point(35, 139.5, 0));
    ASSERT_EQ(kml.Write(), 0);
    const std::string text = ReadFile(path);
    const std::string one = "139.500000,35.000000,12 ";
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += one;
    std::string five;
    for (int i = 0; i < 5; ++i) five += one;
    EXPECT_NE(text.find("\t\t\t\t\t<coordinates>\r\n\t\t\t\t\t\t" + ten + "\r\n\t\t\t\t\t\t" + ten +
                        "\r\n\t\t\t\t\t\t" + five + "\r\n\t\t\t\t\t</coordinates>\r\n"),
              std::string::npos);
    // KML wants alpha, blue, green, red, so the arguments 0x80, 1, 2, 3 come out as 80030201.
    EXPECT_NE(text.find("<color>80030201</color><width>2</width>"), std::string::npos);
    // The one placemark is the route; no point option was set.
    EXPECT_EQ(Count(text, "<Placemark>"), 1u);
}

// With no position in any point the file is still written, with an empty point folder and a route
// whose coordinate line is empty, and it must stay well-formed.
TEST_F(KmlTest, NoPositionAtAll) {
    KOV_CKmlConverter kml;
    kml.SetFileName(WidePath().c_str());
    kml.SetPointOption(1);
    kml.SetRouteOption(0xFF, 0xFF, 0, 0, 3);
    _KOV_SKmlPoint p = Point(1, 2, 0, false);
    p.time = {2000, 1, 1, 0, 0, 0};
    kml.AddPoint(p);
    kml.AddPoint(Point(3, 4, 0, false));
    ASSERT_EQ(kml.Write(), 0);
    const std::string text = ReadFile(path);
    // Named after the first point, although it has no position.
    EXPECT_NE(text.find("\t\t<name>2000年 01月 01日(土)</name>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t<Folder>\r\n\t\t\t<name>ポイント</name>\r\n\t\t</Folder>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t\t\t\t<coordinates>\r\n\t\t\t\t\t\t\r\n\t\t\t\t\t</coordinates>\r\n"), std::string::npos);
    EXPECT_NE(text.find("<color>FF0000FF</color>"), std::string::npos);
    EXPECT_EQ(Count(text, "<Placemark>"), 1u);
    EXPECT_EQ(plat::RunProcess({"xmllint", "--noout", path}, 60000), 0);
}

TEST_F(KmlTest, NothingToWriteOrCannotWrite) {
    KOV_CKmlConverter kml;
    kml.SetFileName(WidePath().c_str());
    kml.SetRouteOption(0xFF, 0, 0, 0, 1);
    // An empty converter answers 1, which is not a failure, and creates no file.
    EXPECT_EQ(kml.Write(), 1);
    EXPECT_FALSE(fs::exists(path));

    // An unwritable place leaves nothing behind and says so.
    const std::wstring missing = WidePath() + L".d/none/route.kml";
    kml.SetFileName(missing.c_str());
    // A point is added so that the answer cannot be the 1 of an empty converter.
    kml.AddPoint(Point(1, 2));
    EXPECT_EQ(kml.Write(), -1);

    // A failed write never replaces an existing file with a partial one.
    std::ofstream(path) << "old";
    // The destination is a folder: the finished file cannot be renamed over it.
    fs::create_directories(dir / "folder.kml");
    std::wstring folder = WidePath();
    // Cuts off the 9 characters of route.kml and puts the folder's name in their place.
    folder.replace(folder.size() - 9, 9, L"folder.kml");
    kml.SetFileName(folder.c_str());
    kml.AddPoint(Point(1, 2));
    EXPECT_EQ(kml.Write(), -1);
    // The unfinished file must not be left inside the folder either.
    EXPECT_TRUE(fs::is_empty(dir / "folder.kml"));
    EXPECT_EQ(ReadFile(path), "old");

    // An over-long path is refused, not cut.
    std::wstring longPath = WidePath() + std::wstring(300, L'x');
    kml.SetFileName(longPath.c_str());
    kml.AddPoint(Point(1, 2));
    EXPECT_EQ(kml.Write(), -1);
    size_t files = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++files;
    EXPECT_EQ(files, 2u);  // route.kml and folder.kml
}

// The numbers all differ, so two swapped fields would show, and they are exact in binary, so plain
// equality works. The valid bits are copied whole, not just the position bit.
TEST(KmlPoint, CopiesTheRecordsPositionRun) {
    _KOV_SRecInfo r;
    r.latitude = 1.5;
    r.longitude = -2.5;
    r.speed = 3;
    r.course = 4;
    r.altitude = 5;
    r.gpsTime = {2024, 1, 2, 3, 4, 5};
    r.validBits = REC_VALID_POSITION | REC_VALID_SPEED;
    _KOV_SKmlPoint p = KmlPointFromRecord(r);
    EXPECT_EQ(p.latitude, 1.5);
    EXPECT_EQ(p.longitude, -2.5);
    EXPECT_EQ(p.speed, 3);
    EXPECT_EQ(p.course, 4);
    EXPECT_EQ(p.altitude, 5);
    EXPECT_EQ(p.time, r.gpsTime);
    EXPECT_EQ(p.validBits, r.validBits);
}

}  // namespace
