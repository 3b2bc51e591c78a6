#include "app/testControl.h"

#include "panels/panelMovie.h"
#include "platform/appWindow.h"
#include "platform/cardDevice.h"
#include "platform/codePage.h"
#include "platform/folderChooser.h"
#include "platform/formWindow.h"
#include "platform/messageBox.h"
#include "platform/pngImage.h"
#include "runtime/diagLog.h"
#include "shell/mainWindow.h"
#include "shell/panelCommand.h"
#include "shell/panelOwner.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A synchronous command neither the owner nor any panel knows: its answer
// means everything queued before it was handled.
constexpr int kQueueBarrier = 0x7F01;
constexpr int kBarrierWaitMs = 30000;

// One job for the main loop and its answer, shared so that a caller that
// stopped waiting never frees what the main loop still writes.
struct MainCall {
    std::function<std::string()> work;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::string answer;
};

class TestControl {
public:
    TestControl(KOV_CMainWindow& window, int listener, int wake, std::string path)
        : m_window(window), m_listener(listener), m_wake(wake), m_path(std::move(path)) {
        plat::SetMessageBoxAnswerer([this](const plat::MessageBoxRequest& box) { return AnswerBox(box); });
        plat::SetFolderChooserDriver([this](plat::FolderChooserControl& chooser) { DriveChooser(chooser); });
        m_thread = std::thread([this] { Serve(); });
    }
    ~TestControl() {
        m_stopping = true;
        const uint64_t one = 1;
        if (::write(m_wake, &one, sizeof one) != sizeof one) LOG_WARN("testctl", "stop not signalled");
        m_thread.join();
        plat::SetMessageBoxAnswerer({});
        plat::SetFolderChooserDriver({});
        ::close(m_listener);
        ::close(m_wake);
        ::unlink(m_path.c_str());
    }

private:
    // Main loop only.
    int AnswerBox(const plat::MessageBoxRequest& box) {
        std::lock_guard<std::mutex> guard(m_scriptLock);
        m_boxes.push_back(box.caption + ": " + box.text);
        LOG_INFO("testctl", "box answered: %s", box.text.c_str());
        if (m_boxAnswers.empty()) return box.buttons.empty() ? plat::IDOK : 0;
        const int answer = m_boxAnswers.front();
        m_boxAnswers.pop_front();
        return answer;
    }
    void DriveChooser(plat::FolderChooserControl& chooser) {
        std::string folder;
        {
            std::lock_guard<std::mutex> guard(m_scriptLock);
            if (!m_folders.empty()) {
                folder = m_folders.front();
                m_folders.pop_front();
            }
        }
        LOG_INFO("testctl", "chooser answered: %s", folder.empty() ? "(cancel)" : folder.c_str());
        if (!folder.empty() && chooser.Select(folder) && chooser.OkEnabled()) return chooser.Accept();
        if (!folder.empty()) LOG_WARN("testctl", "chooser refused %s", folder.c_str());
        chooser.Cancel();
    }

    void Serve() {
        while (!m_stopping) {
            const int client = Accept();
            if (client < 0) return;
            std::string pending;
            char buffer[4096];
            while (!m_stopping && WaitReadable(client)) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                pending.append(buffer, static_cast<size_t>(got));
                size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    const std::string answer = Run(pending.substr(0, end)) + "\n";
                    pending.erase(0, end + 1);
                    if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
                }
            }
            ::close(client);
        }
    }
    bool WaitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0)
            if (errno != EINTR) return false;
        return !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP));
    }
    int Accept() {
        if (!WaitReadable(m_listener)) return -1;
        return ::accept(m_listener, nullptr, nullptr);
    }

    // Runs work on the main loop at the given priority and waits for it;
    // "error ..." when the program is ending.
    std::string OnMainLoop(std::function<std::string()> work, int priority = G_PRIORITY_DEFAULT) {
        auto call = std::make_shared<MainCall>();
        call->work = std::move(work);
        auto* held = new std::shared_ptr<MainCall>(call);
        g_idle_add_full(
            priority,
            [](gpointer data) -> gboolean {
                auto& c = **static_cast<std::shared_ptr<MainCall>*>(data);
                std::string answer = c.work();
                std::lock_guard<std::mutex> guard(c.lock);
                c.answer = std::move(answer);
                c.finished = true;
                c.done.notify_all();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<MainCall>*>(data); });
        std::unique_lock<std::mutex> guard(call->lock);
        while (!call->finished)
            if (!call->done.wait_for(guard, std::chrono::milliseconds(200), [&] { return call->finished; }) &&
                m_stopping)
                return "error the program is ending";
        return call->answer;
    }

    // Runs work on the main loop without waiting: a menu command may run a
    // modal dialog whose own loop must keep serving this channel.
    static void PostToMainLoop(std::function<void()> work) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    std::string Run(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        auto number = [&](size_t i) { return i < words.size() ? std::atoi(words[i].c_str()) : 0; };
        if (verb == "click" || verb == "move" || verb == "wheel") {
            if (words.size() < (verb == "wheel" ? 3u : 2u)) return "error " + verb + " needs its numbers";
            const int x = number(0), y = number(1), notches = number(2);
            return OnMainLoop([this, verb, x, y, notches] {
                plat::MouseEvent event;
                event.x = x;
                event.y = y;
                event.area = m_window.HitTest(x, y);
                if (verb == "move") {
                    m_window.OnMouse(event);
                } else if (verb == "wheel") {
                    event.input = plat::MouseInput::Wheel;
                    event.wheelDelta = notches * 120;
                    m_window.OnMouse(event);
                } else {
                    event.button = plat::MouseButton::Left;
                    event.input = plat::MouseInput::Press;
                    m_window.OnMouse(event);
                    event.input = plat::MouseInput::Release;
                    m_window.OnMouse(event);
                }
                return std::string("ok");
            });
        }
        if (verb == "key") {
            static const struct { const char* name; UINT key; } kKeys[] = {{"Escape", plat::VK_ESCAPE},
                                                                          {"Return", plat::VK_RETURN}};
            for (const auto& k : kKeys)
                if (!words.empty() && words[0] == k.name)
                    return OnMainLoop([this, key = k.key] {
                        m_window.OnKeyDown(key);
                        return std::string("ok");
                    });
            return "error unknown key";
        }
        if (verb == "drop") {
            if (words.empty()) return "error drop needs a path";
            return OnMainLoop([this, words] {
                m_window.OnDrop(words, 0);
                return std::string("ok");
            });
        }
        if (verb == "menu") {
            if (words.empty()) return "error menu needs an id";
            PostToMainLoop([this, id = static_cast<UINT>(number(0))] { m_window.OnMenuCommand(id); });
            return "ok";
        }
        if (verb == "close") {
            PostToMainLoop([this] { m_window.OnCloseRequest(); });
            return "ok";
        }
        if (verb.rfind("form", 0) == 0) return RunFormVerb(verb, words, line);
        if (verb == "wait-idle") return WaitIdle();
        if (verb == "dump") {
            if (words.empty()) return "error dump needs a file";
            return OnMainLoop([this, file = words[0]] {
                plat::PixelImage picture;
                bool leaveOutKey = false;
                if (!m_window.GetPicture(&picture, &leaveOutKey)) return std::string("error nothing composed");
                if (!plat::EncodePngFile(picture, false, file)) return "error not written: " + file;
                return "ok " + std::to_string(picture.width) + " " + std::to_string(picture.height);
            });
        }
        if (verb == "state") return OnMainLoop([this] { return State(); });
        if (verb == "rect" && !words.empty())
            return OnMainLoop([this, slot = number(0)] {
                KOV_CPanelOwner* owner = m_window.Owner();
                if (!owner || slot < 0 || slot >= PANEL_SLOT_COUNT) return std::string("error no such panel");
                const RECT r = owner->GetEntryRect(slot);
                return "ok " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
                       " " + std::to_string(r.bottom);
            });
        if (verb == "boxes") {
            std::lock_guard<std::mutex> guard(m_scriptLock);
            std::string answer = "ok " + std::to_string(m_boxes.size());
            for (const auto& box : m_boxes) answer += "\t" + box;
            return answer;
        }
        if (verb == "answer-box" && !words.empty()) {
            std::lock_guard<std::mutex> guard(m_scriptLock);
            m_boxAnswers.push_back(number(0));
            return "ok";
        }
        if (verb == "choose-folder" && !words.empty()) {
            std::lock_guard<std::mutex> guard(m_scriptLock);
            m_folders.push_back(words[0]);
            return "ok";
        }
        return "error unknown command: " + verb;
    }

    // The dialog on top: form (its caption and every control as id=value,
    // the disabled ones listed under off=), form-set ID VALUE (as the user
    // sets it), form-press ID, form-close (its close button). A press and a
    // close are posted without waiting, as they may run a nested dialog.
    std::string RunFormVerb(const std::string& verb, const std::vector<std::string>& words, const std::string& line) {
        const int id = words.empty() ? 0 : std::atoi(words[0].c_str());
        if (verb == "form") return OnMainLoop([] { return TopForm() ? DescribeForm(*TopForm()) : "error no form"; });
        if (verb == "form-press" || verb == "form-close") {
            const bool close = verb == "form-close";
            if (!close && words.empty()) return "error form-press needs an id";
            const std::string found = OnMainLoop([close, id] {
                plat::FormWindow* form = TopForm();
                if (!form) return std::string("error no form");
                if (!close && (!form->Has(id) || !form->Enabled(id))) return "error no enabled control " + std::to_string(id);
                return std::string("ok");
            });
            if (found != "ok") return found;
            PostToMainLoop([id = close ? plat::FORM_CLOSE : id] {
                if (plat::FormWindow* form = TopForm()) form->Fire(id);
            });
            return "ok";
        }
        if (verb == "form-set" && words.size() >= 2) {
            // The value is the rest of the line, blanks included.
            const size_t at = line.find(words[0], line.find(verb) + verb.size()) + words[0].size();
            const std::string value = line.substr(line.find_first_not_of(' ', at));
            return OnMainLoop([id, value] {
                plat::FormWindow* form = TopForm();
                if (!form || !form->Has(id) || !form->Enabled(id)) return "error no enabled control " + std::to_string(id);
                return SetFormValue(*form, id, value);
            });
        }
        return "error unknown command: " + verb;
    }
    static plat::FormWindow* TopForm() {
        const auto& forms = plat::RunningForms();
        return forms.empty() ? nullptr : forms.back();
    }
    static std::string DescribeForm(const plat::FormWindow& form) {
        using plat::FormKind;
        auto flat = [](std::string text) {
            for (char& c : text)
                if (c == '\t' || c == '\n' || c == '\r') c = ' ';
            return text;
        };
        std::string answer = "ok caption=" + flat(form.Caption()), off;
        for (int id : form.Ids()) {
            std::string value;
            switch (form.Kind(id)) {
            case FormKind::Check:
            case FormKind::Radio: value = form.Checked(id) ? "1" : "0"; break;
            case FormKind::Slider:
            case FormKind::Number: value = std::to_string(form.Value(id)); break;
            case FormKind::Choice:
            case FormKind::List:
            case FormKind::CheckList:
                // The selected row's number, then every row (ticked ones marked with +).
                value = std::to_string(form.Selection(id));
                for (const auto& item : form.Items(id)) value += (item.checked ? "|+" : "|") + item.text;
                break;
            case FormKind::Bar: value = std::to_string(form.Fills(id).size()) + " spans"; break;
            default: value = form.Text(id); break;
            }
            answer += "\t" + std::to_string(id) + "=" + flat(value);
            if (!form.Enabled(id)) off += (off.empty() ? "" : ",") + std::to_string(id);
        }
        return answer + "\toff=" + off;
    }
    static std::string SetFormValue(plat::FormWindow& form, int id, const std::string& value) {
        using plat::FormKind;
        switch (form.Kind(id)) {
        case FormKind::Edit:
        case FormKind::Field: form.SetText(id, value); return "ok";  // typing is read when the dialog reads it
        case FormKind::Check:
        case FormKind::Radio: form.SetChecked(id, value == "1"); break;
        case FormKind::Slider:
        case FormKind::Number: form.SetValue(id, std::atoi(value.c_str())); break;
        case FormKind::Choice:
        case FormKind::List: form.Select(id, std::atoi(value.c_str())); break;
        default: return "error control " + std::to_string(id) + " takes no value";
        }
        form.Fire(id);
        return "ok";
    }

    // A panel may post to itself while handling, and the owner to panels:
    // two rounds of barriers to everyone, each ended by the main loop having
    // run everything of higher priority (paints, posted window messages).
    std::string WaitIdle() {
        for (int round = 0; round < 2; ++round) {
            KOV_CPanelOwner* owner = nullptr;
            const std::string shown = OnMainLoop([&] {
                owner = m_window.Closed() ? nullptr : m_window.Owner();
                return std::string("ok");
            });
            if (shown != "ok") return shown;
            if (owner) {
                owner->SendOwnerCommandSync(kQueueBarrier, 0, 0);
                if (!owner->SendCommandToAll(PANEL_ALL, kQueueBarrier, 0, 0, kBarrierWaitMs))
                    return "error a panel did not answer";
            }
            const std::string idle = OnMainLoop([] { return std::string("ok"); }, G_PRIORITY_LOW);
            if (idle != "ok") return idle;
        }
        return "ok";
    }

    // Main loop only.
    std::string State() {
        KOV_CPanelOwner* owner = m_window.Owner();
        if (!owner) return "error no window";
        wchar_t loaded[260];
        std::string path;
        if (owner->GetSourcePath(loaded, 1)) plat::WideToUtf8(loaded, path, plat::Invalid::Replace);
        std::ostringstream out;
        out << "ok path=" << path << "\tmap=" << owner->GetMapMode();
        if (auto* movie = dynamic_cast<KOV_CPanelMovie*>(owner->GetEntry(0).panel))
            out << "\tplay=" << movie->PlayStateNow() << "\tposition=" << movie->Position()
                << "\ttotal=" << movie->Total();
        return out.str();
    }

    KOV_CMainWindow& m_window;
    const int m_listener;
    const int m_wake;
    const std::string m_path;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;

    // Scripted answers and what the boxes said.
    std::mutex m_scriptLock;
    std::deque<int> m_boxAnswers;
    std::deque<std::string> m_folders;
    std::vector<std::string> m_boxes;
};

}  // namespace

void UseTestCard() {
    const char* control = std::getenv("TRAVISK_TEST_CONTROL");
    const char* card = std::getenv("TRAVISK_TEST_CARD");
    if (!control || !*control || !card || !*card) return;
    if (plat::UseFolderAsCard(card))
        LOG_INFO("testctl", "%s stands for a removable card", card);
    else
        LOG_WARN("testctl", "no test card at %s", card);
}

std::shared_ptr<void> StartTestControl(KOV_CMainWindow& window) {
    const char* path = std::getenv("TRAVISK_TEST_CONTROL");
    if (!path || !*path) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        LOG_WARN("testctl", "socket path too long: %s", path);
        return nullptr;
    }
    std::strcpy(address.sun_path, path);
    ::unlink(path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        LOG_WARN("testctl", "cannot serve %s: %s", path, std::strerror(errno));
        if (listener >= 0) ::close(listener);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        LOG_WARN("testctl", "no wake event: %s", std::strerror(errno));
        ::close(listener);
        return nullptr;
    }
    LOG_INFO("testctl", "test control on %s", path);
    return std::make_shared<TestControl>(window, listener, wake, path);
}
