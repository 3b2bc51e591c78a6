#pragma once
// The modeless debug window: the raw record's text, three readouts, a file
// list with a name field and the buttons. It knows nothing of what the
// buttons do; its owner answers them. Main thread only.

#include <functional>
#include <string>
#include <vector>

namespace plat {

class DebugWindow {
public:
    struct Button {
        int id;
        std::string label;
    };
    struct Hooks {
        std::function<void(int id)> onButton;
        std::function<void(int row)> onActivate;  // double-click or Enter on a list row
        std::function<void()> onClosed;           // the window system's close; the window is gone then
    };
    DebugWindow() = default;
    DebugWindow(const DebugWindow&) = delete;
    DebugWindow& operator=(const DebugWindow&) = delete;
    ~DebugWindow() { Close(); }

    // Shows the window beside owner (a GtkWindow* or null). False without a
    // display or when it is open already.
    bool Open(void* owner, const std::string& caption, const std::vector<Button>& buttons, Hooks hooks);
    void Close();
    bool IsOpen() const { return m_window != nullptr; }
    void* Native() const { return m_window; }

    void SetRecord(const std::string& raw, const std::string& gps, const std::string& g, const std::string& clock);
    void SetEntries(const std::vector<std::string>& lines);
    // The folder listed, shown in its own read-only field above the list.
    void SetCurrentDirectory(const std::string& folder);
    std::string CurrentDirectory() const;
    int SelectedRow() const;  // -1 when none
    std::string Name() const;

    // The number of debug windows open in this process.
    static int OpenCount();

private:
    void* m_window = nullptr;
    void* m_raw = nullptr;
    void* m_labels[3] = {};
    void* m_list = nullptr;
    void* m_folder = nullptr;
    void* m_name = nullptr;
    Hooks m_hooks;
};

}  // namespace plat
