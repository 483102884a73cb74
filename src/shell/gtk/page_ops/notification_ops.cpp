// The pages' notification operations, on the desktop's notification server.
// The permission is the grants': a page that reaches these operations may
// notify, and is never asked anything.
#include <glib.h>

#include <chrono>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_ops/page_notifications.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {

// Caps on what one page may ask for: at most 64 notifications in a batch, 8 actions read from a
// single list, 256 channels, and 1024 notifications scheduled at once.
constexpr std::size_t MAX_BATCH = 64;
constexpr std::size_t MAX_ACTIONS = 8;
constexpr std::size_t MAX_CHANNELS = 256;
constexpr std::size_t MAX_SCHEDULED = 1024;
// Page ids stay within 1 to the signed 32-bit maximum; next_id goes back to 1 after this value.
constexpr int64_t MAX_PAGE_ID = 2147483647;
// Further ahead than this a page would do better to schedule again.
constexpr int64_t MAX_DELAY_MS = int64_t{30} * 24 * 3600 * 1000;
// The same name is the subscription's operation in register_listener, the channel that
// close_channel closes, and the name under which on_action and on_closed deliver events; it must
// match the table entry below.
constexpr const char* LISTENER_OPERATION = "notification.registerListener";

// Wall-clock milliseconds since the epoch, the same scale as a page's schedule.at and as at_ms.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Accepts 1 to 128 ASCII letters, digits, '-', '_', '.' or '+'. For example, "mail-unread" passes,
// while "/tmp/a.png" fails at its '/', so the icon cannot be a path or a URI.
bool is_icon_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// Each entry needs an id of up to 64 bytes and a title of up to 256 bytes; at most MAX_ACTIONS
// entries are read.
std::vector<notify::Action> read_actions(ArgReader& in) {
    std::vector<notify::Action> actions;
    const nlohmann::json& items = in.list("actions", MAX_ACTIONS);
    for (std::size_t i = 0; i < items.size(); ++i) {
        ArgReader item = in.item("actions", i, items[i]);
        notify::Action action{item.text("id", 64), item.text("title", 256)};
        in.take(item);
        actions.push_back(std::move(action));
    }
    return actions;
}

// One notification from its arguments; `delay_ms` is set when it is
// scheduled (0 when it is to be shown now).
PageNotification read_notification(ArgReader& in, PageNotifications& state, int64_t& delay_ms) {
    // An id of 0 means the page gave none; show_or_schedule assigns one later.
    PageNotification n;
    n.content.title = in.text("title", 1024);
    n.content.body = in.text_or("body", "", 16 * 1024);
    if (auto icon = in.maybe_text("icon", 128)) {
        if (!is_icon_name(*icon)) in.fail("icon", "must be an icon name of the desktop's theme");
        n.content.icon = *icon;
    }
    n.tag = in.text_or("tag", "", 256);
    n.id = in.maybe_integer("id", 1, MAX_PAGE_ID).value_or(0);
    if (auto channel = in.maybe_text("channelId", 64)) {
        // The channel is checked only while nothing has failed, so the first error is the one
        // reported; an unknown channel id is refused.
        if (in.ok() && !state.channels.count(*channel)) in.fail("channelId", "names no channel");
        n.channel = *channel;
    }
    n.content.actions = read_actions(in);
    if (auto type = in.maybe_text("actionTypeId", 64)) {
        auto it = state.action_types.find(*type);
        // The action type's actions are appended after the page's own, so the total may exceed
        // MAX_ACTIONS.
        if (it == state.action_types.end()) in.fail("actionTypeId", "names no action type");
        else n.content.actions.insert(n.content.actions.end(), it->second.actions.begin(), it->second.actions.end());
    }
    delay_ms = 0;
    if (in.has("schedule")) {
        ArgReader when = in.object("schedule");
        const auto at = when.maybe_integer("at", 0, INT64_MAX / 2);
        const auto after = when.maybe_integer("in", 0, MAX_DELAY_MS);
        // Exactly one of schedule.at and schedule.in is required; giving both, or neither, fails.
        if (when.ok() && at.has_value() == after.has_value()) when.fail("at", "or schedule.in is required, not both");
        in.take(when);
        // A past `at` gives a negative delay. Only `at` can exceed MAX_DELAY_MS, because `in` is
        // already capped by its range.
        const int64_t delay = at ? *at - now_ms() : after.value_or(0);
        if (in.ok() && delay > MAX_DELAY_MS) in.fail("schedule", "is more than 30 days ahead");
        // The delay is kept at 1 or more, so a scheduled notification always goes through pending.
        // For example, at = now - 5000 gives delay -5000 and delay_ms 1, and in = 0 gives delay_ms
        // 1.
        delay_ms = std::max<int64_t>(delay, 1);
        // at_ms is recomputed from now, so a past `at` is listed as about now + 1 ms rather than
        // the time the page gave.
        n.at_ms = now_ms() + delay_ms;
    }
    return n;
}

// The icon and the actions are not listed; "schedule" appears only while at_ms is set, and show()
// clears it on notifications that reach the screen.
nlohmann::json notification_json(const PageNotification& n) {
    nlohmann::json out{{"id", n.id}, {"title", n.content.title}, {"body", n.content.body}};
    if (!n.tag.empty()) out["tag"] = n.tag;
    if (!n.channel.empty()) out["channelId"] = n.channel;
    if (n.at_ms) out["schedule"] = {{"at", n.at_ms}};
    return out;
}

// Shows or schedules one read notification; `done` hears its id.
void show_or_schedule(PageNotifications& state, PageNotification n, int64_t delay_ms,
                      std::function<void(Result<int64_t>)> done) {
    // A page id, once given, is kept, so a later show or schedule with the same id replaces the
    // earlier notification.
    if (!n.id) n.id = state.next_id();
    const int64_t id = n.id;
    // A scheduled notification answers its id at once; what the server later says about it reaches
    // no page.
    if (delay_ms > 0) {
        state.schedule(std::move(n), delay_ms);
        return done(id);
    }
    state.show(std::move(n), std::move(done));
}

// Answers later: the id resolves only after the server has answered, or immediately when the
// notification is scheduled.
void show(const PageCall& call, PageReplyPtr reply) {
    auto& state = call.app.page_notifications();
    ArgReader in = call.reader();
    int64_t delay_ms = 0;
    PageNotification n = read_notification(in, state, delay_ms);
    // The cap counts scheduled notifications only; showing now is never refused for this reason.
    if (in.ok() && delay_ms > 0 && state.pending.size() >= MAX_SCHEDULED)
        in.fail("schedule", "cannot be kept: too many notifications are scheduled");
    if (!in.ok()) return reply->reject(in.error().message);
    // Copied because the callback may run after this call has returned, and `call` is only
    // borrowed.
    const std::string op = call.operation;
    show_or_schedule(state, std::move(n), delay_ms, [reply, op](Result<int64_t> shown) {
        if (shown) reply->resolve(std::to_string(shown.value()));
        else reply->reject(op + ": " + shown.error().message);
    });
}

void batch(const PageCall& call, PageReplyPtr reply) {
    auto& state = call.app.page_notifications();
    ArgReader in = call.reader();
    if (!in.has("notifications")) in.fail("notifications", "is required");
    // Holds up to MAX_BATCH items; reading stops at the first bad item, whose error rejects the
    // whole batch before anything is shown.
    const nlohmann::json& items = in.list("notifications", MAX_BATCH);
    std::vector<std::pair<PageNotification, int64_t>> read;
    for (std::size_t i = 0; i < items.size() && in.ok(); ++i) {
        ArgReader item = in.item("notifications", i, items[i]);
        int64_t delay_ms = 0;
        PageNotification n = read_notification(item, state, delay_ms);
        in.take(item);
        read.emplace_back(std::move(n), delay_ms);
    }
    if (!in.ok()) return reply->reject(in.error().message);

    // Every one is read before any is shown; the answer lists the ids once
    // the server has answered for all, or the first failure.
    struct Progress {
        PageReplyPtr reply;
        std::string op;
        std::vector<int64_t> ids;
        std::size_t left;
        bool failed = false;
    };
    // Shared by every item's callback; `ids` keeps each id at its item's index and `left` counts
    // the answers still awaited.
    auto progress = std::make_shared<Progress>(Progress{reply, call.operation, std::vector<int64_t>(read.size()), read.size()});
    // An empty list resolves to an empty array without contacting the server.
    if (read.empty()) return reply->resolve("[]");
    for (std::size_t i = 0; i < read.size(); ++i) {
        show_or_schedule(state, std::move(read[i].first), read[i].second, [progress, i](Result<int64_t> shown) {
            // Only the first failure rejects the call; the other items are still shown or
            // scheduled.
            if (!shown && !progress->failed) {
                progress->failed = true;
                progress->reply->reject(progress->op + ": " + shown.error().message);
            }
            // Stored by index, so the answer follows the order of the input and not the order of
            // the server's replies.
            if (shown) progress->ids[i] = shown.value();
            // Resolves once the last item has answered, and only if none failed. For example, with
            // 3 items where the second fails, the call is rejected once and `left` reaching 0
            // resolves nothing.
            if (--progress->left == 0 && !progress->failed) progress->reply->resolve(nlohmann::json(progress->ids).dump());
        });
    }
}

// Removes only scheduled notifications; ids that are unknown or already shown are ignored. Up to
// 1024 ids, each from 1 to MAX_PAGE_ID.
PageAnswer cancel(const PageCall& call) {
    ArgReader in = call.reader();
    auto ids = in.integer_list("ids", 1024, 1, MAX_PAGE_ID);
    if (!in.has("ids")) in.fail("ids", "is required");
    if (!in.ok()) return in.error();
    for (int64_t id : ids) call.app.page_notifications().cancel(id);
    return nlohmann::json(nullptr);
}

PageAnswer cancel_all(const PageCall& call) {
    auto& state = call.app.page_notifications();
    std::vector<int64_t> ids;
    // The ids are copied first because cancel erases entries from `pending`, which would break
    // iteration over the map.
    for (const auto& [id, n] : state.pending) ids.push_back(id);
    for (int64_t id : ids) state.cancel(id);
    return nlohmann::json(nullptr);
}

PageAnswer list_of(const std::map<int64_t, PageNotification>& notifications) {
    nlohmann::json list = nlohmann::json::array();
    // Listed in ascending page-id order, the order of the map.
    for (const auto& [id, n] : notifications) list.push_back(notification_json(n));
    return list;
}

PageAnswer pending(const PageCall& call) { return list_of(call.app.page_notifications().pending); }
PageAnswer active(const PageCall& call) { return list_of(call.app.page_notifications().active); }

// Unknown ids are ignored; known ones are asked of the server and leave `active` only in
// on_closed.
PageAnswer remove_active(const PageCall& call) {
    ArgReader in = call.reader();
    auto ids = in.integer_list("ids", 1024, 1, MAX_PAGE_ID);
    if (!in.has("ids")) in.fail("ids", "is required");
    if (!in.ok()) return in.error();
    for (int64_t id : ids) call.app.page_notifications().remove_active(id);
    return nlohmann::json(nullptr);
}

nlohmann::json channel_json(const notify::Channel& c) {
    nlohmann::json out{{"id", c.id},
                       {"name", c.name},
                       {"description", c.description},
                       {"importance", std::string(notify::importance_name(c.importance))}};
    if (!c.category.empty()) out["category"] = c.category;
    return out;
}

// An existing id is overwritten; the channel cap counts new ids only, so a channel can still be
// updated when the cap is reached.
PageAnswer create_channel(const PageCall& call) {
    auto& state = call.app.page_notifications();
    ArgReader in = call.reader();
    notify::Channel channel;
    channel.id = in.text("id", 64);
    channel.name = in.text("name", 256);
    channel.description = in.text_or("description", "", 1024);
    const std::string importance =
        in.choice("importance", {"none", "min", "low", "default", "high"}, "default");
    // importance_from_name falls back to Default if it does not know the name.
    channel.importance = notify::importance_from_name(importance).value_or(notify::Importance::Default);
    if (auto category = in.maybe_text("category", 64)) {
        if (!notify::is_category(*category)) in.fail("category", "must be a freedesktop category such as \"im.received\"");
        channel.category = *category;
    }
    if (in.ok() && channel.id.empty()) in.fail("id", "must not be empty");
    if (in.ok() && !state.channels.count(channel.id) && state.channels.size() >= MAX_CHANNELS)
        in.fail("id", "cannot be added: too many channels");
    if (!in.ok()) return in.error();
    state.channels[channel.id] = channel;
    return nlohmann::json(nullptr);
}

PageAnswer remove_channel(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string id = in.text("id", 64);
    if (!in.ok()) return in.error();
    // Erasing an unknown id is not an error. Notifications that still name the removed channel are
    // shown without one, because show() then finds no channel.
    call.app.page_notifications().channels.erase(id);
    return nlohmann::json(nullptr);
}

PageAnswer list_channels(const PageCall& call) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, channel] : call.app.page_notifications().channels) list.push_back(channel_json(channel));
    return list;
}

PageAnswer register_action_types(const PageCall& call) {
    auto& state = call.app.page_notifications();
    ArgReader in = call.reader();
    if (!in.has("types")) in.fail("types", "is required");
    // At most 64 types. All are read before any is stored, so a bad entry changes nothing; a type
    // with an id already present replaces it, and within one call a later duplicate wins.
    const nlohmann::json& items = in.list("types", 64);
    std::vector<notify::ActionType> types;
    for (std::size_t i = 0; i < items.size() && in.ok(); ++i) {
        ArgReader item = in.item("types", i, items[i]);
        notify::ActionType type;
        type.id = item.text("id", 64);
        type.actions = read_actions(item);
        in.take(item);
        types.push_back(std::move(type));
    }
    if (!in.ok()) return in.error();
    for (auto& type : types) state.action_types[type.id] = std::move(type);
    return nlohmann::json(nullptr);
}

PageAnswer register_listener(const PageCall& call) {
    ArgReader in = call.reader();
    // Answers the channel key the page opened; listener events reach the page on that channel.
    auto key = open_channel(call, in, {LISTENER_OPERATION, {}});
    if (!key) return key.error();
    return nlohmann::json(key.value());
}

PageAnswer remove_listener(const PageCall& call) { return close_channel(call, LISTENER_OPERATION); }

// Reports only whether the app can reach the notification server; no one is asked.
PageAnswer is_permission_granted(const PageCall& call) { return nlohmann::json(call.app.has_notifications()); }

PageAnswer request_permission(const PageCall& call) {
    // Never prompts; the answer follows the same check as isPermissionGranted.
    return nlohmann::json(call.app.has_notifications() ? "granted" : "denied");
}

// Entries with a second field of nullptr, show and batch, answer later through a reply; all the
// others answer at once.
constexpr PageOperation OPERATIONS[] = {
    {"notification.show", nullptr, show},
    {"notification.batch", nullptr, batch},
    {"notification.cancel", cancel},
    {"notification.cancelAll", cancel_all},
    {"notification.pending", pending},
    {"notification.active", active},
    {"notification.removeActive", remove_active},
    {"notification.createChannel", create_channel},
    {"notification.removeChannel", remove_channel},
    {"notification.listChannels", list_channels},
    {"notification.registerActionTypes", register_action_types},
    {"notification.registerListener", register_listener},
    {"notification.removeListener", remove_listener},
    {"notification.isPermissionGranted", is_permission_granted},
    {"notification.requestPermission", request_permission},
};

// These are the NotificationClosed reason codes of the freedesktop notification specification; any
// other code, including 4, is reported as "undefined".
const char* closed_reason(uint32_t reason) {
    switch (reason) {
        case 1: return "expired";
        case 2: return "dismissed";
        case 3: return "closed";
        default: return "undefined";
    }
}

}  // namespace

std::span<const PageOperation> notification_operations() { return OPERATIONS; }

// The server's action and close callbacks capture `this`, so they rely on this object outliving
// server_.
PageNotifications::PageNotifications(GtkShellApp& app)
    : app_(app),
      server_(
          app.config().product_name, [this](uint32_t id, const std::string& action) { on_action(id, action); },
          [this](uint32_t id, uint32_t reason) { on_closed(id, reason); }) {}

PageNotifications::~PageNotifications() {
    // Removing the timers stops them from firing into a destroyed object; g_source_remove also
    // runs the destroy function that frees each Due.
    for (auto& [id, n] : pending)
        if (n.timer) g_source_remove(n.timer);
}

int64_t PageNotifications::next_id() {
    // Past every id in use, pages' own included, and back to 1 after the top.
    do {
        // A page-given id that is already in use is skipped as well, so a new id never collides
        // with a pending or active one.
        last_id_ = last_id_ >= MAX_PAGE_ID ? 1 : last_id_ + 1;
    } while (pending.count(last_id_) || active.count(last_id_));
    return last_id_;
}

void PageNotifications::show(PageNotification n, std::function<void(Result<int64_t>)> done) {
    std::optional<notify::Channel> channel;
    // An unknown or empty channel id shows the notification without a channel.
    if (auto it = channels.find(n.channel); it != channels.end()) channel = it->second;
    // A channel of importance "none" is switched off: nothing is shown.
    if (channel && channel->importance == notify::Importance::None) return done(n.id);
    // The same id, or the same tag, replaces what is on the screen.
    uint32_t replaces = 0;
    if (auto it = active.find(n.id); it != active.end()) replaces = it->second.server_id;
    if (!replaces && !n.tag.empty()) {
        // Only the first active notification with the same tag is replaced; it is erased here
        // because the new notification's page id may differ.
        for (auto it = active.begin(); it != active.end(); ++it) {
            if (it->second.tag != n.tag) continue;
            replaces = it->second.server_id;
            active.erase(it);
            break;
        }
    }
    const int64_t id = n.id;
    // Shared so that the server's callback holds the notification until the server answers.
    auto shown = std::make_shared<PageNotification>(std::move(n));
    server_.show(shown->content, channel, app_.config().identifier, replaces,
                 [this, shown, id, done = std::move(done)](Result<uint32_t> server_id) {
                     // On error the notification is not added to `active`, and `done` hears the
                     // server's error.
                     if (!server_id) return done(server_id.error());
                     shown->server_id = server_id.value();
                     // Cleared so that active listings carry no schedule.
                     shown->at_ms = 0;
                     active[id] = *shown;
                     done(id);
                 });
}

void PageNotifications::schedule(PageNotification n, int64_t delay_ms) {
    // Cancelling first means scheduling an id again replaces its timer instead of leaving two.
    cancel(n.id);
    const int64_t id = n.id;
    struct Due {
        PageNotifications* self;
        int64_t id;
    };
    n.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::min<int64_t>(delay_ms, G_MAXUINT)),
        [](gpointer data) -> gboolean {
            auto* due = static_cast<Due*>(data);
            // The entry is looked up by id at the moment the timer fires, so a notification
            // already cancelled or replaced is not shown.
            auto it = due->self->pending.find(due->id);
            if (it == due->self->pending.end()) return G_SOURCE_REMOVE;
            PageNotification n = std::move(it->second);
            due->self->pending.erase(it);
            n.timer = 0;
            // The outcome is dropped; this matches the header's note that a scheduled
            // notification's result reaches nobody.
            due->self->show(std::move(n), [](Result<int64_t>) {});
            return G_SOURCE_REMOVE;
        },
        new Due{this, id}, [](gpointer data) { delete static_cast<Due*>(data); });
    pending[id] = std::move(n);
}

void PageNotifications::cancel(int64_t id) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    // A notification already handed to show() has left `pending`, so cancel cannot reach it.
    if (it->second.timer) g_source_remove(it->second.timer);
    pending.erase(it);
}

void PageNotifications::remove_active(int64_t id) {
    auto it = active.find(id);
    if (it == active.end()) return;
    // It leaves the list when the server says it has closed it.
    server_.close(it->second.server_id);
}

std::optional<int64_t> PageNotifications::page_id_of(uint32_t server_id) const {
    // A linear scan of `active`; ids that belong to no active notification give nullopt.
    for (const auto& [id, n] : active)
        if (n.server_id == server_id) return id;
    return std::nullopt;
}

void PageNotifications::on_action(uint32_t server_id, const std::string& action) {
    auto id = page_id_of(server_id);
    // Actions on server ids that are not ours, or that are already closed, are ignored.
    if (!id) return;
    app_.deliver_to_subscribers(LISTENER_OPERATION, "notification:action",
                                nlohmann::json{{"id", *id}, {"action", action}}.dump());
    // A click on the body brings the program forward, as a desktop user
    // expects of a chat program's notification.
    if (action == notify::DEFAULT_ACTION) app_.raise_main_window();
}

void PageNotifications::on_closed(uint32_t server_id, uint32_t reason) {
    auto id = page_id_of(server_id);
    if (!id) return;
    // This is the only place an active notification leaves `active`, apart from being replaced by
    // tag in show().
    active.erase(*id);
    app_.deliver_to_subscribers(LISTENER_OPERATION, "notification:closed",
                                nlohmann::json{{"id", *id}, {"reason", closed_reason(reason)}}.dump());
}

}  // namespace velna::shell::gtk
