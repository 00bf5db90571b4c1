// Result<T>: the one error channel of the program. A fallible operation returns
// either its value or one line of error text; nothing is thrown across modules.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kivo {

// What kind of failure an error is, for the callers that act on it; the text
// is what a person reads. Most errors are `other`.
enum class ErrorKind {
    other,
    wrong_password,  // a password the archived copies refuse
    not_found,       // nothing at the name asked for
    busy,            // another process holds what was asked for (the archive folder's lock)
    cancelled,       // the user said no or backed out
    interrupted,     // Ctrl-C at a prompt
};

// Wraps an error text (and its kind) so that it can be returned where a
// Result<T> is expected.
struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::other;
};

inline Error error(std::string text) {
    return Error{std::move(text), ErrorKind::other};
}
inline Error error(ErrorKind kind, std::string text) {
    return Error{std::move(text), kind};
}

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : m_state(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_state).text; }
    ErrorKind kind() const { return ok() ? ErrorKind::other : std::get<1>(m_state).kind; }
    // The failure, kind and text, to hand on unchanged.
    Error take_error() && { return std::get<1>(std::move(m_state)); }

  private:
    std::variant<T, Error> m_state;
};

// Success carries no value.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error err) : m_ok(false), m_error(std::move(err)) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error.text; }
    ErrorKind kind() const { return m_error.kind; }
    Error take_error() && { return std::move(m_error); }

  private:
    bool m_ok = true;
    Error m_error;
};

using Status = Result<void>;

}  // namespace kivo

#define KIVO_TRY_CONCAT_INNER(a, b) a##b
#define KIVO_TRY_CONCAT(a, b) KIVO_TRY_CONCAT_INNER(a, b)
#define KIVO_TRY_NAME(base) KIVO_TRY_CONCAT(base, __LINE__)

// KIVO_TRY(expr): when the Status or Result `expr` failed, returns its error
// (kind and text) from the enclosing function.
#define KIVO_TRY(expr)                                        \
    do {                                                      \
        auto&& kivo_try_outcome_ = (expr);                    \
        if (!kivo_try_outcome_.ok()) {                        \
            return std::move(kivo_try_outcome_).take_error(); \
        }                                                     \
    } while (false)

// KIVO_TRY_ASSIGN(lhs, expr): when the Result `expr` failed, returns its error
// from the enclosing function; otherwise moves its value into `lhs`, which may
// declare a variable (`KIVO_TRY_ASSIGN(File file, File::open(p));`). One per line.
#define KIVO_TRY_ASSIGN(lhs, expr) KIVO_TRY_ASSIGN_IMPL(KIVO_TRY_NAME(kivo_try_result_), lhs, expr)
// `temp` is a name and `lhs` may be a declaration: neither can stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KIVO_TRY_ASSIGN_IMPL(temp, lhs, expr) \
    auto temp = (expr);                       \
    if (!temp.ok()) {                         \
        return std::move(temp).take_error();  \
    }                                         \
    lhs = std::move(temp).value()
// NOLINTEND(bugprone-macro-parentheses)
