// Result<T>: the one error channel of the program. A fallible operation returns
// either its value or one line of error text; nothing is thrown across modules.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kivo {

// Wraps an error text so that it can be returned where a Result<T> is expected.
struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : m_state(std::in_place_index<1>, std::move(err.text)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, std::string> m_state;
};

// Success carries no value.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error err) : m_ok(false), m_error(std::move(err.text)) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }

private:
    bool m_ok = true;
    std::string m_error;
};

using Status = Result<void>;

}  // namespace kivo
