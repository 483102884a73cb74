// The operations a page may call: one name-to-handler table, assembled from
// one file per group (app, autostart, event, notification, path, updater,
// webview, window). The host has checked the call against the grants before
// a handler runs; a handler reads its arguments with ArgReader, which gives
// the uniform "<operation>: <argument> ..." error, and has no effect when
// they are wrong. Handlers run on the user-interface thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/page_document.h"
#include "shell/page/op_args.h"
#include "shell/result.h"

namespace velna::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

// The answer to one page call, given once, on the user-interface thread. A
// reply dropped unanswered rejects the call with "no answer", so a page's
// promise never hangs on a path that forgot it.
class PageReply {
public:
    // Takes the answer instead of the page: true and the value's JSON text,
    // or false and the refusal's message.
    using Sink = std::function<void(bool ok, const std::string& text)>;

    PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
    explicit PageReply(Sink sink) : sink_(std::move(sink)) {}
    ~PageReply();
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    // `json_text` becomes the page's resolved value.
    void resolve(const std::string& json_text);
    void reject(const std::string& message);
    void answer(const Result<nlohmann::json>& outcome);

private:
    WebKitScriptMessageReply* reply_ = nullptr;
    JSCContext* context_ = nullptr;
    Sink sink_;
};

// Shared by the work that answers later. The last owner may be a worker
// thread; the reply is then released on the user-interface thread.
using PageReplyPtr = std::shared_ptr<PageReply>;
PageReplyPtr make_page_reply(WebKitScriptMessageReply* reply, JSCContext* context);

// One reply for each call of a gathered run. Once every one has answered
// (or been dropped, which answers "no answer"), `whole` resolves to a JSON
// array of the answers in the same order: [true, value] for a call that
// succeeded, [false, "message"] for one refused or failed.
std::vector<PageReplyPtr> make_page_replies(PageReplyPtr whole, std::size_t count);

struct PageCall {
    GtkShellApp& app;
    GtkShellWindow& window;
    PageDocumentPtr document;
    std::string operation;
    const nlohmann::json& args;

    ArgReader reader() const { return ArgReader(operation, args); }
    // "<operation>: <reason>".
    Error error(std::string_view reason) const { return Error{operation + ": " + std::string(reason)}; }
};

using PageAnswer = Result<nlohmann::json>;

struct PageOperation {
    std::string_view name;
    // Answers at once.
    PageAnswer (*run)(const PageCall&) = nullptr;
    // Answers later through the reply (network, timers, another process).
    void (*start)(const PageCall&, PageReplyPtr) = nullptr;
};

// The operation of that name, or null when the shell has none.
const PageOperation* find_page_operation(std::string_view name);

// JSON text of an answer. Text from the system (paths, titles, monitor
// names) need not be UTF-8; what is not is replaced, never thrown on.
std::string answer_text(const nlohmann::json& value);

// The group tables.
std::span<const PageOperation> app_operations();
std::span<const PageOperation> autostart_operations();
std::span<const PageOperation> event_operations();
std::span<const PageOperation> image_operations();
std::span<const PageOperation> menu_operations();
std::span<const PageOperation> resource_operations();
std::span<const PageOperation> tray_operations();
std::span<const PageOperation> notification_operations();
std::span<const PageOperation> path_operations();
std::span<const PageOperation> updater_operations();
std::span<const PageOperation> webview_operations();
std::span<const PageOperation> window_operations();

// Reads a resource id argument (a positive integer); 0 after a failure.
uint64_t read_resource_id(ArgReader& in, std::string_view name);
// "<operation>: unknown resource <id>": an id this document never had,
// has closed, or another document holds.
Error unknown_resource(const PageCall& call, uint64_t id);
// Reads bytes given as a base64 string or an array of 0 to 255, at most
// `max_bytes`; empty after a failure.
std::vector<uint8_t> read_bytes(ArgReader& in, std::string_view name, std::size_t max_bytes);
// Reads an optional "channel" key (named, not opened: the page's handler
// for it hears the callbacks); "" when absent.
std::string read_callback_channel(ArgReader& in);

// Encoded bytes decoded by gdk-pixbuf into RGBA, within the image caps.
Result<Image> decode_image(const std::vector<uint8_t>& bytes);
// A new pixbuf of `image`, scaled down to fit `side` x `side` when larger.
GdkPixbuf* pixbuf_fitting(const Image& image, int side);
// The same as an Image (a copy when it already fits); null without memory.
std::shared_ptr<const Image> image_fitting(const Image& image, int side);

// A GTK menu (ref sunk, the caller's) of the document's menu `menu`, built
// from its model now; a click on an item goes to activate_page_menu_item.
GtkWidget* build_page_menu(GtkShellApp& app, const std::string& label, const PageDocumentPtr& document,
                           uint64_t menu, const std::string& fallback_channel = {});
// An item of the document's menus was clicked (in a popup or a tray icon's
// menu): a check item toggles, a predefined one runs its editing command in
// the window `label`, and the page hears "menu:click" on the item's channel,
// or its nearest menu's, or else on `fallback_channel` (a tray icon's).
void activate_page_menu_item(GtkShellApp& app, const std::string& label, const PageDocumentPtr& document,
                             uint64_t item, const std::string& fallback_channel = {});

// A channel key a page names: 1 to 64 of letters, digits, '-' and '_'.
bool is_channel_key(std::string_view key);

// Reads the "channel" argument and opens it in the calling document for
// `subscription`. Fails on a bad key, one already open, or too many.
Result<std::string> open_channel(const PageCall& call, ArgReader& in, Subscription subscription);
// Closes the channel named by the "channel" argument, when the calling
// document has it open for `operation` (removing nothing else).
PageAnswer close_channel(const PageCall& call, std::string_view operation);

}  // namespace velna::shell::gtk
