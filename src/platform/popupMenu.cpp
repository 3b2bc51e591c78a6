/*
 * Keeps a menu as plain rows and turns them into GTK widgets on demand. Build only stores the rows
 * and look and sets m_pending; Native, Item and Popup go through Make, which builds the widgets
 * once. A chosen row travels from its activate signal through an idle callback to the function
 * that the latest Popup stored in m_onCommand. That function sits behind a shared pointer, so a
 * choice still queued when the menu is destroyed finds an empty function instead of freed memory.
 * Free helpers supply labels and fonts.
 */
#include "platform/popupMenu.h"

#include <gtk/gtk.h>

#include <libintl.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace plat {
namespace {

// COLORREF keeps red in the low byte, so 0x0000FF gives #ff0000.
std::string Css(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// One provider for the screen, replaced with each look.
void ApplyLook(const MenuLook& look) {
    static GtkCssProvider* provider = nullptr;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    if (provider) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider));
        g_object_unref(provider);
    }
    PangoFontDescription* font = pango_font_description_from_string(look.font.c_str());
    std::string family =
        pango_font_description_get_family(font) ? pango_font_description_get_family(font) : "sans-serif";
    // Pango counts in units of 1/PANGO_SCALE: "sans-serif 9" gives 9 and pt, an absolute size
    // gives px, and a description without a size gives 0, which falls back to 9 below.
    int size = pango_font_description_get_size(font) / PANGO_SCALE;
    bool pixels = pango_font_description_get_size_is_absolute(font);
    const int weight = pango_font_description_get_weight(font);
    pango_font_description_free(font);
    std::string fontCss = "font-family: \"" + family + "\"; font-size: " + std::to_string(size > 0 ? size : 9) +
                          (pixels ? "px" : "pt") + "; font-weight: " + std::to_string(weight) + ";";
    // The rules match the class travisk-menu, not one menu, so the look applied last styles all
    // the menus made here.
    std::string css = "menu.travisk-menu { background-color: " + Css(look.normalBack) +
                      "; padding: 0; border: 1px solid " + Css(look.separator2) +
                      "; }\n"
                      "menu.travisk-menu menuitem { padding: 5px 10px; margin: 0; background-color: " +
                      Css(look.normalBack) + "; color: " + Css(look.normalText) + "; " + fontCss +
                      " }\n"
                      "menu.travisk-menu menuitem:hover { background-color: " +
                      Css(look.selectBack) + "; color: " + Css(look.selectText) +
                      "; }\n"
                      "menu.travisk-menu menuitem:disabled { background-color: " +
                      Css(look.disableBack) + "; color: " + Css(look.disableText) +
                      "; }\n"
                      "menu.travisk-menu menuitem label { color: inherit; }\n"
                      "menu.travisk-menu separator { min-height: 0; margin: 0 0 2px 0; padding: 0; background: none; "
                      "border-top: 1px solid " +
                      Css(look.separator1) + "; border-bottom: 1px solid " + Css(look.separator2) +
                      "; }\n"
                      "menu.travisk-menu arrow { color: inherit; }\n";
    provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

struct Activation {
    std::shared_ptr<std::function<void(UINT)>> onCommand;
    UINT id;
};

}  // namespace

std::string WindowMenuText(const char* english) {
    // The toolkit binds its catalogue when it starts; bound here as well so the
    // labels read right in UTF-8 whatever the locale's own character set.
    static const bool bound = bind_textdomain_codeset("gtk30", "UTF-8") != nullptr;
    (void)bound;
    return g_dgettext("gtk30", english);
}

std::string CaptionFont() {
    constexpr const char* kWmSchema = "org.gnome.desktop.wm.preferences";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // g_settings_new ends the program for a schema that is not installed, and so does reading a
    // key it lacks; the schema and both keys are therefore looked up first.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kWmSchema, TRUE) : nullptr;
    std::string font;
    if (schema) {
        if (g_settings_schema_has_key(schema, "titlebar-font") &&
            g_settings_schema_has_key(schema, "titlebar-uses-system-font")) {
            GSettings* settings = g_settings_new(kWmSchema);
            if (!g_settings_get_boolean(settings, "titlebar-uses-system-font")) {
                gchar* title = g_settings_get_string(settings, "titlebar-font");
                if (title) font = title;
                g_free(title);
            }
            g_object_unref(settings);
        }
        g_settings_schema_unref(schema);
    }
    if (font.empty()) {
        gchar* name = nullptr;
        if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-font-name", &name, nullptr);
        if (name) font = name;
        g_free(name);
    }
    return font.empty() ? MenuLook().font : font;
}

std::string MenuLabel(const std::string& text, char accelerator) {
    // "Save_as" with accelerator 's' becomes "Save__as(_S)"; with accelerator 0 nothing is
    // appended.
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';  // a literal underscore, not a mnemonic
    }
    if (accelerator) {
        label += "(_";
        label += char(std::toupper(static_cast<unsigned char>(accelerator)));
        label += ")";
    }
    return label;
}

PopupMenu::~PopupMenu() {
    Clear();
    *m_onCommand = nullptr;  // a choice still on its way goes nowhere
}

void PopupMenu::Clear() {
    if (m_menu) {
        // Destroying the top menu takes its items and submenus down with it, and the unref gives
        // back the reference Make took. m_items holds bare pointers to those items, so it is
        // emptied along with them.
        gtk_widget_destroy(static_cast<GtkWidget*>(m_menu));
        g_object_unref(m_menu);
    }
    m_menu = nullptr;
    m_items.clear();
    m_pending = false;
}

namespace {

// The row with the id among rows and their submenus, or null.
template <class Rows>
auto* FindRow(Rows& rows, UINT id) {
    // Depth first, a row before its children. Separators are passed over, so their default id 0
    // does not match.
    for (auto& row : rows) {
        if (!row.separator && row.id == id) return &row;
        if (auto* found = FindRow(row.children, id)) return found;
    }
    return static_cast<decltype(&rows[0])>(nullptr);
}

}  // namespace

void PopupMenu::Build(const std::vector<MenuRow>& rows, const MenuLook& look) {
    // Clear comes first because it resets m_pending; with the flag set before it, the new rows
    // would get no widgets.
    Clear();
    m_rows = rows;
    m_look = look;
    m_pending = true;
}

void PopupMenu::Make() {
    if (!m_pending) return;
    // Dropped before the work: when GTK cannot start, m_menu stays null, Popup returns false, and
    // the next attempt comes with the next Build.
    m_pending = false;
    if (!gtk_init_check(nullptr, nullptr)) return;
    ApplyLook(m_look);
    std::function<GtkWidget*(const std::vector<MenuRow>&)> build = [&](const std::vector<MenuRow>& level) {
        GtkWidget* menu = gtk_menu_new();
        gtk_style_context_add_class(gtk_widget_get_style_context(menu), "travisk-menu");
        for (const MenuRow& row : level) {
            GtkWidget* item;
            if (row.separator) {
                item = gtk_separator_menu_item_new();
            } else {
                item = gtk_menu_item_new_with_mnemonic(MenuLabel(row.text, row.accelerator).c_str());
                gtk_widget_set_sensitive(item, row.enabled);
                // Only a row without children reports a choice; a parent row just opens its
                // submenu.
                if (!row.children.empty()) {
                    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(row.children));
                } else {
                    // Owned by the signal connection, whose destroy notify deletes it when the
                    // item goes.
                    auto* activation = new Activation{m_onCommand, row.id};
                    g_signal_connect_data(
                        item, "activate", G_CALLBACK(+[](GtkMenuItem* item, Activation* a) {
                            if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;  // a disabled row chooses nothing
                            // After the menu has closed, as a chosen command arrives on Windows.
                            auto* later = new Activation(*a);
                            // The queued call owns a second copy, so it outlasts the item if the
                            // menu is cleared before it runs; its own notify deletes it.
                            g_idle_add_full(
                                G_PRIORITY_DEFAULT,
                                [](gpointer data) -> gboolean {
                                    auto* chosen = static_cast<Activation*>(data);
                                    if (*chosen->onCommand) (*chosen->onCommand)(chosen->id);
                                    return G_SOURCE_REMOVE;
                                },
                                later, [](gpointer data) { delete static_cast<Activation*>(data); });
                        }),
                        activation, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                        GConnectFlags(0));
                }
            }
            m_items.emplace_back(row.id, item);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            gtk_widget_show(item);
        }
        return menu;
    };
    GtkWidget* top = build(m_rows);
    // Takes a reference for this object, so the menu lives on between popups until Clear releases
    // it.
    g_object_ref_sink(top);
    m_menu = top;
}

// Looks without making anything: Enable relies on this so that changing a row does not force the
// widgets into being, while Item calls Make first.
void* PopupMenu::MadeItem(UINT id) const {
    for (const auto& entry : m_items) {
        if (entry.first == id) return entry.second;
    }
    return nullptr;
}

void* PopupMenu::Item(UINT id) {
    Make();
    return MadeItem(id);
}

void* PopupMenu::Native() {
    Make();
    return m_menu;
}

void PopupMenu::Enable(UINT id, bool enabled) {
    // The row changes even when the widgets exist, since Enabled reads only the rows; before Make
    // the row alone carries the state over.
    if (MenuRow* row = FindRow(m_rows, id)) row->enabled = enabled;
    if (void* item = MadeItem(id)) gtk_widget_set_sensitive(static_cast<GtkWidget*>(item), enabled);
}

bool PopupMenu::Enabled(UINT id) const {
    const MenuRow* row = FindRow(m_rows, id);
    return row && row->enabled;
}

bool PopupMenu::Popup(void* window, int x, int y, std::function<void(UINT id)> onCommand) {
    Make();
    if (!m_menu || !window) return false;
    GtkWidget* widget = static_cast<GtkWidget*>(window);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (!gdkWindow) return false;
    *m_onCommand = std::move(onCommand);
    GtkMenu* menu = GTK_MENU(m_menu);
    // Attached once, to the first window it opens on; later popups keep that attachment and only
    // change the window they are placed against.
    if (!gtk_menu_get_attach_widget(menu)) gtk_menu_attach_to_widget(menu, widget, nullptr);
    // A 1x1 rectangle with north-west matched to north-west puts the menu's top left corner at (x,
    // y), unless GTK moves it to fit the screen.
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(menu, gdkWindow, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    // GTK's call returns nothing and can fail to open the menu, for instance when input cannot be
    // grabbed, so visibility is the answer.
    return IsOpen();
}

bool PopupMenu::IsOpen() const { return m_menu && gtk_widget_get_visible(static_cast<GtkWidget*>(m_menu)); }

void PopupMenu::Close() {
    if (m_menu) gtk_menu_popdown(GTK_MENU(m_menu));
}

}  // namespace plat
