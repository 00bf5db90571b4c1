// The relative path texts of a run's files, kept in one buffer: a million
// files cost their bytes and one offset each, not one allocation each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class RelativeTextList {
  public:
    void push_back(std::string_view text) {
        m_bytes.append(text);
        m_ends.push_back(m_bytes.size());
    }

    size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }

    // The bytes of all the texts together.
    size_t text_bytes() const { return m_bytes.size(); }

    std::string_view operator[](size_t index) const {
        const size_t begin = index == 0 ? 0 : m_ends[index - 1];
        return std::string_view(m_bytes).substr(begin, m_ends[index] - begin);
    }

    // Replaces one character with another in every text, in place.
    void replace_all(char from, char to) { std::replace(m_bytes.begin(), m_bytes.end(), from, to); }

    // Gives back what growing by doubling left over, once the list is complete.
    void shrink_to_fit() {
        m_bytes.shrink_to_fit();
        m_ends.shrink_to_fit();
    }

  private:
    std::string m_bytes;
    std::vector<size_t> m_ends;
};

}  // namespace kivo
