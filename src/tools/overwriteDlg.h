#pragma once
// The four-way question asked when a file that a tool would write already
// exists: yes, overwrite all, no, cancel (OVERWRITE_*). Main thread only.

#include <string>

#include "tools/toolProtocol.h"

class COverwriteDlg {
public:
    // parentWindow: a GtkWindow* or null.
    explicit COverwriteDlg(void* parentWindow) : m_parent(parentWindow) {}
    void SetParent(void* parentWindow) { m_parent = parentWindow; }
    // The description of the item that exists, as the question names it.
    void SetFileName(const std::wstring& description) { m_description = description; }
    // OVERWRITE_YES, OVERWRITE_ALL, OVERWRITE_NO or OVERWRITE_CANCEL (also
    // for Escape, closing the box and a box that cannot be shown).
    int DoModal();
    // The question with the description in place, in UTF-8.
    std::string Question() const;

private:
    void* m_parent;
    std::wstring m_description;
};
