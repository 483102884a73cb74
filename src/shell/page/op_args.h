// Reading the arguments of a page operation. Every reader records the first
// failure as "<operation>: <argument> <what is wrong>", the one error a page
// gets for a bad argument, and answers a value that lets the caller go on
// reading; the operation checks `ok()` once, before it has any effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace velna::shell {

// Longest text argument accepted unless a reader says otherwise.
inline constexpr std::size_t MAX_TEXT_ARGUMENT_BYTES = 64 * 1024;

class ArgReader {
public:
    // `args` is the call's "args" value; anything but an object reads as an
    // object without members. `prefix` is put before every argument name in
    // errors ("actions[2].").
    ArgReader(std::string_view operation, const nlohmann::json& args, std::string prefix = {});

    bool ok() const { return !failure_; }
    const Error& error() const { return *failure_; }

    bool has(std::string_view name) const;  // present and not null
    // The argument as it came, or null when absent or null.
    const nlohmann::json* value(std::string_view name) const { return find(name); }

    // Required text; "" after a failure.
    std::string text(std::string_view name, std::size_t max_bytes = MAX_TEXT_ARGUMENT_BYTES);
    // Optional text: nullopt when absent or null.
    std::optional<std::string> maybe_text(std::string_view name,
                                          std::size_t max_bytes = MAX_TEXT_ARGUMENT_BYTES);
    std::string text_or(std::string_view name, std::string fallback,
                        std::size_t max_bytes = MAX_TEXT_ARGUMENT_BYTES);

    // A JSON integer (no fraction written, 3.0 included) within [min, max].
    int64_t integer(std::string_view name, int64_t min, int64_t max);
    std::optional<int64_t> maybe_integer(std::string_view name, int64_t min, int64_t max);

    // Any finite JSON number within [min, max].
    double number(std::string_view name, double min, double max);

    bool boolean_or(std::string_view name, bool fallback);

    // An array of strings, each within `max_bytes`, at most `max_items`.
    std::vector<std::string> text_list(std::string_view name, std::size_t max_items,
                                       std::size_t max_bytes = MAX_TEXT_ARGUMENT_BYTES);
    // An array of integers within [min, max], at most `max_items`.
    std::vector<int64_t> integer_list(std::string_view name, std::size_t max_items, int64_t min, int64_t max);

    // An array, at most `max_items` long (empty when absent or after a
    // failure); the items are read with a nested reader.
    const nlohmann::json& list(std::string_view name, std::size_t max_items);
    // One of `choices`, or `fallback` when absent.
    std::string choice(std::string_view name, const std::vector<std::string_view>& choices,
                       std::string_view fallback);

    // Reader for the object member `name` (absent or null: an object
    // without members), named "<name>.".
    ArgReader object(std::string_view name);
    // Reader for an item of a list read above, named "<name>[<index>].".
    ArgReader item(std::string_view name, std::size_t index, const nlohmann::json& value) const;

    // Records a failure found by the caller: "<operation>: <argument> <what>".
    void fail(std::string_view name, std::string_view what);

    // Hands a nested reader's first failure to this one.
    void take(const ArgReader& nested);

private:
    const nlohmann::json* find(std::string_view name) const;

    std::string operation_;
    const nlohmann::json& args_;
    std::string prefix_;
    std::optional<Error> failure_;
};

}  // namespace velna::shell
