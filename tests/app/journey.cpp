#include "journey.h"

#include "fixtures/sampleCard.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sstream>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

namespace {

fs::path DumpRoot() { return fs::path(std::getenv("TRAVISK_BUILD_DIR")) / "test-dumps" / "journeys"; }

// A card's log image is a sparse file of 300 MB: a snapshot keeps a digest of
// each file's data extents (where they lie and their bytes), not the bytes.
std::string ContentDigest(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "unreadable";
    std::vector<char> chunk(1 << 20);
    size_t digest = 0;
    off_t data = 0;
    while ((data = ::lseek(fd, data, SEEK_DATA)) >= 0) {
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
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

}  // namespace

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

int Changed(const plat::DecodedPng& a, const plat::DecodedPng& b, const Rect& r) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
    int changed = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, a.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, a.width); ++x) {
            const size_t at = (static_cast<size_t>(y) * a.width + x) * a.channels;
            changed += std::memcmp(&a.rows[at], &b.rows[at], 3) != 0;
        }
    return changed;
}

// Hands root and everything below it to a user.
void GiveTree(const fs::path& root, const ProgramUser& user) {
    ASSERT_EQ(::lchown(root.c_str(), user.uid, user.gid), 0) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
}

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
        GiveTree(home.Path(), user);
        GiveTree(card, user);
        if (HasFatalFailure()) return;
        m_user = std::make_unique<ProgramUser>(user);
    }
    Start();
}

void Journey::Start() {
    app.reset();
    app = std::make_unique<ControlClient>(home.Path(), arguments, m_user.get());
    ASSERT_TRUE(app->Connected()) << ReadFile((home.Path() / "log.txt").string());
    ASSERT_TRUE(app->Until([&] { return !PanelRect(SLOT_CALENDAR).Empty(); }));
}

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
    std::replace(journey.begin(), journey.end(), '/', '-');
    const fs::path folder = DumpRoot() / journey;
    fs::create_directories(folder);
    if (m_user && ::lchown(folder.c_str(), m_user->uid, m_user->gid) != 0) ADD_FAILURE() << "cannot hand over " << folder;
    return folder;
}

plat::DecodedPng Journey::Dump(const std::string& name) {
    const fs::path file = DumpFolder() / (name + ".png");
    plat::DecodedPng picture;
    if (!app->Ok("dump " + file.string())) return picture;
    const std::string bytes = ReadFile(file.string());
    plat::DecodePng(bytes.data(), bytes.size(), picture);
    return picture;
}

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
            if (client < 0 || m_stopping) {
                if (client >= 0) ::close(client);
                return;
            }
            char request[1024];
            if (::recv(client, request, sizeof request, 0) > 0) {
                const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
                ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            }
            ::close(client);
        }
    });
}

AnsweringProxy::~AnsweringProxy() {
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
}

void Journey::At(const std::string& verb, const std::string& place) {
    std::istringstream in(app->Send("place " + place));
    std::string ok;
    int x = 0, y = 0;
    in >> ok >> x >> y;
    ASSERT_EQ(ok, "ok") << place;
    ASSERT_TRUE(app->Ok(verb + " " + std::to_string(x) + " " + std::to_string(y)));
}

void Journey::OpenCard(const plat::DecodedPng& before, const fs::path& root) {
    const fs::path path = root.empty() ? card : root;
    ASSERT_TRUE(app->Ok("drop " + path.string()));
    ASSERT_TRUE(app->Until([&] { return app->StateField("path") == path.string(); })) << app->Send("state");
    const Rect calendar = PanelRect(SLOT_CALENDAR);
    ASSERT_TRUE(app->Until([&] { return Changed(before, Dump("opening"), calendar) > 0; }));
}

}  // namespace apptest
