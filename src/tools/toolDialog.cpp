/*
 * Turns wide UI texts into UTF-8 for the forms and boxes, finds and asks for folders, and writes a
 * calendar item as one list line.
 */
#include "tools/toolDialog.h"

#include <cwchar>

#include "platform/codePage.h"
#include "runtime/browseFolder.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"

// Characters that cannot be converted are replaced; if the conversion fails altogether the result
// is empty.
std::string WideToUtf8Text(const std::wstring& text) {
  std::string out;
  if (!plat::FromWide(plat::CodePage::Utf8, text, out, plat::Invalid::Replace)) out.clear();
  return out;
}

std::string UiUtf8(int id) {
  const wchar_t* text = GetUiText(id);
  return WideToUtf8Text(text ? text : L"");
}

// A missing text gives an empty box. Carriage returns are dropped, so CR LF pairs become plain
// line feeds.
int ToolMessage(void* owner, int textId, int captionId, UINT type) {
  std::wstring text = GetUiText(textId) ? GetUiText(textId) : L"";
  std::wstring lines;
  for (wchar_t c : text) {
    if (c != L'\r') lines += c;
  }
  return plat::MessageBox(owner, WideToUtf8Text(lines), UiUtf8(captionId), type);
}

std::wstring ToolStartFolder(const wchar_t* stored, plat::UserFolder fallback) {
  std::string path;
  if (stored && *stored && plat::ToSystemPath(stored, &path) && plat::IsDirectoryPath(path)) return stored;
  std::wstring folder;
  if (!plat::Utf8ToWide(plat::UserSpecialFolder(fallback), folder, plat::Invalid::Replace)) folder.clear();
  return folder;
}

bool BrowseToolFolder(plat::ToolForm& form, int editId, std::wstring* folder) {
  wchar_t path[MAX_PATH] = {};
  // Copies one character less than the zeroed buffer holds, so the path stays terminated even when
  // cut.
  std::wcsncpy(path, folder->c_str(), MAX_PATH - 1);
  if (BrowseFolder(path, form.Native(), nullptr, 0) != 1) return false;
  *folder = path;
  form.SetText(editId, WideToUtf8Text(*folder));
  return true;
}

std::wstring DayItemLine(const _KOV_SRecDayItem& item) {
  wchar_t date[32] = {}, time[32] = {}, line[96] = {};
  FormatDate(date, 32, item.year, item.month, item.day);
  const int second = item.startSecond;
  // Seconds since midnight are split up: 45296 gives 12, 34 and 56. The duration below is rounded
  // up, so 61 seconds count as 2 minutes.
  FormatTime(time, 32, second / 3600, second / 60 % 60, second % 60);
  std::swprintf(line, 96, L"%ls %ls [%d%ls]", date, time, DurationMinutes(item.duration),
                GetUiText(20) ? GetUiText(20) : L"");
  return line;
}
