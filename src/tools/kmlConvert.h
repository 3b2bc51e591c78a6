#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/dateTime.h"
#include "recording/recInfo.h"

inline constexpr int KML_COORDS_PER_LINE = 10;
inline constexpr int KML_PATH_LIMIT = 260;  // characters with the terminator

// One GPS point: the run of a data record from its latitude to its valid bits.
struct _KOV_SKmlPoint {
    double latitude;
    double longitude;
    double speed;
    double course;
    double altitude;
    _KOV_SDateTime time;
    int validBits;
};

_KOV_SKmlPoint KmlPointFromRecord(const _KOV_SRecInfo& record);

// Writes a list of GPS points as one KML file for a globe viewer: a document
// named after the first point's day, a folder of point placemarks (every n-th
// point with a position) and a folder with the route line. UTF-8 without a
// byte-order mark, tab indentation, CR LF line ends, numbers with a decimal
// point whatever the locale.
class KOV_CKmlConverter {
public:
    virtual ~KOV_CKmlConverter() = default;

    // Clears both sections and the points. A path of KML_PATH_LIMIT characters
    // or more is refused: Write then fails.
    void SetFileName(const wchar_t* path);
    // Turns the points section on; a step below 1 counts as 1.
    void SetPointOption(int step);
    void SetRouteOption(unsigned char alpha, unsigned char red, unsigned char green, unsigned char blue, int width);
    void AddPoint(const _KOV_SKmlPoint& point);
    // Writes the file whole (a temporary file renamed over the path). 0 when it
    // was written, 1 when there was nothing to write (no points: no file is
    // made), -1 when it could not be written (the path is left as it was).
    int Write();

private:
    void Indent();
    void Put(const std::wstring& text);
    void Line(int depth, const std::wstring& text);
    void WritePointFolder();
    void WritePlacemark(const _KOV_SKmlPoint& point, int depth);
    void WriteRouteFolder();

    FILE* m_file = nullptr;
    std::vector<_KOV_SKmlPoint> m_points;
    std::wstring m_path;
    int m_pointsOn = 0;
    int m_step = 1;
    int m_routeOn = 0;
    unsigned char m_alpha = 0, m_red = 0, m_green = 0, m_blue = 0;
    int m_width = 1;
    int m_depth = 0;
};
