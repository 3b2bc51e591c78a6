// Every kind of modal window the program runs stands in the list while it is
// up, and a cancel ends it as its Escape key would.
#include "platform/modalWindows.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "platform/folderChooser.h"
#include "platform/formWindow.h"
#include "platform/messageBox.h"
#include "platform/progressWindow.h"

namespace {

constexpr int kAsk = 1;
using Kinds = std::vector<std::string>;

class ModalWindowsGui : public ::testing::Test {
protected:
    // Something done once `depth` modal windows are up, after writing down
    // their kinds; done anyway after about 30 seconds, so that a window that
    // never comes cannot hang the test.
    struct Step {
        size_t depth;
        std::function<void()> action;
        Kinds seen;
        int rounds = 0;
        guint source = 0;
    };

    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
    void TearDown() override {
        for (Step& step : steps_)
            if (step.source) g_source_remove(step.source);
    }

    Step& AtDepth(size_t depth, std::function<void()> action) {
        Step& step = steps_.emplace_back(Step{depth, std::move(action), {}});
        step.source = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Step*>(data);
                if (plat::RunningModals().size() != s->depth && ++s->rounds < 1500) return G_SOURCE_CONTINUE;
                s->seen = plat::RunningModals();
                s->source = 0;
                s->action();
                return G_SOURCE_REMOVE;
            },
            &step);
        return step;
    }
    Step& CancelAt(size_t depth) {
        return AtDepth(depth, [] { EXPECT_TRUE(plat::CancelTopModal()); });
    }

private:
    std::list<Step> steps_;
};

TEST_F(ModalWindowsGui, ABoxAnswersAsItsEscapeKeyDoes) {
    struct Case {
        UINT type;
        int answer;
    };
    for (const Case& c :
         {Case{plat::MB_OKCANCEL, plat::IDCANCEL}, Case{plat::MB_YESNO, plat::IDNO}, Case{plat::MB_OK, plat::IDOK}}) {
        SCOPED_TRACE(c.type);
        const Step& step = CancelAt(1);
        EXPECT_EQ(plat::MessageBox(nullptr, "text", "caption", c.type), c.answer);
        EXPECT_EQ(step.seen, Kinds{"box"});
    }
    const Step& step = CancelAt(1);
    EXPECT_EQ(plat::ChoiceBox(nullptr, "text", "caption", {"a", "b", "c"}, 2), 2);
    EXPECT_EQ(step.seen, Kinds{"box"});
    EXPECT_TRUE(plat::RunningModals().empty());
}

TEST_F(ModalWindowsGui, AFolderChooserChoosesNothing) {
    const Step& step = CancelAt(1);
    std::string chosen;
    EXPECT_FALSE(plat::ChooseFolder(nullptr, "title", "/", nullptr, &chosen));
    EXPECT_EQ(step.seen, Kinds{"chooser"});
    EXPECT_TRUE(chosen.empty());
}

// Clicks the cancel button of every dialog that shows one.
void ClickEveryCancelButton() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (!GTK_IS_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
        if (button != nullptr) gtk_button_clicked(GTK_BUTTON(button));
    }
    g_list_free(windows);
}

// The progress window only asks for the cancel (unless its cancel is off),
// by its Escape key or its button, and stays until its owner ends it.
TEST_F(ModalWindowsGui, AProgressWindowAsksForTheCancelAndStays) {
    const struct {
        const char* how;
        void (*cancel)();
    } ways[] = {{"escape", [] { plat::CancelTopModal(); }}, {"button", &ClickEveryCancelButton}};
    for (const bool cancelEnabled : {true, false}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.how) + (cancelEnabled ? " enabled" : " disabled"));
            plat::ProgressWindow window;
            int asked = 0;
            bool stayed = false;
            const Step& step = AtDepth(1, [&] {
                way.cancel();
                stayed = window.Running();
                window.End();
            });
            ASSERT_TRUE(
                window.Run(nullptr, {"caption", "message", "cancel"}, cancelEnabled, nullptr, [&] { ++asked; }));
            EXPECT_EQ(step.seen, Kinds{"progress"});
            EXPECT_EQ(asked, cancelEnabled ? 1 : 0);
            EXPECT_TRUE(stayed);
        }
    }
}

// A question over a dialog is cancelled first; the dialog itself hears the
// next cancel as its close.
TEST_F(ModalWindowsGui, AQuestionOverADialogGoesFirstThenTheDialogHearsItsClose) {
    plat::FormWindow form;
    form.Add(kAsk, plat::FormKind::Button, {0, 0, 1}, "ask");
    std::vector<int> heard;
    int answer = -1;
    const Step& press = AtDepth(1, [&] { form.Fire(kAsk); });
    const Step* question = nullptr;
    const Step* dialog = nullptr;
    const int result = form.Run(nullptr, "dialog", [&](int id) {
        heard.push_back(id);
        if (id == plat::FORM_CLOSE) {
            form.End(7);
            return;
        }
        question = &CancelAt(2);
        answer = plat::MessageBox(form.Native(), "sure?", "dialog", plat::MB_YESNO);
        dialog = &CancelAt(1);
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(heard, (std::vector<int>{kAsk, plat::FORM_CLOSE}));
    EXPECT_EQ(answer, plat::IDNO);
    EXPECT_EQ(press.seen, Kinds{"form"});
    ASSERT_TRUE(question && dialog);
    EXPECT_EQ(question->seen, (Kinds{"form", "box"}));
    EXPECT_EQ(dialog->seen, Kinds{"form"});
    EXPECT_TRUE(plat::RunningModals().empty());
}

}  // namespace
