/*
 * A bare GTK 3 + WebKitGTK 4.1 window on one page: the reference that
 * bench/startup.py measures the client against. It has the client's window
 * size and the same rendering switches, and nothing else: no page bridge, no
 * tray, no single-instance service.
 *
 *   bare_webview [--cert PEM] [--dmabuf default|on|off]
 *                [--policy default|never|always|on-demand]
 *                [--second-url URL [--separate-process]] URL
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
 *
 * When the first view's load finishes it prints "loaded <seconds>" on
 * standard output, the seconds read from CLOCK_MONOTONIC (the clock of
 * Python's time.monotonic).
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char *policy_name = "default";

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

static int usage(void) {
    fprintf(stderr,
            "usage: bare_webview [--cert PEM] [--dmabuf default|on|off] [--policy default|never|always|on-demand]\n"
            "                    [--second-url URL [--separate-process]] URL\n");
    return 2;
}

int main(int argc, char **argv) {
    const char *cert_path = NULL, *dmabuf = "default", *second_url = NULL, *url = NULL;
    gboolean separate = FALSE;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--cert") == 0 && i + 1 < argc) cert_path = argv[++i];
        else if (strcmp(arg, "--dmabuf") == 0 && i + 1 < argc) dmabuf = argv[++i];
        else if (strcmp(arg, "--policy") == 0 && i + 1 < argc) policy_name = argv[++i];
        else if (strcmp(arg, "--second-url") == 0 && i + 1 < argc) second_url = argv[++i];
        else if (strcmp(arg, "--separate-process") == 0) separate = TRUE;
        else if (arg[0] == '-' || url) return usage();
        else url = arg;
    }
    WebKitHardwareAccelerationPolicy unused;
    if (!url || (strcmp(policy_name, "default") != 0 && !parse_policy(policy_name, &unused))) return usage();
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

    gtk_main();
    return 0;
}
