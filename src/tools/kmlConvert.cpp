/*
 * Collects GPS points in memory and turns them into KML text in one pass. The caller names the
 * file first, because SetFileName also clears the points and both section switches, then sets the
 * options, adds points and calls Write. Write opens a replacement file, lends its handle through
 * m_file to the small text helpers, and commits only if no section threw. Nothing here takes a
 * lock, so a converter belongs to one thread at a time.
 */
#include "tools/kmlConvert.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/fileSystem.h"
#include "platform/replaceFile.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/uiText.h"
#include "runtime/utf8Writer.h"

namespace {

constexpr const wchar_t* kIconAddress = L"https://map.orvanta.jp/icon/arrow_r_2.png";
constexpr const wchar_t* kLineStyle = L"line_style";

// Numbers as the C locale prints them ("%lf", "%0.1lf"), whatever locale
// the user interface has set.
std::wstring Fixed(double v, int decimals) {
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, so 400 always hold the result and the error code needs no test.
    char text[400];
    auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    return std::wstring(text, r.ptr);
}

std::wstring Int(long long v) {
    // The longest value, the lowest long long, takes 20 characters.
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, v);
    return std::wstring(text, r.ptr);
}

// Toward zero, kept within int.
int Truncate(double v) {
    // NaN compares false with both limits and would reach the cast, which is undefined for NaN and
    // for values outside int. Ordinary values lose their fraction: 359.9 gives 359 and -3.7 gives
    // -3.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

std::wstring Hex8(unsigned v) {
    wchar_t text[12];
    swprintf(text, 12, L"%08X", v);
    return text;
}

std::wstring DateLong(const _KOV_SDateTime& t) {
    wchar_t text[64];
    // A date that cannot be formatted becomes an empty string, so the element or table cell stays
    // blank and the unset buffer is not read.
    if (FormatDateWeekdayLong(text, 64, t.year, t.month, t.day, GetDayOfWeek(&t)) < 0) return L"";
    return text;
}

std::wstring Text(int id) { return GetUiText(id); }

}  // namespace

_KOV_SKmlPoint KmlPointFromRecord(const _KOV_SRecInfo& r) {
    return _KOV_SKmlPoint{r.latitude, r.longitude, r.speed, r.course, r.altitude, r.gpsTime, r.validBits};
}

// The longest path accepted has 259 characters. A null or longer one leaves m_path empty, and that
// is how Write learns of the refusal. Colour, width and step keep their old values, which have no
// effect until their section is switched on again.
void KOV_CKmlConverter::SetFileName(const wchar_t* path) {
    m_pointsOn = 0;
    m_routeOn = 0;
    m_points.clear();
    m_path.clear();
    if (path && wcslen(path) < static_cast<size_t>(KML_PATH_LIMIT)) m_path = path;
}

void KOV_CKmlConverter::SetPointOption(int step) {
    // WritePointFolder advances by this step, so 0 would keep its loop on the same point for ever.
    m_step = step < 1 ? 1 : step;
    m_pointsOn = 1;
}

void KOV_CKmlConverter::SetRouteOption(unsigned char alpha, unsigned char red, unsigned char green, unsigned char blue,
                                       int width) {
    m_alpha = alpha;
    m_red = red;
    m_green = green;
    m_blue = blue;
    m_width = width;
    m_routeOn = 1;
}

void KOV_CKmlConverter::AddPoint(const _KOV_SKmlPoint& point) { m_points.push_back(point); }

void KOV_CKmlConverter::Put(const std::wstring& text) { WriteUtf8(m_file, text.c_str()); }

void KOV_CKmlConverter::Indent() {
    if (m_depth > 0) Put(std::wstring(static_cast<size_t>(m_depth), L'\t'));
}

// Leaves m_depth at the given depth, so a later bare Indent repeats the indentation of the last
// line.
void KOV_CKmlConverter::Line(int depth, const std::wstring& text) {
    m_depth = depth;
    Indent();
    Put(text);
    Put(L"\r\n");
}

int KOV_CKmlConverter::Write() {
    // Tested before the path, so an empty list gives 1 even when the path was refused. The
    // sections below rely on it too, as they read the first point unchecked.
    if (m_points.empty()) return 1;
    std::string path;
    if (m_path.empty() || !plat::ToSystemPath(m_path, &path)) return -1;
    plat::FileReplacement out;
    if (out.Open(path) != 0) return -1;
    // Borrowed from out, which keeps the ownership; m_file is valid only until it is cleared
    // below.
    m_file = out.File();
    int result = 0;
    try {
        const _KOV_SKmlPoint& first = m_points.front();
        Line(0, L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        Line(0, L"<kml xmlns=\"http://earth.google.com/kml/2.1\">");
        Line(1, L"<Document>");
        Line(2, L"<name>" + DateLong(first.time) + L"</name>");
        if (m_routeOn) {
            // KML orders the colour alpha, blue, green, red.
            const unsigned colour = static_cast<unsigned>(m_alpha) << 24 | static_cast<unsigned>(m_blue) << 16 |
                                    static_cast<unsigned>(m_green) << 8 | m_red;
            // Alpha 128, red 255, green 16 and blue 0 come out as 800010FF. The bytes are widened
            // to unsigned before shifting, since an alpha of 128 or more would not fit a signed
            // int at bit 24. The route's styleUrl refers to this id, so both are written under the
            // same switch.
            Line(2, std::wstring(L"<Style id=\"") + kLineStyle + L"\"><LineStyle><color>" + Hex8(colour) +
                        L"</color><width>" + Int(m_width) + L"</width></LineStyle></Style>");
        }
        if (m_pointsOn) WritePointFolder();
        if (m_routeOn) WriteRouteFolder();
        Line(1, L"</Document>");
        Line(0, L"</kml>");
    } catch (...) {
        LOG_WARN("kml", "writing the KML file failed: %s", DescribeCurrentException().c_str());
        result = -1;
    }
    m_file = nullptr;
    // After an exception the commit is skipped, so a half-written text does not replace an
    // existing file. A failing commit is reported as -1 as well.
    if (result == 0 && out.Commit() != 0) result = -1;
    return result;
}

void KOV_CKmlConverter::WritePointFolder() {
    Line(2, L"<Folder>");
    Line(3, L"<name>" + Text(UI_TEXT_KML_POINTS_FOLDER) + L"</name>");
    // The step counts from each written point; points without a position are
    // passed over without using it up.
    for (size_t i = 0; i < m_points.size();) {
        if (m_points[i].validBits & REC_VALID_POSITION) {
            WritePlacemark(m_points[i], 3);
            // The jump counts points with and without a position. With step 3 and no position at
            // index 3, point 0 is written, 3 is passed over, and 4 and 7 follow.
            i += static_cast<size_t>(m_step);
        } else {
            ++i;
        }
    }
    Line(2, L"</Folder>");
}

void KOV_CKmlConverter::WritePlacemark(const _KOV_SKmlPoint& p, int depth) {
    const _KOV_SDateTime& t = p.time;
    wchar_t text[64];
    // Whole degrees for the icon and the view, while the table below shows the course with one
    // decimal: 359.9 there is 359 here.
    const std::wstring heading = Int(Truncate(p.course));
    Line(depth, L"<Placemark>");
    // Copied into a string at once, because the same buffer is used again for the long time below.
    std::wstring name = FormatTime(text, 64, t.hour, t.minute, t.second) < 0 ? L"" : text;
    Line(depth + 1, L"<name>" + name + L"</name>");
    Line(depth + 1, L"<Style><IconStyle><color>" + Hex8(0xFF00FF00u) + L"</color><scale>" + Fixed(0.8, 1) +
                        L"</scale><Icon><href>" + kIconAddress + L"</href></Icon><heading>" + heading +
                        L"</heading></IconStyle></Style>");
    Line(depth + 1, L"<Point><coordinates>" + Fixed(p.longitude, 6) + L"," + Fixed(p.latitude, 6) + L"," +
                        Fixed(p.altitude, 6) + L"</coordinates></Point>");
    std::wstring time = FormatTimeLong(text, 64, t.hour, t.minute, t.second) < 0 ? L"" : text;
    auto row = [](int label, const std::wstring& value) {
        return L"<tr><td>" + Text(label) + L"</td><td>" + value + L"</td></tr>";
    };
    // CDATA lets the table's own tags stand in the description without being escaped.
    Line(depth + 1, L"<description><![CDATA[<table>" + row(UI_TEXT_KML_DATE, DateLong(t)) +
                        row(UI_TEXT_KML_TIME, time) +
                        row(UI_TEXT_KML_SPEED, Fixed(p.speed, 1) + Text(UI_TEXT_KML_SPEED_UNIT)) +
                        row(UI_TEXT_KML_COURSE, Fixed(p.course, 1) + Text(UI_TEXT_KML_COURSE_UNIT)) +
                        L"</table>]]></description>");
    Line(depth + 1, L"<LookAt><longitude>" + Fixed(p.longitude, 6) + L"</longitude><latitude>" + Fixed(p.latitude, 6) +
                        L"</latitude><tilt>50</tilt><range>400</range><heading>" + heading + L"</heading></LookAt>");
    Line(depth, L"</Placemark>");
}

void KOV_CKmlConverter::WriteRouteFolder() {
    wchar_t text[64];
    Line(2, L"<Folder>");
    Line(3, L"<name>" + Text(UI_TEXT_KML_ROUTE_FOLDER) + L"</name>");
    Line(3, L"<Placemark>");
    std::wstring name = FormatDateTimeLong(text, 64, &m_points.front().time) < 0 ? L"" : text;
    Line(4, L"<name>" + name + L"</name>");
    Line(4, L"<styleUrl>");
    Line(5, std::wstring(L"#") + kLineStyle);
    Line(4, L"</styleUrl>");
    Line(4, L"<LineString id=\"CarRoute\">");
    Line(5, L"<tessellate>");
    Line(6, Int(1));
    Line(5, L"</tessellate>");
    Line(5, L"<coordinates>");
    // The coordinate lines are built from pieces, so Indent and Put are used directly; Line would
    // end the line after each point.
    m_depth = 6;
    Indent();
    int written = 0;
    for (const _KOV_SKmlPoint& p : m_points) {
        if (!(p.validBits & REC_VALID_POSITION)) continue;
        // Breaks before the 11th, 21st and so on of the written points, so 25 positions give lines
        // of 10, 10 and 5. Skipped points do not count, and the test for 0 avoids a blank line at
        // the start.
        if (written > 0 && written % KML_COORDS_PER_LINE == 0) {
            Put(L"\r\n");
            Indent();
        }
        // The space parts one coordinate group from the next, so the commas inside a group must
        // stay without spaces.
        Put(Fixed(p.longitude, 6) + L"," + Fixed(p.latitude, 6) + L"," + Int(Truncate(p.altitude)) + L" ");
        ++written;
    }
    Put(L"\r\n");
    Line(5, L"</coordinates>");
    Line(4, L"</LineString>");
    Line(3, L"</Placemark>");
    Line(2, L"</Folder>");
}
