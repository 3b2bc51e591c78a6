// The tool dialogs as the main window runs them: real windows whose widgets
// are changed and pressed in place of a user, once the dialog's loop runs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include "fixtures/historyLogFixture.h"
#include "fixtures/movieFixture.h"
#include "platform/fakeCardDevice.h"
#include "platform/realKeys.h"
#include "render/drawerSkin.h"
#include "runtime/settingValue.h"
#include "testSupport.h"
#include "toolDialogTestSupport.h"
#include "tools/kmlConvertDlg.h"
#include "tools/recInfoDlg.h"
#include "tools/savePictureDlg.h"
#include "tools/sdConfigKt470.h"
#include "tools/sdUsageDlg.h"

namespace fs = std::filesystem;

class ToolDialogsGui : public ::testing::Test {
protected:
    // gtk_init_check reports a missing display where gtk_init would end the process, and a skip in
    // SetUp keeps the test body from running.
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }
    TempFolder temp_{"travisk-toolgui-"};
};

// A KML conversion of one log of `records` records, started in the running
// window by `start`; the written file's text.
std::string RunKmlConversion(const fs::path& folder, const std::function<void(plat::FormWindow&)>& start,
                             int records = 4) {
    fixtures::LogOptions options;
    options.records = records;
    const fs::path log = folder / "a.log";
    WriteFile(log, fixtures::MakeLog(options));
    _KOV_SRecDayItem item;
    item.year = 2017, item.month = 1, item.day = 1, item.duration = 3, item.category = REC_LIST_LOG;
    item.files.push_back({Wide(log.string()), 3000, 0, 1});
    std::vector<_KOV_SRecDayItem*> logs{&item};
    // These settings are process-wide and keep what an earlier test left in them, so the ones this
    // run depends on are set again before the dialog opens.
    std::wcsncpy(g_SettingValue.Values().SaveKmlPath, Wide(folder.string()).c_str(), SETTING_PATH_LENGTH - 1);
    g_SettingValue.Values().KmlEarthCheck = 0;
    g_SettingValue.Values().KmlRouteCheck = 1;
    BoxRecorder boxes;
    bool shownWithItems = false;
    CKmlConvertDlg dialog;
    // The message posted before DoModal is delivered once the dialog's own loop turns, so start
    // finds a live window. DoModal returns only when the form has ended, so start must set off a
    // conversion, or the guard ends the run with a cancelled result.
    plat::MessageTarget driver = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        plat::FormWindow& form = dialog.Form();
        // Taken inside the loop and checked after it: the form is running and lists the one log.
        shownWithItems = form.Running() && form.Items(CKmlConvertDlg::IDC_LIST).size() == 1;
        gtk_entry_set_text(GTK_ENTRY(form.Widget(CKmlConvertDlg::IDC_NAME)), "gui");
        start(form);
        return LRESULT(0);
    });
    plat::PostAppMessage(driver, WM_NULL, 0, 0);
    KmlConvertRequest request;
    request.logs = &logs;
    request.currentIndex = 0;
    // A conversion that never starts closes the form after a while instead of
    // hanging; the result tells.
    struct Guard {
        // The timer callback has to be a plain function pointer and cannot capture, so it gets the
        // dialog and its flag through this struct.
        CKmlConvertDlg* dialog;
        bool fired = false;
    } guard{&dialog};
    const guint hangGuard = g_timeout_add_seconds(
        60,
        +[](gpointer data) -> gboolean {
            auto* guard = static_cast<Guard*>(data);
            guard->fired = true;
            guard->dialog->Form().End(TOOL_RESULT_CANCEL);
            return G_SOURCE_REMOVE;
        },
        &guard);
    // EXPECT rather than ASSERT, so that a failed run still gets to the clean-up below.
    EXPECT_EQ(dialog.DoModal(request), TOOL_RESULT_DONE);
    // A fired timer has already removed itself by G_SOURCE_REMOVE, and its id must not be removed
    // again. One that has not fired must go, because it points to locals of this function.
    if (!guard.fired) g_source_remove(hangGuard);
    plat::RemoveMessageTarget(driver);
    EXPECT_TRUE(shownWithItems);
    EXPECT_TRUE(boxes.Saw(243));
    EXPECT_TRUE(fs::exists(folder / "gui.kml"));
    return ReadFile(folder / "gui.kml");
}

// A Number field's text and value as its window shows them.
std::string ShownNumber(plat::FormWindow& form, int id) {
    // Gives "7/7" where the entry's text and the spin button's value agree. Typed text that has
    // not been taken over yet leaves the value behind, and the pair shows that.
    auto* spin = static_cast<GtkWidget*>(form.Widget(id));
    return std::string(gtk_entry_get_text(GTK_ENTRY(spin))) + "/" +
           std::to_string(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)));
}

// How many pixels of a widget, as the X server holds its window, differ
// from rgb (0xRRGGBB); -1 when the widget is not on screen.
int StrayPixels(GtkWidget* widget, uint32_t rgb) {
    GtkWidget* window = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0;
    // The capture is taken from the toplevel's window, so the widget's origin has to be translated
    // into that window's coordinates first.
    if (!gtk_widget_get_mapped(widget) || !gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) return -1;
    const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    GdkPixbuf* capture = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, width, height);
    if (!capture) return -1;
    // Rows may be padded and pixels may carry an alpha byte, so both steps come from the pixbuf,
    // not from the width and three bytes.
    const int stride = gdk_pixbuf_get_rowstride(capture), channels = gdk_pixbuf_get_n_channels(capture);
    const guchar* pixels = gdk_pixbuf_read_pixels(capture);
    int stray = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const guchar* p = pixels + row * stride + column * channels;
            // Adds 1 for each pixel that differs, as the comparison yields 0 or 1; alpha is not
            // compared.
            stray += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != rgb;
        }
    g_object_unref(capture);
    return stray;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Goes on one character after each match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The three numbers of the KML dialog in its window: they show the stored
// settings (clamped into their ranges), and Start writes and stores what the
// window holds, typed keys included.
TEST_F(ToolDialogsGui, KmlNumbersShowTheStoredSettingsAndStartWritesAndStoresWhatTheWindowHolds) {
    constexpr int kRecords = 30;  // placemarks: one every step-th record
    struct Case {
        const char* what;
        int stored[3];  // step, width, opacity
        COLORREF colour;
        int typedInto;  // 0: Start is clicked
        const char* typed;
        // Read before anything is typed, so it holds the stored values put into range, 0, 40 and
        // 999 as 1, 10 and 255; the next field is what Start then writes and stores.
        int shown[3];
        int used[3];
        // Two hex digits each: opacity 200 is C8, and red 12, green 34, blue 56 follow in reverse,
        // which gives C8563412.
        const char* kmlColour;  // opacity, blue, green, red
    };
    using D = CKmlConvertDlg;
    const Case cases[] = {
        {"the defaults", {10, 5, 100}, RGB(0, 0, 0), 0, nullptr, {10, 5, 100}, {10, 5, 100}, "64000000"},
        {"other values", {3, 8, 200}, RGB(0x12, 0x34, 0x56), 0, nullptr, {3, 8, 200}, {3, 8, 200}, "C8563412"},
        {"out of range", {0, 40, 999}, RGB(255, 0, 0), 0, nullptr, {1, 10, 255}, {1, 10, 255}, "FF0000FF"},
        {"width typed", {10, 5, 100}, RGB(0, 0, 0), D::IDC_WIDTH, "7", {10, 5, 100}, {10, 7, 100}, "64000000"},
        {"step typed", {10, 5, 100}, RGB(0, 0, 0), D::IDC_STEP, "4", {10, 5, 100}, {4, 5, 100}, "64000000"},
        {"opacity typed above its range",
         {10, 5, 100},
         RGB(0, 0, 0xFF),
         D::IDC_ALPHA,
         "300",
         {10, 5, 100},
         {10, 5, 255},
         "FFFF0000"},
    };
    const int numbers[3] = {D::IDC_STEP, D::IDC_WIDTH, D::IDC_ALPHA};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a pass that writes nothing would find the file of the pass before and
        // compare that.
        fs::remove(temp_.Path() / "gui.kml");
        _KOV_SSettings& settings = g_SettingValue.Values();
        settings.KmlPointCheck = 1;
        settings.KmlCycle = c.stored[0];
        settings.KmlWidth = c.stored[1];
        settings.KmlAlpha = c.stored[2];
        settings.KmlRed = GetRValue(c.colour), settings.KmlGreen = GetGValue(c.colour),
        settings.KmlBlue = GetBValue(c.colour);
        std::vector<std::string> shown;
        // Declared out here so that it outlives the callback, which only sets the typing off;
        // Finish is asked once the dialog has closed.
        std::unique_ptr<RealKeys> keys;
        const std::string kml = RunKmlConversion(
            temp_.Path(),
            [&](plat::FormWindow& form) {
                for (int id : numbers) shown.push_back(ShownNumber(form, id));
                if (c.typedInto) {
                    // Start is not clicked here: the conversion must come from the keyboard, with
                    // the typed number taken over first.
                    keys = std::make_unique<RealKeys>(static_cast<GtkWidget*>(form.Widget(c.typedInto)), c.typed);
                } else {
                    gtk_button_clicked(GTK_BUTTON(form.Widget(D::IDC_START)));
                }
            },
            kRecords);
        if (keys) {
            EXPECT_TRUE(keys->Finish());
        }
        std::vector<std::string> expectShown;
        for (int value : c.shown) expectShown.push_back(std::to_string(value) + "/" + std::to_string(value));
        EXPECT_EQ(shown, expectShown);
        EXPECT_EQ(settings.KmlCycle, c.used[0]);
        EXPECT_EQ(settings.KmlWidth, c.used[1]);
        EXPECT_EQ(settings.KmlAlpha, c.used[2]);
        EXPECT_EQ(RGB(settings.KmlRed, settings.KmlGreen, settings.KmlBlue), c.colour);
        EXPECT_NE(kml.find(std::string("<LineStyle><color>") + c.kmlColour + "</color><width>" +
                           std::to_string(c.used[1]) + "</width></LineStyle>"),
                  std::string::npos)
            << kml.substr(0, 600);
        // Rounds up, since a last incomplete step still has its first record: 30 records at step 4
        // give 33 / 4 = 8 points, at step 10 39 / 10 = 3.
        EXPECT_EQ(Occurrences(kml, "<Point>"), size_t((kRecords + c.used[0] - 1) / c.used[0]));
    }
}

TEST_F(ToolDialogsGui, KmlConversionRunsThroughItsProgressDialog) {
    RunKmlConversion(temp_.Path(), [](plat::FormWindow& form) {
        gtk_button_clicked(GTK_BUTTON(form.Widget(CKmlConvertDlg::IDC_START)));
    });
}

// Enter in the name field is the entry's activation; the window passes it to
// its default button.
TEST_F(ToolDialogsGui, EnterInTheNameFieldStartsTheKmlConversion) {
    RunKmlConversion(temp_.Path(), [](plat::FormWindow& form) {
        GtkWidget* name = GTK_WIDGET(form.Widget(CKmlConvertDlg::IDC_NAME));
        gtk_widget_grab_focus(name);
        g_signal_emit_by_name(name, "activate");
    });
}

// Start with an empty name warns, and the name field has the keyboard focus
// again, for the name to be typed at once; then the conversion runs.
TEST_F(ToolDialogsGui, AnEmptyKmlNameGivesTheNameFieldTheFocusAfterItsWarning) {
    // Checked after the run: an ASSERT in the callback would leave only the callback, with the
    // dialog still open and nothing pressed until the guard ends it.
    bool mapped = false, startHad = false, nameHad = false;
    int focused = -1;
    RunKmlConversion(temp_.Path(), [&](plat::FormWindow& form) {
        auto* name = GTK_WIDGET(form.Widget(CKmlConvertDlg::IDC_NAME));
        auto* start = GTK_WIDGET(form.Widget(CKmlConvertDlg::IDC_START));
        GtkWidget* window = gtk_widget_get_toplevel(name);
        // A window can take the focus only once it is mapped.
        mapped = PumpUntil([&] { return gtk_widget_get_mapped(window) != FALSE; });
        // Without a window manager no one else gives the window the focus.
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        // Start gets the focus first, so that the name field having it later shows a move made
        // after the click.
        gtk_widget_grab_focus(start);
        startHad = PumpUntil([&] { return gtk_widget_has_focus(start) != FALSE; });
        gtk_entry_set_text(GTK_ENTRY(name), "");
        // This click ends in the warning, which the box recorder answers in the user's place, so
        // the code goes straight on.
        gtk_button_clicked(GTK_BUTTON(start));
        nameHad = PumpUntil([&] { return gtk_widget_has_focus(name) != FALSE; }, 5);
        focused = form.Focused();
        // Done whatever nameHad says, so the dialog closes by itself and the shared checks on
        // gui.kml hold.
        gtk_entry_set_text(GTK_ENTRY(name), "gui");
        gtk_button_clicked(GTK_BUTTON(start));
    });
    ASSERT_TRUE(mapped);
    ASSERT_TRUE(startHad);
    EXPECT_TRUE(nameHad);
    EXPECT_EQ(focused, CKmlConvertDlg::IDC_NAME);
}

TEST_F(ToolDialogsGui, RecordInformationFillsItsWindowAndEndsWithOk) {
    const std::string movie = fixtures::MakeMovie(
        "A0003_20240105123400.mp4", {"--frames", "10", "--rate", "10", "--size", "160x120", "--audio", "none"});
    _KOV_SRecDayItem entry;
    // The duration of 1 second agrees with the movie's 10 frames at 10 a second.
    entry.year = 2024, entry.month = 1, entry.day = 5, entry.duration = 1, entry.category = REC_LIST_NORMAL;
    entry.files.push_back({Wide(movie), 1000, 0, 1});
    std::unique_ptr<KOV_IDataFormatReader> reader(CreateDataFormatReader());
    CRecInfoDlg dialog;
    std::string resolution;
    plat::MessageTarget driver = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        plat::FormWindow& form = dialog.Form();
        // The fields may be filled some time after the window opens, so the callback pumps the
        // loop until then; the text is read before OK because that click ends the form.
        EXPECT_TRUE(PumpUntil([&] { return dialog.Filled(); }, 60));
        resolution = form.Text(CRecInfoDlg::IDC_RESOLUTION);
        gtk_button_clicked(GTK_BUTTON(form.Widget(CRecInfoDlg::IDC_OK)));
        return LRESULT(0);
    });
    plat::PostAppMessage(driver, WM_NULL, 0, 0);
    RecInfoRequest request;
    request.entry = &entry;
    request.reader = reader.get();
    EXPECT_EQ(dialog.DoModal(request), TOOL_RESULT_DONE);
    plat::RemoveMessageTarget(driver);
    EXPECT_EQ(resolution, "160 x 120");
}

// The picture dialog's seconds in its window: the field opens at 1, and a
// span of typed seconds (clamped into the movie's 4 s) saves a picture a
// second.
TEST_F(ToolDialogsGui, PictureSecondsShowOneAndAStartTakesWhatWasTyped) {
    struct Case {
        const char* typed;  // null: Start is clicked
        size_t pictures;
    };
    const std::string movie = fixtures::MakeMovie(
        "A0001_20240105123400.mp4", {"--frames", "40", "--rate", "10", "--size", "160x120", "--audio", "none"});
    _KOV_SRecDayItem entry;
    // The start is 12:34:00 as seconds of the day, 45,240, to agree with the time in the file
    // name.
    entry.year = 2024, entry.month = 1, entry.day = 5, entry.startSecond = 12 * 3600 + 34 * 60;
    entry.duration = 4, entry.category = REC_LIST_NORMAL;
    entry.files.push_back({Wide(movie), fixtures::ReadFacts(movie).durationMs, 0, 1});
    std::unique_ptr<KOV_IDataFormatReader> reader(CreateDataFormatReader());
    using D = CSavePictureDlg;
    // A click on Start leaves the 1 in the field and gives one picture; 3 gives three; 9 is cut to
    // the movie's 4 seconds (40 frames at 10 a second) and gives four.
    for (const Case& c : {Case{nullptr, 1}, Case{"3", 3}, Case{"9", 4}}) {
        SCOPED_TRACE(c.typed ? c.typed : "clicked");
        // A folder for each case, so that counting its entries counts that case's pictures alone.
        const fs::path folder = temp_.Path() / (c.typed ? c.typed : "clicked");
        fs::create_directory(folder);
        std::wcsncpy(g_SettingValue.Values().SavePicPath, Wide(folder.string()).c_str(), SETTING_PATH_LENGTH - 1);
        BoxRecorder boxes;
        CSavePictureDlg dialog;
        std::string shown;
        std::unique_ptr<RealKeys> keys;
        plat::MessageTarget driver = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
            plat::FormWindow& form = dialog.Form();
            shown = ShownNumber(form, D::IDC_SECONDS);
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(form.Widget(D::IDC_SPAN)), TRUE);
            // The row is looked up by its text, so the test does not depend on the order of the
            // rates.
            const auto rates = ItemTexts(form, D::IDC_RATE);
            const auto perSecond = std::find(rates.begin(), rates.end(), ToolText(195));
            EXPECT_NE(perSecond, rates.end());
            gtk_combo_box_set_active(GTK_COMBO_BOX(form.Widget(D::IDC_RATE)), int(perSecond - rates.begin()));
            if (c.typed) {
                keys = std::make_unique<RealKeys>(static_cast<GtkWidget*>(form.Widget(D::IDC_SECONDS)), c.typed);
            } else {
                gtk_button_clicked(GTK_BUTTON(form.Widget(D::IDC_START)));
            }
            return LRESULT(0);
        });
        plat::PostAppMessage(driver, WM_NULL, 0, 0);
        SavePictureRequest request;
        request.entry = &entry;
        request.reader = reader.get();
        const guint hangGuard = g_timeout_add_seconds(
            60,
            +[](gpointer form) -> gboolean {
                static_cast<plat::FormWindow*>(form)->End(TOOL_RESULT_CANCEL);
                return G_SOURCE_REMOVE;
            },
            &dialog.Form());
        EXPECT_EQ(dialog.DoModal(request), TOOL_RESULT_DONE);
        // A timer that fired is gone, and the lookup by id then gives null; otherwise it is
        // destroyed before the form it points to goes away.
        if (GSource* left = g_main_context_find_source_by_id(nullptr, hangGuard)) g_source_destroy(left);
        plat::RemoveMessageTarget(driver);
        if (keys) {
            EXPECT_TRUE(keys->Finish());
        }
        EXPECT_EQ(shown, "1/1");
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), c.pictures);
    }
}

// The card usage dialog in its window: each legend box shows its kind's
// colour all over, as the X server holds the window's pixels.
TEST_F(ToolDialogsGui, UsageLegendBoxesAreWhollyTheirKindsColour) {
    const fs::path card = temp_.Path() / "card";
    fs::create_directories(card / "NORMAL");
    WriteFile(card / "config" / "pcset.ini", "[SET]\r\nSDSPACENORMAL=50\r\nSDSPACERECSW=10\r\nSDSPACEEVGS=20\r\n");
    KOV_CDataReader reader;
    CodeAnswer scanned;
    reader.StartRead(Wide(card.string()).c_str(), &CodeAnswer::Done, nullptr, &scanned);
    ASSERT_TRUE(scanned.Wait());
    FakeCardDevice device(card.string(), true, true);
    KOV_CConfigKt470 config(Wide(card.string()).c_str(), device, (temp_.Path() / "none").string());
    CSdUsageKt470QzDlg dialog(reader);
    dialog.SetConfig(&config);
    dialog.SetRoot(Wide(card.string()));
    dialog.SetSpaceQuery([](const wchar_t*, uint64_t* total, uint64_t* free) {
        *total = 64ull << 20;
        *free = 32ull << 20;
        return true;
    });
    const struct {
        int id;
        int skin;
    } legends[] = {{USAGE_LEGEND_NORMAL, 7}, {USAGE_LEGEND_SWITCH, 5}, {USAGE_LEGEND_GSENSOR, 6}};
    // Pixels of each legend box that are not its colour, in the window's capture.
    std::vector<int> strayPixels(std::size(legends), -1);
    BoxRecorder boxes;
    plat::MessageTarget driver = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        plat::FormWindow& form = dialog.Form();
        auto stray = [&] {
            // Counts all boxes again on each try, because what the form has drawn may reach the X
            // server only after further turns of the loop.
            for (size_t i = 0; i < std::size(legends); ++i) {
                auto* box = static_cast<GtkWidget*>(form.Widget(legends[i].id));
                const uint32_t c = g_SkinColours[legends[i].skin].colour;
                // StrayPixels compares in 0xRRGGBB while the skin stores 0x00BBGGRR, so red and
                // blue change places.
                strayPixels[i] = StrayPixels(box, (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF));
            }
            return std::all_of(strayPixels.begin(), strayPixels.end(), [](int n) { return n == 0; });
        };
        EXPECT_TRUE(PumpUntil([&] { return dialog.Drawn(); }));
        // The answer is not used: the counts stay in strayPixels and are compared after the dialog
        // has closed, so a failure lists them and the OK click happens either way.
        PumpUntil(stray, 10);
        gtk_button_clicked(GTK_BUTTON(form.Widget(USAGE_OK)));
        return LRESULT(0);
    });
    plat::PostAppMessage(driver, WM_NULL, 0, 0);
    // This dialog's OK ends it with TOOL_RESULT_CANCEL, unlike the record information dialog's,
    // which gives TOOL_RESULT_DONE.
    EXPECT_EQ(dialog.DoModal(), TOOL_RESULT_CANCEL);
    plat::RemoveMessageTarget(driver);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(strayPixels, std::vector<int>(std::size(legends), 0));
}
