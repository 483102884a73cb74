// The event bus as pages use it, and the opener service.
#include "shell/app.h"
#include "shell/external_url.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/opener.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {

constexpr std::size_t MAX_EVENT_NAME_BYTES = 256;

std::string read_event_name(ArgReader& in) {
    std::string name = in.text("event", MAX_EVENT_NAME_BYTES);
    if (in.ok() && !is_valid_event_name(name))
        in.fail("event", "must be letters, digits, '-', '/', ':' or '_'");
    return name;
}

// The payload as JSON text: the page's value written back as it came.
std::string payload_text(const nlohmann::json& args) {
    auto it = args.find("payload");
    return it == args.end() ? "null" : answer_text(*it);
}

PageAnswer emit(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string name = read_event_name(in);
    if (!in.ok()) return in.error();
    if (auto sent = call.app.emit_from_page(call.window, name, payload_text(call.args), nullptr); !sent)
        return call.error(sent.error().message);
    return nlohmann::json(nullptr);
}

PageAnswer emit_to(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string target = in.text("target", 256);
    const std::string name = read_event_name(in);
    if (!in.ok()) return in.error();
    if (auto sent = call.app.emit_from_page(call.window, name, payload_text(call.args), &target); !sent)
        return call.error(sent.error().message);
    return nlohmann::json(nullptr);
}

PageAnswer listen(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string name = read_event_name(in);
    if (!in.ok()) return in.error();
    auto key = open_channel(call, in, {"event.listen", name});
    if (!key) return key.error();
    return nlohmann::json(key.value());
}

PageAnswer unlisten(const PageCall& call) { return close_channel(call, "event.listen"); }

PageAnswer open_url(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string url = in.text("url");
    if (!in.ok()) return in.error();
    // Naming the program to open with would let a page start any program.
    if (in.has("with")) return Error{"refused: " + call.operation + ": no program may be named"};
    // The address is judged as the desktop will see it: parsed and written
    // anew, never the page's raw text.
    auto safe = external_url(url);
    if (!safe) return Error{"refused: " + call.operation + ": " + safe.error().message};
    if (!in_opener_scope(call.app.config().opener_scope, safe.value()))
        return Error{"refused: " + call.operation + ": address out of scope"};
    if (auto opened = call.app.open_url(safe.value()); !opened) return call.error(opened.error().message);
    return nlohmann::json(nullptr);
}

constexpr PageOperation OPERATIONS[] = {
    {"event.emit", emit},
    {"event.emitTo", emit_to},
    {"event.listen", listen},
    {"event.unlisten", unlisten},
    {"opener.openUrl", open_url},
};

}  // namespace

std::span<const PageOperation> event_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
