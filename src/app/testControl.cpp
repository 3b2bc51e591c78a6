/*
 * Lets a test drive the running program over a Unix socket: a client sends one command per line
 * and gets one answer line back, starting with "ok" or "error". A serving thread reads and parses
 * the lines; work on the window goes to the GTK main loop, which either hands back an answer or
 * runs it later unwaited. Message boxes and folder choosers are answered from queues the client
 * fills beforehand, so an answer must be sent before the dialog opens. Commands that post work
 * answer before it is done, so a client sends wait-idle before it reads the state.
 */
#include "app/testControl.h"

#include "app/progressTools.h"
#include "panels/calendarSource.h"
#include "panels/commandPanel.h"
#include "panels/panelCalendar.h"
#include "panels/panelLogPlay.h"
#include "panels/panelMediaList.h"
#include "panels/panelMovie.h"
#include "panels/panelMovieControl.h"
#include "panels/panelThumbnail.h"
#include "panels/panelVolumeBar.h"
#include "playback/sound.h"
#include "shell/mainFrameGtk.h"
#include "platform/appWindow.h"
#include "platform/cardDevice.h"
#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "platform/folderChooser.h"
#include "platform/formWindow.h"
#include "platform/messageBox.h"
#include "platform/modalWindows.h"
#include "platform/pngImage.h"
#include "runtime/diagLog.h"
#include "runtime/jobHold.h"
#include "shell/mainWindow.h"
#include "shell/panelCommand.h"
#include "shell/panelOwner.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
constexpr OwnerCmd kOwnerBarrier{0x7F01};
// Same number as the owner's barrier but a type of its own, as it goes to the panels' command
// queues.
constexpr PanelCmd kPanelBarrier{0x7F01};
// Thirty seconds. It also bounds the wait for a held job step and for a map script's result, so a
// stuck thread ends in an error answer instead of a client that hangs.
constexpr int kBarrierWaitMs = 30000;

// Text in an answer: tabs part its fields and a line end ends it.
std::string OneLine(std::string text) {
    // Works byte by byte, which leaves UTF-8 intact, since the bytes of a multi-byte character are
    // never equal to a tab or a line end. The length stays the same.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// One job for the main loop and its answer, shared so that a caller that
// stopped waiting never frees what the main loop still writes.
struct MainCall {
    // Set before the call is queued and then run by the main loop without the lock; finished and
    // answer are written and read under it.
    std::function<std::string()> work;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::string answer;
};

// Owns the listening socket, the wake event and the socket's path, and runs the serving thread
// from construction to destruction. The main loop enters it through the two dialog hooks and
// through the work the serving thread queues; the scripted answers are shared between the two
// threads under m_scriptLock.
class TestControl {
public:
    TestControl(KOV_CMainWindow& window, const KOV_IAppTools* tools, int listener, int wake, std::string path)
        : m_window(window), m_tools(tools), m_listener(listener), m_wake(wake), m_path(std::move(path)) {
        // Both hooks hold a bare pointer to this object, so the destructor has to take them out
        // again.
        plat::SetMessageBoxAnswerer([this](const plat::MessageBoxRequest& box) { return AnswerBox(box); });
        plat::SetFolderChooserDriver([this](plat::FolderChooserControl& chooser) { DriveChooser(chooser); });
        // Started in the constructor's body and not in the initialiser list, because m_thread is
        // declared before the script lock and queues, which the thread uses. By now every member
        // is built.
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: raise the flag, wake the thread, join it, and only then close the
    // descriptors it polls. Closing them earlier would leave the thread polling numbers that may
    // already belong to another file.
    ~TestControl() {
        m_stopping = true;
        const uint64_t one = 1;
        // An eventfd takes exactly eight bytes per write, hence the uint64_t. The write ends a
        // poll that has no timeout of its own.
        if (::write(m_wake, &one, sizeof one) != sizeof one) LOG_WARN("testctl", "stop not signalled");
        m_thread.join();
        // Nothing the tests held may keep the program from ending.
        ReleaseJobSteps();
        // Empty functions remove the hooks, so a dialog shown later no longer calls into this
        // object.
        plat::SetMessageBoxAnswerer({});
        plat::SetFolderChooserDriver({});
        ::close(m_listener);
        ::close(m_wake);
        ::unlink(m_path.c_str());
    }

private:
    // Main loop only.
    int AnswerBox(const plat::MessageBoxRequest& box) {
        // The queues are filled by the serving thread while boxes are answered on the main loop,
        // so both sides take this lock.
        std::lock_guard<std::mutex> guard(m_scriptLock);
        // Recorded before an answer is picked, so the boxes command also lists boxes that had no
        // scripted answer. OneLine keeps a text of several lines from breaking that answer's
        // fields.
        m_boxes.push_back(OneLine(box.caption + ": " + box.text));
        LOG_INFO("testctl", "box answered: %s", box.text.c_str());
        // With nothing queued, a plain box gets IDOK and a box with a button list gets 0. Queued
        // answers are used oldest first and handed over unchecked, so the test must queue a value
        // the box understands.
        if (m_boxAnswers.empty()) return box.buttons.empty() ? plat::IDOK : 0;
        const int answer = m_boxAnswers.front();
        m_boxAnswers.pop_front();
        return answer;
    }
    // Plays the user in the folder chooser: takes the oldest queued folder, selects it and
    // accepts. An empty queue, a folder that cannot be selected or a disabled OK button all end in
    // Cancel, so the chooser does not stay open waiting for someone. A refused folder is used up
    // as well.
    void DriveChooser(plat::FolderChooserControl& chooser) {
        std::string folder;
        {
            // The lock covers just the queue; it is released before the chooser is driven, so the
            // calls into the chooser run without it.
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

    // Serves one client at a time; further ones wait in the listen backlog until this one hangs
    // up. Commands run strictly in order, as the next line is not looked at before the last answer
    // is sent.
    void Serve() {
        while (!m_stopping) {
            const int client = Accept();
            if (client < 0) return;
            // A stream read may end in the middle of a line or bring several lines. After
            // "state\nwait-" the first command runs and "wait-" stays here until the rest arrives.
            // A last line without a line end is dropped when the client leaves.
            std::string pending;
            char buffer[4096];
            while (!m_stopping && WaitReadable(client)) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                // Zero means the client closed its end, and a negative count is a read error;
                // either way the next client gets its turn.
                if (got <= 0) break;
                pending.append(buffer, static_cast<size_t>(got));
                size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    const std::string answer = Run(pending.substr(0, end)) + "\n";
                    pending.erase(0, end + 1);
                    // MSG_NOSIGNAL turns a client that has already gone into an error return;
                    // without it the write would raise SIGPIPE, which by default ends the program.
                    if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
                }
            }
            ::close(client);
        }
    }
    // Waits without a timeout until fd can be read or the object is being destroyed, and returns
    // false in the second case even if fd has data too. A hang-up counts as readable, so that the
    // caller's read sees the end of the stream and closes it.
    bool WaitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // A signal may interrupt poll without anything having happened, so EINTR just polls again;
        // other errors end the wait.
        while (::poll(fds, 2, -1) < 0)
            if (errno != EINTR) return false;
        return !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP));
    }
    // The next caller of this user, or root (who may do all the channel does
    // anyway); anyone else is turned away.
    int Accept() {
        // Refused callers are closed and the loop goes on waiting, so one of them does not end the
        // service. It returns -1 when woken to stop or when accept fails, and Serve then ends its
        // thread.
        while (WaitReadable(m_listener)) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) return -1;
            // SO_PEERCRED is filled in by the kernel from the connecting process, not from
            // anything the client sends.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                (peer.uid == ::geteuid() || peer.uid == 0))
                return client;
            LOG_WARN("testctl", "refused a caller of another user (uid %d)", size == sizeof peer ? int(peer.uid) : -1);
            ::close(client);
        }
        return -1;
    }

    // Runs work on the main loop at the given priority and waits for it;
    // "error ..." when the program is ending.
    std::string OnMainLoop(std::function<std::string()> work, int priority = G_PRIORITY_DEFAULT) {
        // The call has two holders, this function and the queued source. Whichever finishes last
        // frees it, so the callback can still store its answer after this function gave up
        // waiting.
        auto call = std::make_shared<MainCall>();
        call->work = std::move(work);
        auto* held = new std::shared_ptr<MainCall>(call);
        // Called from the serving thread: g_idle_add_full may be used from any thread, and the
        // callback runs on the thread that runs the default main context. The default priority
        // puts it ahead of ordinary idle work. The destroy notify deletes the extra shared_ptr
        // after the callback returns G_SOURCE_REMOVE.
        g_idle_add_full(
            priority,
            [](gpointer data) -> gboolean {
                auto& c = **static_cast<std::shared_ptr<MainCall>*>(data);
                // Run before the lock is taken, because the work may last long and the waiting
                // side needs the lock each time it wakes to look at m_stopping.
                std::string answer = c.work();
                std::lock_guard<std::mutex> guard(c.lock);
                c.answer = std::move(answer);
                c.finished = true;
                c.done.notify_all();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<MainCall>*>(data); });
        std::unique_lock<std::mutex> guard(call->lock);
        // Wakes every 200 ms to check m_stopping. The main loop may no longer run queued work once
        // the program is ending, and without this check the destructor's join would wait for an
        // answer that never comes.
        while (!call->finished)
            if (!call->done.wait_for(guard, std::chrono::milliseconds(200), [&] { return call->finished; }) &&
                m_stopping)
                return "error the program is ending";
        return call->answer;
    }

    // Runs work on the main loop without waiting: a menu command may run a
    // modal dialog whose own loop must keep serving this channel.
    static void PostToMainLoop(std::function<void()> work) {
        // The function object is moved to the heap, since the caller has returned by the time it
        // runs; GLib deletes it through the destroy notify. Nothing reports back, so the caller's
        // "ok" means queued, not done.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Turns one line into one answer, on the serving thread. The first word picks the command and
    // the rest are split at whitespace, so an argument taken from words cannot contain a blank;
    // form-set and map-eval go back to the raw line for that reason. Commands about scripts and
    // held jobs run right here, while those that touch the window are passed to the main loop.
    std::string Run(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        // A missing word reads as 0, and so does one that is not a number, because atoi reports no
        // error. Commands that cannot do without an argument check words themselves.
        auto number = [&](size_t i) { return i < words.size() ? std::atoi(words[i].c_str()) : 0; };
        if (verb == "click" || verb == "move" || verb == "wheel" || verb == "press" || verb == "release") {
            // "wheel" needs three numbers, x, y and the notches; the others need just the point.
            if (words.size() < (verb == "wheel" ? 3u : 2u)) return "error " + verb + " needs its numbers";
            const int x = number(0), y = number(1), notches = number(2);
            return OnMainLoop([this, verb, x, y, notches] {
                plat::MouseEvent event;
                event.x = x;
                event.y = y;
                // The area is looked up once, at the given point, and the same event object then
                // serves for the move, the press and the release.
                event.area = m_window.HitTest(x, y);
                if (verb == "move") {
                    m_window.OnMouse(event);
                } else if (verb == "wheel") {
                    event.input = plat::MouseInput::Wheel;
                    // One notch is 120 units, so "wheel 100 200 -2" sends a delta of -240 at the
                    // point 100, 200.
                    event.wheelDelta = notches * 120;
                    m_window.OnMouse(event);
                } else {
                    // As on a real display, the pointer moves there before
                    // it presses. A click is a press and a release; a drag
                    // sends them apart.
                    if (verb != "release") m_window.OnMouse(event);
                    // Only the fields that differ are changed between the calls. "click" sends
                    // move, press and release; "press" stops before the release; "release" sends
                    // nothing but the release, so a drag is "press", some "move" commands and
                    // "release".
                    event.button = plat::MouseButton::Left;
                    event.input = plat::MouseInput::Press;
                    if (verb != "release") m_window.OnMouse(event);
                    event.input = plat::MouseInput::Release;
                    if (verb != "press") m_window.OnMouse(event);
                }
                return std::string("ok");
            });
        }
        if (verb == "key") {
            static const struct {
                const char* name;
                UINT key;
            } kKeys[] = {{"Escape", plat::VK_ESCAPE}, {"Return", plat::VK_RETURN}};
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
            // A greyed item does nothing when chosen: say so rather than
            // leave the caller waiting for a dialog that never comes.
            const UINT id = static_cast<UINT>(number(0));
            // Asked and answered first, as the command itself is posted and could not report a
            // greyed item any more. Anything but 1 from IsEnabled counts as greyed.
            const std::string enabled = OnMainLoop(
                [this, id] { return m_window.Menus().IsEnabled(id) == 1 ? std::string("ok") : std::string("no"); });
            if (enabled != "ok") return "error menu item " + std::to_string(id) + " is greyed";
            PostToMainLoop([this, id] { m_window.OnMenuCommand(id); });
            return "ok";
        }
        if (verb == "owner") {
            if (words.empty()) return "error owner needs a command";
            // "ok" tells that the command was queued for the owner, not that it was handled. A
            // closed window is treated like a missing owner.
            return OnMainLoop([this, command = number(0), w = number(1), l = number(2)] {
                KOV_CPanelOwner* owner = m_window.Closed() ? nullptr : m_window.Owner();
                return owner && owner->PostOwnerCommand(OwnerCmd{static_cast<int>(command)}, static_cast<WPARAM>(w), l)
                           ? std::string("ok")
                           : std::string("error not posted");
            });
        }
        if (verb == "close") {
            PostToMainLoop([this] { m_window.OnCloseRequest(); });
            return "ok";
        }
        if (verb == "remove-drive" || verb == "place-window") return RunWindowVerb(verb, words);
        if (verb == "hold-jobs") {
            // The job commands act on the job gate directly from the serving thread, so they work
            // even while the main loop is busy or inside a dialog.
            HoldJobSteps(number(0));
            return "ok";
        }
        // Waits for at least one held step, whatever number is given: "held", "held 0" and "held
        // 1" ask for the same.
        if (verb == "held")
            return WaitForHeldJobSteps(std::max(1, number(0)), kBarrierWaitMs) ? "ok" : "error no job step was held";
        if (verb == "release-jobs") {
            ReleaseJobSteps();
            return "ok";
        }
        if (verb == "modals")
            return OnMainLoop([] {
                std::string answer = "ok";
                for (const std::string& kind : plat::RunningModals()) answer += " " + kind;
                return answer;
            });
        if (verb == "menu-enabled") {
            if (words.empty()) return "error menu-enabled needs an id";
            return OnMainLoop([this, id = static_cast<UINT>(number(0))] {
                return "ok " + std::to_string(m_window.Menus().IsEnabled(id));
            });
        }
        if (verb == "seek") {
            if (words.empty()) return "error seek needs a time";
            return Seek(number(0));
        }
        // A prefix test: any command that starts with "form" goes there, so a new command with
        // such a name has to be handled in RunFormVerb and not further down.
        if (verb.rfind("form", 0) == 0) return RunFormVerb(verb, words, line);
        if (verb == "wait-idle") return WaitIdle();
        if (verb == "play") {
            if (words.size() < 2) return "error play needs a list and an index";
            return Play(number(0), number(1));
        }
        if (verb == "dump") {
            if (words.empty()) return "error dump needs a file";
            // The file is encoded inside the callback, while the composed picture is at hand. The
            // answer carries its width and height, as in "ok 1024 768".
            return OnMainLoop([this, file = words[0]] {
                std::string answer;
                const bool composed = m_window.UsePicture([&](const plat::PixelImage& picture) {
                    answer = plat::EncodePngFile(picture, false, file)
                                 ? "ok " + std::to_string(picture.width) + " " + std::to_string(picture.height)
                                 : "error not written: " + file;
                });
                return composed ? answer : std::string("error nothing composed");
            });
        }
        if (verb == "state") return OnMainLoop([this] { return State(); });
        if (verb == "place") return OnMainLoop([this, words] { return Place(words); });
        // The script is everything after the command's eight letters, taken from the raw line so
        // that its blanks survive. It can span one line only, since a line end closes the command.
        if (verb == "map-eval") return MapEval(line.substr(line.find("map-eval") + 8));
        if (verb == "rect" && !words.empty())
            return OnMainLoop([this, slot = number(0)] {
                KOV_CPanelOwner* owner = m_window.Owner();
                if (!owner || slot < 0 || slot >= PANEL_SLOT_COUNT) return std::string("error no such panel");
                const RECT r = owner->GetEntryRect(slot);
                return "ok " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
                       " " + std::to_string(r.bottom);
            });
        if (verb == "boxes") {
            // Reading does not clear the list, so the count keeps growing over the whole run and a
            // test compares it with an earlier one.
            std::lock_guard<std::mutex> guard(m_scriptLock);
            std::string answer = "ok " + std::to_string(m_boxes.size());
            for (const auto& box : m_boxes) answer += "\t" + box;
            return answer;
        }
        // Without its argument this command, like rect and choose-folder, falls through to the
        // "unknown command" answer at the end.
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
            // Checked on the main loop and waited for, so that the client learns of a missing form
            // or a disabled control before the press is posted. The close button has no control of
            // its own and just needs a form to be open.
            const std::string found = OnMainLoop([close, id] {
                plat::FormWindow* form = TopForm();
                if (!form) return std::string("error no form");
                if (!close && (!form->Has(id) || !form->Enabled(id)))
                    return "error no enabled control " + std::to_string(id);
                return std::string("ok");
            });
            if (found != "ok") return found;
            PostToMainLoop([id = close ? plat::FORM_CLOSE : id] {
                // Looked up again, because the form found by the check may have closed before this
                // posted work runs.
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
                if (!form || !form->Has(id) || !form->Enabled(id))
                    return "error no enabled control " + std::to_string(id);
                return SetFormValue(*form, id, value);
            });
        }
        return "error unknown command: " + verb;
    }
    static plat::FormWindow* TopForm() {
        // The running forms are kept with the innermost last, so nested dialogs are handled from
        // the top down. Called on the main loop, where the forms live.
        const auto& forms = plat::RunningForms();
        return forms.empty() ? nullptr : forms.back();
    }
    static std::string DescribeForm(const plat::FormWindow& form) {
        using plat::FormKind;
        // With a ticked box 10 and a disabled check list 11 whose first row is selected and second
        // row ticked, the answer is "ok caption=Title", "10=1", "11=0|A|+B" and "off=11", parted
        // by tabs. The off field is there even when nothing is disabled.
        std::string answer = "ok caption=" + OneLine(form.Caption()), off;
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
                case FormKind::Picture: {
                    plat::DecodedPng picture;
                    const std::string& png = form.Picture(id);
                    // Gives the picture's size, such as "48x48"; a picture that does not decode
                    // leaves the value empty.
                    if (plat::DecodePng(png.data(), png.size(), picture))
                        value = std::to_string(picture.width) + "x" + std::to_string(picture.height);
                    break;
                }
                default: value = form.Text(id); break;
            }
            answer += "\t" + std::to_string(id) + "=" + OneLine(value);
            if (!form.Enabled(id)) off += (off.empty() ? "" : ",") + std::to_string(id);
        }
        return answer + "\toff=" + off;
    }
    // Sets the control and then fires it, as a user's change would, so the dialog's handler runs
    // before "ok" is returned. Text controls return early without firing. Anything but "1" clears
    // a check box or radio button, and kinds such as a bar or a picture are refused.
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
            // Asked anew in each round, as the window may close or the panels may start between
            // the two.
            KOV_CPanelOwner* owner = nullptr;
            const std::string shown = OnMainLoop([&] {
                // Before its panels the owner has no thread to ask: nothing of theirs can be pending.
                KOV_CPanelOwner* shownOwner = m_window.Closed() ? nullptr : m_window.Owner();
                owner = shownOwner && shownOwner->PanelsStarted() ? shownOwner : nullptr;
                return std::string("ok");
            });
            if (shown != "ok") return shown;
            if (owner) {
                // Sent from the serving thread, so the main loop stays free while the owner and
                // the panels finish. The owner comes first: what it posts to panels while emptying
                // its queue is then ahead of the panels' own barrier.
                if (!owner->SendThreadCommand(kOwnerBarrier, 0, 0, kBarrierWaitMs))
                    return "error the panel owner did not answer";
                if (!owner->SendCommandToAll(PANEL_ALL, kPanelBarrier, 0, 0, kBarrierWaitMs))
                    return "error a panel did not answer";
            }
            // GLib runs a low priority source only when no source of higher priority is ready, so
            // this answer comes after the work that was waiting on the main loop.
            const std::string idle = OnMainLoop([] { return std::string("ok"); }, G_PRIORITY_LOW);
            if (idle != "ok") return idle;
        }
        return "ok";
    }

    // Off the main loop: the players answer the close of their entries
    // while the main loop goes on.
    std::string Play(int list, int index) {
        KOV_CPanelOwner* owner = nullptr;
        const _KOV_SRecDayItem* item = nullptr;
        // The list and index are checked and the entry is fetched on the main loop; only the call
        // that starts playing is made from this thread. A calendar that is not there yet gives the
        // same error as an index out of range.
        const std::string found = OnMainLoop([&] {
            owner = m_window.Closed() ? nullptr : m_window.Owner();
            const _KOV_SRecCalendar* calendar = PanelCalendar();
            if (!owner || !calendar || list < 0 || list >= REC_LIST_COUNT || index < 0 ||
                index >= static_cast<int>(calendar->items[list].size()))
                return std::string("error no such entry");
            item = calendar->items[list][static_cast<size_t>(index)];
            return std::string("ok");
        });
        if (found != "ok") return found;
        return PlayEntry(*owner, item) ? "ok" : "error no player took the entry";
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
        int position = 0;  // read once: the file fields below name the file at it
        // A slot without a movie panel gives null here and its fields are left out. The answer's
        // fields therefore vary, and a reader has to find them by name, not by position.
        if (auto* movie = dynamic_cast<KOV_CPanelMovie*>(owner->GetEntry(PANEL_SLOT_MOVIE).panel)) {
            const MoviePlayFigures figures = movie->PlayFigures();
            const MovieShared clock = movie->Shared();
            position = clock.position;
            // The mean skew is the sum over the samples times 1000: a sum of 0.5 over 100 samples
            // gives 5. Before the first sample it is 0, which also avoids dividing by zero.
            out << "\tplay=" << clock.playState << "\tposition=" << position << "\ttotal=" << clock.total
                << "\tdrawn=" << figures.drawn << "\tdropped=" << figures.dropped
                << "\tskew=" << (figures.skewSamples ? figures.skewAbsSum / figures.skewSamples * 1000 : 0.0)
                << "\tskewmax=" << figures.skewAbsMax * 1000;
        }
        // The tools may be null, and then the debug fields are missing from the answer.
        if (m_tools) {
            const _KOV_SDebugWindowFacts debug = m_tools->DebugWindowFacts();
            out << "\tdebug=" << debug.open << "\tdebugOpened=" << debug.opened << "\tdebugRecords=" << debug.records;
        }
        AddViewState(*owner, out);
        PlayState(*owner, position, out);
        return out.str();
    }

    // The window and the panels' own state; panel fields are read after a
    // wait-idle, when their threads are between commands.
    void AddViewState(KOV_CPanelOwner& owner, std::ostringstream& out) {
        const plat::WindowPlacement placement = m_window.Placement();
        const RECT& w = placement.normal;
        out << "\twindow=" << w.left << "," << w.top << "," << w.right << "," << w.bottom;
        // A bit mask with one bit per slot: slots 0 and 3 visible give 1 + 8 = 9. An unsigned
        // holds 32 slots.
        unsigned shown = 0;
        for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot)
            if (owner.IsEntryVisible(slot)) shown |= 1u << slot;
        out << "\tshown=" << shown;
        if (auto* movie = dynamic_cast<KOV_CPanelMovie*>(owner.GetEntry(PANEL_SLOT_MOVIE).panel)) {
            const KOV_CMovieTransform& t = movie->Transform();
            const RECT& p = t.PictureRect();
            out << "\tentry=" << movie->HasEntry() << "\tfile=" << movie->CurrentFileIndex()
                << "\tframe=" << movie->CurrentFrame() << "\ttransform=" << t.Flags() << "," << t.TotalRotation() << ","
                << t.Stack().size() << "\tpicture=" << p.left << "," << p.top << "," << p.right << "," << p.bottom;
        }
        if (auto* log = dynamic_cast<KOV_CPanelLogPlay*>(owner.GetEntry(PANEL_SLOT_LOG_PLAY).panel))
            out << "\tlogplay=" << log->State() << "\tlogposition=" << log->Position() << "\tlogtotal=" << log->Total();
        if (auto* bar = dynamic_cast<KOV_CPanelVolumeBar*>(owner.GetEntry(PANEL_SLOT_VOLUME_BAR).panel))
            out << "\tvolume=" << bar->Volume() << "\tmuted=" << bar->Muted();
    }

    // seek MS: the seek bar's grab and release at MS of the entry playing.
    std::string Seek(int ms) {
        return OnMainLoop([this, ms] {
            KOV_CPanelOwner* owner = m_window.Owner();
            if (!owner || !dynamic_cast<KOV_CPanelMovie*>(owner->GetEntry(PANEL_SLOT_MOVIE).panel))
                return std::string("error no movie");
            // Both steps are queued from the same main loop call, the grab first, since the
            // release carries the time to go to. "ok" means queued; a wait-idle tells when the
            // movie panel has handled them.
            owner->PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_SEEK_GRAB, 0, 0);
            owner->PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_SEEK_RELEASE, static_cast<WPARAM>(ms), 0);
            return std::string("ok");
        });
    }

    // remove-drive ROOT: what the drive watch reports when a card goes
    // (a plain folder is no mount it can see). place-window X Y W H: the window's
    // normal rectangle, as the user's drag would leave it.
    std::string RunWindowVerb(const std::string& verb, const std::vector<std::string>& words) {
        if (verb == "remove-drive") {
            if (words.empty()) return "error remove-drive needs a root";
            return OnMainLoop([this, root = words[0]] {
                m_window.OnDriveRemoved(root);
                return std::string("ok");
            });
        }
        if (words.size() < 4) return "error place-window needs x y width height";
        int v[4];
        for (int i = 0; i < 4; ++i) v[i] = std::atoi(words[i].c_str());
        return OnMainLoop([this, v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3]] {
            // Width and height become edges: "place-window 100 50 800 600" gives the rectangle
            // 100, 50, 900, 650.
            if (!m_window.Place(RECT{v0, v1, v0 + v2, v1 + v3})) return std::string("error no window");
            return std::string("ok");
        });
    }

    // Main loop only, after a wait-idle: what the movie's control, the
    // thumbnail, the sound and the record panels show.
    static void PlayState(KOV_CPanelOwner& owner, int position, std::ostringstream& out) {
        if (auto* movie = dynamic_cast<KOV_CPanelMovie*>(owner.GetEntry(PANEL_SLOT_MOVIE).panel)) {
            int start = 0;
            std::string file = movie->FileAt(position, &start);
            // Keeps the part after the last slash. Without a slash find_last_of gives npos, and
            // npos + 1 wraps to 0, so nothing is erased.
            file.erase(0, file.find_last_of('/') + 1);
            out << "\tspeed=" << movie->SpeedIndex() << "\tfileName=" << file << "\tfileStart=" << start;
        }
        out << "\tsound=" << (SoundPlaying() ? 1 : 0);
        if (auto* control = dynamic_cast<KOV_CPanelMovieControl*>(owner.GetEntry(PANEL_SLOT_MOVIE_CONTROL).panel))
            out << "\tpause=" << control->IsShown(KOV_CPanelMovieControl::BUTTON_PAUSE)
                << "\tplayTime=" << control->Position();
        // The thumbnail counts as shown when its panel is visible and also holds a picture, as a
        // hidden panel may still keep one.
        const int thumbSlot = PANEL_SLOT_THUMBNAIL;
        if (auto* thumb = dynamic_cast<KOV_CPanelThumbnail*>(owner.GetEntry(thumbSlot).panel))
            out << "\tthumb=" << (owner.IsEntryVisible(thumbSlot) && thumb->HasPicture() ? 1 : 0);
        // The answer's field names for the panels that show a record. They are listed by panel id
        // and turned into slots below; a panel that is absent is skipped.
        static const struct {
            const char* name;
            int id;
        } kRecordPanels[] = {{"graph", PANEL_ID_ACC_GRAPH},
                             {"plot", PANEL_ID_ACC_PLOT},
                             {"info", PANEL_ID_MOVIE_INFO},
                             {"meter", PANEL_ID_SPEED_METER},
                             {"compass", PANEL_ID_COMPASS}};
        for (const auto& p : kRecordPanels)
            if (auto* panel = dynamic_cast<KOV_CCommandPanel*>(owner.GetEntry(PanelIdSlot(p.id)).panel))
                out << "\t" << p.name << "=" << RecordText(panel->ShownRecord());
    }

    // "file,picture,lat,lng,speed,course,gx,gy,gz" of a record; "-" for none.
    static std::string RecordText(const _KOV_SRecInfoItem& item) {
        const _KOV_SRecInfo& r = item.record;
        if (r.source == REC_SOURCE_NONE) return "-";
        std::string file = r.FileName();
        // Record file names are cut at a backslash, unlike the movie's path, which is cut at a
        // slash. A name without one stays whole.
        file.erase(0, file.find_last_of('\\') + 1);
        char text[320];
        // The picture number is read from the frame block only when the record comes from a frame;
        // for other sources the field is -1. snprintf cuts the text at the buffer's size if it is
        // longer.
        std::snprintf(text, sizeof text, "%s,%d,%.6f,%.6f,%.2f,%.2f,%d,%d,%d", file.c_str(),
                      r.source == REC_SOURCE_FRAME ? r.fileBlock.frame.pictureNumber : -1, r.latitude, r.longitude,
                      r.speed, r.course, r.gx, r.gy, r.gz);
        return text;
    }

    // Main loop only: "ok x y", the window point of the list's calendar
    // button ("calendar"), a day of the shown calendar ("day N"), the
    // topmost bar of a media list column, of any day or one ("bar LIST
    // [DAY]"), the thumbnail's play button ("thumb-play"), a movie control
    // button ("control play|pause|slower|faster") or a point of the seek bar
    // ("seek PERCENT").
    std::string Place(const std::vector<std::string>& words) {
        // Tests ask for positions by name so that they need not know the layout. The point holds
        // for the moment of the answer, so a test asks again after anything that may move the
        // panels.
        KOV_CPanelOwner* owner = m_window.Owner();
        if (!owner || words.empty()) return "error place needs a window and a name";
        // Refused while the list slides, since the point would no longer be right by the time the
        // click arrives.
        if (owner->MediaListMoving()) return "error the media list is moving";
        const std::string what = words[0];
        const int arg = words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
        // Panels work in their own coordinates, so the panel's corner is added. A button from 10,
        // 20 to 30, 40 in a panel at 200, 100 has its centre at 20, 30 and gives "ok 220 130".
        auto at = [&](int id, long x, long y) {
            const RECT entry = owner->GetEntryRect(PanelIdSlot(id));
            return "ok " + std::to_string(entry.left + x) + " " + std::to_string(entry.top + y);
        };
        auto centre = [&](int id, const RECT& r) { return at(id, (r.left + r.right) / 2, (r.top + r.bottom) / 2); };
        KOV_CPanelBase* panel = nullptr;
        auto find = [&](int id) { return panel = owner->GetEntry(PanelIdSlot(id)).panel; };
        if (what == "day") {
            auto* calendar = dynamic_cast<KOV_CPanelCalendar*>(find(PANEL_ID_CALENDAR));
            // A hidden calendar is treated as absent, because a click at its place would land on
            // something else.
            if (!owner->IsEntryVisible(PANEL_SLOT_CALENDAR)) calendar = nullptr;
            for (int row = 0; calendar && row < CALENDAR_ROWS; ++row)
                for (int column = 0; column < CALENDAR_COLUMNS; ++column) {
                    const _KOV_SCalendarCell& cell = calendar->Page().cells[row][column];
                    // The page has cells without a day, so present is tested before the number;
                    // the first match wins.
                    if (cell.present && cell.day == arg)
                        return centre(PANEL_ID_CALENDAR, calendar->CellRect(row, column));
                }
            return "error no such day shown";
        }
        auto* list = dynamic_cast<KOV_CPanelMediaList*>(find(PANEL_ID_MEDIA_LIST));
        if (what == "calendar" && list) return centre(PANEL_ID_MEDIA_LIST, list->ButtonRect(MEDIALIST_BUTTON_CALENDAR));
        if (what == "bar") {
            RECT bar{};
            const int day = words.size() > 2 ? std::atoi(words[2].c_str()) : 0;
            if (!list || !list->List().GetVisibleBar(arg, day, &bar)) return "error no bar shown";
            // The bar's rectangle is relative to the list's view and the view to the panel, so the
            // view's corner is added here and the panel's in centre.
            const RECT view = list->View();
            return centre(PANEL_ID_MEDIA_LIST,
                          RECT{view.left + bar.left, view.top + bar.top, view.left + bar.right, view.top + bar.bottom});
        }
        if (what == "thumb-play") {
            auto* thumb = dynamic_cast<KOV_CPanelThumbnail*>(find(PANEL_ID_THUMBNAIL));
            if (!thumb) return std::string("error no thumbnail");
            const POINT play = thumb->PlayButtonCentre();
            return at(PANEL_ID_THUMBNAIL, play.x, play.y);
        }
        auto* control = dynamic_cast<KOV_CPanelMovieControl*>(find(PANEL_ID_MOVIE_CONTROL));
        if (what == "seek" && control) {
            const RECT bar = control->SeekBar();
            // Multiplied before dividing, as whole numbers would lose the fraction otherwise: on a
            // bar from 40 to 440, "seek 25" gives 40 + 400 * 25 / 100 = 140, whereas 25 / 100 on
            // its own is 0.
            return at(PANEL_ID_MOVIE_CONTROL, bar.left + (bar.right - bar.left) * arg / 100,
                      (bar.top + bar.bottom) / 2);
        }
        static const struct {
            const char* name;
            KOV_CPanelMovieControl::Button button;
        } kButtons[] = {{"play", KOV_CPanelMovieControl::BUTTON_PLAY},
                        {"pause", KOV_CPanelMovieControl::BUTTON_PAUSE},
                        {"slower", KOV_CPanelMovieControl::BUTTON_SLOWER},
                        {"faster", KOV_CPanelMovieControl::BUTTON_FASTER},
                        {"full-screen", KOV_CPanelMovieControl::BUTTON_FULL_SCREEN},
                        {"normal-screen", KOV_CPanelMovieControl::BUTTON_NORMAL_SCREEN},
                        {"map", KOV_CPanelMovieControl::BUTTON_MAP_SWITCH},
                        {"sub-shown", KOV_CPanelMovieControl::BUTTON_SUB_VIEW_SHOWN},
                        {"sub-hidden", KOV_CPanelMovieControl::BUTTON_SUB_VIEW_HIDDEN}};
        for (const auto& b : kButtons)
            if (what == "control" && control && words.size() > 1 && words[1] == b.name)
                return centre(PANEL_ID_MOVIE_CONTROL, control->ButtonRect(b.button));
        static const struct {
            const char* name;
            int button;
        } kTitleButtons[] = {{"maximize", TITLE_BUTTON_MAXIMIZE},
                             {"restore", TITLE_BUTTON_RESTORE},
                             {"minimize", TITLE_BUTTON_MINIMIZE}};
        for (const auto& b : kTitleButtons)
            if (what == "title" && owner->TitleBar() && words.size() > 1 && words[1] == b.name) {
                // The title bar's rectangle is used as it is, with no panel corner added, unlike
                // the points built by at.
                const RECT r = owner->TitleBar()->ButtonRect(b.button);
                return "ok " + std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
            }
        return "error unknown place: " + what;
    }

    // Runs a script in the shown map page (the embedded one unless the popup
    // is shown) and answers "ok VALUE" with its value as text.
    std::string MapEval(const std::string& script) {
        struct Result {
            std::mutex lock;
            std::condition_variable done;
            bool finished = false;
            std::string answer;
        };
        // Shared with the script's callback, which may come after this function has given up
        // waiting and returned.
        auto result = std::make_shared<Result>();
        // This first wait only covers starting the script. The page answers through the callback
        // later, so waiting for the value inside this work would block the main loop the page
        // needs.
        const std::string started = OnMainLoop([this, script, result] {
            auto* frame = dynamic_cast<KOV_CMainFrameGtk*>(m_window.Frame());
            plat::WebView* view = frame ? frame->Map(MAP_VIEW_POPUP).View() : nullptr;
            // The popup's map is preferred while visible; otherwise the embedded one is used. A
            // frame of another kind, or no view yet, ends in "error no map view".
            if (!view || !view->Visible()) view = frame ? frame->Map(MAP_VIEW_EMBEDDED).View() : nullptr;
            if (!view) return std::string("error no map view");
            view->Evaluate(script, [result](bool ok, const std::string& value) {
                std::lock_guard<std::mutex> guard(result->lock);
                result->answer = ok ? "ok " + value : "error the script failed";
                result->finished = true;
                result->done.notify_all();
            });
            return std::string("ok");
        });
        if (started != "ok") return started;
        std::unique_lock<std::mutex> guard(result->lock);
        if (!result->done.wait_for(guard, std::chrono::milliseconds(kBarrierWaitMs), [&] { return result->finished; }))
            return "error the map page did not answer";
        return result->answer;
    }

    // Held by reference, so the window has to outlive this object.
    KOV_CMainWindow& m_window;
    const KOV_IAppTools* const m_tools;
    const int m_listener;
    // Written once by the destructor and never read, so it stays readable and any later poll on it
    // returns at once, too.
    const int m_wake;
    const std::string m_path;
    // Set on the destroying thread and read on the serving one, hence atomic.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;

    // Scripted answers and what the boxes said.
    std::mutex m_scriptLock;
    // Filled at the back by the client's commands and emptied from the front by the dialogs, so
    // answers are used in the order they were sent.
    std::deque<int> m_boxAnswers;
    std::deque<std::string> m_folders;
    std::vector<std::string> m_boxes;
};

}  // namespace

// Does nothing unless both variables are set and not empty: a card folder alone has no effect
// without the control channel.
void UseTestCard() {
    const char* control = std::getenv("TRAVISK_TEST_CONTROL");
    const char* card = std::getenv("TRAVISK_TEST_CARD");
    if (!control || !*control || !card || !*card) return;
    if (plat::UseFolderAsCard(card)) LOG_INFO("testctl", "%s stands for a removable card", card);
    else LOG_WARN("testctl", "no test card at %s", card);
}

// Returns null both when no channel was asked for and when one could not be set up; failures are
// just logged and the program runs on. The shared_ptr<void> still remembers the real type's
// destructor, so dropping the last copy stops the thread and removes the socket. The window, and
// the tools if given, must stay alive until then.
std::shared_ptr<void> StartTestControl(KOV_CMainWindow& window, const KOV_IAppTools* tools) {
    const char* path = std::getenv("TRAVISK_TEST_CONTROL");
    if (!path || !*path) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal is already too long, because the copy below also needs room for the closing zero byte.
    if (std::strlen(path) >= sizeof address.sun_path) {
        LOG_WARN("testctl", "socket path too long: %s", path);
        return nullptr;
    }
    std::strcpy(address.sun_path, path);
    // The channel drives the whole program: its socket lives in a folder only
    // this user may enter (made when missing), and is the user's alone.
    const std::string folder = std::string(path).substr(0, std::string(path).find_last_of('/') + 1);
    if (!plat::MakePrivateFolder(folder.empty() ? "." : folder)) {
        LOG_WARN("testctl", "not serving %s: its folder is not this user's alone (mode 0700)", path);
        return nullptr;
    }
    ::unlink(path);
    // The unlink comes first because bind fails on a path that already exists, such as a socket
    // left by a run that was killed. SOCK_CLOEXEC keeps the socket out of programs started from
    // this one.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The steps run left to right and stop at the first failure. The mode is set before listen, so
    // nobody can connect while the socket still has the default one.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path, 0600) != 0 || ::listen(listener, 4) != 0) {
        // The error text is taken before close, which may change errno.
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
    // From here the object owns both descriptors and the path; the error branches above had to
    // close what they had opened themselves.
    return std::make_shared<TestControl>(window, tools, listener, wake, path);
}
