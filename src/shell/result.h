// Failures as values at the seams between the program and the shell.
// Nothing in the shell throws across a GLib callback; operations that can
// fail return a Result carrying either the value or a short message.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velna::shell {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

// Explicitly discards a result the caller has decided to ignore, as the
// program does for window, tray and emission operations.
template <class T>
inline void ignore(const Result<T>&) {}

}  // namespace velna::shell
