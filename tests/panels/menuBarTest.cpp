#include "panels/panelHarness.h"
#include "panels/panelMenuBar.h"
#include "platform/event.h"
#include "runtime/diagLog.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <filesystem>

namespace {

using namespace paneltest;

// A stand-in for every other panel: it only takes commands. A source reset
// it is sent waits for resetGate when one is set, which holds the menu bar
// in the reset that comes before its scan.
class OtherPanel : public KOV_CCommandPanel {
public:
    explicit OtherPanel(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_CALENDAR) {}
    void OnInit() override {}
    const wchar_t* GetPanelName() override { return L"other"; }
    std::atomic<plat::Event*> resetGate{nullptr};

protected:
    void OnCommand(PanelCmd command, WPARAM, LPARAM) override {
        plat::Event* gate = resetGate.load();
        if (command != PANEL_CMD_RESET_SOURCE || !gate) return;
        EXPECT_TRUE(gate->Wait(static_cast<uint32_t>(kHangGuard.count() * 1000))) << "the reset was never let go";
    }
};

std::wstring Wide(const std::filesystem::path& path) { return path.wstring(); }

wchar_t* Allocated(const std::wstring& text) {
    auto* out = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

class MenuBar : public ::testing::Test {
protected:
    MenuBar() : bar(owner, 400, 40, false), other(owner, 100, 100, false) {
        owner.Hold(PANEL_SLOT_MENU_BAR, bar.get());
        owner.Hold(PANEL_SLOT_CALENDAR, other.get());
    }
    void Command(PanelCmd command, WPARAM w = 0, LPARAM l = 0) {
        bar->PostThreadCommand(command, w, l);
        ASSERT_TRUE(bar.Barrier());
    }
    void ClickDataFolder() {
        owner.Clear();
        Click(154);
    }
    // Clicks the button drawn with this skin picture.
    void Click(int picture) {
        int x = -1, y = -1;
        for (const harness::DrawCall& c : bar.Drawer()->Calls())
            if (c.picture == picture) x = c.x + 2, y = c.y + 2;
        ASSERT_GE(x, 0);
        Command(PANEL_CMD_LBUTTONDOWN, 0, PackPoint(x, y));
        Command(PANEL_CMD_LBUTTONUP, 0, PackPoint(x, y));
    }
    // The chooser's answer, as the main window gives it.
    void Choose(const std::wstring& folder) {
        const auto browse = owner.Calls("window");
        ASSERT_FALSE(browse.empty());
        ASSERT_EQ(MAIN_MSG_BROWSE_FOLDER, browse.back().code);
        auto* buffer = reinterpret_cast<wchar_t*>(browse.back().wParam);
        std::wcscpy(buffer, folder.c_str());
        Command(PANEL_CMD_OPEN_PATH, 1, 1);
    }
    std::wstring Path(int loaded) {
        wchar_t buffer[260];
        std::wmemset(buffer, L'x', 260);
        EXPECT_TRUE(bar->SendThreadCommand(loaded ? PANEL_CMD_GET_LOADED_PATH : PANEL_CMD_GET_SOURCE_PATH,
                                           reinterpret_cast<WPARAM>(buffer), 260, 10000));
        return buffer;
    }
    // The index of the first call of this kind and code, or -1.
    int IndexOf(const std::string& what, shelltest::Code code) {
        const auto calls = owner.Calls();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].what == what && calls[i].code == code) return static_cast<int>(i);
        return -1;
    }
    OwnerCall Window(shelltest::Code code) { return owner.Window(code); }

    TempFolder folder;
    RecordingOwner owner;
    RunningPanel<KOV_CPanelMenuBar> bar;
    RunningPanel<OtherPanel> other;
};

TEST_F(MenuBar, OpenTable) {
    const std::filesystem::path card = folder.Path() / "card";
    std::filesystem::create_directories(card / "LOG");
    WriteFile(card / "LOG" / "LOG_SYSTEM_FILE.BIN", std::string(512, '\0'));
    const std::filesystem::path backup = folder.Path() / "backup";
    std::filesystem::create_directories(backup);
    const std::filesystem::path drops = folder.Path() / "drops";
    std::filesystem::create_directories(drops);

    struct Case {
        const char* name;
        std::function<void()> act;
        bool scans;
        int progressMode;
        bool leftOut;             // the scan left a file out (the card's log image cannot be read)
        std::wstring sourcePath;  // afterwards
        std::wstring lastFolder;
    } cases[] = {
        {"cancelled",
         [&] {
             ClickDataFolder();
             Command(PANEL_CMD_OPEN_PATH, 0, 1);
         },
         false, -1, false, L"", L""},
        {"chosen folder",
         [&] {
             ClickDataFolder();
             Choose(Wide(backup));
         },
         true, 1, false, Wide(backup), Wide(backup)},
        {"dropped drive", [&] { Command(PANEL_CMD_DROP_DRIVE, reinterpret_cast<WPARAM>(Allocated(Wide(card)))); }, true,
         0, true, Wide(card), Wide(backup)},
        {"dropped files", [&] { Command(PANEL_CMD_DROP_FILES, reinterpret_cast<WPARAM>(Wide(drops).c_str())); }, true,
         1, false, Wide(card), Wide(backup)},
    };
    const std::wstring dropRoot = Wide(drops);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.Clear();
        c.act();
        if (c.scans) {
            ASSERT_TRUE(owner.WaitFor("window", MAIN_MSG_PROGRESS_CLOSE));
            ASSERT_TRUE(bar.Barrier());
            // The reset reached the other panels before the scan was asked for.
            const int reset = IndexOf("sendall", PANEL_CMD_RESET_SOURCE);
            ASSERT_GE(reset, 0);
            EXPECT_EQ(static_cast<WPARAM>(PANEL_SLOT_MENU_BAR), owner.Calls("sendall")[0].wParam);
            EXPECT_LT(reset, IndexOf("window", MAIN_MSG_PROGRESS_DIALOG));
            EXPECT_EQ(static_cast<WPARAM>(c.progressMode), Window(MAIN_MSG_PROGRESS_DIALOG).wParam);
            // Nothing was shown: no data-loaded broadcast, and one box that
            // tells why: the files left out, else that there was nothing.
            EXPECT_EQ(0u, owner.Count("broadcast", PANEL_CMD_DATA_LOADED));
            if (c.leftOut) {
                EXPECT_EQ(0u, owner.Count("window", MAIN_MSG_WARNING));
                EXPECT_EQ(reinterpret_cast<WPARAM>(&DataReader()), Window(MAIN_MSG_FILES_LEFT_OUT).wParam);
                const std::vector<_KOV_SRecLeftOut> files = DataReader().TakeLeftOut();
                ASSERT_EQ(1u, files.size());
                EXPECT_EQ(L"LOG/LOG_SYSTEM_FILE.BIN", files[0].name);  // as the card spells it
                EXPECT_EQ(REC_LEFT_OUT_LOG_IMAGE, files[0].reason);
            } else {
                EXPECT_EQ(0u, owner.Count("window", MAIN_MSG_FILES_LEFT_OUT));
                EXPECT_EQ(34u, Window(MAIN_MSG_WARNING).wParam);
                EXPECT_EQ(33, Window(MAIN_MSG_WARNING).lParam);
            }
        } else {
            EXPECT_EQ(0u, owner.Count("sendall", PANEL_CMD_RESET_SOURCE));
            EXPECT_EQ(0u, owner.Count("window", MAIN_MSG_PROGRESS_DIALOG));
        }
        EXPECT_EQ(c.sourcePath, Path(0));
        EXPECT_EQ(L"", Path(1));  // nothing loaded
        EXPECT_EQ(c.lastFolder, KOV_CPanelMenuBar::LastFolder());
        // The main window was told the same, before it was asked for the
        // scan's progress dialog: it never asks the menu bar.
        const std::vector<OwnerCall> told = owner.Calls("source");
        if (c.scans) {
            ASSERT_EQ(1u, told.size());
            EXPECT_EQ(c.sourcePath, told[0].source);
            EXPECT_EQ(L"", told[0].loaded);
            EXPECT_LT(IndexOf("source", 0), IndexOf("window", MAIN_MSG_PROGRESS_DIALOG));
        } else {
            EXPECT_TRUE(told.empty());
        }
    }
}

// Whatever makes the menu bar forget its source tells the main window so.
TEST_F(MenuBar, AForgottenSourceIsToldToTheWindow) {
    const std::filesystem::path source = folder.Path() / "source";
    std::filesystem::create_directories(source);
    for (PanelCmd forget : {PANEL_CMD_DRIVE_REMOVED, PANEL_CMD_RESET, PANEL_CMD_CLEAR_PATH}) {
        SCOPED_TRACE(forget);
        Command(PANEL_CMD_DROP_FOLDER, reinterpret_cast<WPARAM>(Allocated(Wide(source))));
        ASSERT_TRUE(owner.WaitFor("window", MAIN_MSG_PROGRESS_CLOSE));
        ASSERT_TRUE(bar.Barrier());
        ASSERT_EQ(Wide(source), owner.Calls("source").back().source);
        owner.Clear();
        Command(forget);
        const std::vector<OwnerCall> told = owner.Calls("source");
        ASSERT_EQ(1u, told.size());
        EXPECT_EQ(L"", told[0].source);
        EXPECT_EQ(L"", told[0].loaded);
    }
}

TEST_F(MenuBar, ASecondOpenWhileAScanRunsIsRefusedWithoutAReset) {
    const std::filesystem::path first = folder.Path() / "first";
    const std::filesystem::path second = folder.Path() / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    diag::Capture log(LogLevel::Warning);
    // The first open is held in its reset until the second is queued, so the
    // first scan cannot answer before the second drop: it finds it running.
    plat::Event queued(true, false);
    other->resetGate = &queued;
    bar->PostThreadCommand(PANEL_CMD_DROP_FOLDER, reinterpret_cast<WPARAM>(Allocated(Wide(first))), 0);
    bar->PostThreadCommand(PANEL_CMD_DROP_FOLDER, reinterpret_cast<WPARAM>(Allocated(Wide(second))), 0);
    queued.Set();
    ASSERT_TRUE(owner.WaitFor("window", MAIN_MSG_PROGRESS_CLOSE));
    ASSERT_TRUE(bar.Barrier());
    other->resetGate = nullptr;
    EXPECT_EQ(1u, owner.Count("sendall", PANEL_CMD_RESET_SOURCE));
    EXPECT_EQ(1u, owner.Count("window", MAIN_MSG_PROGRESS_DIALOG));
    EXPECT_EQ(Wide(first), Path(0));
    std::vector<WPARAM> warnings;
    for (const OwnerCall& c : owner.Calls("window"))
        if (c.code == MAIN_MSG_WARNING) warnings.push_back(c.wParam);
    EXPECT_EQ((std::vector<WPARAM>{36, 34}), warnings);  // refused, then the first scan's answer
    EXPECT_TRUE(log.Contains("while a scan runs"));
}

TEST_F(MenuBar, ASettingsCardPickLeavesTheSourceAlone) {
    const std::filesystem::path source = folder.Path() / "source";
    std::filesystem::create_directories(source);
    Command(PANEL_CMD_DROP_FOLDER, reinterpret_cast<WPARAM>(Allocated(Wide(source))));
    ASSERT_TRUE(owner.WaitFor("window", MAIN_MSG_PROGRESS_CLOSE));
    ASSERT_TRUE(bar.Barrier());
    owner.Clear();
    // Not a removable drive: the settings button asks for a card first.
    Click(162);
    const OwnerCall browse = Window(MAIN_MSG_BROWSE_DRIVE);
    ASSERT_NE(0u, browse.wParam);
    std::wcscpy(reinterpret_cast<wchar_t*>(browse.wParam), L"/media/card");
    Command(PANEL_CMD_OPEN_PATH, 1, 1);
    EXPECT_EQ(browse.wParam, Window(MAIN_MSG_DEVICE_SETTINGS).wParam);
    EXPECT_STREQ(L"/media/card", reinterpret_cast<const wchar_t*>(Window(MAIN_MSG_DEVICE_SETTINGS).wParam));
    EXPECT_EQ(0u, owner.Count("sendall", PANEL_CMD_RESET_SOURCE));
    EXPECT_EQ(Wide(source), Path(0));
}

}  // namespace
