/*
 * Lets a page save a file only right after the user asked for it, and only through a save dialog.
 * For each web view, a Guard kept on the view records the URI and time of the last navigation made
 * by a user gesture. Subframe responses that would be downloads are refused. When the web context
 * starts a download, the guard must hold a gesture for that same URI from under a minute ago, and
 * the page must hold some grant; otherwise the download is cancelled. A download that passes waits
 * on a native save dialog for its destination.
 */
#include "shell/gtk/downloads.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/page/grants.h"

namespace velna::shell::gtk {

namespace {

constexpr const char* GUARD_KEY = "velna-download-guard";
// How long after the user's navigation its download may start: the response
// has to come first, from a server that may be slow.
constexpr gint64 GESTURE_VALID_US = 60 * G_USEC_PER_SEC;
constexpr const char* SAVE_TITLE = "Enregistrer le fichier";

// What a web view's user last asked for.
struct Guard {
    GtkShellApp* app;
    GtkShellWindow* window;
    std::string gesture_uri;
    gint64 gesture_time = 0;
};

// True when any configured grant, of whatever operation, is permitted for this window's label and
// page.
bool page_is_granted(const GtkShellApp& app, const GtkShellWindow& window) {
    const auto& grants = app.config().grants;
    for (const auto& entry : grants)
        if (is_permitted(grants, entry.operation, window.label(), window.page_uri())) return true;
    return false;
}

// Whether a response would be saved rather than shown.
bool is_download(WebKitResponsePolicyDecision* decision) {
    // A type the engine cannot show counts as a download. So does a Content-Disposition that
    // begins with "attachment" in any case, such as "Attachment; filename=a.pdf".
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    return disposition && g_ascii_strncasecmp(disposition, "attachment", std::strlen("attachment")) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* guard = static_cast<Guard*>(data);
    // Navigations only record a gesture; returning FALSE leaves them to the engine.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (webkit_navigation_action_is_user_gesture(action)) {
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            guard->gesture_uri = uri ? uri : "";
            guard->gesture_time = g_get_monotonic_time();
        }
        return FALSE;
    }
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // A subframe's download is refused outright. A main-frame one is left to the engine, and any
    // download it starts still passes on_download_started.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) && is_download(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// The user's gesture, used once: a page cannot save a second file on the
// strength of one click.
bool take_gesture(Guard& guard, const char* uri) {
    // The gesture is cleared whether or not it matched. A click on a file's URI at 0 s and its
    // download at 3 s pass; a second download of the same URI finds gesture_uri empty and fails.
    const bool fresh = g_get_monotonic_time() - guard.gesture_time < GESTURE_VALID_US;
    const bool same = uri && guard.gesture_uri == uri;
    guard.gesture_uri.clear();
    return fresh && same;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* download = static_cast<WebKitDownload*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        g_autofree gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
        if (uri) {
            webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
            webkit_download_set_destination(download, uri);
        } else {
            webkit_download_cancel(download);
        }
    } else {
        webkit_download_cancel(download);
    }
    // Releases the download's reference taken at the connect and the dialog's own from its
    // creation.
    g_object_unref(download);
    g_object_unref(dialog);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        SAVE_TITLE, toplevel && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // Uses the home folder when there is no Downloads folder or it is not a directory.
    if (!folder || !g_file_test(folder, G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
    gtk_file_chooser_set_current_folder(chooser, folder);
    // The server's name, without any folder part it may hold.
    g_autofree gchar* name = g_path_get_basename(suggested && *suggested ? suggested : "fichier");
    // For "../x.sh" the name offered is "x.sh"; an empty or missing suggestion becomes "fichier".
    gtk_file_chooser_set_current_name(chooser, name);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), g_object_ref(download));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // Decided later, by the dialog; the download waits until then.
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* guard = view ? static_cast<Guard*>(g_object_get_data(G_OBJECT(view), GUARD_KEY)) : nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    // take_gesture runs before the grant check, so the gesture is spent even when the page holds
    // no grant. A download without a view has no guard and is cancelled.
    if (!guard || !take_gesture(*guard, uri) || !page_is_granted(*guard->app, *guard->window)) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void install_download_policy(GtkShellApp&, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void install_download_guard(GtkShellApp& app, GtkShellWindow& window) {
    auto* guard = new Guard{&app, &window, {}, 0};
    WebKitWebView* view = window.web_view();
    // Freed with the view; the window outlives its view.
    g_object_set_data_full(G_OBJECT(view), GUARD_KEY, guard, [](gpointer data) { delete static_cast<Guard*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), guard);
}

}  // namespace velna::shell::gtk
