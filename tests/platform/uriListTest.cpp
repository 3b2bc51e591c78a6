/*
 * Checks that plat::PathsFromUriList decodes file URIs into paths, skips comment lines and counts
 * the other entries as refused.
 */
#include <gtest/gtest.h>

#include "platform/appWindow.h"

namespace {

TEST(UriList, LocalFilesAndFoldersArePathsAndEverythingElseIsCounted) {
    int refused = -1;
    auto paths = plat::PathsFromUriList(
        "file:///media/card/NORMAL/A0001.MP4\r\n# a comment\r\nfile:///home/u/%E3%83%89%20x/\r\n"
        "https://example.com/a.mp4\r\nnot a uri\r\n",
        &refused);
    EXPECT_EQ(paths, (std::vector<std::string>{"/media/card/NORMAL/A0001.MP4", "/home/u/ド x/"}));
    // The https address and the line that is no URI.
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(plat::PathsFromUriList("", &refused).empty());
    // The count is written for an empty list too, replacing the 2.
    EXPECT_EQ(refused, 0);
}

}  // namespace
