// A console for in-process tests of prompts and whole menu flows: a table of
// key presses goes in, what was drawn comes out.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "support/render_screen.h"
#include "terminal/console.h"

namespace kivo::test {

using Lines = std::vector<std::string>;

// What happens between two keys of a table besides typing. `pause`: time
// passes (a y/n answer's moment for its Enter is over). `drawn`: the person
// waits until the next prompt is on the screen; keys before it were typed
// before that prompt could be seen.
enum class Gap { Pause, Drawn };
inline constexpr Gap pause = Gap::Pause;
inline constexpr Gap drawn = Gap::Drawn;

// One entry of a key table: a key by its kind, text typed a character at a
// time (a space as the Space key), or a gap.
struct Typed {
    struct Entry {
        std::optional<KeyPress> key;  // none: the gap
        Gap gap = Gap::Pause;
    };

    Typed(KeyKind kind) : entries{{KeyPress{kind, {}}}} {}
    Typed(Gap gap) : entries{{std::nullopt, gap}} {}
    Typed(const char* text) {
        std::string_view rest(text);
        while (!rest.empty()) {
            const size_t length = decode_utf8(rest).length;
            std::string character(rest.substr(0, length));
            entries.push_back({character == " " ? KeyPress{KeyKind::Space, {}}
                                                : KeyPress{KeyKind::Character, character}});
            rest.remove_prefix(length);
        }
    }
    std::vector<Entry> entries;
};

using KeyTable = std::vector<Typed>;

inline constexpr KeyKind up = KeyKind::Up;
inline constexpr KeyKind down = KeyKind::Down;
inline constexpr KeyKind enter = KeyKind::Enter;
inline constexpr KeyKind esc = KeyKind::Esc;
inline constexpr KeyKind backspace = KeyKind::Backspace;
inline constexpr KeyKind ctrl_c = KeyKind::CtrlC;
inline constexpr KeyKind other = KeyKind::Other;

// Hands out the keys in order, then reports the input closed; keeps what was
// drawn for a model terminal of its size. skip_enter looks only at a key that
// comes before any gap; drop_typed_keys drops everything before `drawn`.
class FakeConsole final : public KeySource, public Screen {
  public:
    explicit FakeConsole(const KeyTable& keys, size_t rows = 24, size_t columns = 80)
        : m_rows(rows), m_columns(columns) {
        for (const Typed& typed : keys) {
            m_keys.insert(m_keys.end(), typed.entries.begin(), typed.entries.end());
        }
    }

    Result<KeyPress> next_key() override {
        while (!m_keys.empty() && !m_keys.front().key) {
            m_keys.pop_front();
        }
        if (m_keys.empty()) {
            return error("input closed");
        }
        KeyPress key = *m_keys.front().key;
        m_keys.pop_front();
        return key;
    }

    Result<bool> skip_enter(std::chrono::milliseconds) override {
        if (m_keys.empty() || !m_keys.front().key || m_keys.front().key->kind != KeyKind::Enter) {
            return false;
        }
        m_keys.pop_front();
        return true;
    }

    Status drop_typed_keys() override {
        while (!m_keys.empty() && (m_keys.front().key || m_keys.front().gap != Gap::Drawn)) {
            m_keys.pop_front();
        }
        return {};
    }

    Status write(std::string_view text) override {
        if (m_failing_writes) {
            return error("Input/output error (os error 5)");
        }
        m_output += text;
        return {};
    }

    Status set_cursor_visible(bool visible) override {
        m_cursor_visible = visible;
        m_cursor_was_hidden = m_cursor_was_hidden || !visible;
        return {};
    }

    size_t columns() const override { return m_columns; }
    size_t rows() const override { return m_rows; }

    Lines screen() const {
        return render_screen(m_output, static_cast<unsigned short>(m_rows),
                                   static_cast<unsigned short>(m_columns));
    }
    const std::string& output() const { return m_output; }
    size_t keys_left() const {
        return static_cast<size_t>(std::count_if(
            m_keys.begin(), m_keys.end(), [](const Typed::Entry& entry) { return entry.key; }));
    }
    bool cursor_visible() const { return m_cursor_visible; }
    bool cursor_was_hidden() const { return m_cursor_was_hidden; }
    void fail_writes() { m_failing_writes = true; }

  private:
    std::deque<Typed::Entry> m_keys;
    size_t m_rows;
    size_t m_columns;
    std::string m_output;
    bool m_cursor_visible = true;
    bool m_cursor_was_hidden = false;
    bool m_failing_writes = false;
};

}  // namespace kivo::test
