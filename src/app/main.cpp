// Travisk: the dash camera recordings viewer.
#include "app/progressTools.h"
#include "app/testControl.h"
#include "panels/panelFactories.h"
#include "platform/webView.h"
#include "shell/application.h"

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The decoder's frame threads free picture-sized blocks into as many
    // malloc arenas. With glibc's sliding threshold such blocks soon came from
    // the arenas, which grew in steps over a long play and kept what they
    // took: with the threshold fixed they are mapped and given back whole.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    plat::PrepareWebEngine();
    std::vector<std::string> arguments(argv, argv + argc);
    UseTestCard();
    std::unique_ptr<KOV_IAppTools> tools(CreateMainTools());
    KOV_CApplication application(MainPanelFactories(), tools.get());
    application.SetAttachment([&tools](KOV_CMainWindow& window) { return StartTestControl(window, tools.get()); });
    return application.Run(arguments);
}
