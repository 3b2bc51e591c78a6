/*
 * Checks the static calls of KOV_CWebMapHost that build the map's script and pages, serve its
 * files and find its access key, with no window or browser involved. Each test passes plain values
 * in and compares the text that comes back, so the expected strings are the contract. A value that
 * does not fit is refused whole, with no attempt to repair it. The file and key tests work in
 * scratch folders, and the key test also sets variables of the whole process.
 */
#include "shell/webMapHost.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "testSupport.h"

namespace {

TEST(WebMapHost, CenterScriptKeepsSixDecimalsWithAPointInEveryLocale) {
    struct Case {
        double lat, lng;
        const char* script;
    } cases[] = {
        {35.5, 139.25, "ChangeCenterPosition( 35.500000, 139.250000 )"},
        {-33.8688, -1.0, "ChangeCenterPosition( -33.868800, -1.000000 )"},
        {0.0, 151.2093, "ChangeCenterPosition( 0.000000, 151.209300 )"},
    };
    // Held for the whole loop: in this locale a printf-style call would write 35,500000, and the
    // extra commas would split the script call into more than two arguments.
    DecimalCommaLocale comma;
    if (!comma.Active()) GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked in the C locale only";
    for (const Case& c : cases) EXPECT_EQ(KOV_CWebMapHost::CenterScript(c.lat, c.lng), c.script);
}

TEST(WebMapHost, CenterScriptRefusesValuesThatAreNoNumbers) {
    // One bad value in each position, so both arguments have to be checked.
    EXPECT_EQ(KOV_CWebMapHost::CenterScript(std::nan(""), 1.0), "");
    EXPECT_EQ(KOV_CWebMapHost::CenterScript(1.0, HUGE_VAL), "");
}

TEST(WebMapHost, PageCarriesTheKeyAfterKeyAndTheChosenScriptAddress) {
    std::string page = KOV_CWebMapHost::MapPage("AbC-12_x", "");
    EXPECT_NE(page.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the byte-order mark is not part of the page text";
    EXPECT_NE(page.find("https://maps.googleapis.com/maps/api/js?key=AbC-12_x&sensor=false"), std::string::npos);
    EXPECT_NE(page.find("function ChangeCenterPosition(lat, lng)"), std::string::npos);

    // An empty key still leaves key= in the address, and a given script address takes the place of
    // the default one.
    page = KOV_CWebMapHost::MapPage("", "file:///tmp/standin.js");
    EXPECT_NE(page.find("file:///tmp/standin.js?key=&sensor=false"), std::string::npos);
    EXPECT_EQ(page.find("googleapis"), std::string::npos);
}

TEST(WebMapHost, AKeyThatCouldBreakOutOfTheAddressIsRefused) {
    // The quote and bracket would end the script tag's attribute; the ampersand would cut the key
    // to "a" and start another query parameter.
    EXPECT_EQ(KOV_CWebMapHost::MapPage("x\"><script>", ""), "");
    EXPECT_EQ(KOV_CWebMapHost::MapPage("a&b", ""), "");
}

TEST(WebMapHost, OpenMapPageLoadsInstalledLeafletAndCarriesTheTileAddress) {
    std::string page = KOV_CWebMapHost::OpenMapPage("");
    EXPECT_NE(page.find("<script src=\"travisk://map/leaflet/leaflet.js\"></script>"), std::string::npos);
    EXPECT_EQ(page.find("file:"), std::string::npos);
    EXPECT_NE(page.find("\"https://tile.openstreetmap.org/{z}/{x}/{y}.png\""), std::string::npos);
    EXPECT_NE(page.find("OpenStreetMap</a> contributors"), std::string::npos);
    EXPECT_NE(page.find("function ChangeCenterPosition(lat, lng)"), std::string::npos);

    // The placeholders in braces must come through unchanged, because Leaflet fills them in for
    // each tile.
    page = KOV_CWebMapHost::OpenMapPage("http://127.0.0.1:8080/{z}/{x}/{y}.png");
    EXPECT_NE(page.find("\"http://127.0.0.1:8080/{z}/{x}/{y}.png\""), std::string::npos);
    EXPECT_EQ(page.find("tile.openstreetmap.org"), std::string::npos);
}

TEST(WebMapHost, ATileAddressThatCouldBreakOutOfThePageIsRefused) {
    // Quotes, angle brackets, a space and a backslash are each tried, since the address lands
    // inside a quoted script string in the page.
    for (const char* address : {"http://a\"+alert(1)+\"", "http://a/'x", "http://a/<b>", "http://a/ b", "http://a/\\x"})
        EXPECT_EQ(KOV_CWebMapHost::OpenMapPage(address), "") << address;
}

// The map's own address serves the page, Leaflet's files and a local
// script's folder, and nothing above or beside them.
TEST(WebMapHost, TheMapAddressServesThePageAndItsFoldersOnly) {
    TempFolder root;
    WriteFile(root.Path() / "leaflet/leaflet.js", "var L = {};");
    WriteFile(root.Path() / "leaflet/images/marker-icon.png", "png");
    WriteFile(root.Path() / "script/standin.js", "var google = {};");
    // This file really exists beside the two served folders, so a refusal of
    // "leaflet/../secret.txt" comes from the path itself and not from a missing file.
    WriteFile(root.Path() / "secret.txt", "secret");
    KOV_SMapFiles files;
    files.page = "<html></html>";
    files.leafletFolder = (root.Path() / "leaflet").string();
    files.scriptFolder = (root.Path() / "script").string();
    // The refused rows include "leaflet/./leaflet.js", which names an existing file, so dot parts
    // are refused even when harmless. "leafletx/leaflet.js" shows that the folder name must match
    // as a whole and not as a prefix.
    struct Case {
        const char* path;
        const char* body;  // null: not served
        const char* type;
    } cases[] = {
        {"", "<html></html>", "text/html"},
        {"leaflet/leaflet.js", "var L = {};", "text/javascript"},
        {"leaflet/images/marker-icon.png", "png", "image/png"},
        {"script/standin.js", "var google = {};", "text/javascript"},
        {"leaflet/missing.js", nullptr, nullptr},
        {"leaflet/", nullptr, nullptr},
        {"leaflet/images", nullptr, nullptr},  // a folder
        {"leaflet/../secret.txt", nullptr, nullptr},
        {"leaflet/images/../../secret.txt", nullptr, nullptr},
        {"leaflet//secret.txt", nullptr, nullptr},
        {"leaflet/./leaflet.js", nullptr, nullptr},
        {"script/..", nullptr, nullptr},
        {"secret.txt", nullptr, nullptr},
        {"../secret.txt", nullptr, nullptr},
        {"leafletx/leaflet.js", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string body, type;
        const bool served = KOV_CWebMapHost::ServeMapFile(files, c.path, &body, &type);
        EXPECT_EQ(served, c.body != nullptr) << c.path;
        // A null body must not reach the comparison with a std::string.
        if (served && c.body) {
            EXPECT_EQ(body, c.body) << c.path;
            EXPECT_EQ(type, c.type) << c.path;
        }
    }
    // The script is still on disk and was served above; only the cleared folder name makes the
    // same path fail now.
    files.scriptFolder.clear();  // the open map page has no script folder
    std::string body, type;
    EXPECT_FALSE(KOV_CWebMapHost::ServeMapFile(files, "script/standin.js", &body, &type));
}

TEST(WebMapHost, KeyComesFromTheEnvironmentElseTheSettingsFolder) {
    TempFolder config;
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    ::unsetenv("TRAVISK_MAP_KEY");
    EXPECT_EQ(KOV_CWebMapHost::ReadAccessKey(), "");
    // Only the first line counts, with the blanks and the carriage return around it taken off.
    WriteFile(config.Path() / "Orvanta/Travisk/mapkey", "  FileKey123 \r\nsecond line\n");
    EXPECT_EQ(KOV_CWebMapHost::ReadAccessKey(), "FileKey123");
    ::setenv("TRAVISK_MAP_KEY", "EnvKey", 1);
    EXPECT_EQ(KOV_CWebMapHost::ReadAccessKey(), "EnvKey");
    ::setenv("TRAVISK_MAP_KEY", "bad key", 1);
    // The file still holds FileKey123, so a malformed key in the environment is refused without
    // falling back to the file.
    EXPECT_EQ(KOV_CWebMapHost::ReadAccessKey(), "");
    ::unsetenv("TRAVISK_MAP_KEY");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
