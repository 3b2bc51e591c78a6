// The tool dialogs as the main window runs them: real windows whose widgets
// are changed and pressed in place of a user, once the dialog's loop runs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include "fixtures/historyLogFixture.h"
#include "fixtures/movieFixture.h"
#include "runtime/settingValue.h"
#include "testSupport.h"
#include "toolDialogTestSupport.h"
#include "tools/kmlConvertDlg.h"
#include "tools/recInfoDlg.h"

namespace fs = std::filesystem;

class ToolDialogsGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }
    TempFolder temp_{"travisk-toolgui-"};
};

// A KML conversion of one log, started in the running window by `start`.
void RunKmlConversion(const fs::path& folder, const std::function<void(plat::FormWindow&)>& start) {
    fixtures::LogOptions options;
    options.records = 4;
    const fs::path log = folder / "a.log";
    WriteFile(log, fixtures::MakeLog(options));
    _KOV_SRecDayItem item;
    item.year = 2017, item.month = 1, item.day = 1, item.duration = 3, item.category = REC_LIST_LOG;
    item.files.push_back({Wide(log.string()), 3000, 0, 1});
    std::vector<_KOV_SRecDayItem*> logs{&item};
    std::wcsncpy(g_SettingValue.Values().SaveKmlPath, Wide(folder.string()).c_str(), SETTING_PATH_LENGTH - 1);
    g_SettingValue.Values().KmlEarthCheck = 0;
    g_SettingValue.Values().KmlRouteCheck = 1;
    BoxRecorder boxes;
    bool shownWithItems = false;
    CKmlConvertDlg dialog;
    plat::MessageTarget driver = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        plat::FormWindow& form = dialog.Form();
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
    EXPECT_EQ(dialog.DoModal(request), TOOL_RESULT_DONE);
    if (!guard.fired) g_source_remove(hangGuard);
    plat::RemoveMessageTarget(driver);
    EXPECT_TRUE(shownWithItems);
    EXPECT_TRUE(boxes.Saw(243));
    EXPECT_TRUE(fs::exists(folder / "gui.kml"));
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

TEST_F(ToolDialogsGui, RecordInformationFillsItsWindowAndEndsWithOk) {
    const std::string movie = fixtures::MakeMovie(
        "A0003_20240105123400.mp4", {"--frames", "10", "--rate", "10", "--size", "160x120", "--audio", "none"});
    _KOV_SRecDayItem entry;
    entry.year = 2024, entry.month = 1, entry.day = 5, entry.duration = 1, entry.category = REC_LIST_NORMAL;
    entry.files.push_back({Wide(movie), 1000, 0, 1});
    std::unique_ptr<KOV_IDataFormatReader> reader(CreateDataFormatReader());
    CRecInfoDlg dialog;
    std::string resolution;
    plat::MessageTarget driver = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        plat::FormWindow& form = dialog.Form();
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
