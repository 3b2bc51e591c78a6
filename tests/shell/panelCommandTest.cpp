// Each road takes its own command type: what would be a mistake does not
// compile, and the events that travel on two roads keep one number.
#include "shell/panelCommand.h"
#include "shell/panelOwner.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// True when the call compiles for this type. The owner is a name inside the requires expression:
// none is made and nothing is posted. It has to be a template, because outside one a call that
// does not compile is an error rather than false.
template <class Code>
concept PostsToPanel = requires(KOV_CPanelOwner& owner, Code code) {
    owner.PostToPanel(0, code, 0, 0);
};
template <class Code>
concept SendsToPanel = requires(KOV_CPanelOwner& owner, Code code) {
    owner.SendToPanel(0, code, 0, 0);
};
template <class Code>
concept BroadcastsToPanels = requires(KOV_CPanelOwner& owner, Code code) {
    owner.BroadcastCommand(code, 0, 0);
};
template <class Code>
concept PostsToOwner = requires(KOV_CPanelOwner& owner, Code code) {
    owner.PostOwnerCommand(code, 0, 0);
};
// This and the next concept use the same method name on the two receivers, so each can be shown to
// take its own command type and refuse the other's.
template <class Code>
concept OwnerThreadTakes = requires(KOV_CPanelOwner& owner, Code code) {
    owner.PostThreadCommand(code, 0, 0);
};
template <class Code>
concept PanelThreadTakes = requires(KOV_CPanelBase& panel, Code code) {
    panel.PostThreadCommand(code, 0, 0);
};
template <class Code>
concept PostsToWindow = requires(KOV_CPanelOwner& owner, Code code) {
    owner.PostToWindow(code, 0, 0);
};

// int is tried too, so that a bare number cannot be passed where a named command belongs.
static_assert(PostsToPanel<PanelCmd> && !PostsToPanel<OwnerCmd> && !PostsToPanel<MainMsg> && !PostsToPanel<int>);
static_assert(SendsToPanel<PanelCmd> && !SendsToPanel<OwnerCmd> && !SendsToPanel<MainMsg> && !SendsToPanel<int>);
static_assert(BroadcastsToPanels<PanelCmd> && !BroadcastsToPanels<OwnerCmd> && !BroadcastsToPanels<int>);
static_assert(PostsToOwner<OwnerCmd> && !PostsToOwner<PanelCmd> && !PostsToOwner<MainMsg> && !PostsToOwner<int>);
// The thread's untyped post is hidden on both receivers.
static_assert(OwnerThreadTakes<OwnerCmd> && !OwnerThreadTakes<PanelCmd> && !OwnerThreadTakes<int>);
static_assert(PanelThreadTakes<PanelCmd> && !PanelThreadTakes<OwnerCmd> && !PanelThreadTakes<int>);
static_assert(PostsToWindow<MainMsg> && !PostsToWindow<PanelCmd> && !PostsToWindow<OwnerCmd> && !PostsToWindow<int>);
// The host's entries are checked through the type of the member alone, which needs no host object.
static_assert(std::is_invocable_v<decltype(_KOV_SPanelHost::PostToWindow), MainMsg, WPARAM, LPARAM> &&
              !std::is_invocable_v<decltype(_KOV_SPanelHost::PostToWindow), PanelCmd, WPARAM, LPARAM> &&
              !std::is_invocable_v<decltype(_KOV_SPanelHost::SendToWindow), int, WPARAM, LPARAM>);
// With no implicit conversion to int, a command cannot slip into an int parameter either, so
// swapped arguments fail to compile as well.
static_assert(!std::is_convertible_v<PanelCmd, int> && !std::is_convertible_v<OwnerCmd, PanelCmd> &&
              !std::is_convertible_v<MainMsg, int>);

// The events the owner passes on reach a panel under their panel names, with
// the numbers the owner got.
TEST(PanelCommand, WhatTheOwnerPassesOnKeepsItsNumber) {
    // The number is written out beside both names. Comparing the two enums with each other would
    // not notice if both were renumbered together.
    const struct {
        OwnerCmd owner;
        PanelCmd panel;
        int number;
    } cases[] = {
        {OWNER_CMD_LBUTTONDOWN, PANEL_CMD_LBUTTONDOWN, 0},
        {OWNER_CMD_LBUTTONUP, PANEL_CMD_LBUTTONUP, 1},
        {OWNER_CMD_RBUTTONDOWN, PANEL_CMD_RBUTTONDOWN, 2},
        {OWNER_CMD_RBUTTONUP, PANEL_CMD_RBUTTONUP, 3},
        {OWNER_CMD_MOUSEMOVE, PANEL_CMD_MOUSEMOVE, 4},
        {OWNER_CMD_MOUSELEAVE, PANEL_CMD_MOUSELEAVE, 5},
        {OWNER_CMD_MOUSEWHEEL, PANEL_CMD_MOUSEWHEEL, 6},
        {OWNER_CMD_OPEN_PATH, PANEL_CMD_OPEN_PATH, 28},
        {OWNER_CMD_CLEAR_PATH, PANEL_CMD_CLEAR_PATH, 29},
        {OWNER_CMD_DROP_DRIVE, PANEL_CMD_DROP_DRIVE, 30},
        {OWNER_CMD_DROP_FOLDER, PANEL_CMD_DROP_FOLDER, 31},
        {OWNER_CMD_DROP_FILES, PANEL_CMD_DROP_FILES, 32},
        {OWNER_CMD_DRIVE_REMOVED, PANEL_CMD_DRIVE_REMOVED, 34},
        {OWNER_CMD_SWAP_MOVIE_MAP, PANEL_CMD_SWAP_MOVIE_MAP, 35},
        {OWNER_CMD_STILL_PICTURE, PANEL_CMD_STILL_PICTURE, 42},
        {OWNER_CMD_KML_EXPORT, PANEL_CMD_KML_EXPORT, 44},
        {OWNER_CMD_BACKUP, PANEL_CMD_BACKUP, 46},
        {OWNER_CMD_REC_INFO, PANEL_CMD_REC_INFO, 48},
        {OWNER_CMD_MOVIE_DETAIL_MODE, PANEL_CMD_MOVIE_DETAIL_MODE, 55},
    };
    for (const auto& c : cases) {
        // Checks the conversion itself; the next two lines tie each side to the literal number,
        // which also labels a failure here.
        EXPECT_EQ(PanelCommandOf(c.owner), c.panel) << c.number;
        EXPECT_EQ(static_cast<int>(c.owner), c.number);
        EXPECT_EQ(static_cast<int>(c.panel), c.number);
    }
}

// Window messages are WM_APP + n both ways, the tools' numbers included.
TEST(PanelCommand, WindowMessagesAreTheApplicationRange) {
    // WM_APP is 0x8000, so 0x803B stands for message 59. The highest one here is 0xBF01, still
    // inside the application range, which ends at 0xBFFF.
    const struct {
        MainMsg message;
        UINT number;
    } cases[] = {
        {MAIN_MSG_BROWSE_FOLDER, 0x8010},       {MAIN_MSG_ENABLE_TOOL_MENUS, 0x803B}, {MAIN_MSG_TOOL_CANCEL, 0x8072},
        {MAIN_MSG_CARD_CHANGED, 0x8073},        {MAIN_MSG_TOOL_DRIVE, 0x8074},        {MAIN_MSG_START_MAP, 0x807A},
        {MAIN_MSG_INVALIDATE, 0x8000 + 0x3F01},
    };
    for (const auto& c : cases) {
        // Checked in both directions, so a message survives being sent as a window message and
        // read back.
        EXPECT_EQ(WindowMessage(c.message), c.number) << static_cast<int>(c.message);
        EXPECT_EQ(MainMsgOf(c.number), c.message) << c.number;
    }
    // The data-loaded event reaches the window as the tool menus' switch.
    EXPECT_EQ(static_cast<int>(PANEL_CMD_DATA_LOADED), static_cast<int>(MAIN_MSG_ENABLE_TOOL_MENUS));
}

}  // namespace
