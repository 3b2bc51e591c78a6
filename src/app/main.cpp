// Travisk: the dash camera recordings viewer.
#include "app/progressTools.h"
#include "shell/application.h"

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    std::unique_ptr<KOV_IMainTools> tools(CreateMainTools());
    // The panels plug in through this table as they are built; the window
    // composes its frame without them.
    KOV_CApplication application(PanelFactoryTable{}, tools.get());
    return application.Run(arguments);
}
