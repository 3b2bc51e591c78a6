/*
 * Holds the main menu as a tree of rows, numbers it, and answers questions about rows by id or by
 * label. Create builds and numbers the tree; until then it is empty and lookups find nothing. Rows
 * hands out a converted copy, so a later change through EnableByText does not reach a menu already
 * built from it, and the caller has to pass the change on to the frame. Numbering follows the
 * tree's order, so a row added or moved shifts later ids away from the MENU_ID constants.
 */
#include "shell/mainMenus.h"

#include "platform/codePage.h"
#include "runtime/uiText.h"

#include <cwctype>
#include <functional>

namespace {

_KOV_SMenuItem Row(int label, wchar_t letter, bool enabled, std::vector<_KOV_SMenuItem> children = {}) {
    _KOV_SMenuItem item;
    item.label = label;
    item.accelerator = letter;
    item.enabled = enabled;
    item.children = std::move(children);
    return item;
}

_KOV_SMenuItem Separator() {
    _KOV_SMenuItem item;
    item.separator = true;
    return item;
}

// Children take their ids before their parent.
UINT Number(std::vector<_KOV_SMenuItem>& rows, UINT next) {
    for (_KOV_SMenuItem& row : rows) {
        // With 105 as the start, the first menu's two children take 105 and 106 and the menu
        // itself 107. Separators use up an id too.
        next = Number(row.children, next);
        row.id = next++;
    }
    return next;
}

// Tests a row before its children, unlike Number, and stops at the first row for which visit
// returns true.
template <class Item, class Visit>
Item* Walk(std::vector<Item>& rows, Visit visit) {
    for (Item& row : rows) {
        if (visit(row)) return &row;
        if (Item* found = Walk(row.children, visit)) return found;
    }
    return nullptr;
}

plat::MenuRow ToRow(const _KOV_SMenuItem& item) {
    plat::MenuRow row;
    row.id = item.id;
    row.separator = item.separator;
    row.enabled = item.enabled;
    if (!item.separator) {
        plat::WideToUtf8(GetUiText(item.label), row.text, plat::Invalid::Replace);
        // The cast to char suits the plain Latin letters given in Create.
        row.accelerator = static_cast<char>(std::towupper(item.accelerator));
    }
    for (const _KOV_SMenuItem& child : item.children) row.children.push_back(ToRow(child));
    return row;
}

}  // namespace

void KOV_CMainMenus::Create() {
    // Replaces the whole tree, so pointers from an earlier Find no longer hold.
    m_top = {
        Row(113, L'V', true, {Row(MENU_TEXT_STILL_PICTURE, L'P', false), Row(MENU_TEXT_BACKUP, L'B', false)}),
        Row(114, L'L', true, {Row(MENU_TEXT_LOG_CONVERSION, L'L', false)}),
        Row(115, L'S', true, {Row(MENU_TEXT_SD_FORMAT, L'F', true), Row(MENU_TEXT_SD_USAGE, L'U', true)}),
        Row(125, L'D', true, {Row(133, L'U', true), Row(132, L'D', true)}),
        Row(117, L'I', true,
            {Row(MENU_TEXT_REC_INFO, L'R', false), Separator(), Row(127, L'V', true), Separator(),
             Row(128, L'H', true)}),
        Separator(),
        Row(118, L'X', true),
    };
    // The bar's one item (MENU_ID_BAR) is numbered first; the popup's rows follow.
    Number(m_top, MENU_ID_BAR + 1);
}

std::vector<plat::MenuRow> KOV_CMainMenus::Rows() const {
    std::vector<plat::MenuRow> rows;
    for (const _KOV_SMenuItem& item : m_top) rows.push_back(ToRow(item));
    return rows;
}

bool KOV_CMainMenus::EnableByText(int textId, bool enable) {
    bool any = false;
    Walk(m_top, [&](_KOV_SMenuItem& row) {
        if (!row.separator && row.label == textId) {
            row.enabled = enable;
            any = true;
        }
        // Never reports a match, so the walk goes on to every row with this label.
        return false;
    });
    return any;
}

const _KOV_SMenuItem* KOV_CMainMenus::Find(UINT id) const {
    // Walk takes rows it could change; the const is cast away only for that, and the visitor just
    // reads.
    auto& rows = const_cast<std::vector<_KOV_SMenuItem>&>(m_top);
    return Walk(rows, [id](_KOV_SMenuItem& row) { return row.id == id; });
}

int KOV_CMainMenus::IsEnabled(UINT id) const {
    const _KOV_SMenuItem* row = Find(id);
    // Tells the row's own state; a disabled parent is not looked at.
    return row ? (row->enabled ? 1 : 0) : -1;
}

UINT KOV_CMainMenus::IdOfText(int textId) const {
    auto& rows = const_cast<std::vector<_KOV_SMenuItem>&>(m_top);
    const _KOV_SMenuItem* row = Walk(rows, [textId](_KOV_SMenuItem& r) { return !r.separator && r.label == textId; });
    // 0 cannot be mistaken for a row, since numbering starts at 105.
    return row ? row->id : 0;
}
