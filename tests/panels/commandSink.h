#pragma once
// A stand-in panel for a slot the panel under test talks to: it takes every
// command (so posts to it succeed), writes each down and, for a still
// request, keeps the path and frees the copy as the movie panel does.
#include "panels/commandPanel.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace paneltest {

class CommandSink : public KOV_CCommandPanel {
public:
    explicit CommandSink(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_MOVIE, 1) {}
    ~CommandSink() override { JoinThreads("command sink"); }
    void OnInit() override {}
    const wchar_t* GetPanelName() override { return L"CommandSink"; }

    std::vector<PanelCmd> Commands() {
        std::lock_guard lk(m_lock);
        return m_commands;
    }
    std::vector<std::string> Stills() {
        std::lock_guard lk(m_lock);
        return m_stills;
    }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM) override {
        std::lock_guard lk(m_lock);
        m_commands.push_back(command);
        if (command == PANEL_CMD_SHOW_STILL && wParam) {
            m_stills.emplace_back(reinterpret_cast<const char*>(wParam));
            delete[] reinterpret_cast<char*>(wParam);
        }
    }

private:
    std::mutex m_lock;
    std::vector<PanelCmd> m_commands;
    std::vector<std::string> m_stills;
};

}  // namespace paneltest
