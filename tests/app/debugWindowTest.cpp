// The debug window of a program started with the debug argument.
#include "journey.h"

#include "recording/recCalendar.h"
#include "shell/application.h"

#include <cstdio>
#include <cstdlib>

namespace apptest {
namespace {

// Top-level windows on the display whose title is exactly the debug window's caption.
int DebugWindowsOnTheDisplay() {
    FILE* pipe = ::popen("xdotool search --onlyvisible --name '^KOV DEBUG WINDOW$' 2>/dev/null", "r");
    if (!pipe) return -1;
    int count = 0;
    for (char line[64]; std::fgets(line, sizeof line, pipe);) ++count;
    ::pclose(pipe);
    return count;
}

class DebugWindowJourney : public Journey {
protected:
    void SetUp() override {
        // Given twice: still one window.
        arguments = {APP_DEBUG_ACCESS_CODE, APP_DEBUG_ACCESS_CODE};
        Journey::SetUp();
    }
    int Field(const char* name) { return std::atoi(app->StateField(name).c_str()); }
};

TEST_F(DebugWindowJourney, OpensOnceShowsTheRecordsOfAPlayingMovieAndClosesWithTheProgram) {
    EXPECT_EQ(Field("debug"), 1) << app->Send("state");
    EXPECT_EQ(Field("debugOpened"), 1);
    EXPECT_EQ(DebugWindowsOnTheDisplay(), 1);
    EXPECT_EQ(Field("debugRecords"), 0);

    OpenCard(Dump("1-empty"));
    ASSERT_TRUE(app->Ok("play " + std::to_string(REC_LIST_NORMAL) + " 0"));
    ASSERT_TRUE(app->Until([&] { return app->StateField("play") == "0" && Field("debugRecords") > 0; }))
        << app->Send("state");
    Dump("2-playing");
    // Every frame on screen reaches the window while the movie plays.
    const int shown = Field("debugRecords");
    ASSERT_TRUE(app->Until([&] { return Field("debugRecords") > shown; })) << app->Send("state");
    EXPECT_EQ(Field("debugOpened"), 1);

    EXPECT_EQ(app->Close(), 0);
    const std::string log = ReadFile((home.Path() / "log.txt").string());
    EXPECT_NE(log.find("the debug window closed"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not stop cleanly"), std::string::npos) << log;
    EXPECT_EQ(DebugWindowsOnTheDisplay(), 0);
}

}  // namespace
}  // namespace apptest
