#include "shell/application.h"

#include "platform/codePage.h"
#include "platform/singleInstance.h"
#include "platform/stopSignals.h"
#include "platform/driveWatch.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/mainFrameGtk.h"

#include <glib.h>

#include <cstdlib>

KOV_CApplication::KOV_CApplication(PanelFactoryTable factories, KOV_IMainTools* tools)
    : m_factories(std::move(factories)), m_tools(tools) {}

int KOV_CApplication::CountDebugArguments(const std::vector<std::string>& arguments) {
    int count = 0;
    for (size_t i = 1; i < arguments.size(); ++i) count += arguments[i] == APP_DEBUG_ACCESS_CODE;
    return count;
}

int KOV_CApplication::Run(const std::vector<std::string>& arguments) {
    std::string title;
    plat::WideToUtf8(GetUiText(UI_TEXT_APP_NAME), title, plat::Invalid::Replace);

    KOV_CMainFrameGtk frame;
    KOV_CMainWindow* window = nullptr;
    plat::SingleInstance instance;
    // A later start on the same display hands over its title: the window
    // that still carries it comes to the front. A start on another display
    // runs a program of its own there.
    // TRAVISK_INSTANCE_NAME keeps test runs apart from a program the same user runs.
    const char* name = std::getenv("TRAVISK_INSTANCE_NAME");
    const auto role = instance.Claim(name && *name ? name : APP_INSTANCE_NAME, title, [&](const std::string& text) {
        const bool ours = window && !window->Closed() && frame.Title() == text;
        if (ours) frame.Present();
        LOG_INFO("app", "a later start asked for the window: %s", ours ? "raised" : "its title differs");
    });
    if (role == plat::SingleInstance::Role::Second) {
        LOG_INFO("app", "already running: the running window was asked to come to the front");
        return 0;
    }
    if (role == plat::SingleInstance::Role::Alone)
        LOG_WARN("app", "runs without the one-instance guard (no socket, or another user holds its name)");

    // A stop the session or a terminal asks for closes the window as its own
    // close does, so this run's settings are saved.
    plat::StopSignals stops;
    if (!stops.Watch()) LOG_WARN("app", "stop signals are not watched: they end the program without saving");

    KOV_CMainWindow mainWindow(&frame, m_factories, m_tools);
    window = &mainWindow;
    if (!mainWindow.Create()) return 1;
    if (CountDebugArguments(arguments) > 0) mainWindow.EnableDebugMode();

    plat::DriveWatch volumes;
    if (!volumes.Start([&](const std::string& root) { mainWindow.OnDriveRemoved(root); }))
        LOG_WARN("app", "card removal is not watched");

    std::shared_ptr<void> attached = m_attach ? m_attach(mainWindow) : nullptr;
    // The close runs here, between two rounds of this loop, never inside a
    // dialog's own loop that the signal may have come in.
    while (!mainWindow.Closed()) {
        g_main_context_iteration(nullptr, TRUE);
        if (const int signal = stops.Received(); signal != 0 && !mainWindow.Closed()) {
            LOG_INFO("app", "signal %d: closing the window", signal);
            mainWindow.OnCloseRequest();
        }
    }
    attached.reset();
    volumes.Stop();
    instance.Release();
    window = nullptr;
    return 0;
}
