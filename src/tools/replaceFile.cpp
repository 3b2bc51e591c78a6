/*
 * Writes the new content through a stdio stream into a temporary sibling and swaps it in with
 * rename, which replaces the old name in one step because both names share a folder. m_error holds
 * the first failed write, so Commit then deletes the temporary file instead of renaming it.
 */
#include "tools/replaceFile.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkstemp makes the file private; a replacement should look like any file the
// user creates (or keep the mode of the file it replaces).
mode_t NewFileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  unsigned mask = 022;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[128];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "Umask: %o", &mask) == 1) break;
    fclose(f);
  }
  return 0666 & ~static_cast<mode_t>(mask);
}

}  // namespace

KOV_CReplaceFile::~KOV_CReplaceFile() { Abandon(); }

int KOV_CReplaceFile::Open(const std::string& path) {
  Abandon();
  m_path = path;
  m_error = 0;
  std::string name = path + ".XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return errno ? errno : EIO;
  fchmod(fd, NewFileMode(path));  // best effort: FAT volumes keep no modes
  m_file = fdopen(fd, "wb");
  if (!m_file) {
    int e = errno ? errno : EIO;
    close(fd);
    unlink(name.c_str());
    return e;
  }
  m_temp = name;
  return 0;
}

int KOV_CReplaceFile::Write(std::string_view bytes) {
  if (!m_file) return m_error ? m_error : EBADF;
  if (m_error) return m_error;
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) m_error = errno ? errno : EIO;
  return m_error;
}

int KOV_CReplaceFile::Commit() {
  if (!m_file) return m_error ? m_error : EBADF;
  int e = m_error;
  if (!e && (ferror(m_file) || fflush(m_file) != 0)) e = errno ? errno : EIO;
  // EINVAL means the file cannot be synced at all and is not a failure.
  if (!e && fsync(fileno(m_file)) != 0 && errno != EINVAL) e = errno;
  FILE* f = m_file;
  // fclose ends the stream even when it fails, so Abandon must not see it again.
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

void KOV_CReplaceFile::Abandon() {
  if (m_file) {
    fclose(m_file);
    m_file = nullptr;
  }
  if (!m_temp.empty()) {
    unlink(m_temp.c_str());
    m_temp.clear();
  }
}
