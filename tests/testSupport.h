#pragma once
// Scratch folders, whole-file reads and writes, a decimal-comma locale,
// environment variables and a time zone of the test's own, the wait for a
// callback's answer and an unprivileged user shared by the tests.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

// A fresh folder under the system's temporary folder, named prefix + a unique
// part, removed with its contents when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "travisk-") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Text the tests write in ASCII, as the wide text the program's calls take.
inline std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// What a shell command wrote to its standard output, trailing blanks and
// newlines taken off.
inline std::string ShellOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The bytes of a file; "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// count bytes of a file from offset (fewer at its end).
inline std::string ReadFileAt(const std::filesystem::path& path, size_t offset, size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// Writes bytes to a file, making its folder first.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary) << bytes;
}

// Switches the C library to a locale that writes a decimal comma (as the
// desktop may set one) for the object's life. Active() is false when no such
// locale is installed.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
    bool Active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

// Sets an environment variable (unsets it for an empty value) for the
// object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        if (value.empty()) ::unsetenv(name);
        else ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) ::setenv(m_name, m_old.c_str(), 1);
        else ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// Switches the process's time zone for the object's life: a test whose
// figures hold in one zone names it, whatever TZ the run was given.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) : m_zone("TZ", zone) { ::tzset(); }

private:
    // Members go in reverse order: TZ is put back before the C library
    // reads it again.
    struct ReadZoneAgain {
        ~ReadZoneAgain() { ::tzset(); }
    } m_readAgain;
    ScopedEnv m_zone;
};

// The answer of a callback (void* user, int code) that comes on another
// thread, such as a scan's end: Wait() until it came, within a hang guard.
struct CodeAnswer {
    std::mutex lock;
    std::condition_variable changed;
    int code = -1;
    static void Done(void* user, int code) {
        auto* self = static_cast<CodeAnswer*>(user);
        std::lock_guard<std::mutex> hold(self->lock);
        self->code = code;
        self->changed.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(120), [this] { return code >= 0; });
    }
};

// The user whose file modes bind it, for tests of folders a user may not
// write: root (which file modes do not stop) uses "nobody"; any other user is
// one already. False, with the reason, when root finds no such user.
inline bool UnprivilegedUser(uid_t* uid, gid_t* gid, std::string* reason) {
    if (::geteuid() != 0) {
        *uid = ::geteuid();
        *gid = ::getegid();
        return true;
    }
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr || user->pw_uid == 0) {
        *reason = "running as root, and there is no unprivileged user \"nobody\" to test as";
        return false;
    }
    *uid = user->pw_uid;
    *gid = user->pw_gid;
    return true;
}

// While it lives this process acts as the unprivileged user (root changes its
// effective ids only, so it can change back). Active() is false, with the
// reason, when it cannot.
class AsUnprivilegedUser {
public:
    AsUnprivilegedUser() {
        uid_t uid;
        gid_t gid;
        if (!UnprivilegedUser(&uid, &gid, &reason_) || uid == ::geteuid()) {
            active_ = reason_.empty();
            return;
        }
        if (::setegid(gid) != 0 || ::seteuid(uid) != 0) {
            reason_ = "cannot take the effective ids of the unprivileged user";
            Restore();
            return;
        }
        switched_ = active_ = true;
    }
    ~AsUnprivilegedUser() {
        if (switched_) Restore();
    }
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;
    bool Active() const { return active_; }
    const std::string& Reason() const { return reason_; }

private:
    static void Restore() {
        if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();  // a test left as nobody would lie about the rest
    }
    std::string reason_;
    bool active_ = false;
    bool switched_ = false;
};

// Adds or takes away the write bits of root and of everything below it.
inline void SetTreeWritable(const std::filesystem::path& root, bool writable) {
    namespace fs = std::filesystem;
    const auto bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const auto how = writable ? fs::perm_options::add : fs::perm_options::remove;
    fs::permissions(root, bits, how);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink()) fs::permissions(entry.path(), bits, how);
}
