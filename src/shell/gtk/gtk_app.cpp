#include "shell/gtk/gtk_app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>
#include <thread>

#include "shell/external_url.h"
#include "shell/gtk/desktop_theme.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/idle.h"
#include "shell/gtk/notifications.h"
#include "shell/gtk/opener.h"
#include "shell/gtk/page_bridge.h"
#include "shell/gtk/page_ops/page_notifications.h"
#include "shell/gtk/page_ops/page_ops.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/ui_thread.h"
#include "shell/gtk/web_view.h"
#include "shell/page/grants.h"
#include "shell/page/page_call.h"

namespace velna::shell::gtk {

namespace {
// Page events are short handlers; a few workers keep one slow handler from
// holding up the others without costing much.
constexpr std::size_t WORKER_THREADS = 4;

std::string random_world_name() {
    std::random_device device;
    std::uniform_int_distribution<uint32_t> digits;
    char name[40];
    std::snprintf(name, sizeof name, "velna-%08x%08x", digits(device), digits(device));
    return name;
}

// The executable's path, read before anything can replace the file. Once an
// update has renamed a new executable over it, /proc/self/exe names the old,
// unlinked file; the new version is reached only through the path.
std::string resolve_executable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return "/proc/self/exe";
    return std::string(path, static_cast<size_t>(n));
}

bool is_json(const std::string& text) { return nlohmann::json::accept(text); }

constexpr const char* LISTEN_OPERATION = "event.listen";
constexpr const char* APP_LISTENER_OPERATION = "app.registerListener";
}  // namespace

GtkShellApp::GtkShellApp(ShellConfig config, std::vector<std::string> args,
                         std::shared_ptr<ManagedState> state)
    : config_(std::move(config)),
      args_(std::move(args)),
      executable_(resolve_executable()),
      state_(std::move(state)),
      world_name_(random_world_name()),
      pool_(WORKER_THREADS) {
    for (const auto& entry : config_.grants) granted_operations_.insert(entry.operation);
    set_before_posted_work([this] { deliveries_.flush(); });
}

GtkShellApp::~GtkShellApp() { set_before_posted_work(nullptr); }

WebKitWebContext* GtkShellApp::web_context() { return context_.get(); }

void GtkShellApp::set_single_instance(std::unique_ptr<SingleInstance> claim) {
    single_instance_ = std::move(claim);
}

void GtkShellApp::set_autostart(std::unique_ptr<Autostart> service) { autostart_ = std::move(service); }

void GtkShellApp::set_desktop_idle(std::unique_ptr<DesktopIdle> source) { desktop_idle_ = std::move(source); }

Result<uint64_t> GtkShellApp::user_idle_ms() {
    if (!desktop_idle_) return Error{"no idle source"};
    auto reading = desktop_idle_->sample();
    if (!reading) return reading.error();
    return reading.value().idle_ms;
}

Result<void> GtkShellApp::open_url(const std::string& url) {
    if (!opener_) return Error{"no opener service"};
    // Whoever asks, the handler gets the address parsed and written anew,
    // never the caller's raw text.
    auto safe = external_url(url);
    if (!safe) return Error{"the address is refused: " + safe.error().message};
    // GIO's application lookup and launch stay on the thread that runs the
    // main loop, which also reaps the started handler.
    return run_on_ui([&safe] { return launch_default_handler(safe.value()); });
}

void GtkShellApp::page_loaded() {
    if (spelling_started_ || !context_) return;
    spelling_started_ = true;
    start_spell_checking(context_.get());
}

Result<void> GtkShellApp::start_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        return Error{error.what()};
    }
    return {};
}

WindowPtr GtkShellApp::get_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

Result<WindowPtr> GtkShellApp::create_window(const WindowOptions& options) {
    return run_on_ui([this, options]() -> Result<WindowPtr> {
        if (!context_) {
            std::string error;
            context_ = GObjectPtr<WebKitWebContext>(create_web_context(*this, error));
            if (!context_) return Error{error};
            install_notification_permissions(*this, context_.get());
            install_download_policy(*this, context_.get());
            theme_ = std::make_unique<DesktopTheme>(
                [this](const std::string& theme) { app_event("app:theme-changed", nlohmann::json(theme).dump()); });
        }
        auto window = std::make_shared<GtkShellWindow>(*this, options);
        {
            std::lock_guard lock(windows_mutex_);
            if (!windows_.emplace(options.label, window).second)
                return Error{"a window labelled \"" + options.label + "\" already exists"};
        }
        // Every view shares the first view's web process: the windows all
        // show pages of one server, and each extra process costs tens of MiB.
        Result<void> built = window->build(first_view_);
        if (!built) {
            std::lock_guard lock(windows_mutex_);
            windows_.erase(options.label);
            return built.error();
        }
        if (!first_view_) {
            first_view_ = window->web_view();
            g_object_add_weak_pointer(G_OBJECT(first_view_), reinterpret_cast<gpointer*>(&first_view_));
        }
        return WindowPtr(window);
    });
}

Result<TrayPtr> GtkShellApp::create_tray(TrayOptions options) {
    if (auto checked = check_tray_options(options); !checked) return checked.error();
    return run_on_ui([this, &options]() -> Result<TrayPtr> {
        std::lock_guard lock(trays_mutex_);
        auto taken = trays_.find(options.id);
        if (taken != trays_.end() && !taken->second->removed())
            return Error{"a tray icon \"" + options.id + "\" already exists"};
        const std::string id = options.id;
        auto tray = std::make_shared<GtkShellTray>(std::move(options), config_.product_name, config_.identifier);
        tray->start();
        trays_[id] = tray;
        // The exit clean-up takes the icon off the desktop before the
        // process ends, so that no host keeps showing it.
        add_exit_hook([weak = std::weak_ptr<GtkShellTray>(tray)] {
            if (auto alive = weak.lock()) alive->shut_down();
        });
        return TrayPtr(tray);
    });
}

TrayPtr GtkShellApp::get_tray(const std::string& id) {
    std::lock_guard lock(trays_mutex_);
    auto it = trays_.find(id);
    if (it == trays_.end() || it->second->removed()) return nullptr;
    return it->second;
}

void GtkShellApp::window_destroyed(const std::string& label) {
    std::shared_ptr<GtkShellWindow> last;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        last = std::move(it->second);
        windows_.erase(it);
    }
    // `last` may be the final reference: release it after this call's
    // caller has finished with the object, on the next turn of the loop.
    post_to_ui([last] {});
}

Result<void> GtkShellApp::listen(const std::string& name, Listener listener) {
    if (!is_valid_event_name(name)) return Error{"invalid event name"};
    std::lock_guard lock(listeners_mutex_);
    listeners_.emplace(name, std::make_shared<Listener>(std::move(listener)));
    return {};
}

namespace {
// The program's emissions are ordered per emitting thread; a page's, per
// window (they all reach the bus on the user-interface thread).
uint64_t thread_sender() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }
}  // namespace

uint64_t GtkShellApp::page_sender(const GtkShellWindow& window) {
    return std::hash<std::string>{}("page:" + window.label());
}

Result<void> GtkShellApp::emit(const std::string& name, const std::string& payload_json) {
    return emit_event(thread_sender(), name, payload_json, nullptr);
}

Result<void> GtkShellApp::emit_to(const std::string& label, const std::string& name,
                                  const std::string& payload_json) {
    return emit_event(thread_sender(), name, payload_json, &label);
}

Result<void> GtkShellApp::emit_event(uint64_t sender, const std::string& name, const std::string& payload_json,
                                     const std::string* only_label) {
    if (!is_valid_event_name(name)) return Error{"invalid event name"};
    if (!is_json(payload_json)) return Error{"payload is not JSON"};
    const uint32_t id = next_event_id_.fetch_add(1);

    std::vector<std::shared_ptr<Listener>> targets;
    {
        std::lock_guard lock(listeners_mutex_);
        auto [first, last] = listeners_.equal_range(name);
        for (auto it = first; it != last; ++it) targets.push_back(it->second);
    }
    for (auto& listener : targets) {
        pool_.post_ordered(sender, [listener, event = Event{name, payload_json, id}] { (*listener)(event); });
    }

    std::optional<std::string> label;
    if (only_label) label = *only_label;
    if (!post_to_ui_held([this, name, payload_json, label, id] {
            deliveries_.gather(true);
            deliver_to_subscribers(LISTEN_OPERATION, name, payload_json, label ? &*label : nullptr, id);
            deliveries_.gather(false);
        }))
        return Error{"the pages cannot be reached"};
    return {};
}

void GtkShellApp::deliver_message(GtkShellWindow& window, const std::string& origin, const std::string& channel,
                                  const std::string& event, const std::string& payload_json, uint32_t id) {
    nlohmann::json message{{"channel", channel}, {"event", event}, {"payload", payload_json}, {"id", id}};
    deliveries_.deliver(window, message.dump(), origin);
}

void GtkShellApp::deliver_to_subscribers(std::string_view operation, const std::string& event,
                                         const std::string& payload_json, const std::string* only_label,
                                         uint32_t id) {
    const bool by_event = operation == LISTEN_OPERATION;
    for (auto& window : windows()) {
        if (only_label && window->label() != *only_label) continue;
        PageDocumentPtr document = window->document();
        if (!document || document->channels.empty() || !window->web_view()) continue;
        // Checked at delivery too, for the document that opened the
        // channels: the grants are the same for it as when it opened them,
        // but a channel must never outlive its right.
        if (!is_permitted(config_.grants, operation, window->label(), document->uri)) continue;
        for (const auto& [channel, subscription] : document->channels) {
            if (subscription.operation != operation || (by_event && subscription.event != event)) continue;
            if (!id) id = next_event_id_.fetch_add(1);
            deliver_message(*window, document->origin, channel, event, payload_json, id);
        }
    }
}

void GtkShellApp::deliver_to_channel(const std::string& label, uint64_t document_id, const std::string& channel,
                                     std::string_view operation, const std::string& event,
                                     const std::string& payload_json) {
    auto window = find_window(label);
    if (!window || !window->web_view()) return;
    PageDocumentPtr document = window->document();
    if (!document || document->id != document_id) return;
    if (!is_permitted(config_.grants, operation, label, document->uri)) return;
    deliver_message(*window, document->origin, channel, event, payload_json, next_event_id_.fetch_add(1));
}

bool GtkShellApp::has_tray(const std::string& id) {
    std::lock_guard lock(trays_mutex_);
    return trays_.count(id) > 0;
}

void GtkShellApp::app_event(const std::string& event, const std::string& payload_json) {
    deliver_to_subscribers(APP_LISTENER_OPERATION, event, payload_json);
}

std::shared_ptr<GtkShellWindow> GtkShellApp::find_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<GtkShellWindow>> GtkShellApp::windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<GtkShellWindow>> list;
    for (auto& [label, window] : windows_) list.push_back(window);
    return list;
}

std::vector<std::string> GtkShellApp::window_labels() {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    for (auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

void GtkShellApp::raise_main_window() {
    auto window = find_window(config_.main_window);
    if (!window) return;
    ignore(window->unminimize());
    ignore(window->show());
    ignore(window->set_focus());
}

std::string GtkShellApp::theme() { return theme_ ? theme_->current() : "light"; }

PageNotifications& GtkShellApp::page_notifications() {
    if (!page_notifications_) page_notifications_ = std::make_unique<PageNotifications>(*this);
    return *page_notifications_;
}

void GtkShellApp::handle_page_call(GtkShellWindow& window, std::string_view framed, PageReplyPtr reply) {
    if (framed.size() > MAX_PAGE_CALL_BYTES) return reply->reject("call too large");
    auto message = split_page_message(framed);
    if (!message) return reply->reject("malformed call");
    run_page_call(window, *message, std::move(reply));
}

void GtkShellApp::handle_page_calls(GtkShellWindow& window, std::string_view framed, PageReplyPtr reply) {
    if (framed.size() > MAX_PAGE_CALL_BYTES) return reply->reject("call too large");
    auto batch = split_page_batch(framed);
    if (!batch) return reply->reject("malformed call");
    // Each call on its own, in the page's order, as if it had come alone.
    auto replies = make_page_replies(std::move(reply), batch->calls.size());
    for (std::size_t i = 0; i < batch->calls.size(); ++i) run_page_call(window, batch->calls[i], std::move(replies[i]));
}

void GtkShellApp::run_page_call(GtkShellWindow& window, const PageMessage& message, PageReplyPtr reply) {
    // Everything before the parse is cheap and reads no more than the frame's
    // head: a page of any origin may send calls, and only those the grants
    // give its window and origin get parsed at all.
    const std::string op(message.operation);
    // The call is the committed document's when the origin the private world
    // read in the sending document is that document's. A call still on its
    // way from the document before (same origin, same web process) arrives
    // before the commit does, since both come over that process's one
    // connection; one from a process the view has left has another origin.
    PageDocumentPtr document = window.document();
    if (!document || message.origin != document->origin) return reply->reject("refused: " + op);
    const PageOperation* operation = find_page_operation(op);
    // An operation is known when the shell implements it or the grant
    // tables name it; a known one that the grants do not give is refused.
    if (!operation && !granted_operations_.count(op)) return reply->reject("unknown operation: " + op);
    if (!is_permitted(config_.grants, op, window.label(), document->uri)) return reply->reject("refused: " + op);

    nlohmann::json call = parse_page_call(message.call);
    if (call.is_discarded() || !call.is_object()) return reply->reject("malformed call");
    auto named = call.find("op");
    if (named == call.end() || !named->is_string() || named->get_ref<const std::string&>() != op)
        return reply->reject("malformed call");
    if (!operation) return reply->reject("not available: " + op);
    static const nlohmann::json no_args = nlohmann::json::object();
    auto args = call.find("args");
    PageCall page_call{*this, window, std::move(document), op,
                       args != call.end() && args->is_object() ? *args : no_args};
    if (operation->run) return reply->answer(operation->run(page_call));
    operation->start(page_call, std::move(reply));
}

void GtkShellApp::add_exit_hook(std::function<void()> hook) {
    std::lock_guard lock(exit_mutex_);
    exit_hooks_.push_back(std::move(hook));
}

void GtkShellApp::run_exit_cleanup() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(exit_mutex_);
        hooks.swap(exit_hooks_);
    }
    for (auto& hook : hooks) hook();
    std::vector<std::shared_ptr<GtkShellWindow>> windows;
    {
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, window] : windows_) windows.push_back(window);
    }
    for (auto& window : windows) {
        // What the pages created goes first: their tray icons leave the
        // desktop before the process does.
        if (const auto& document = window->document()) document->resources.clear();
        if (window->gtk_window()) gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
    }
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

bool GtkShellApp::request_exit(int code) {
    return post_to_ui([this, code] { exit_now(code); });
}

void GtkShellApp::exit_now(int code) {
    // Window and tray objects belong to the user-interface thread; from any
    // other thread the process ends without touching them, and the session's
    // tray host drops the icon of a process that is gone.
    if (on_ui_thread()) run_exit_cleanup();
    std::fflush(nullptr);
    // Detached threads of the program may still run: end the process without
    // running static destructors under their feet.
    _exit(code);
}

Result<void> GtkShellApp::restart(const std::vector<std::string>& args) {
    if (args.empty()) return Error{"no program path"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    auto run_restart = [&]() -> Result<void> {
        // Checked before anything is torn down, so that a failure here
        // leaves the program running as it was.
        if (access(executable_.c_str(), X_OK) != 0)
            return Error{std::string("cannot start the new version: ") + std::strerror(errno)};
        run_exit_cleanup();
        if (single_instance_) single_instance_->release();
        execv(executable_.c_str(), argv.data());
        // Without its windows, tray icon and single-instance claim the
        // process cannot carry on; the next start runs the new version.
        std::fprintf(stderr, "cannot start the new version: %s\n", std::strerror(errno));
        std::fflush(nullptr);
        _exit(EXIT_FAILURE);
    };
    if (on_ui_thread()) return run_restart();
    return run_on_ui(run_restart);
}

std::optional<std::string> GtkShellApp::user_data_dir() const {
    // Resolved afresh each time, by the XDG rules: GLib's own answer is
    // cached for the life of the process.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') return std::string(data_home);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share";
    return std::nullopt;
}

}  // namespace velna::shell::gtk
