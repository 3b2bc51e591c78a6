// Travisk: the dash camera recordings viewer.
#include "app/progressTools.h"
#include "app/testControl.h"
#include "panels/panelFactories.h"
#include "shell/application.h"

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    UseTestCard();
    std::unique_ptr<KOV_IAppTools> tools(CreateMainTools());
    KOV_CApplication application(MainPanelFactories(), tools.get());
    application.SetAttachment([&tools](KOV_CMainWindow& window) { return StartTestControl(window, tools.get()); });
    return application.Run(arguments);
}
