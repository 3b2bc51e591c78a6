#include "shell/mainWindowHarness.h"

#include "platform/messageBox.h"
#include "platform/modalWindows.h"
#include "recording/dataReader.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"

#include <cwchar>
#include <set>

using namespace shelltest;

namespace {

// The progress dialog as the tools would run it, without a window.
class RecordingTools : public KOV_IMainTools {
public:
    void RunProgress(int mode, plat::MessageTarget owner, void*) override {
        modes.push_back(mode);
        open = true;
        // Cancelled as the progress dialog is: its owner hears TOOL_MSG_CANCEL.
        const plat::ModalWindow modal("progress", [this, owner] {
            ++cancels;
            plat::PostAppMessage(owner, WindowMessage(MAIN_MSG_TOOL_CANCEL), 0, 0);
        });
        if (during) during();
        open = false;
    }
    bool ProgressOpen() override { return open; }
    void NotifyProgress(WPARAM range, LPARAM position) override { notes.emplace_back(range, position); }
    void CloseProgress() override { ++closes; }
    bool RunDeviceSettings(const wchar_t* root, const KOV_SToolHost& host) override {
        if (!cardTools) return false;
        roots.emplace_back(root);
        const plat::ModalWindow modal("form", [this] { ++cancels; });
        if (during) during();
        removedSeen = host.driveRemoved && host.driveRemoved();
        return true;
    }
    bool RunCardUsage(const wchar_t* root, const KOV_SToolHost&) override {
        if (!cardTools) return false;
        roots.emplace_back(root);
        return true;
    }
    bool RunBackup(const _KOV_SRecCalendar* calendar, int current, const KOV_SToolHost& host) override {
        if (!cardTools) return false;
        backups.emplace_back(calendar, current);
        const plat::ModalWindow modal("form", [this] { ++cancels; });
        if (during) during();
        removalGiven = static_cast<bool>(host.driveRemoved);
        removedSeen = host.driveRemoved && host.driveRemoved();
        return true;
    }
    bool cardTools = false;
    std::vector<std::pair<const _KOV_SRecCalendar*, int>> backups;
    bool removalGiven = false;
    std::vector<std::wstring> roots;
    bool removedSeen = false;
    std::vector<int> modes;
    std::vector<std::pair<WPARAM, LPARAM>> notes;
    int closes = 0;
    int cancels = 0;  // of the dialog on top
    bool open = false;
    std::function<void()> during;
};

class MainMessages : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Start(&tools);
        ASSERT_TRUE(frame.Has("map create"));
        frame.calls.clear();
    }
    int Enabled(UINT id) { return window->Menus().IsEnabled(id); }
    // The kinds of the scan cancels the first panel heard.
    std::vector<WPARAM> CancelScans() {
        std::vector<WPARAM> kinds;
        for (const Received& r : Panel(PANEL_SLOT_MOVIE)->ReceivedCommands())
            if (r.command == PANEL_CMD_CANCEL_SCAN) kinds.push_back(r.wParam);
        return kinds;
    }
    RecordingTools tools;
};

struct MenuState {
    UINT id;
    int before;   // as built
    int loaded;   // after PANEL_CMD_DATA_LOADED (MAIN_MSG_ENABLE_TOOL_MENUS 1)
    int playing;  // then still picture and record information enabled too
    int changed;  // then MAIN_MSG_CARD_CHANGED
};

TEST_F(MainMessages, MenuRowsFollowDataLoadedPlaybackAndCardChange) {
    const MenuState table[] = {
        {MENU_ID_STILL_PICTURE, 0, 0, 1, 0}, {MENU_ID_BACKUP, 0, 1, 1, 0},   {MENU_ID_LOG_CONVERSION, 0, 1, 1, 0},
        {MENU_ID_SD_FORMAT, 1, 1, 1, 1},     {MENU_ID_SD_USAGE, 1, 1, 1, 1}, {MENU_ID_AUTO_HIDE, 1, 1, 1, 1},
        {MENU_ID_ALWAYS_SHOW, 1, 1, 1, 1},   {MENU_ID_REC_INFO, 0, 0, 1, 0}, {MENU_ID_VERSION, 1, 1, 1, 1},
        {MENU_ID_HOME_PAGE, 1, 1, 1, 1},     {MENU_ID_EXIT, 1, 1, 1, 1},
    };
    for (const MenuState& s : table) EXPECT_EQ(Enabled(s.id), s.before) << s.id;
    Message(MAIN_MSG_ENABLE_TOOL_MENUS, 1);
    for (const MenuState& s : table) EXPECT_EQ(Enabled(s.id), s.loaded) << s.id;
    Message(MAIN_MSG_ENABLE_STILL_PICTURE, 1);
    Message(MAIN_MSG_ENABLE_REC_INFO, 1);
    for (const MenuState& s : table) EXPECT_EQ(Enabled(s.id), s.playing) << s.id;
    Message(MAIN_MSG_CARD_CHANGED, 7, 0);
    for (const MenuState& s : table) EXPECT_EQ(Enabled(s.id), s.changed) << s.id;
    EXPECT_TRUE(Panel(PANEL_SLOT_MEDIA_LIST)->WaitFor(PANEL_CMD_RESET));
    // The shown menu follows the same states.
    EXPECT_FALSE(frame.menuEnabled[MENU_ID_BACKUP]);
}

TEST_F(MainMessages, MenuIdsAreNumberedChildrenFirstWithTheirLetters) {
    const auto& rows = frame.menuRows;
    ASSERT_EQ(rows.size(), 7u);
    const UINT top[] = {MENU_ID_MOVIE,       MENU_ID_HISTORY,   MENU_ID_SD_CARD, MENU_ID_SCREEN_TOOLS,
                        MENU_ID_INFORMATION, MENU_ID_SEPARATOR, MENU_ID_EXIT};
    const char letters[] = {'V', 'L', 'S', 'D', 'I', 0, 'X'};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, top[i]);
        EXPECT_EQ(rows[i].accelerator, letters[i]);
    }
    EXPECT_EQ(rows[2].children[0].id, MENU_ID_SD_FORMAT);
    EXPECT_EQ(rows[2].children[0].accelerator, 'F');
    EXPECT_TRUE(rows[4].children[1].separator);
    EXPECT_EQ(rows[4].children[1].id, MENU_ID_INFO_SEPARATOR_1);
}

TEST_F(MainMessages, MapMessagesPlaceMoveCentreAndShowTheEmbeddedMap) {
    Message(MAIN_MSG_CREATE_MAP_VIEW, static_cast<WPARAM>(PackPoint(300, 200)), PackPoint(10, 20));
    EXPECT_TRUE(frame.Has("map place 10,20 300x200"));
    Message(MAIN_MSG_MOVE_MAP_VIEW, static_cast<WPARAM>(PackPoint(-5, 40)));
    EXPECT_TRUE(frame.Has("map move -5,40"));
    // Shown before any position: no centre.
    Message(MAIN_MSG_SHOW_MAP, 1);
    EXPECT_TRUE(frame.Has("map visible"));
    EXPECT_EQ(window->MapFlags(), MAP_FLAG_SHOWN);
    for (const auto& c : frame.calls) EXPECT_EQ(c.find("centre"), std::string::npos) << c;
    EXPECT_FALSE(window->PositionKnown());
    // South and west keep their sign.
    Message(MAIN_MSG_MAP_POSITION, static_cast<WPARAM>(static_cast<uint32_t>(-338570000)),
            static_cast<LPARAM>(static_cast<uint32_t>(-1512150000)));
    EXPECT_TRUE(window->PositionKnown());
    EXPECT_DOUBLE_EQ(window->LastLatitude(), -33.857);
    EXPECT_DOUBLE_EQ(window->LastLongitude(), -151.215);
    EXPECT_TRUE(frame.Has("map centre -33.8570000,-151.2150000"));
    // (-1, -1) is a place like any other, not "no position yet".
    Message(MAIN_MSG_MAP_POSITION, static_cast<WPARAM>(static_cast<uint32_t>(-10000000)),
            static_cast<LPARAM>(static_cast<uint32_t>(-10000000)));
    Message(MAIN_MSG_SHOW_MAP, 1);
    EXPECT_TRUE(frame.Has("map centre -1.0000000,-1.0000000"));
    EXPECT_TRUE(frame.Has("popup map centre -1.0000000,-1.0000000"));
    Message(MAIN_MSG_RELOAD_MAP);
    EXPECT_TRUE(frame.Has("map reload"));
    Message(MAIN_MSG_SHOW_MAP, 0);
    EXPECT_TRUE(frame.Has("map hidden"));
    EXPECT_EQ(window->MapFlags(), 0);
    frame.calls.clear();
    Message(MAIN_MSG_MAP_POSITION, 1, 1);
    EXPECT_TRUE(frame.calls.empty()) << "a hidden map is not centred";
}

// Full screen with the map as the main view: the popup's view is blank until
// its page has loaded, so meanwhile the embedded map fills the window; once
// the page is there the popup takes over and the embedded map goes back to
// its place, hidden.
TEST_F(MainMessages, ThePopupMapShowsOnceItsPageHasLoaded) {
    window->Owner()->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
    ASSERT_TRUE(PumpUntil([&] { return window->MapFlags() & MAP_FLAG_SHOWN; }));
    Message(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(PackPoint(259, 259)), PackPoint(12, 449));
    frame.popupLoaded = false;
    frame.calls.clear();
    Message(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(window->MapFlags(), MAP_FLAG_SHOWN | MAP_FLAG_POPUP);
    for (const char* call : {"popup show", "popup map visible", "map hidden"})
        EXPECT_FALSE(frame.Has(call)) << call << " before the popup's page loaded";
    const bool filled = std::any_of(frame.calls.begin(), frame.calls.end(),
                                    [](const std::string& call) { return call.starts_with("map place 0,0 "); });
    EXPECT_TRUE(filled) << "the embedded map does not fill the window";
    EXPECT_TRUE(frame.Has("map visible"));

    frame.calls.clear();
    frame.LoadPopupPage();
    for (const char* call : {"map hidden", "map place 12,449 259x259", "popup show", "popup map visible"})
        EXPECT_TRUE(frame.Has(call)) << call;
}

TEST_F(MainMessages, TheMapMovesToThePopupViewAndBack) {
    // The map entry shows (the owner tells the window so).
    window->Owner()->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
    ASSERT_TRUE(PumpUntil([&] { return window->MapFlags() & MAP_FLAG_SHOWN; }));
    Message(MAIN_MSG_MAP_POSITION, 356000000, 1397000000);
    Message(MAIN_MSG_SHOW_MAP, 1);
    frame.calls.clear();
    Message(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(window->MapFlags(), MAP_FLAG_SHOWN | MAP_FLAG_POPUP);
    for (const char* call :
         {"map hidden", "popup map centre 35.6000000,139.7000000", "popup show", "popup map visible"})
        EXPECT_TRUE(frame.Has(call)) << call;
    EXPECT_LT(frame.IndexOf("popup map centre 35.6000000,139.7000000"), frame.IndexOf("popup show"));
    // The window leaves the map entry's place out of its picture, less the
    // panels drawn over it.
    ASSERT_TRUE(Paint());
    const std::vector<RECT> mapArea = window->Owner()->MapArea();
    ASSERT_FALSE(mapArea.empty());
    EXPECT_TRUE(std::equal(frame.viewArea.begin(), frame.viewArea.end(), mapArea.begin(), mapArea.end(),
                           [](const RECT& a, const RECT& b) {
                               return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
                           }));
    Message(MAIN_MSG_RELOAD_MAP);
    EXPECT_TRUE(frame.Has("popup map reload"));
    // A size in full screen brings the map back into the window.
    Message(MAIN_MSG_FULL_SCREEN, 1, 0);
    frame.calls.clear();
    Message(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(PackPoint(400, 300)), PackPoint(0, 0));
    EXPECT_EQ(window->MapFlags(), MAP_FLAG_SHOWN);
    for (const char* call : {"popup hide", "map visible", "map place 0,0 400x300"})
        EXPECT_TRUE(frame.Has(call)) << call;
    // A hidden map leaves nothing out.
    Message(MAIN_MSG_SHOW_MAP, 0);
    EXPECT_TRUE(frame.viewArea.empty());
}

TEST_F(MainMessages, CaptionTextReachesTheWindowTitle) {
    window->Owner()->TitleBar()->SetCaption(L"Recording 2026-12-01");
    ASSERT_TRUE(PumpUntil([&] { return frame.title == "Recording 2026-12-01"; }));
}

TEST_F(MainMessages, WarningShowsTheTextsOfItsIds) {
    std::vector<plat::MessageBoxRequest> boxes;
    plat::SetMessageBoxAnswerer([&](const plat::MessageBoxRequest& r) { return boxes.push_back(r), plat::IDOK; });
    Message(MAIN_MSG_WARNING, 276, 275);
    Message(MAIN_MSG_WARNING, UI_TEXT_COUNT + 5, 275);
    plat::SetMessageBoxAnswerer(nullptr);
    ASSERT_EQ(boxes.size(), 2u);
    std::string text;
    plat::WideToUtf8(GetUiText(UI_TEXT_NO_MODEL), text);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].type, plat::MB_ICONWARNING);
    EXPECT_EQ(boxes[1].text, "");
}

// A player that could not read on tells the user why its play ended; a
// source whose folder went with the file is taken as a removed card.
TEST_F(MainMessages, AFailedPlayShowsANoticeAndASourceThatIsGoneCountsAsRemoved) {
    TempFolder card;
    std::wstring present;
    ASSERT_TRUE(plat::Utf8ToWide(card.Path().string(), present));
    std::string notice;
    plat::WideToUtf8(GetUiText(UI_TEXT_PLAY_FAILED), notice);
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "source gone" : "source present");
        Message(MAIN_MSG_ENABLE_TOOL_MENUS, 1);
        ASSERT_TRUE(TellSource(gone ? L"/card/gone" : present));
        std::vector<plat::MessageBoxRequest> boxes;
        plat::SetMessageBoxAnswerer([&](const plat::MessageBoxRequest& r) { return boxes.push_back(r), plat::IDOK; });
        Message(MAIN_MSG_PLAY_FAILED);
        plat::SetMessageBoxAnswerer(nullptr);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, notice);
        EXPECT_EQ(boxes[0].type, plat::MB_ICONWARNING);
        EXPECT_EQ(Enabled(MENU_ID_BACKUP), gone ? 0 : 1) << "the removed card's tools are off";
        if (gone) {
            EXPECT_TRUE(Panel(PANEL_SLOT_CALENDAR)->WaitFor(PANEL_CMD_DRIVE_REMOVED));
        }
    }
}

// Without the media libraries every play fails alike: the user is told once
// in a run, and a later file that breaks off still has its own notice.
TEST_F(MainMessages, MissingMediaLibrariesAreNoticedOnceARun) {
    std::vector<plat::MessageBoxRequest> boxes;
    plat::SetMessageBoxAnswerer([&](const plat::MessageBoxRequest& r) { return boxes.push_back(r), plat::IDOK; });
    Message(MAIN_MSG_PLAY_FAILED, PLAY_FAILURE_LIBRARIES);
    Message(MAIN_MSG_PLAY_FAILED, PLAY_FAILURE_LIBRARIES);
    Message(MAIN_MSG_PLAY_FAILED, PLAY_FAILURE_READ);
    plat::SetMessageBoxAnswerer(nullptr);
    std::string libraries, read;
    plat::WideToUtf8(GetUiText(UI_TEXT_NO_MEDIA_LIBRARIES), libraries);
    plat::WideToUtf8(GetUiText(UI_TEXT_PLAY_FAILED), read);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, libraries);
    EXPECT_EQ(boxes[0].type, plat::MB_ICONERROR);
    EXPECT_EQ(boxes[1].text, read);
}

std::string Utf8Text(const std::wstring& text) {
    std::string out;
    plat::WideToUtf8(text.c_str(), out);
    return out;
}

TEST(LeftOutNotice, NamesTheFirstFilesWithTheirReasonsAndCountsTheRest) {
    const std::string head = Utf8Text(GetUiText(UI_TEXT_LEFT_OUT)) + "\n";
    const auto line = [](const std::wstring& name, int reason) {
        return "\n" + Utf8Text(name + L"\uFF08" + LeftOutReasonText(reason) + L"\uFF09");
    };
    std::vector<_KOV_SRecLeftOut> files;
    std::string lines;
    for (int i = 0; i < MAIN_LEFT_OUT_NAMES + 3; ++i) {
        const std::wstring name = L"NORMAL/A000" + std::to_wstring(i) + L"%s.mp4";  // a '%' is no format
        const int reason = i % (REC_LEFT_OUT_DAMAGED + 1);
        files.push_back({name, reason});
        if (i < MAIN_LEFT_OUT_NAMES) lines += line(name, reason);
    }
    const struct Case {
        size_t count;
        std::string text;
    } cases[] = {
        {1, head + line(files[0].name, files[0].reason)},
        {MAIN_LEFT_OUT_NAMES, head + lines},
        {MAIN_LEFT_OUT_NAMES + 1, head + lines + "\n" + Utf8Text(L"ほか 1 件")},
        {MAIN_LEFT_OUT_NAMES + 3, head + lines + "\n" + Utf8Text(L"ほか 3 件")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeftOutNotice({files.begin(), files.begin() + static_cast<std::ptrdiff_t>(c.count)}), c.text)
            << c.count;
    // Every reason has a text of its own.
    std::set<std::wstring> texts;
    for (int reason = 0; reason <= REC_LEFT_OUT_DAMAGED; ++reason) {
        EXPECT_GT(std::wcslen(LeftOutReasonText(reason)), 0u) << reason;
        EXPECT_TRUE(texts.insert(LeftOutReasonText(reason)).second) << reason;
    }
}

// The scan's files left out are told in one box, once, however often asked.
TEST_F(MainMessages, FilesLeftOutAreToldOnce) {
    TempFolder folder;
    WriteFile(folder.Path() / "NORMAL/A0001_20261208083000.mp4", "");
    KOV_CDataReader reader;
    CodeAnswer end;
    reader.StartRead(folder.Path().wstring().c_str(), &CodeAnswer::Done, nullptr, &end);
    ASSERT_TRUE(end.Wait());
    ASSERT_EQ(end.code, DATAREADER_DONE_EMPTY);

    std::vector<plat::MessageBoxRequest> boxes;
    plat::SetMessageBoxAnswerer([&](const plat::MessageBoxRequest& r) { return boxes.push_back(r), plat::IDOK; });
    for (int i = 0; i < 2; ++i) Message(MAIN_MSG_FILES_LEFT_OUT, reinterpret_cast<WPARAM>(&reader));
    Message(MAIN_MSG_FILES_LEFT_OUT, 0);
    plat::SetMessageBoxAnswerer(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, LeftOutNotice({{L"NORMAL/A0001_20261208083000.mp4", REC_LEFT_OUT_EMPTY}}));
    EXPECT_EQ(boxes[0].type, plat::MB_ICONWARNING);
}

TEST_F(MainMessages, MissingToolDialogsAreLoggedOnceAndEmptyRequestsOpenNothing) {
    diag::Capture log;
    for (MainMsg code :
         {MAIN_MSG_SAVE_PICTURE_DIALOG, MAIN_MSG_KML_DIALOG, MAIN_MSG_BACKUP_DIALOG, MAIN_MSG_REC_INFO_DIALOG})
        Message(code, 0);
    EXPECT_FALSE(log.Contains("not part of this build"));
    Message(MAIN_MSG_DEVICE_SETTINGS, 0);
    EXPECT_FALSE(log.Contains("not part of this build"));
    static const wchar_t card[] = L"/media/card";
    for (int i = 0; i < 2; ++i) {
        for (MainMsg code :
             {MAIN_MSG_SAVE_PICTURE_DIALOG, MAIN_MSG_KML_DIALOG, MAIN_MSG_BACKUP_DIALOG, MAIN_MSG_REC_INFO_DIALOG})
            Message(code, 1);
        Message(MAIN_MSG_DEVICE_SETTINGS, reinterpret_cast<WPARAM>(card));
    }
    const std::string text = log.Text();
    size_t count = 0;
    for (size_t at = text.find("not part of this build"); at != std::string::npos;
         at = text.find("not part of this build", at + 1))
        ++count;
    EXPECT_EQ(count, 5u);
    Message(MAIN_MSG_MAP_ROUTE, 1, 2);
    Message(MAIN_MSG_SHELL_NOTIFY, 1, 0x40);
    EXPECT_TRUE(frame.calls.empty());
}

// Its card going away cancels the tool's dialog as Escape would, once for
// the removal however often it is told; another card going away does not.
TEST_F(MainMessages, ACardToolGetsItsCardAndIsCancelledOnceWhenItGoesAway) {
    tools.cardTools = true;
    tools.during = [&] {
        window->OnDriveRemoved("/media/other");
        window->OnDriveRemoved("/media/card");
        window->OnDriveRemoved("/media/card");
        EXPECT_TRUE(PumpUntil([&] { return tools.cancels > 0; }));
        PumpUntil([] { return !g_main_context_pending(nullptr); }, 5);
    };
    static const wchar_t card[] = L"/media/card";
    diag::Capture log;
    Message(MAIN_MSG_DEVICE_SETTINGS, reinterpret_cast<WPARAM>(card));
    ASSERT_EQ(tools.roots.size(), 1u);
    EXPECT_EQ(tools.roots[0], L"/media/card");
    EXPECT_EQ(tools.cancels, 1);
    EXPECT_TRUE(tools.removedSeen);
    EXPECT_FALSE(window->ToolDriveRemoved());
    EXPECT_FALSE(log.Contains("not part of this build"));
}

// The request the loaded source's panel filled reaches the tool, with the
// flag that tells it the card went away.
TEST_F(MainMessages, ALoadedToolGetsTheRequestItsPanelFilled) {
    tools.cardTools = true;
    const auto* calendar = reinterpret_cast<const _KOV_SRecCalendar*>(&tools);  // only passed on
    window->ToolRequest().backupSource = calendar;
    window->ToolRequest().backupSelection = (1 << 24) | 5;
    Message(MAIN_MSG_BACKUP_DIALOG, 1);
    ASSERT_EQ(tools.backups.size(), 1u);
    EXPECT_EQ(tools.backups[0].first, calendar);
    EXPECT_EQ(tools.backups[0].second, (1 << 24) | 5);
    EXPECT_TRUE(tools.removalGiven);
}

TEST_F(MainMessages, ProgressDialogTakesNoticesClosesAndCancelsTheScanItWasOpenedFor) {
    tools.during = [&] {
        Message(MAIN_MSG_PROGRESS, 100, 40);
        Message(MAIN_MSG_TOOL_CANCEL);
        Message(MAIN_MSG_PROGRESS_CLOSE);
    };
    Message(MAIN_MSG_PROGRESS_DIALOG, 1, 0);
    EXPECT_EQ(tools.modes, std::vector<int>{MAIN_PROGRESS_FOLDER_SCAN});
    ASSERT_EQ(tools.notes.size(), 1u);
    EXPECT_EQ(tools.notes[0].second, 40);
    EXPECT_EQ(tools.closes, 1);
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_CANCEL_SCAN));
    EXPECT_EQ(CancelScans(), std::vector<WPARAM>{1});
    // Without a dialog the notices go nowhere.
    Message(MAIN_MSG_PROGRESS, 1, 1);
    Message(MAIN_MSG_PROGRESS_CLOSE);
    EXPECT_EQ(tools.notes.size(), 1u);
    EXPECT_EQ(tools.closes, 1);
}

// Removing the card being scanned is its progress dialog's cancel: the
// panels hear the card scan's cancel, and the dialog stays until the scan
// ends. A tool's card told by MAIN_MSG_TOOL_DRIVE is cancelled the same way.
TEST_F(MainMessages, RemovingTheScannedCardCancelsTheScan) {
    ASSERT_TRUE(TellSource(L"/card/root"));
    for (const bool toldByTool : {false, true}) {
        SCOPED_TRACE(toldByTool);
        tools.cancels = 0;
        tools.during = [&] {
            if (toldByTool) Message(MAIN_MSG_TOOL_DRIVE, reinterpret_cast<WPARAM>(L"/media/card"));
            window->OnDriveRemoved(toldByTool ? "/media/card" : "/card");
            // The progress dialog's cancel comes back to the window, which tells the panels.
            EXPECT_TRUE(
                PumpUntil([&] { return tools.cancels == 1 && CancelScans().size() == (toldByTool ? 2u : 1u); }));
        };
        Message(MAIN_MSG_PROGRESS_DIALOG, toldByTool ? 2 : 0, 0);
        EXPECT_EQ(tools.closes, 0);
        EXPECT_FALSE(window->ToolDriveRemoved());
        EXPECT_TRUE(window->ToolRoot().empty());
    }
    EXPECT_EQ(tools.modes, (std::vector<int>{MAIN_PROGRESS_CARD_SCAN, MAIN_PROGRESS_NONE}));
    EXPECT_EQ(CancelScans(), (std::vector<WPARAM>{0, 2}));
}

TEST_F(MainMessages, DetailModeRowsSwitchOnlyWhenTheyChangeSomething) {
    g_SettingValue.Values().MovieDetail = 0;
    window->OnMenuCommand(MENU_ID_ALWAYS_SHOW);
    window->OnMenuCommand(MENU_ID_AUTO_HIDE);
    window->OnMenuCommand(MENU_ID_AUTO_HIDE);
    EXPECT_EQ(g_SettingValue.Values().MovieDetail, 1);
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE_DETAIL)->WaitFor(PANEL_CMD_MOVIE_DETAIL_MODE));
    window->OnMenuCommand(MENU_ID_ALWAYS_SHOW);
    EXPECT_EQ(g_SettingValue.Values().MovieDetail, 0);
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE_DETAIL)->WaitFor(PANEL_CMD_MOVIE_DETAIL_MODE, 2));
    // A disabled row does nothing.
    window->OnMenuCommand(MENU_ID_STILL_PICTURE);
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE)->Count(PANEL_CMD_STILL_PICTURE), 0u);
}

// The card usage tool looks at the card of what is loaded, not at a source
// chosen but never read; with nothing loaded it gets no card and asks for one.
TEST_F(MainMessages, CardUsageGetsTheLoadedCard) {
    tools.cardTools = true;
    Message(MAIN_MSG_ENABLE_TOOL_MENUS, 1);
    const struct {
        const wchar_t* source;
        const wchar_t* loaded;
    } cases[] = {{L"/media/user/NEW", L""}, {L"/media/user/NEW", L"/media/user/CARD"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(TellSource(c.source, c.loaded));
        window->OnMenuCommand(MENU_ID_SD_USAGE);
    }
    EXPECT_EQ(tools.roots, (std::vector<std::wstring>{L"", L"/media/user/CARD"}));
    EXPECT_EQ(Panel(PANEL_SLOT_MENU_BAR)->Count(PANEL_CMD_GET_LOADED_PATH), 0u) << "the menu bar told it";
}

// The window knows the loaded card without asking the menu bar: with the
// menu bar's thread held in a long command, the card's removal still cancels
// the tool working on it, tells the panels and turns the card's tools off.
TEST_F(MainMessages, ALoadedCardRemovedWhileTheMenuBarIsBusyIsRemovedAllTheSame) {
    tools.cardTools = true;
    ASSERT_TRUE(TellSource(L"/media/card", L"/media/card"));
    Message(MAIN_MSG_ENABLE_TOOL_MENUS, 1);
    Message(MAIN_MSG_ENABLE_STILL_PICTURE, 1);
    TestPanel* menuBar = Panel(PANEL_SLOT_MENU_BAR);
    ASSERT_TRUE(menuBar->Hold());
    tools.during = [&] {
        window->OnDriveRemoved("/media/card");
        EXPECT_TRUE(PumpUntil([&] { return tools.cancels > 0; }));
    };
    Message(MAIN_MSG_BACKUP_DIALOG, 1);
    EXPECT_EQ(tools.backups.size(), 1u);
    EXPECT_EQ(tools.cancels, 1);
    EXPECT_TRUE(tools.removedSeen);
    EXPECT_TRUE(Panel(PANEL_SLOT_CALENDAR)->WaitFor(PANEL_CMD_DRIVE_REMOVED));
    for (UINT id : {MENU_ID_STILL_PICTURE, MENU_ID_BACKUP, MENU_ID_LOG_CONVERSION, MENU_ID_REC_INFO})
        EXPECT_EQ(Enabled(id), 0) << id;
    menuBar->Release();
    // Let go, the menu bar hears the removal; nothing was asked of it before.
    ASSERT_TRUE(menuBar->WaitFor(PANEL_CMD_DRIVE_REMOVED));
    EXPECT_EQ(menuBar->Count(PANEL_CMD_GET_SOURCE_PATH) + menuBar->Count(PANEL_CMD_GET_LOADED_PATH), 0u);
}

// The home page row opens the maker's page in the user's browser; a desktop
// without one leaves a line in the log.
TEST_F(MainMessages, HomePageOpensInTheBrowser) {
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "browser" : "no browser");
        frame.calls.clear();
        frame.opensAddresses = opens;
        window->OnMenuCommand(MENU_ID_HOME_PAGE);
        EXPECT_EQ(frame.calls, (std::vector<std::string>{std::string("open ") + MAIN_HOME_PAGE}));
        EXPECT_FALSE(window->Closed());
    }
}

TEST_F(MainMessages, TheSecondShowMessageChangesNothing) {
    Message(MAIN_MSG_SHOW_WINDOW);
    EXPECT_TRUE(frame.calls.empty());
}

}  // namespace
