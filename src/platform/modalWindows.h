#pragma once
// The modal windows that run now, the innermost last: dialogs, progress
// windows, message boxes and folder choosers each stand in the list while
// they run, with what their Escape key does to them. The program cancels
// whatever is on top when the card a tool works on goes away.
// Main thread only.

#include <functional>
#include <string>
#include <vector>

namespace plat {

// Stands in the list for as long as it lives.
class ModalWindow {
public:
    // kind: a short name for tests ("form", "progress", "box", "chooser");
    // cancel: what Escape does to the window.
    ModalWindow(std::string kind, std::function<void()> cancel);
    ~ModalWindow();
    ModalWindow(const ModalWindow&) = delete;
    ModalWindow& operator=(const ModalWindow&) = delete;

    const std::string& Kind() const { return m_kind; }
    void Cancel() const { m_cancel(); }

private:
    std::string m_kind;
    std::function<void()> m_cancel;
};

// Cancels the innermost modal window as its Escape key would; false when
// none runs.
bool CancelTopModal();
// The kinds of the modal windows running now, the outermost first.
std::vector<std::string> RunningModals();

}  // namespace plat
