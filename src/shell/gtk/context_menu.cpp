#include "shell/gtk/context_menu.h"

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "shell/external_url.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/opener.h"

namespace velna::shell::gtk {

namespace {

constexpr const char* OPEN_IN_BROWSER = "Ouvrir dans le navigateur";
constexpr const char* COPY_LINK_ADDRESS = "Copier l'adresse du lien";
constexpr const char* COPY_IMAGE = "Copier l'image";

// What becomes of one of the engine's items.
enum class Fate { Keep, Drop };

// The engine's items a chat keeps: editing, spelling, text style in rich
// text fields, and the controls of a playing video or sound. Everything
// else goes: the history and reload items, opening or downloading in
// another window, and the link and image items, added again below in the
// program's words. Inspect stays only where the developer tools were
// turned on (the engine offers it only then).
Fate fate_of(WebKitContextMenuAction action, bool devtools) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
        return Fate::Keep;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return devtools ? Fate::Keep : Fate::Drop;
    default:
        return Fate::Drop;
    }
}

// The program's words for the engine's items it keeps as they are; null
// keeps the engine's label (a spelling guess is the word itself, a submenu
// keeps its own title).
const char* french_label(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "Aucune suggestion";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "Ignorer l'orthographe";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "Ajouter au dictionnaire";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "Couper";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "Copier";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "Coller";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "Coller sans mise en forme";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "Supprimer";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "Tout sélectionner";
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "Insérer un émoji";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "Inspecter l'élément";
    default: return nullptr;
    }
}

// A new item comes with a floating reference, which the menu would take
// over when it is appended; the list below holds a reference of its own.
WebKitContextMenuItem* owned(WebKitContextMenuItem* item) {
    return WEBKIT_CONTEXT_MENU_ITEM(g_object_ref_sink(item));
}

// An item as kept: the engine's own, or a new one with the same action in
// the program's words.
WebKitContextMenuItem* kept_item(WebKitContextMenuItem* item) {
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (const char* label = french_label(action); label && !webkit_context_menu_item_get_submenu(item))
        return owned(webkit_context_menu_item_new_from_stock_action_with_label(action, label));
    return WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item));
}

void append_separator(std::vector<WebKitContextMenuItem*>& items) {
    // Never at the top, never two in a row.
    if (items.empty() || webkit_context_menu_item_is_separator(items.back())) return;
    items.push_back(owned(webkit_context_menu_item_new_separator()));
}

void open_link(GSimpleAction*, GVariant* parameter, gpointer app) {
    const char* url = g_variant_get_string(parameter, nullptr);
    // As a click on the link would: the opener's failures are silent.
    (void)static_cast<GtkShellApp*>(app)->open_url(url);
}

// "Ouvrir dans le navigateur" for a link the opener may hand on (its own
// scope, the same as for a click on the link), or null.
WebKitContextMenuItem* open_in_browser_item(GtkShellApp& app, const char* uri) {
    if (!app.has_opener() || !uri) return nullptr;
    const auto safe = external_url(uri);
    if (!safe || !in_opener_scope(app.config().opener_scope, safe.value())) return nullptr;
    GSimpleAction* action = g_simple_action_new("open-link-in-browser", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(open_link), &app);
    WebKitContextMenuItem* item = owned(webkit_context_menu_item_new_from_gaction(
        G_ACTION(action), OPEN_IN_BROWSER, g_variant_new_string(safe.value().c_str())));
    g_object_unref(action);
    return item;
}

#ifdef VELNA_TEST_HOOKS
// The end-to-end tests read the menu as it is shown: one line per item, "-"
// for a separator, in the runtime folder. Built into test builds only.
void record_menu(WebKitContextMenu* menu) {
    std::string text;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            text += "-\n";
            continue;
        }
        GtkAction* gtk_action = nullptr;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_action = webkit_context_menu_item_get_action(item);
        const char* label = gtk_action ? gtk_action_get_label(gtk_action) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        text += label ? label : "?";
        text += "\n";
    }
    g_autofree gchar* path = g_build_filename(g_get_user_runtime_dir(), "velna-context-menu.txt", nullptr);
    g_autofree gchar* temporary = g_strconcat(path, ".new", nullptr);
    if (g_file_set_contents(temporary, text.c_str(), -1, nullptr)) g_rename(temporary, path);
}
#endif

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    std::vector<WebKitContextMenuItem*> items;  // each holds a reference

    if (webkit_hit_test_result_context_is_link(hit)) {
        if (auto* open = open_in_browser_item(window->app(), webkit_hit_test_result_get_link_uri(hit)))
            items.push_back(open);
        items.push_back(owned(webkit_context_menu_item_new_from_stock_action_with_label(
            WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, COPY_LINK_ADDRESS)));
    }
    if (webkit_hit_test_result_context_is_image(hit)) {
        append_separator(items);
        items.push_back(owned(webkit_context_menu_item_new_from_stock_action_with_label(
            WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, COPY_IMAGE)));
    }
    append_separator(items);
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            append_separator(items);
            continue;
        }
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (fate_of(action, window->devtools_enabled()) == Fate::Keep) items.push_back(kept_item(item));
    }
    while (!items.empty() && webkit_context_menu_item_is_separator(items.back())) {
        g_object_unref(items.back());
        items.pop_back();
    }

    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* item : items) {
        webkit_context_menu_append(menu, item);
        g_object_unref(item);
    }
#ifdef VELNA_TEST_HOOKS
    record_menu(menu);
#endif
    // Nothing left (a click on the page's bare background): no menu at all.
    return items.empty() ? TRUE : FALSE;
}

}  // namespace

void install_context_menu(GtkShellWindow& window) {
    g_signal_connect(window.web_view(), "context-menu", G_CALLBACK(on_context_menu), &window);
}

}  // namespace velna::shell::gtk
