#include "bridge/events.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "shell/text.h"

namespace velna {
namespace {

using nlohmann::json;

constexpr uint64_t U32_MAX = std::numeric_limits<uint32_t>::max();

// Parses a lenient payload; text that is not exactly one JSON value gives a
// discarded value. A repeated member keeps its last value, as the page's own
// JSON reading would.
json parse_lenient(std::string_view payload) {
    return json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
}

// The named member of an object, or null when the value is not an object or
// has no such member.
const json* member(const json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// The parser stores a number as unsigned only when it was written with
// digits alone: a sign gives a signed integer, and a fraction or exponent
// (42.0, 1e2) or more digits than 64 bits hold give a floating-point value.
// So "is unsigned" is exactly "written as a plain non-negative integer".
std::optional<uint64_t> plain_unsigned(const json* value) {
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<uint64_t>();
}

// --- Unicode white space, for trimming order references ---------------------

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view s) {
    while (!s.empty()) {
        const auto d = shell::decode_utf8(s);
        if (!d || !is_unicode_white_space(d->code_point)) break;
        s.remove_prefix(d->length);
    }
    while (!s.empty()) {
        // Step back over continuation bytes to the start of the last character.
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto d = shell::decode_utf8(s.substr(start));
        if (!d || start + d->length != s.size() || !is_unicode_white_space(d->code_point)) break;
        s.remove_suffix(d->length);
    }
    return s;
}

// --- Strict tray update --------------------------------------------------------

// Reads {"unread": n, "status": s} or [n, s] event by event, so that it sees
// what a document tree hides: a repeated member and how a number was written.
// Returning false from any callback stops the parse and rejects the payload.
class TrayUpdateReader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }  // written with a minus sign
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }

    bool number_unsigned(number_unsigned_t value) {
        if (depth_ != 1) return depth_ > 1;
        const Slot slot = next_slot();
        if (slot == Slot::Unread) {
            if (value > U32_MAX) return false;
            unread_ = static_cast<uint32_t>(value);
            return true;
        }
        return slot == Slot::Other;
    }

    bool string(string_t& value) {
        if (depth_ != 1) return depth_ > 1;
        const Slot slot = next_slot();
        if (slot == Slot::Status) {
            status_ = std::move(value);
            return true;
        }
        return slot == Slot::Other;
    }

    bool start_object(std::size_t) { return open(Top::Object); }
    bool start_array(std::size_t) { return open(Top::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        if (depth_ != 1) return true;
        slot_ = Slot::Other;
        if (name == "unread") {
            if (seen_unread_) return false;
            seen_unread_ = true;
            slot_ = Slot::Unread;
        } else if (name == "status") {
            if (seen_status_) return false;
            seen_status_ = true;
            slot_ = Slot::Status;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<TrayUpdate> result() {
        if (!unread_ || !status_) return std::nullopt;
        return TrayUpdate{*unread_, std::move(*status_)};
    }

private:
    enum class Top { None, Object, Array };
    enum class Slot { Other, Unread, Status, TooMany };

    // Which field the value now beginning at depth 1 belongs to; called once
    // per such value, since it also counts the array form's elements.
    Slot next_slot() {
        if (top_ == Top::Object) return slot_;
        switch (index_++) {
            case 0: seen_unread_ = true; return Slot::Unread;
            case 1: seen_status_ = true; return Slot::Status;
            default: return Slot::TooMany;
        }
    }

    // A value that is not the one its field needs. Members other than the
    // two are ignored, whatever they hold.
    bool scalar() {
        if (depth_ == 0) return false;
        if (depth_ == 1) return next_slot() == Slot::Other;
        return true;
    }

    bool open(Top kind) {
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1 && next_slot() != Slot::Other) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    Top top_ = Top::None;
    int depth_ = 0;
    Slot slot_ = Slot::Other;  // the field of the member whose key came last
    size_t index_ = 0;         // the next element's position in the array form
    bool seen_unread_ = false;
    bool seen_status_ = false;
    std::optional<uint32_t> unread_;
    std::optional<std::string> status_;
};

}  // namespace

bool read_enabled(std::string_view payload) {
    const auto value = parse_lenient(payload);
    const json* enabled = member(value, "enabled");
    return !(enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>());
}

std::optional<NotifSize> read_notif_resize(std::string_view payload) {
    const auto value = parse_lenient(payload);
    if (value.is_discarded()) return std::nullopt;
    NotifSize size;
    if (const json* width = member(value, "width"); width != nullptr && width->is_number()) {
        size.width = width->get<double>();
    }
    if (const json* height = member(value, "height"); height != nullptr && height->is_number()) {
        size.height = height->get<double>();
    }
    // A popup needs at least one pixel row; the width is left to the page.
    if (size.height < 1) size.height = 1;
    return size;
}

std::optional<uint32_t> read_task_id(std::string_view payload) {
    const auto value = parse_lenient(payload);
    const auto id = plain_unsigned(member(value, "taskId"));
    if (!id || *id == 0 || *id > U32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*id);
}

std::optional<std::string> read_order_reference(std::string_view payload) {
    const auto value = parse_lenient(payload);
    const json* reference = member(value, "reference");
    if (reference == nullptr || !reference->is_string()) return std::nullopt;
    return reference->get<std::string>();
}

std::optional<std::string> form_order_reference(std::string_view raw) {
    const auto trimmed = trim_unicode_white_space(raw);
    if (trimmed.empty() || (trimmed.front() != 'C' && trimmed.front() != 'c')) return std::nullopt;
    const auto digits = trimmed.substr(1);
    if (digits.size() < 4) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::string reference = "C";
    reference += digits;
    return reference;
}

std::optional<TrayUpdate> read_tray_update(std::string_view payload) {
    TrayUpdateReader reader;
    if (!json::sax_parse(payload.begin(), payload.end(), &reader)) return std::nullopt;
    return reader.result();
}

}  // namespace velna
