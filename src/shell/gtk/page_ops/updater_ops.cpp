// The updater as pages call it: the same service, signature checks and
// install lock as the program's own update flows. A check keeps the release
// it found in the calling document; a download keeps the verified package
// there; install takes it from there. Network work runs on a thread of its
// own, and answers and progress come back on the user-interface thread.
// A successful install restarts the program into the new version, as the
// program's own update does: a page has no other way to. A copy that the
// package manager installed ("deb") checks but never downloads or installs,
// as the program's own update refuses to: only the package manager writes
// over its executable.
#include <chrono>
#include <optional>
#include <thread>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_ops/page_ops.h"
#include "shell/gtk/ui_thread.h"

namespace velna::shell::gtk {

namespace {

// Progress reaches the page at most this often.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
// Time for the answer to reach the page before the process is replaced.
constexpr auto RESTART_DELAY = std::chrono::milliseconds(300);

// What a task on its thread needs to answer and to reach its document.
struct Task {
    GtkShellApp* app;
    std::string operation;
    std::string label;
    std::weak_ptr<PageDocument> document;
    PageReplyPtr reply;
    std::string channel;  // progress channel, or empty

    void answer(PageAnswer outcome) const {
        post_to_ui([reply = reply, outcome = std::move(outcome)] { reply->answer(outcome); });
    }
    Error error(const std::string& reason) const { return Error{operation + ": " + reason}; }
    void progress(const std::string& event, nlohmann::json payload) const {
        if (channel.empty()) return;
        post_to_ui([app = app, label = label, document = document, channel = channel, op = operation, event,
                    text = payload.dump()] {
            if (auto doc = document.lock()) app->deliver_to_channel(label, doc->id, channel, op, event, text);
        });
    }
};

Task make_task(const PageCall& call, PageReplyPtr reply, std::string channel = {}) {
    return Task{&call.app, call.operation, call.window.label(), call.document, std::move(reply), std::move(channel)};
}

Result<std::unique_ptr<Updater>> build(GtkShellApp& app, std::shared_ptr<UpdaterService>& service) {
    service = app.state().get<UpdaterService>();
    if (!service) return Error{"no updater service"};
    return service->build();
}

void start(const PageCall& call, PageReplyPtr reply, std::function<void(const Task&)> body, Task task) {
    if (!call.app.start_thread([task = std::move(task), body = std::move(body)] { body(task); }))
        reply->reject(call.operation + ": cannot start the update task");
}

// Downloads on the task's thread, telling the page how it goes.
Result<VerifiedPackage> download_with_progress(const Task& task, Updater& updater, const Update& update) {
    auto last = std::chrono::steady_clock::now() - PROGRESS_INTERVAL;
    bool started = false;
    uint64_t received_total = 0;
    std::optional<uint64_t> length;
    auto package = updater.download(update, [&](uint64_t received, std::optional<uint64_t> total) {
        if (!started) {
            started = true;
            task.progress("updater:started", {{"contentLength", total ? nlohmann::json(*total) : nlohmann::json()}});
        }
        received_total = received;
        length = total;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < PROGRESS_INTERVAL) return;
        last = now;
        task.progress("updater:progress",
                      {{"received", received}, {"contentLength", total ? nlohmann::json(*total) : nlohmann::json()}});
    });
    if (package) {
        task.progress("updater:progress", {{"received", received_total},
                                           {"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}});
        task.progress("updater:finished", nullptr);
    }
    return package;
}

// Installs under the service's lock and, on success, answers and restarts.
// The lock is kept to the end: the process is replaced while holding it.
void install_and_restart(const Task& task, UpdaterService& service, Updater& updater, const VerifiedPackage& package) {
    std::lock_guard lock(service.install_lock());
    if (auto installed = updater.install(package); !installed) return task.answer(task.error(installed.error().message));
    task.answer(nlohmann::json(nullptr));
    std::this_thread::sleep_for(RESTART_DELAY);
    // A restart that cannot happen leaves the new version for the next start.
    ignore(task.app->restart(service.restart_arguments(*task.app)));
}

// Why a download or an install is refused before it starts, if it is.
std::optional<Error> refusal(const PageCall& call) {
    if (call.app.config().bundle_type == "deb")
        return call.error("this copy comes from a Debian package: only the package manager (apt) updates it");
    return std::nullopt;
}

Result<std::string> read_progress_channel(const PageCall& call) {
    ArgReader in = call.reader();
    auto channel = in.maybe_text("channel", 64);
    if (in.ok() && channel && !is_channel_key(*channel))
        in.fail("channel", "must be 1 to 64 letters, digits, '-' or '_'");
    if (!in.ok()) return in.error();
    return channel.value_or("");
}

void check(const PageCall& call, PageReplyPtr reply) {
    start(call, reply, [](const Task& task) {
        std::shared_ptr<UpdaterService> service;
        auto updater = build(*task.app, service);
        if (!updater) return task.answer(task.error(updater.error().message));
        auto update = updater.value()->check();
        if (!update) return task.answer(task.error(update.error().message));
        std::optional<Update> found = update.value();
        post_to_ui([task, found] {
            if (auto doc = task.document.lock()) doc->update = found;
            if (!found) return task.reply->resolve("null");
            nlohmann::json description{{"version", found->version}, {"currentVersion", task.app->config().version}};
            description["notes"] = found->notes ? nlohmann::json(*found->notes) : nlohmann::json();
            description["pubDate"] = found->pub_date ? nlohmann::json(*found->pub_date) : nlohmann::json();
            task.reply->resolve(answer_text(description));
        });
    }, make_task(call, reply));
}

// The release this document's last check found.
Result<Update> checked_update(const PageCall& call) {
    if (!call.document->update) return call.error("no update: call updater.check first, and find one");
    return *call.document->update;
}

// Downloads the release this document's check found on a task of its own,
// then hands the verified package to `then` on that task.
void start_download(const PageCall& call, PageReplyPtr reply,
                    void (*then)(const Task&, UpdaterService&, Updater&, VerifiedPackage)) {
    if (auto refused = refusal(call)) return reply->reject(refused->message);
    auto channel = read_progress_channel(call);
    if (!channel) return reply->reject(channel.error().message);
    auto update = checked_update(call);
    if (!update) return reply->reject(update.error().message);
    start(call, reply, [update = update.value(), then](const Task& task) {
        std::shared_ptr<UpdaterService> service;
        auto updater = build(*task.app, service);
        if (!updater) return task.answer(task.error(updater.error().message));
        auto package = download_with_progress(task, *updater.value(), update);
        if (!package) return task.answer(task.error(package.error().message));
        then(task, *service, *updater.value(), std::move(package.value()));
    }, make_task(call, reply, channel.value()));
}

void download(const PageCall& call, PageReplyPtr reply) {
    start_download(call, std::move(reply), [](const Task& task, UpdaterService&, Updater&, VerifiedPackage package) {
        auto kept = std::make_shared<const VerifiedPackage>(std::move(package));
        post_to_ui([task, kept] {
            if (auto doc = task.document.lock()) doc->package = kept;
            task.reply->resolve("null");
        });
    });
}

void install(const PageCall& call, PageReplyPtr reply) {
    if (auto refused = refusal(call)) return reply->reject(refused->message);
    auto package = call.document->package;
    if (!package) return reply->reject(call.operation + ": no package: call updater.download first");
    start(call, reply, [package](const Task& task) {
        std::shared_ptr<UpdaterService> service;
        auto updater = build(*task.app, service);
        if (!updater) return task.answer(task.error(updater.error().message));
        install_and_restart(task, *service, *updater.value(), *package);
    }, make_task(call, reply));
}

void download_and_install(const PageCall& call, PageReplyPtr reply) {
    start_download(call, std::move(reply),
                   [](const Task& task, UpdaterService& service, Updater& updater, VerifiedPackage package) {
                       install_and_restart(task, service, updater, package);
                   });
}

constexpr PageOperation OPERATIONS[] = {
    {"updater.check", nullptr, check},
    {"updater.download", nullptr, download},
    {"updater.install", nullptr, install},
    {"updater.downloadAndInstall", nullptr, download_and_install},
};

}  // namespace

std::span<const PageOperation> updater_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
