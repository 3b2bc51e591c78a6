#pragma once
// The modal progress window: caption, message, bar and a cancel button.
// Main thread only.

#include <functional>
#include <string>

namespace plat {

class ProgressWindow {
public:
    struct Texts {
        std::string caption;
        std::string message;
        std::string cancel;
    };
    // Runs modally over owner (a GtkWindow* or null) until End. onShown runs
    // once the window is up; onCancel for the cancel button and Escape while
    // the button is enabled (the window itself stays). False without display.
    bool Run(void* owner, const Texts& texts, bool cancelEnabled, const std::function<void()>& onShown,
             const std::function<void()>& onCancel);
    void SetFraction(double fraction);
    double Fraction() const;
    void End();
    bool Running() const { return m_dialog != nullptr; }
    void* Native() const { return m_dialog; }  // the GtkWindow while running

private:
    void* m_dialog = nullptr;
    void* m_bar = nullptr;
};

}  // namespace plat
