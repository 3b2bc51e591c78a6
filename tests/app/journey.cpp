/*
 * Drives the program under test through text commands on a control channel and checks what it did
 * by state, pictures and files. SetUp builds a sample card, may hand it and the home folder to
 * another user, and then starts the program, whose client is kept in app for the other steps.
 * Steps that need time are polled with Until, on a state field, a place or a changed picture. Dump
 * has the program write its own picture while Capture reads the window from the X server, and
 * ScreenMatchesDump holds one against the other. Snapshot describes a folder tree so that two
 * moments can be compared. AnsweringProxy stands apart, a tiny loopback HTTP server on its own
 * thread.
 */
#include "journey.h"

#include "fixtures/sampleCard.h"
#include "recording/recCalendar.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <sstream>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

namespace {

fs::path DumpRoot() { return fs::path(std::getenv("TRAVISK_BUILD_DIR")) / "test-dumps" / "journeys"; }

// The program's largest shown top-level window: its main window.
Window MainWindowOf(pid_t pid, GdkDisplay* display, int* width, int* height) {
    Window best = 0;
    *width = *height = 0;
    // An empty answer, from no match or a failed search, leaves the loop below nothing to read, so
    // the result is 0 with a size of 0 by 0.
    const std::string ids =
        ShellOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name . 2>/dev/null");
    std::istringstream in(ids);
    for (unsigned long id; in >> id;) {
        GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, id);
        // A window can close between the search and this lookup, which then gives null.
        if (!window) continue;
        const int w = gdk_window_get_width(window), h = gdk_window_get_height(window);
        if (long(w) * h > long(*width) * *height) {
            best = id;
            *width = w;
            *height = h;
        }
        g_object_unref(window);
    }
    return best;
}

// The index at counts pixels, not bytes, and each side scales it by its own channel count, so a
// three-channel capture compares with a four-channel dump: pixel 10 is byte 30 in one and byte 40
// in the other. Alpha is ignored. Both pictures must have the same width for the index to mean the
// same place.
bool SameRgb(const plat::DecodedPng& a, const plat::DecodedPng& b, size_t at) {
    return std::memcmp(&a.rows[at * a.channels], &b.rows[at * b.channels], 3) == 0;
}

}  // namespace

// Hashes just the parts of a file that hold data, so a large sparse image costs no more than its
// written extents. The values come from std::hash, so compare them within one run and do not store
// them. The file's length is not part of the digest; Snapshot records it beside it.
std::string ContentDigest(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "unreadable";
    std::vector<char> chunk(1 << 20);
    size_t digest = 0;
    off_t data = 0;
    // SEEK_DATA fails once no data follows, which ends the loop; an empty file thus gives "0". The
    // end of a file counts as a hole, so SEEK_HOLE also finds an end for a file without gaps.
    while ((data = ::lseek(fd, data, SEEK_DATA)) >= 0) {
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // The extent's offset is mixed in, so the same bytes moved elsewhere in the file give
        // another digest.
        digest = digest * 1000003u ^ std::hash<off_t>{}(data);
        for (off_t at = data; at < hole;) {
            const ssize_t got = ::pread(fd, chunk.data(), size_t(std::min<off_t>(hole - at, off_t(chunk.size()))), at);
            if (got <= 0) break;
            digest = digest * 1000003u ^ std::hash<std::string_view>{}(std::string_view(chunk.data(), size_t(got)));
            at += got;
        }
        data = hole;
    }
    ::close(fd);
    return std::to_string(digest);
}

// Keys are paths relative to root, so two results compare with == and show added, removed and
// altered entries. Folders are listed too: a file created and deleted again between two snapshots
// still shows in its folder's modification time. Access times are left out, since reading is
// allowed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        std::ostringstream what;
        what << info.st_size << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
        if (entry.is_regular_file()) what << " " << ContentDigest(entry.path());
        files[fs::relative(entry.path(), root).string()] = what.str();
    }
    return files;
}

// Counts the pixels of r that differ in colour, with right and bottom exclusive and r cut to the
// picture. Pictures of different shape give -1, which a caller waiting for a count above 0, such
// as OpenCard, takes as no change yet.
int Changed(const plat::DecodedPng& a, const plat::DecodedPng& b, const Rect& r) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
    int changed = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, a.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, a.width); ++x) {
            // Rows are packed without padding: in a picture 100 wide with 4 channels, x 5 and y 2
            // give (200 + 5) * 4 = 820.
            const size_t at = (static_cast<size_t>(y) * a.width + x) * a.channels;
            changed += std::memcmp(&a.rows[at], &b.rows[at], 3) != 0;
        }
    return changed;
}

// Hands root and everything below it to a user.
void GiveTree(const fs::path& root, const ProgramUser& user) {
    // lchown changes a link itself and not its target, which may lie outside the tree.
    ASSERT_EQ(::lchown(root.c_str(), user.uid, user.gid), 0) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
}

// The order matters: the card is made first so that the hand-over covers all its files, and m_user
// is set before Start, which passes it on to the client. Each skip returns before the program is
// started.
void Journey::SetUp() {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
    fixtures::MakeSampleCard(card.string());
    if (unprivileged) {
        if (::geteuid() != 0) GTEST_SKIP() << "the tests run as a normal user already: their own runs cover this one";
        ProgramUser user{};
        std::string reason;
        if (!UnprivilegedUser(&user.uid, &user.gid, &reason)) GTEST_SKIP() << reason;
        // The scratch folders are the test's own; what lies inside is the user's.
        for (const fs::path& folder : {home.Path(), cardFolder.Path()})
            fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        // The home folder itself changes hands, so the user can create entries in it. The card's
        // parent folder keeps its owner and relies on the permissions added above to be entered.
        GiveTree(home.Path(), user);
        GiveTree(card, user);
        // A failed ASSERT inside GiveTree returns from GiveTree alone, so the failure has to be
        // looked for here.
        if (HasFatalFailure()) return;
        m_user = std::make_unique<ProgramUser>(user);
    }
    Start();
}

// A log of 20000 bytes is printed from byte 4000 on, since the end is the part nearest the
// failure.
void Journey::TearDown() {
    if (!HasFailure()) return;
    const std::string log = ReadFile((home.Path() / "log.txt").string());
    constexpr size_t kTail = 16000;
    std::cout << "--- the program's log" << (log.size() > kTail ? " (its end)" : "") << ":\n"
              << (log.size() > kTail ? log.substr(log.size() - kTail) : log) << "--- end of the log\n";
}

void Journey::Start() {
    // The old client is destroyed before the new one is built; assigning over it would have both
    // alive on the same home folder for a moment.
    app.reset();
    app = std::make_unique<ControlClient>(home.Path(), arguments, m_user.get());
    ASSERT_TRUE(app->Connected()) << ReadFile((home.Path() / "log.txt").string());
    // A calendar with a real rectangle is the sign that the window is laid out and can take
    // coordinates.
    ASSERT_TRUE(app->Until([&] { return !PanelRect(PANEL_SLOT_CALENDAR).Empty(); }));
}

// A refused command yields an empty rectangle, which Start uses to go on waiting.
Rect Journey::PanelRect(int slot) {
    std::istringstream in(app->Send("rect " + std::to_string(slot)));
    std::string ok;
    Rect r;
    in >> ok >> r.left >> r.top >> r.right >> r.bottom;
    return ok == "ok" ? r : Rect{};
}

fs::path Journey::DumpFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests name themselves with '/': one folder each all the same.
    std::string journey = std::string(test->test_suite_name()) + "." + test->name();
    // "Journey/RunnerJourney" and "SomeTest/self" become the folder
    // "Journey-RunnerJourney.SomeTest-self".
    std::replace(journey.begin(), journey.end(), '/', '-');
    const fs::path folder = DumpRoot() / journey;
    fs::create_directories(folder);
    // The program writes the dumps itself, so the folder must belong to the user it runs as.
    if (m_user && ::lchown(folder.c_str(), m_user->uid, m_user->gid) != 0)
        ADD_FAILURE() << "cannot hand over " << folder;
    return folder;
}

// Returns an empty picture when the program refuses the dump. The same name means the same file,
// so a polling caller reuses one path.
plat::DecodedPng Journey::Dump(const std::string& name) {
    const fs::path file = DumpFolder() / (name + ".png");
    plat::DecodedPng picture;
    if (!app->Ok("dump " + file.string())) return picture;
    const std::string bytes = ReadFile(file.string());
    plat::DecodePng(bytes.data(), bytes.size(), picture);
    return picture;
}

// The port is left at zero for the system to choose a free one, and getsockname reads it back. If
// a step fails the constructor returns without a thread, which the destructor allows for.
AnsweringProxy::AnsweringProxy() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
        for (;;) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            // While stopping, accept either fails or brings a last caller; both end the thread.
            if (client < 0 || m_stopping) {
                if (client >= 0) ::close(client);
                return;
            }
            char request[1024];
            if (::recv(client, request, sizeof request, 0) > 0) {
                // The string's closing zero is not sent, hence the minus one. MSG_NOSIGNAL keeps a
                // client that has already left from ending the test with SIGPIPE.
                const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
                ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            }
            ::close(client);
        }
    });
}

AnsweringProxy::~AnsweringProxy() {
    // The flag goes up before the shutdown that wakes the blocked accept. The socket is closed
    // after the join, so its number cannot be reused while the thread still holds it.
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
}

// Use x and y only when this returns true; a refused command may overwrite them.
bool Journey::PlaceOf(const std::string& place, int* x, int* y) {
    std::istringstream in(app->Send("place " + place));
    std::string ok;
    in >> ok >> *x >> *y;
    return ok == "ok";
}

// Does not wait: the place must be on show already.
void Journey::At(const std::string& verb, const std::string& place) {
    int x = 0, y = 0;
    ASSERT_TRUE(PlaceOf(place, &x, &y)) << place;
    ASSERT_TRUE(app->Ok(verb + " " + std::to_string(x) + " " + std::to_string(y)));
}

void Journey::PlayNewestRun() {
    // A user points before pressing: hover decides what a release over the list opens.
    auto point = [&](const std::string& place) {
        int x = 0, y = 0;
        // The list renders its pages on a thread of its own: a bar shows once they are done.
        ASSERT_TRUE(app->Until([&] { return PlaceOf(place, &x, &y); })) << place;
        const std::string at = std::to_string(x) + " " + std::to_string(y);
        ASSERT_TRUE(app->Ok("move " + at) && app->Ok("click " + at)) << place;
    };
    // 2026-12-10 from 12:00 (the run that crosses into that day at midnight is the 9th's).
    ASSERT_NO_FATAL_FAILURE(point("bar " + std::to_string(REC_LIST_NORMAL) + " 10"));
    // The thumbnail has to be up before its play button has a place to click.
    ASSERT_TRUE(app->Until([&] { return app->StateField("thumb") == "1"; })) << app->Send("state");
    ASSERT_NO_FATAL_FAILURE(point("thumb-play"));
    // The play state alone is not enough; a total other than zero shows that the entry's length is
    // known too.
    ASSERT_TRUE(app->Until([&] { return app->StateField("play") == "0" && app->StateField("total") != "0"; }))
        << app->Send("state");
}

// Any failure gives a picture without rows, which ScreenMatchesDump takes as a reason to try
// again.
plat::DecodedPng Journey::Capture() {
    plat::DecodedPng picture;
    if (!gtk_init_check(nullptr, nullptr)) return picture;
    GdkDisplay* display = gdk_display_get_default();
    int width = 0, height = 0;
    const Window id = MainWindowOf(app->Pid(), display, &width, &height);
    GdkWindow* window = id ? gdk_x11_window_foreign_new_for_display(display, id) : nullptr;
    GdkPixbuf* shown = window ? gdk_pixbuf_get_from_window(window, 0, 0, width, height) : nullptr;
    if (window) g_object_unref(window);
    if (!shown) return picture;
    const int channels = gdk_pixbuf_get_n_channels(shown), stride = gdk_pixbuf_get_rowstride(shown);
    const guchar* pixels = gdk_pixbuf_read_pixels(shown);
    picture.width = width;
    picture.height = height;
    picture.channels = 3;
    picture.rows.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixbuf rows can be padded, so the source steps by its stride while the result is
            // packed: at width 101 a result row is 303 bytes.
            const guchar* in = pixels + size_t(y) * stride + size_t(x) * channels;
            unsigned char* out = &picture.rows[(size_t(y) * width + x) * 3];
            // A pixbuf holds red first; the result holds blue first, the order in which it is
            // compared with a dump.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    g_object_unref(shown);
    return picture;
}

// The click goes through the X server to the real window, unlike the control channel's click
// command; x and y count from the window's corner.
bool Journey::RealClick(int x, int y) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    int width = 0, height = 0;
    const Window id = MainWindowOf(app->Pid(), gdk_display_get_default(), &width, &height);
    return id && std::system(("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1")
                                 .c_str()) == 0;
}

// Gives 0 for a match, otherwise the differing pixels of the latest try whose sizes agreed, or -1
// if none did. An empty compared list means the whole window.
int Journey::ScreenMatchesDump(const std::string& name, const std::vector<Rect>& compared) {
    plat::DecodedPng composed, shown;
    int differing = -1;
    const auto counted = [&] {
        // Each try takes a fresh pair, so a change between dump and capture costs one more round.
        composed = Dump(name);
        shown = Capture();
        if (shown.width != composed.width || shown.height != composed.height || shown.rows.empty()) return false;
        differing = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                const bool in = compared.empty() || std::any_of(compared.begin(), compared.end(), [&](const Rect& r) {
                                    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                                });
                differing += in && !SameRgb(shown, composed, size_t(y) * shown.width + x);
            }
        return differing == 0;
    };
    // The window paints what was composed a moment later, as its own loop comes round.
    app->Until(counted);
    // The capture is saved beside the dump whether or not they match; image only borrows the rows
    // of shown.
    if (!shown.rows.empty()) {
        plat::PixelImage image;
        image.bits = shown.rows.data();
        image.width = shown.width;
        image.height = shown.height;
        image.stride = shown.width * 3;
        image.bitsPerPixel = 24;
        image.topDown = true;
        if (!plat::EncodePngFile(image, false, (DumpFolder() / (name + "-screen.png")).string()))
            ADD_FAILURE() << "capture not saved";
    }
    return differing;
}

// The picture before must be taken before the drop, as the last wait looks for a calendar that
// differs from it. An empty root means the sample card.
void Journey::OpenCard(const plat::DecodedPng& before, const fs::path& root) {
    const fs::path path = root.empty() ? card : root;
    ASSERT_TRUE(app->Ok("drop " + path.string()));
    ASSERT_TRUE(app->Until([&] { return app->StateField("path") == path.string(); })) << app->Send("state");
    const Rect calendar = PanelRect(PANEL_SLOT_CALENDAR);
    ASSERT_TRUE(app->Until([&] { return Changed(before, Dump("opening"), calendar) > 0; }));
}

}  // namespace apptest
