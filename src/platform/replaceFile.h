#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// Replaces a file whole: the new content goes to a fresh temporary file in the
// destination's folder and is renamed over the destination only once every
// write, the flush, the sync and the close succeeded. Until then the old file
// stays as it was, and a replacement that is dropped removes its temporary
// file. Paths are file-system paths (UTF-8, '/').
class FileReplacement {
public:
    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    // 0, or the errno of creating the temporary file. The replacement keeps the
    // mode of the file it replaces; a new file gets newFileMode less the umask.
    int Open(const std::string& path, unsigned newFileMode = 0666);
    // The temporary file, for writers that stream through a FILE*; null when not open.
    FILE* File() const { return m_file; }
    // 0, or the errno of the short write (later writes then fail too).
    int Write(std::string_view bytes);
    // Flushes, syncs, closes and renames; 0 or the errno of the first failure.
    int Commit();
    // Closes and removes the temporary file; the destination is left untouched.
    void Abandon();

private:
    FILE* m_file = nullptr;
    std::string m_path;
    std::string m_temp;
    int m_error = 0;
};

// One-shot replacements on top of FileReplacement; false when anything failed,
// in which case the old file is unchanged and no temporary file is left.
bool ReplaceFileContent(const std::string& path, std::string_view content, unsigned newFileMode = 0666);
bool ReplaceFileWithCopy(const std::string& source, const std::string& target);

}  // namespace plat
