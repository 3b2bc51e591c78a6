#pragma once
#include <cstdio>
#include <string>
#include <string_view>

// Replaces a file whole: the new content goes to a fresh temporary file in the
// destination's folder and is renamed over the destination only once every
// write, the flush and the close succeeded. Until then the old file stays as it
// was, and a replacement that is dropped removes its temporary file.
class KOV_CReplaceFile {
 public:
  KOV_CReplaceFile() = default;
  KOV_CReplaceFile(const KOV_CReplaceFile&) = delete;
  KOV_CReplaceFile& operator=(const KOV_CReplaceFile&) = delete;
  ~KOV_CReplaceFile();

  // 0, or the errno of creating the temporary file.
  int Open(const std::string& path);
  // The temporary file, for writers that take a FILE*; null when not open.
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
