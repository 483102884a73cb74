/*
 * Validates the JSON arguments of one page call member by member. Each reader looks its argument
 * up through find, which treats absent and null alike, then checks type and bounds. On a problem
 * it calls fail, which keeps only the first message, and returns a harmless default so the
 * operation can read on and check ok() once. Nested objects and list items get readers whose
 * prefix extends the error names; take copies their first failure back into the parent.
 */
#include "shell/page/op_args.h"

#include <cmath>

namespace velna::shell {

namespace {
// Static so that a reader over a non-object, or over an absent member, can keep a reference to it
// for its whole life.
const nlohmann::json& empty_object() {
    static const nlohmann::json empty = nlohmann::json::object();
    return empty;
}

const nlohmann::json& empty_array() {
    static const nlohmann::json empty = nlohmann::json::array();
    return empty;
}

std::string range_text(int64_t min, int64_t max) {
    return "from " + std::to_string(min) + " to " + std::to_string(max);
}

// A JSON number with no fraction, as an integer, when it fits in 64 bits.
std::optional<int64_t> whole_number(const nlohmann::json& value) {
    // Unsigned values above INT64_MAX are refused rather than wrapped to negatives.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        // JavaScript writes every number the same way; 3.0 arrives as 3 or
        // 3.0 depending on how the page built it.
        const double d = value.get<double>();
        // The bound is 2^53: beyond it a double no longer holds every integer, so a fraction-free
        // value there may not be the number the page wrote. 3.0 gives 3, while 3.5, NaN and
        // infinity give nullopt.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}
}  // namespace

// Keeps a reference to args, not a copy, so the caller's JSON must outlive this reader and every
// nested one.
ArgReader::ArgReader(std::string_view operation, const nlohmann::json& args, std::string prefix)
    : operation_(operation), args_(args.is_object() ? args : empty_object()), prefix_(std::move(prefix)) {}

const nlohmann::json* ArgReader::find(std::string_view name) const {
    auto it = args_.find(name);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool ArgReader::has(std::string_view name) const { return find(name) != nullptr; }

void ArgReader::fail(std::string_view name, std::string_view what) {
    // Later failures, often consequences of the first, are dropped. With operation
    // "window.setSize" and prefix "size.", a failure on "width" reads "window.setSize: size.width
    // must be ...".
    if (failure_) return;
    failure_ = Error{operation_ + ": " + prefix_ + std::string(name) + " " + std::string(what)};
}

void ArgReader::take(const ArgReader& nested) {
    // Must be called once the nested reader is done; until then its failure is not seen by ok() on
    // this reader.
    if (!failure_ && nested.failure_) failure_ = nested.failure_;
}

std::optional<std::string> ArgReader::maybe_text(std::string_view name, std::size_t max_bytes) {
    const nlohmann::json* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_string()) {
        fail(name, "must be a string");
        return std::nullopt;
    }
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > max_bytes) {
        fail(name, "is longer than " + std::to_string(max_bytes) + " bytes");
        return std::nullopt;
    }
    return text;
}

std::string ArgReader::text(std::string_view name, std::size_t max_bytes) {
    // Checked first because maybe_text treats absence as success, so without it a missing argument
    // would fail nothing.
    if (!has(name)) {
        fail(name, "is required");
        return {};
    }
    return maybe_text(name, max_bytes).value_or(std::string());
}

std::string ArgReader::text_or(std::string_view name, std::string fallback, std::size_t max_bytes) {
    auto value = maybe_text(name, max_bytes);
    return value ? *value : std::move(fallback);
}

std::optional<int64_t> ArgReader::maybe_integer(std::string_view name, int64_t min, int64_t max) {
    const nlohmann::json* value = find(name);
    if (!value) return std::nullopt;
    auto whole = whole_number(*value);
    if (!whole || *whole < min || *whole > max) {
        fail(name, "must be an integer " + range_text(min, max));
        return std::nullopt;
    }
    return whole;
}

int64_t ArgReader::integer(std::string_view name, int64_t min, int64_t max) {
    if (!has(name)) {
        fail(name, "is required");
        // Returns min after a failure so the caller still holds a value inside the range.
        return min;
    }
    return maybe_integer(name, min, max).value_or(min);
}

double ArgReader::number(std::string_view name, double min, double max) {
    const nlohmann::json* value = find(name);
    if (!value) {
        fail(name, "is required");
        return min;
    }
    if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < min ||
        value->get<double>() > max) {
        // The bounds go through JSON so they print as JSON numbers, not with the six fixed
        // decimals std::to_string writes.
        nlohmann::json bounds = {min, max};
        fail(name, "must be a number from " + bounds[0].dump() + " to " + bounds[1].dump());
        return min;
    }
    return value->get<double>();
}

bool ArgReader::boolean_or(std::string_view name, bool fallback) {
    const nlohmann::json* value = find(name);
    if (!value) return fallback;
    if (!value->is_boolean()) {
        fail(name, "must be a boolean");
        return fallback;
    }
    return value->get<bool>();
}

const nlohmann::json& ArgReader::list(std::string_view name, std::size_t max_items) {
    const nlohmann::json* value = find(name);
    // Absence is no failure here; a required list needs its own has check by the caller.
    if (!value) return empty_array();
    if (!value->is_array()) {
        fail(name, "must be a list");
        return empty_array();
    }
    if (value->size() > max_items) {
        fail(name, "has more than " + std::to_string(max_items) + " items");
        return empty_array();
    }
    return *value;
}

std::vector<std::string> ArgReader::text_list(std::string_view name, std::size_t max_items, std::size_t max_bytes) {
    std::vector<std::string> out;
    const nlohmann::json& items = list(name, max_items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items are named by index, so a bad third item of "tags" reports as "tags[2] must be a
        // string".
        const std::string item_name = std::string(name) + "[" + std::to_string(i) + "]";
        if (!items[i].is_string()) {
            fail(item_name, "must be a string");
            // Stops at the first bad item and returns no items at all, not the valid ones before
            // it.
            return {};
        }
        const auto& text = items[i].get_ref<const std::string&>();
        if (text.size() > max_bytes) {
            fail(item_name, "is longer than " + std::to_string(max_bytes) + " bytes");
            return {};
        }
        out.push_back(text);
    }
    return out;
}

std::vector<int64_t> ArgReader::integer_list(std::string_view name, std::size_t max_items, int64_t min,
                                             int64_t max) {
    std::vector<int64_t> out;
    const nlohmann::json& items = list(name, max_items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto whole = whole_number(items[i]);
        if (!whole || *whole < min || *whole > max) {
            fail(std::string(name) + "[" + std::to_string(i) + "]", "must be an integer " + range_text(min, max));
            return {};
        }
        out.push_back(*whole);
    }
    return out;
}

std::string ArgReader::choice(std::string_view name, const std::vector<std::string_view>& choices,
                              std::string_view fallback) {
    // Read with a 256-byte cap, so an overlong value fails as too long rather than as an unknown
    // choice.
    auto value = maybe_text(name, 256);
    if (!value) return std::string(fallback);
    for (auto c : choices)
        if (*value == c) return *value;
    std::string known;
    // Quotes each choice, so {"low", "high"} gives: must be one of "low", "high".
    for (auto c : choices) known += (known.empty() ? "\"" : ", \"") + std::string(c) + "\"";
    fail(name, "must be one of " + known);
    return std::string(fallback);
}

ArgReader ArgReader::object(std::string_view name) {
    const nlohmann::json* value = find(name);
    // A wrong type fails here, yet a reader over an empty object is still returned so the caller
    // reads on. Absence or null fails nothing.
    if (value && !value->is_object()) fail(name, "must be an object");
    return ArgReader(operation_, value && value->is_object() ? *value : empty_object(),
                     prefix_ + std::string(name) + ".");
}

// The value is taken as given: a non-object reads as an object without members, and no failure is
// recorded.
ArgReader ArgReader::item(std::string_view name, std::size_t index, const nlohmann::json& value) const {
    return ArgReader(operation_, value, prefix_ + std::string(name) + "[" + std::to_string(index) + "].");
}

}  // namespace velna::shell
