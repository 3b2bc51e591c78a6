/*
 * Writes new content to a temporary file and swaps it in with a rename. A FileReplacement goes
 * through Open, then writes, then Commit or Abandon; the first error of Write stays in m_error and
 * makes Commit discard the temporary file. m_file and m_temp record what still needs cleaning up,
 * which the destructor does through Abandon. The two functions at the end run this sequence once,
 * for a string and for another file.
 */
#include "platform/replaceFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace plat {
namespace {

// mkstemp makes the file private; a replacement should look like any file the
// user creates with that mode (or keep the mode of the file it replaces).
mode_t NewFileMode(const std::string& path, unsigned newFileMode) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    // Used when /proc gives no Umask line. The umask is read there because umask() can only tell
    // it by changing it for the whole process.
    unsigned mask = 022;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[128];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "Umask: %o", &mask) == 1) break;
        fclose(f);
    }
    // For example 0666 with a mask of 022 gives 0644.
    return static_cast<mode_t>(newFileMode) & 0777 & ~static_cast<mode_t>(mask);
}

}  // namespace

FileReplacement::~FileReplacement() { Abandon(); }

int FileReplacement::Open(const std::string& path, unsigned newFileMode) {
    Abandon();
    m_path = path;
    m_error = 0;
    // Beside the destination, since rename cannot cross file systems. mkostemp overwrites the X's
    // in place, so name then holds the real path.
    std::string name = path + ".XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno ? errno : EIO;
    fchmod(fd, NewFileMode(path, newFileMode));  // best effort: FAT volumes keep no modes
    m_file = fdopen(fd, "wb");
    if (!m_file) {
        // m_temp is not set yet, so Abandon would not find this file; it is removed here.
        int e = errno ? errno : EIO;
        close(fd);
        unlink(name.c_str());
        return e;
    }
    m_temp = name;
    return 0;
}

int FileReplacement::Write(std::string_view bytes) {
    if (!m_file) return m_error ? m_error : EBADF;
    if (m_error) return m_error;
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) m_error = errno ? errno : EIO;
    return m_error;
}

int FileReplacement::Commit() {
    if (!m_file) return m_error ? m_error : EBADF;
    int e = m_error;
    // ferror catches failed writes made directly through File(), which m_error knows nothing of.
    if (!e && (ferror(m_file) || fflush(m_file) != 0)) e = errno ? errno : EIO;
    // Synced before the rename, so the new name does not come to stand for data not yet on disk.
    // EINVAL means the file cannot be synced at all and is let pass.
    if (!e && fsync(fileno(m_file)) != 0 && errno != EINVAL) e = errno;
    FILE* f = m_file;
    // fclose releases the stream even when it fails, so the member is cleared first and Abandon
    // cannot close it twice.
    m_file = nullptr;
    if (fclose(f) != 0 && !e) e = errno ? errno : EIO;
    if (!e && rename(m_temp.c_str(), m_path.c_str()) != 0) e = errno ? errno : EIO;
    if (e) {
        unlink(m_temp.c_str());
        m_error = e;
    }
    m_temp.clear();
    return e;
}

void FileReplacement::Abandon() {
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temp.empty()) {
        unlink(m_temp.c_str());
        m_temp.clear();
    }
}

bool ReplaceFileContent(const std::string& path, std::string_view content, unsigned newFileMode) {
    FileReplacement out;
    return out.Open(path, newFileMode) == 0 && out.Write(content) == 0 && out.Commit() == 0;
}

bool ReplaceFileWithCopy(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    FileReplacement out;
    bool ok = out.Open(target) == 0;
    std::vector<char> buffer(ok ? 1 << 20 : 0);
    while (ok) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only a clean end of file (0) commits; a read error leaves ok false and the target as
            // it was.
            ok = n == 0 && out.Commit() == 0;
            break;
        }
        ok = out.Write(std::string_view(buffer.data(), static_cast<size_t>(n))) == 0;
    }
    ::close(in);
    return ok;  // a failed copy is abandoned by out's destructor
}

}  // namespace plat
