/*
 * Builds and drives a GTK window with a raw text view, labels, a folder line, a list, a name entry
 * and a row of buttons. Open creates the widgets, keeps those needed later as untyped pointers and
 * connects their signals to the caller's hooks. The setters and getters work through these
 * pointers, with m_window as the test for an open window: without one, setters do nothing and
 * getters give an empty text or -1. Close puts the object back in that state, after which Open may
 * be called again.
 */
#include "platform/debugWindowGtk.h"

#include <gtk/gtk.h>

namespace plat {
namespace {
// Shared by all DebugWindow objects and changed without a lock, so Open and Close belong on the
// thread that runs GTK.
int g_openCount = 0;
}  // namespace

// Gives false when this object's window is already open, which leaves that window and its hooks as
// they were, or when GTK cannot start, for instance without a display. A non-null owner must point
// to a GtkWindow.
bool DebugWindow::Open(void* owner, const std::string& caption, const std::vector<Button>& buttons, Hooks hooks) {
    if (m_window || !gtk_init_check(nullptr, nullptr)) return false;
    m_hooks = std::move(hooks);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), caption.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 480);
    if (owner) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget* raw = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(raw), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(raw), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(raw), GTK_WRAP_CHAR);
    GtkWidget* rawScroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(rawScroll, -1, 120);
    gtk_container_add(GTK_CONTAINER(rawScroll), raw);
    gtk_box_pack_start(GTK_BOX(box), rawScroll, FALSE, FALSE, 0);
    // The order of creation is the order on screen, and SetRecord fills the labels by the same
    // index.
    for (void*& label : m_labels) {
        GtkWidget* l = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
        gtk_label_set_selectable(GTK_LABEL(l), TRUE);
        gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
        label = l;
    }

    GtkWidget* folder = gtk_entry_new();
    gtk_editable_set_editable(GTK_EDITABLE(folder), FALSE);
    gtk_box_pack_start(GTK_BOX(box), folder, FALSE, FALSE, 0);

    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference; dropping ours lets the store go when the view is
    // destroyed.
    g_object_unref(store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), gtk_tree_view_column_new_with_attributes(
                                                         "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
    GtkWidget* listScroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(listScroll), list);
    gtk_box_pack_start(GTK_BOX(box), listScroll, TRUE, TRUE, 0);
    GtkWidget* name = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(box), name, FALSE, FALSE, 0);

    GtkWidget* row = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(row), GTK_SELECTION_NONE);
    for (const Button& b : buttons) {
        GtkWidget* button = gtk_button_new_with_label(b.label.c_str());
        // The id travels inside the button, since the handler's one data pointer is taken by this
        // and b is gone once Open returns.
        g_object_set_data(G_OBJECT(button), "debug-id", GINT_TO_POINTER(b.id));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, DebugWindow* self) {
                             const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "debug-id"));
                             if (self->m_hooks.onButton) self->m_hooks.onButton(id);
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(row), button);
    }
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);

    g_signal_connect(list, "row-activated",
                     G_CALLBACK(+[](GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, DebugWindow* self) {
                         // The list is flat, so the first index is the row itself: the third line
                         // gives 2.
                         const gint* indices = gtk_tree_path_get_indices(path);
                         if (indices && self->m_hooks.onActivate) self->m_hooks.onActivate(indices[0]);
                     }),
                     this);
    // The window system's close ends the window here, so the owner hears of it
    // while every pointer is still sound.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, DebugWindow* self) -> gboolean {
                         // Copied first because Close empties m_hooks. The hook runs last, when
                         // the window already counts as closed, and nothing here touches self
                         // after it.
                         std::function<void()> closed = self->m_hooks.onClosed;
                         self->Close();
                         if (closed) closed();
                         // TRUE keeps GTK's default handler from destroying the window, which
                         // Close has already done.
                         return TRUE;
                     }),
                     this);
    m_window = window;
    m_raw = raw;
    m_list = list;
    m_folder = folder;
    m_name = name;
    ++g_openCount;
    gtk_widget_show_all(window);
    return true;
}

// A second call returns at once, so the count drops once for each successful Open. The members are
// cleared before the widget is destroyed, so a handler that runs during destruction finds a closed
// window. onClosed is not called from here; only the window system's close leads to it.
void DebugWindow::Close() {
    if (!m_window) return;
    GtkWidget* window = GTK_WIDGET(m_window);
    m_window = m_raw = m_list = m_folder = m_name = nullptr;
    for (void*& label : m_labels) label = nullptr;
    m_hooks = {};
    --g_openCount;
    gtk_widget_destroy(window);
}

void DebugWindow::SetRecord(const std::string& raw, const std::string& gps, const std::string& g,
                            const std::string& clock) {
    if (!m_window) return;
    // The -1 makes GTK read up to the terminating zero; GTK expects the text in UTF-8.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_raw)), raw.c_str(), -1);
    const std::string* texts[3] = {&gps, &g, &clock};
    for (int i = 0; i < 3; ++i) gtk_label_set_text(GTK_LABEL(m_labels[i]), texts[i]->c_str());
}

// Replaces the whole list, so the earlier selection is lost and SelectedRow gives -1 until a row
// is selected again.
void DebugWindow::SetEntries(const std::vector<std::string>& lines) {
    if (!m_window) return;
    GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(m_list)));
    gtk_list_store_clear(store);
    for (const std::string& line : lines) {
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        // The store copies the string; the final -1 ends the list of column and value pairs.
        gtk_list_store_set(store, &it, 0, line.c_str(), -1);
    }
}

void DebugWindow::SetCurrentDirectory(const std::string& folder) {
    if (m_window) gtk_entry_set_text(GTK_ENTRY(m_folder), folder.c_str());
}

std::string DebugWindow::CurrentDirectory() const {
    return m_window ? gtk_entry_get_text(GTK_ENTRY(m_folder)) : std::string();
}

// Gives the zero-based position, which matches the index in the lines last passed to SetEntries,
// or -1 without a selection.
int DebugWindow::SelectedRow() const {
    if (!m_window) return -1;
    GtkTreeModel* model = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_list)), &model, &it)) return -1;
    // The path is a new object owned by this call, and its indices live inside it, so the row is
    // read before the path is freed.
    GtkTreePath* path = gtk_tree_model_get_path(model, &it);
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
}

// Returns a copy of the entry's present text, which stays valid after Close.
std::string DebugWindow::Name() const { return m_window ? gtk_entry_get_text(GTK_ENTRY(m_name)) : std::string(); }

int DebugWindow::OpenCount() { return g_openCount; }

}  // namespace plat
