/*
 * A bare GTK 3 + WebKitGTK 4.1 window on one page: the reference that
 * bench/startup.py measures the client against. It has the client's window
 * size and the same rendering switches, and nothing else: no page bridge, no
 * tray, no single-instance service.
 *
 *   bare_webview [--cert PEM] [--dmabuf default|on|off]
 *                [--policy default|never|always|on-demand]
 *                [--second-url URL [--separate-process]]
 *                [--client-settings] [--cycle-url URL [--cycle-seconds S]] URL
 *
 * --cert        trusts this certificate for the page's host, as the client
 *               trusts its built-in server certificate.
 * --dmabuf      off sets WEBKIT_DISABLE_DMABUF_RENDERER=1, on sets it to 0,
 *               default leaves the environment alone.
 * --policy      the web views' hardware acceleration policy; default leaves
 *               WebKit's own.
 * --second-url  also loads URL in a hidden window, like the client's popup;
 *               it shares the first view's web process unless
 *               --separate-process is given.
 * --client-settings
 *               gives every view the client's own switches (no developer
 *               extras, no console on standard output, no clipboard access
 *               from scripts, no navigation gestures, no page cache) and the
 *               web context the client's cache model (document browser).
 * --cycle-url   every S seconds (--cycle-seconds, 10 by default), opens a
 *               new toplevel window of the client's task window size whose
 *               view is related to the first one (it shares its web
 *               process, as the client's task windows do), loads URL in it
 *               and destroys the window about a second after its load has
 *               finished: the task windows of bench/soak.py without the
 *               client around them.
 *
 * When the first view's load finishes it prints "loaded <seconds>" on
 * standard output, the seconds read from CLOCK_MONOTONIC (the clock of
 * Python's time.monotonic). With --cycle-url it also prints one line for
 * every cycle window opened ("cycle opened N"), loaded ("cycle loaded N")
 * and destroyed ("cycle closed N: W windows, V views finalized so far").
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char *policy_name = "default";
static gboolean client_settings = FALSE;

/* The cycle windows: what to load, how many were opened, and how many of
 * their windows and views have been finalized since. */
static const char *cycle_url = NULL;
static WebKitWebView *cycle_related = NULL;
static unsigned cycles_opened = 0, windows_finalized = 0, views_finalized = 0;

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer user_data) {
    (void)view;
    (void)user_data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("loaded %ld.%06ld\n", (long)now.tv_sec, now.tv_nsec / 1000);
    fflush(stdout);
}

static void on_load_failed(WebKitWebView *view, WebKitLoadEvent event, const char *uri, GError *error,
                           gpointer user_data) {
    (void)view;
    (void)event;
    (void)user_data;
    fprintf(stderr, "bare_webview: cannot load %s: %s\n", uri, error->message);
}

static gboolean parse_policy(const char *name, WebKitHardwareAccelerationPolicy *policy) {
    if (strcmp(name, "never") == 0) *policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    else if (strcmp(name, "always") == 0) *policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    else if (strcmp(name, "on-demand") == 0) *policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    else return FALSE;
    return TRUE;
}

static WebKitWebView *new_view(WebKitWebContext *context, WebKitWebView *related) {
    WebKitSettings *settings = webkit_settings_new();
    WebKitHardwareAccelerationPolicy policy;
    if (parse_policy(policy_name, &policy)) webkit_settings_set_hardware_acceleration_policy(settings, policy);
    if (client_settings) {
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
        webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_page_cache(settings, FALSE);
    }
    GtkWidget *view;
    if (related)
        view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "related-view", related, NULL);
    else
        view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "web-context", context, NULL);
    g_object_unref(settings);
    return WEBKIT_WEB_VIEW(view);
}

static GtkWidget *new_window(WebKitWebView *view, int width, int height) {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    return window;
}

static void on_window_finalized(gpointer data, GObject *gone) {
    (void)data;
    (void)gone;
    ++windows_finalized;
}

static void on_view_finalized(gpointer data, GObject *gone) {
    (void)data;
    (void)gone;
    ++views_finalized;
}

static gboolean destroy_cycle_window(gpointer data) {
    GtkWidget *window = data;
    unsigned n = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), "cycle"));
    gtk_widget_destroy(window);
    g_object_unref(window);
    printf("cycle closed %u: %u windows, %u views finalized so far\n", n, windows_finalized, views_finalized);
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

static void on_cycle_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer user_data) {
    GtkWidget *window = user_data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    /* Once only: the window goes whatever the page does next. */
    g_signal_handlers_disconnect_by_func(view, on_cycle_load_changed, user_data);
    printf("cycle loaded %u\n", GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), "cycle")));
    fflush(stdout);
    g_timeout_add(1000, destroy_cycle_window, g_object_ref(window));
}

static gboolean open_cycle_window(gpointer data) {
    (void)data;
    unsigned n = ++cycles_opened;
    WebKitWebView *view = new_view(NULL, cycle_related);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    char title[32];
    snprintf(title, sizeof title, "bare task %u", n);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 860);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_object_set_data(G_OBJECT(window), "cycle", GUINT_TO_POINTER(n));
    g_object_weak_ref(G_OBJECT(window), on_window_finalized, NULL);
    g_object_weak_ref(G_OBJECT(view), on_view_finalized, NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_cycle_load_changed), window);
    gtk_widget_realize(window);
    webkit_web_view_load_uri(view, cycle_url);
    gtk_widget_show(window);
    printf("cycle opened %u\n", n);
    fflush(stdout);
    return G_SOURCE_CONTINUE;
}

static int usage(void) {
    fprintf(stderr,
            "usage: bare_webview [--cert PEM] [--dmabuf default|on|off] [--policy default|never|always|on-demand]\n"
            "                    [--second-url URL [--separate-process]]\n"
            "                    [--client-settings] [--cycle-url URL [--cycle-seconds S]] URL\n");
    return 2;
}

int main(int argc, char **argv) {
    const char *cert_path = NULL, *dmabuf = "default", *second_url = NULL, *url = NULL;
    gboolean separate = FALSE;
    double cycle_seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--cert") == 0 && i + 1 < argc) cert_path = argv[++i];
        else if (strcmp(arg, "--dmabuf") == 0 && i + 1 < argc) dmabuf = argv[++i];
        else if (strcmp(arg, "--policy") == 0 && i + 1 < argc) policy_name = argv[++i];
        else if (strcmp(arg, "--second-url") == 0 && i + 1 < argc) second_url = argv[++i];
        else if (strcmp(arg, "--separate-process") == 0) separate = TRUE;
        else if (strcmp(arg, "--client-settings") == 0) client_settings = TRUE;
        else if (strcmp(arg, "--cycle-url") == 0 && i + 1 < argc) cycle_url = argv[++i];
        else if (strcmp(arg, "--cycle-seconds") == 0 && i + 1 < argc) cycle_seconds = atof(argv[++i]);
        else if (arg[0] == '-' || url) return usage();
        else url = arg;
    }
    WebKitHardwareAccelerationPolicy unused;
    if (!url || (strcmp(policy_name, "default") != 0 && !parse_policy(policy_name, &unused))) return usage();
    if (cycle_url && !(cycle_seconds > 0)) return usage();
    /* WebKit reads its switch when the first view starts, so it must be set before. */
    if (strcmp(dmabuf, "off") == 0) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    else if (strcmp(dmabuf, "on") == 0) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
    else if (strcmp(dmabuf, "default") != 0) return usage();

    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "bare_webview: cannot open the display\n");
        return 1;
    }

    WebKitWebContext *context = webkit_web_context_get_default();
    if (client_settings) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (cert_path) {
        GError *error = NULL;
        GTlsCertificate *cert = g_tls_certificate_new_from_file(cert_path, &error);
        GUri *uri = g_uri_parse(url, G_URI_FLAGS_NONE, NULL);
        if (!cert || !uri || !g_uri_get_host(uri)) {
            fprintf(stderr, "bare_webview: cannot trust %s: %s\n", cert_path,
                    error ? error->message : "no host in the address");
            return 1;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, cert, g_uri_get_host(uri));
        g_uri_unref(uri);
        g_object_unref(cert);
    }

    WebKitWebView *view = new_view(context, NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
    GtkWidget *window = new_window(view, 1200, 800);
    gtk_widget_realize(window);
    webkit_web_view_load_uri(view, url);
    gtk_widget_show(window);

    if (second_url) {
        /* Like the client's popup: realised, loaded, never shown. */
        WebKitWebView *second = new_view(context, separate ? NULL : view);
        g_signal_connect(second, "load-failed", G_CALLBACK(on_load_failed), NULL);
        GtkWidget *hidden = new_window(second, 380, 120);
        gtk_widget_realize(hidden);
        webkit_web_view_load_uri(second, second_url);
    }

    if (cycle_url) {
        cycle_related = view;
        g_timeout_add((guint)(cycle_seconds * 1000), open_cycle_window, NULL);
    }

    gtk_main();
    return 0;
}
