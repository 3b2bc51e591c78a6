#include "shell/application.h"

#include "platform/codePage.h"
#include "platform/singleInstance.h"
#include "platform/volumeWatch.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/mainFrameGtk.h"

#include <glib.h>

KOV_CApplication::KOV_CApplication(PanelFactoryTable factories, KOV_IMainTools* tools)
    : m_factories(std::move(factories)), m_tools(tools) {}

int KOV_CApplication::CountDebugArguments(const std::vector<std::string>& arguments) {
    int count = 0;
    for (size_t i = 1; i < arguments.size(); ++i) count += arguments[i] == APP_DEBUG_ACCESS_CODE;
    return count;
}

int KOV_CApplication::Run(const std::vector<std::string>& arguments) {
    std::string title;
    plat::WideToUtf8(GetUiText(0), title, plat::Invalid::Replace);

    KOV_CMainFrameGtk frame;
    KOV_CMainWindow* window = nullptr;
    plat::SingleInstance instance;
    // A later start hands over its title: the window that still carries it
    // comes to the front.
    const auto role = instance.Claim(APP_INSTANCE_NAME, title, [&](const std::string& text) {
        if (window && !window->Closed() && frame.Title() == text) frame.Present();
    });
    if (role == plat::SingleInstance::Role::Second) {
        LOG_INFO("app", "already running: the running window was asked to come to the front");
        return 0;
    }
    if (role == plat::SingleInstance::Role::Alone) LOG_WARN("app", "runs without the one-instance guard");

    KOV_CMainWindow mainWindow(&frame, m_factories, m_tools);
    window = &mainWindow;
    if (!mainWindow.Create()) return 1;
    if (CountDebugArguments(arguments) > 0) mainWindow.EnableDebugMode();

    plat::VolumeWatch volumes;
    if (!volumes.Start([&](const std::string& root) { mainWindow.OnDriveRemoved(root); }))
        LOG_WARN("app", "card removal is not watched");

    while (!mainWindow.Closed()) g_main_context_iteration(nullptr, TRUE);
    volumes.Stop();
    instance.Release();
    window = nullptr;
    return 0;
}
