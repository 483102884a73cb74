/*
 * Hands work to the GTK main loop's default context as heap-held functions inside GLib sources
 * that run once and free themselves. Posted work first runs the before hook, while held work skips
 * it. The thread id recorded by mark_ui_thread lets callers tell whether they already run on the
 * loop's thread.
 */
#include "shell/gtk/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace velna::shell::gtk {

namespace {
std::atomic<std::thread::id> ui_thread_id{};
std::function<void()> before_posted;  // user-interface thread only

gboolean run_held(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Each source runs its work once and is then removed.
    return G_SOURCE_REMOVE;
}

gboolean run_posted(gpointer data) {
    if (before_posted) before_posted();
    return run_held(data);
}

// GLib calls this when the source is destroyed, whether its work ran or not.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_ui_thread() { ui_thread_id.store(std::this_thread::get_id()); }

bool on_ui_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

void set_before_posted_work(std::function<void()> before) { before_posted = std::move(before); }

namespace {
bool post_idle(GSourceFunc run, std::function<void()> work) {
    // An idle source at default priority keeps the requests of one thread in
    // the order they were made, after pending input and redraw work.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run, new std::function<void()>(std::move(work)), free_posted);
    // Attaching to the default context works from any thread. A zero id is reported as failure.
    guint id = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return id != 0;
}
}  // namespace

bool post_to_ui(std::function<void()> work) { return post_idle(run_posted, std::move(work)); }

bool post_to_ui_held(std::function<void()> work) { return post_idle(run_held, std::move(work)); }

bool post_to_ui_after(unsigned delay_ms, std::function<void()> work) {
    GSource* source = g_timeout_source_new(delay_ms);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), free_posted);
    guint id = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return id != 0;
}

}  // namespace velna::shell::gtk
