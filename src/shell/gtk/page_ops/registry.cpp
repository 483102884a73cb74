/*
 * Answers page calls through WebKit script-message replies and folds the answers of several calls
 * into one. A PageReply sends one answer, resolve or reject, either to its WebKit reply or to a
 * sink function, and rejects with "no answer" if it is dropped unanswered; the PageReplyPtr
 * deleter frees it on the user-interface thread. make_page_replies gives each call of a gathered
 * run its own reply whose answer lands in a shared RunAnswers, which sends the whole array once
 * the last of them lets go. The remaining helpers look up an operation by name and read the
 * argument shapes the operation files share: resource ids, byte blobs and channel keys.
 */
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/gtk/page_ops/page_ops.h"
#include "shell/gtk/ui_thread.h"

namespace velna::shell::gtk {

// Takes its own references on the WebKit reply and the JavaScript context; the reply's is dropped
// when it is answered, the context's in the destructor.
PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
    // A reply released unanswered rejects, so the page's pending call still ends and a gathered
    // run's slot is still filled.
    if (reply_ || sink_) reject("no answer");
    if (context_) g_object_unref(context_);
}

void PageReply::resolve(const std::string& json_text) {
    // A sink, when set, takes the answer instead of WebKit; exchanging it out first makes any
    // later resolve, reject or destructor call a no-op.
    if (sink_) return std::exchange(sink_, nullptr)(true, json_text);
    if (!reply_) return;
    // The answer travels as one JavaScript string holding JSON text, not as a parsed object.
    g_autoptr(JSCValue) value = jsc_value_new_string(context_, json_text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    // reply_ is nulled before the unref, so a second answer or the destructor finds nothing left
    // to send.
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void PageReply::reject(const std::string& message) {
    if (sink_) return std::exchange(sink_, nullptr)(false, message);
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void PageReply::answer(const Result<nlohmann::json>& outcome) {
    // Success is serialized with answer_text; a failure sends only the error's message.
    if (outcome) resolve(answer_text(outcome.value()));
    else reject(outcome.error().message);
}

namespace {

// Released on the user-interface thread, whoever lets go last.
PageReplyPtr own_page_reply(PageReply* reply) {
    // Replies hold GObject references, so they are deleted only on the user-interface thread; a
    // worker thread that drops the last owner posts the deletion there.
    return PageReplyPtr(reply, [](PageReply* owned) {
        if (on_ui_thread()) delete owned;
        else post_to_ui([owned] { delete owned; });
    });
}

// The answers of a gathered run, kept by each call's reply: the last one
// released sends them all.
struct RunAnswers {
    // The reply of the whole run, answered from the destructor.
    PageReplyPtr whole;
    // One JSON text per call, by call index, whatever order the calls finish in.
    std::vector<std::string> entries;

    ~RunAnswers() {
        std::string text = "[";
        // The comma is added only once the text holds more than "[": entries A and B give "[A,B]",
        // no entries give "[]".
        for (const auto& entry : entries) text.append(text.size() > 1 ? "," : "").append(entry);
        whole->resolve(text.append("]"));
    }
};

}  // namespace

PageReplyPtr make_page_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    return own_page_reply(new PageReply(reply, context));
}

std::vector<PageReplyPtr> make_page_replies(PageReplyPtr whole, std::size_t count) {
    auto answers = std::make_shared<RunAnswers>();
    answers->whole = std::move(whole);
    // Every slot exists before any reply can answer, so each call writes only its own index.
    answers->entries.resize(count);
    std::vector<PageReplyPtr> replies;
    replies.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Each sink holds the shared RunAnswers, so it lives until the last sink is used or its
        // reply is destroyed; with a count of 0 it dies here and "[]" is sent at once.
        replies.push_back(own_page_reply(new PageReply([answers, i](bool ok, const std::string& text) {
            // A success becomes [true,<answer JSON>]; a failure's plain message is quoted by
            // answer_text, so "bad" becomes [false,"bad"].
            answers->entries[i] = ok ? "[true," + text + "]" : "[false," + answer_text(text) + "]";
        })));
    }
    return replies;
}

std::string answer_text(const nlohmann::json& value) {
    // Compact output, non-ASCII kept as UTF-8, and invalid UTF-8 replaced rather than thrown on.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const PageOperation* find_page_operation(std::string_view name) {
    // Built once, on first use; every group's names are distinct.
    static const auto table = [] {
        std::unordered_map<std::string_view, const PageOperation*> map;
        for (auto group : {app_operations(), autostart_operations(), event_operations(), image_operations(),
                           menu_operations(), notification_operations(), path_operations(),
                           resource_operations(), tray_operations(), updater_operations(),
                           webview_operations(), window_operations()}) {
            // emplace keeps the first entry if a name repeats; the table stores pointers into each
            // group's static array.
            for (const auto& op : group) map.emplace(op.name, &op);
        }
        return map;
    }();
    auto it = table.find(name);
    // Unknown names give null.
    return it == table.end() ? nullptr : it->second;
}

uint64_t read_resource_id(ArgReader& in, std::string_view name) {
    // Ids stay below 2^53, where a page's numbers are exact.
    return static_cast<uint64_t>(in.integer(name, 1, (int64_t{1} << 53) - 1));
}

Error unknown_resource(const PageCall& call, uint64_t id) {
    return call.error("unknown resource " + std::to_string(id));
}

std::vector<uint8_t> read_bytes(ArgReader& in, std::string_view name, std::size_t max_bytes) {
    // After an earlier failure nothing is read, so the first error is the one reported.
    if (!in.ok()) return {};
    const nlohmann::json* value = in.value(name);
    if (value && value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        // Base64 of n bytes takes 4 * ceil(n / 3) characters: for 1 MiB (1048576) that is 349526 *
        // 4 = 1398104, and longer text is refused before decoding.
        if (text.size() > (max_bytes + 2) / 3 * 4) {
            in.fail(name, "is longer than " + std::to_string(max_bytes) + " bytes");
            return {};
        }
        auto bytes = decode_base64(text);
        if (!bytes) in.fail(name, "is not base64");
        return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
    }
    if (!value || !value->is_array()) {
        in.fail(name, "must be a base64 string or an array of bytes");
        return {};
    }
    std::vector<uint8_t> bytes;
    // The reader limits the list to max_bytes entries, each from 0 to 255.
    for (int64_t b : in.integer_list(name, max_bytes, 0, 255)) bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

std::string read_callback_channel(ArgReader& in) {
    auto channel = in.maybe_text("channel", 64);
    if (in.ok() && channel && !is_channel_key(*channel))
        in.fail("channel", "must be 1 to 64 letters, digits, '-' or '_'");
    // Empty when the channel is absent or invalid; callers treat empty as "no channel".
    return in.ok() && channel ? *channel : std::string();
}

// Explicit ASCII ranges, so the check does not depend on the locale.
bool is_channel_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> open_channel(const PageCall& call, ArgReader& in, Subscription subscription) {
    std::string key = in.text("channel", 64);
    if (in.ok() && !is_channel_key(key)) in.fail("channel", "must be 1 to 64 letters, digits, '-' or '_'");
    if (!in.ok()) return in.error();
    auto& channels = call.document->channels;
    // A key already in use is refused, not replaced, so the earlier subscription keeps running.
    if (channels.count(key)) return call.error("channel \"" + key + "\" is already open");
    if (channels.size() >= MAX_DOCUMENT_CHANNELS)
        return call.error("more than " + std::to_string(MAX_DOCUMENT_CHANNELS) + " channels are open");
    channels.emplace(key, std::move(subscription));
    return key;
}

PageAnswer close_channel(const PageCall& call, std::string_view operation) {
    ArgReader in = call.reader();
    const std::string key = in.text("channel", 64);
    if (!in.ok()) return in.error();
    auto& channels = call.document->channels;
    auto it = channels.find(key);
    // A channel is erased only by the operation that opened it; an unknown key or another
    // operation's channel still answers null, so repeated closes are harmless.
    if (it != channels.end() && it->second.operation == operation) channels.erase(it);
    return nlohmann::json(nullptr);
}

}  // namespace velna::shell::gtk
