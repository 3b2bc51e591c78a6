// The list of running modal windows without a display: the innermost is the
// one cancelled, and a window leaves the list when its run ends.
#include "platform/modalWindows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(ModalWindows, TheInnermostIsCancelledAndEachLeavesWhenItsRunEnds) {
    std::vector<std::string> cancelled;
    EXPECT_FALSE(plat::CancelTopModal());
    {
        const plat::ModalWindow tool("form", [&] { cancelled.push_back("tool"); });
        auto question = std::make_unique<plat::ModalWindow>("box", [&] { cancelled.push_back("question"); });
        EXPECT_EQ(plat::RunningModals(), (std::vector<std::string>{"form", "box"}));
        EXPECT_TRUE(plat::CancelTopModal());
        EXPECT_EQ(cancelled, std::vector<std::string>{"question"});
        question.reset();
        EXPECT_TRUE(plat::CancelTopModal());
        EXPECT_EQ(cancelled, (std::vector<std::string>{"question", "tool"}));
        EXPECT_EQ(plat::RunningModals(), std::vector<std::string>{"form"});
    }
    EXPECT_TRUE(plat::RunningModals().empty());
    EXPECT_FALSE(plat::CancelTopModal());
}

// A cancel that opens another window (a question before the tool closes)
// leaves the list as the windows come and go.
TEST(ModalWindows, ACancelMayRunAWindowOfItsOwn) {
    std::vector<std::string> seen;
    const plat::ModalWindow tool("form", [&] {
        const plat::ModalWindow question("box", [] {});
        seen = plat::RunningModals();
    });
    EXPECT_TRUE(plat::CancelTopModal());
    EXPECT_EQ(seen, (std::vector<std::string>{"form", "box"}));
    EXPECT_EQ(plat::RunningModals(), std::vector<std::string>{"form"});
}

}  // namespace
