// What a backup run keeps per file while its files are worked on: the two
// indexes of each file's outcome, and the new copies and warnings gathered from
// every worker thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archive/backup_file.h"

namespace kivo {

// What a run keeps per file until its session is recorded: two indexes.
struct FileOutcome {
    static constexpr uint32_t k_none = UINT32_MAX;
    static constexpr uint32_t k_left_out = UINT32_MAX - 1;
    static constexpr uint16_t k_no_bits = UINT16_MAX;
    uint32_t previous = k_none;      // its path's record in the previous session
    uint32_t copy = k_none;          // its new copy in RunCopies, or k_left_out
    uint16_t kept_bits = k_no_bits;  // a plain record that stands: its copy's permission bits
};

// The new copies of a run and the warnings of its files left out or changed while read, gathered
// from every worker thread. A deque, so a first run of a million files never moves (and briefly
// doubles) what it holds.
class RunCopies {
  public:
    uint32_t add(NewCopy copy) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_copies.push_back(std::move(copy));
        return static_cast<uint32_t>(m_copies.size() - 1);
    }
    void leave_out(size_t item, LeftOutFile file) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (file.kind == LeftOutEntry::Kind::unreadable) {
            m_unreadable_items.push_back(item);
        }
        m_left_out.emplace_back(item, std::move(file.warning));
        m_missed.push_back(Missed{item, file.kind, std::move(file.cause)});
    }
    // A file kept although it changed during every read.
    void changed_while_read(size_t item, std::string warning) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left_out.emplace_back(item, std::move(warning));
        ++m_changed_while_read;
    }
    // The files left out because the system refused to read them.
    const std::vector<size_t>& unreadable_items() const { return m_unreadable_items; }
    // A file left out: which, why, and the OS error text of an unreadable one.
    struct Missed {
        size_t item = 0;
        LeftOutEntry::Kind kind = LeftOutEntry::Kind::unreadable;
        std::string cause;
    };
    // Every file left out, in discovery order, once the workers are done.
    std::vector<Missed> take_missed() {
        std::sort(m_missed.begin(), m_missed.end(),
                  [](const Missed& a, const Missed& b) { return a.item < b.item; });
        return std::move(m_missed);
    }
    size_t changed_while_read() const { return m_changed_while_read; }
    const NewCopy& operator[](uint32_t index) const { return m_copies[index]; }

    // The warnings in discovery order, once the workers are done.
    std::vector<std::pair<size_t, std::string>> take_warnings() {
        std::sort(m_left_out.begin(), m_left_out.end());
        return std::move(m_left_out);
    }

  private:
    std::mutex m_mutex;
    std::deque<NewCopy> m_copies;
    std::vector<std::pair<size_t, std::string>> m_left_out;
    std::vector<size_t> m_unreadable_items;
    std::vector<Missed> m_missed;
    size_t m_changed_while_read = 0;
};

}  // namespace kivo
