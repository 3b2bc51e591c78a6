#include "platform/modalWindows.h"

#include <utility>

namespace plat {
namespace {

std::vector<const ModalWindow*>& Stack() {
    static std::vector<const ModalWindow*> windows;
    return windows;
}

}  // namespace

ModalWindow::ModalWindow(std::string kind, std::function<void()> cancel)
    : m_kind(std::move(kind)), m_cancel(std::move(cancel)) {
    Stack().push_back(this);
}

ModalWindow::~ModalWindow() { std::erase(Stack(), this); }

bool CancelTopModal() {
    if (Stack().empty()) return false;
    // The window's run is further down this thread's stack: it outlives the
    // call even when the cancel ends it.
    Stack().back()->Cancel();
    return true;
}

std::vector<std::string> RunningModals() {
    std::vector<std::string> kinds;
    for (const ModalWindow* window : Stack()) kinds.push_back(window->Kind());
    return kinds;
}

}  // namespace plat
