#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdlib.h>

#include "../platform/mainLoopPump.h"
#include "platform/appWindow.h"
#include "runtime/diagLog.h"
#include "shell/webMapHost.h"
#include "testSupport.h"

namespace {

std::string StandinAddress() {
  return std::string("file://") + getenv("TRAVISK_SOURCE_DIR") + "/tests/data/map/standinMaps.js";
}

std::string Evaluate(KOV_CWebMapHost& host, const std::string& script) {
  bool done = false;
  std::string value;
  host.View()->Evaluate(script, [&](bool ok, const std::string& result) {
    done = true;
    value = ok ? result : "<failed>";
  });
  EXPECT_TRUE(PumpUntil([&] { return done; }));
  return value;
}

class WebMapHostGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    ::setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", cache.Path().c_str(), 1);
    ::unsetenv("TRAVISK_MAP_KEY");
    // A window whose view layer hosts the map, as the main window's does.
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    layer = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), layer);
    gtk_widget_show_all(window);
    host.SetScriptAddress(StandinAddress());
  }
  void TearDown() override {
    host.Close();
    if (window) gtk_widget_destroy(window);
  }
  TempFolder cache;
  GtkWidget* window = nullptr;
  GtkWidget* layer = nullptr;
  KOV_CWebMapHost host;
};

TEST_F(WebMapHostGui, ThePageRecordsCentresSentAfterItLoaded) {
  ASSERT_EQ(host.Create(layer), 0);
  host.SetSize(400, 300);
  host.SetVisible(1);
  host.SetCenter(1.0, 2.0);  // before the load: dropped, not queued
  ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
  EXPECT_EQ(Evaluate(host, "window.standinKey"), "");
  {
    DecimalCommaLocale comma;
    host.SetCenter(35.5, 139.25);
    host.SetCenter(0.0, 0.0);  // never sent
    host.SetCenter(-33.8688, -1.0);
    host.SetCenter(0.0, 12.5);
  }
  EXPECT_EQ(Evaluate(host, "JSON.stringify(window.standinCalls)"), "[[35.5,139.25],[-33.8688,-1],[0,12.5]]");
  EXPECT_TRUE(g_file_test((cache.Path() / "Orvanta/Travisk/webview").c_str(), G_FILE_TEST_IS_DIR))
      << "the view's data goes to the user's cache folder";
}

TEST_F(WebMapHostGui, ClosingClearsTheLoadedFlagAndANewViewLoadsThePageAgain) {
  ASSERT_EQ(host.Create(layer), 0);
  ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
  host.Close();
  EXPECT_FALSE(host.IsLoaded());
  host.SetCenter(10.0, 20.0);  // no view: nothing happens
  ASSERT_EQ(host.Create(), 0);
  ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
  host.SetCenter(10.0, 20.0);
  EXPECT_EQ(Evaluate(host, "JSON.stringify(window.standinCalls)"), "[[10,20]]");
}

// WebKit ends a failed load with a finish as well: the page stays not
// loaded, and the log tells the failure only.
TEST_F(WebMapHostGui, AFailedLoadLeavesThePageNotLoaded) {
  ASSERT_EQ(host.Create(layer), 0);
  ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
  GList* children = gtk_container_get_children(GTK_CONTAINER(layer));
  ASSERT_NE(children, nullptr);
  auto* view = WEBKIT_WEB_VIEW(children->data);
  g_list_free(children);
  bool finished = false;
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* done) {
                                            if (event == WEBKIT_LOAD_FINISHED) *done = true;
                                          }),
                                          &finished);
  diag::Capture log;
  const std::string missing = "file://" + (cache.Path() / "no such page.html").string();
  webkit_web_view_load_uri(view, missing.c_str());
  ASSERT_TRUE(PumpUntil([&] { return finished; }));
  g_signal_handler_disconnect(view, handler);
  EXPECT_FALSE(host.IsLoaded());
  EXPECT_TRUE(log.Contains("the map page did not load"));
  EXPECT_FALSE(log.Contains("the map page loaded"));
}

TEST_F(WebMapHostGui, TheKeyReachesTheScriptAddress) {
  ::setenv("TRAVISK_MAP_KEY", "Key_123-abc", 1);
  ASSERT_EQ(host.Create(layer), 0);
  ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
  EXPECT_EQ(Evaluate(host, "window.standinKey"), "Key_123-abc");
  ::unsetenv("TRAVISK_MAP_KEY");
}

}  // namespace
