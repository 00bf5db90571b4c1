/*
 * Sends each prompt either to the real terminal or to a stored key source and screen, so calling
 * code need not know which is in use. A null m_keys means the terminal; otherwise both pointers
 * are dereferenced, so m_screen must be set whenever m_keys is.
 */
#include "terminal/prompter.h"

namespace kivo {

Result<std::string> Prompter::text(const std::string& prompt, PromptTheme theme,
                                   const InputValidator& validate, EscKey esc,
                                   EmptyAnswer empty) {
    if (m_keys == nullptr) {
        return prompt_text(prompt, theme, validate, esc, empty);
    }
    return prompt_text(*m_keys, *m_screen, prompt, theme, validate, esc, empty);
}

// Takes no EmptyAnswer: an empty hidden answer is refused on both paths.
Result<std::string> Prompter::hidden(const std::string& prompt, EscKey esc) {
    if (m_keys == nullptr) {
        return prompt_hidden(prompt, esc);
    }
    return prompt_hidden(*m_keys, *m_screen, prompt, esc);
}

Result<bool> Prompter::yes_no(const std::string& prompt, bool default_yes) {
    if (m_keys == nullptr) {
        return prompt_yes_no(prompt, default_yes);
    }
    return prompt_yes_no(*m_keys, *m_screen, prompt, default_yes);
}

Result<size_t> Prompter::select(const std::string& prompt, const std::vector<std::string>& items,
                                std::optional<size_t> highlighted, EarlyKeys early) {
    if (m_keys == nullptr) {
        return prompt_select(prompt, items, highlighted, early);
    }
    return prompt_select(*m_keys, *m_screen, prompt, items, highlighted, early);
}

// Unlike select, which fails on an empty list, this returns an empty vector for one after Enter.
Result<std::vector<size_t>> Prompter::multi_select(const std::string& prompt,
                                                   const std::vector<std::string>& items) {
    if (m_keys == nullptr) {
        return prompt_multi_select(prompt, items);
    }
    return prompt_multi_select(*m_keys, *m_screen, prompt, items);
}

}  // namespace kivo
