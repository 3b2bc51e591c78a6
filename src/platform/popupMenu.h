#pragma once
// The program's popup menu on GTK, main thread only: rows drawn in the
// program's own colours and font, each with an accelerator letter that
// chooses it while its menu is open.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/winTypes.h"

namespace plat {

struct MenuRow {
    UINT id = 0;
    std::string text;      // UTF-8, without the accelerator
    char accelerator = 0;  // shown as "(X)" after the text and typed to choose the row
    bool enabled = true;
    bool separator = false;
    std::vector<MenuRow> children;  // a submenu when not empty
};

struct MenuLook {
    COLORREF normalBack = 0xFFFFFF;
    COLORREF selectBack = 0xC0C0C0;
    COLORREF disableBack = 0xFFFFFF;
    COLORREF normalText = 0;
    COLORREF selectText = 0;
    COLORREF disableText = 0x808080;
    COLORREF separator1 = 0;
    COLORREF separator2 = 0x808080;
    std::string font = "sans-serif 9";  // a Pango font description
};

class PopupMenu {
public:
    PopupMenu() = default;
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    // The rows and their look; the menu's widgets are made when first needed
    // (a popup, an item asked for): making them and their style at start
    // held the main thread while the map page waited for it.
    void Build(const std::vector<MenuRow>& rows, const MenuLook& look);
    void Enable(UINT id, bool enabled);
    bool Enabled(UINT id) const;
    // Opens at (x, y) of window (a GtkWindow*). A chosen row's id goes to
    // onCommand on the main thread after the menu closed.
    bool Popup(void* window, int x, int y, std::function<void(UINT id)> onCommand);
    bool IsOpen() const;
    void Close();
    void* Native();  // the top GtkMenu
    // The row's GtkMenuItem, or null.
    void* Item(UINT id);

private:
    void Clear();
    void Make();
    void* MadeItem(UINT id) const;

    std::vector<MenuRow> m_rows;  // as built, with the changes Enable made before the widgets
    MenuLook m_look;
    bool m_pending = false;  // built, widgets not made yet
    void* m_menu = nullptr;
    std::vector<std::pair<UINT, void*>> m_items;
    std::shared_ptr<std::function<void(UINT)>> m_onCommand = std::make_shared<std::function<void(UINT)>>();
};

// A window menu's row label ("Restore", "Move", "Resize", "Minimize",
// "Maximize", "Close") in the user's language, as the toolkit's own window
// menu reads; the English text where it has no translation.
std::string WindowMenuText(const char* english);

// The Pango font description of window captions on this desktop: the window
// manager's title font when the desktop sets one of its own, else the
// toolkit's interface font.
std::string CaptionFont();

// "text(&X)" as the menu shows it: GTK's mnemonic form "text(_X)".
std::string MenuLabel(const std::string& text, char accelerator);

}  // namespace plat
