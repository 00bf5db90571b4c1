// Runs one terminal prompt chosen by the arguments and prints "answer: {value}"
// (exit 0) or "error: {text}" (exit 1), on standard output or into the file
// given with --out. Tests start it on a pseudo-terminal.
//
//   prompt_driver [--out FILE] text PROMPT coloured|plain [--absolute] [--exit-on WORD]
//                 [--esc-goes-back]
//   prompt_driver [--out FILE] hidden PROMPT [--esc-goes-back]
//   prompt_driver [--out FILE] yesno PROMPT yes|no
//   prompt_driver [--out FILE] select PROMPT INDEX|none ITEM...
//   prompt_driver [--out FILE] multi PROMPT ITEM...
//
// --absolute rejects answers not starting with "/" with "Please enter a valid
// absolute path."; --exit-on ends the program with status 3 from inside the
// prompt when the answer is WORD; --esc-goes-back lets Esc leave the prompt.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "terminal/prompt.h"

namespace {

int usage() {
    std::cerr << "usage: prompt_driver [--out FILE] text|hidden|yesno|select|multi PROMPT ...\n";
    return 2;
}

template <typename T>
std::string describe(const kivo::Result<T>& result, std::string (*show)(const T&)) {
    return result.ok() ? "answer: " + show(result.value()) : "error: " + result.error();
}

std::string show_text(const std::string& text) {
    return text;
}
std::string show_bool(const bool& yes) {
    return yes ? "yes" : "no";
}
std::string show_index(const size_t& index) {
    return std::to_string(index);
}
std::string show_indexes(const std::vector<size_t>& indexes) {
    std::string text;
    for (size_t index : indexes) {
        text += (text.empty() ? "" : " ") + std::to_string(index);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out_file;
    if (args.size() >= 2 && args[0] == "--out") {
        out_file = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) {
        return usage();
    }
    const std::string& kind = args[0];
    const std::string& prompt = args[1];
    std::string line;
    bool ok = false;

    if (kind == "text" && args.size() >= 3) {
        auto theme = args[2] == "coloured" ? kivo::PromptTheme::Coloured : kivo::PromptTheme::Plain;
        bool absolute = false;
        std::string exit_word;
        kivo::EscKey esc = kivo::EscKey::Ignored;
        for (size_t i = 3; i < args.size(); ++i) {
            if (args[i] == "--absolute") {
                absolute = true;
            } else if (args[i] == "--esc-goes-back") {
                esc = kivo::EscKey::GoesBack;
            } else if (args[i] == "--exit-on" && i + 1 < args.size()) {
                exit_word = args[++i];
            }
        }
        kivo::InputValidator validate = [&](const std::string& answer) {
            if (!exit_word.empty() && answer == exit_word) {
                std::exit(3);
            }
            std::optional<std::string> message;
            if (absolute && answer.front() != '/') {
                message = "Please enter a valid absolute path.";
            }
            return message;
        };
        auto result = kivo::prompt_text(prompt, theme, validate, esc);
        ok = result.ok();
        line = describe(result, show_text);
    } else if (kind == "hidden") {
        const bool goes_back = args.size() == 3 && args[2] == "--esc-goes-back";
        auto result =
            kivo::prompt_hidden(prompt, goes_back ? kivo::EscKey::GoesBack : kivo::EscKey::Ignored);
        ok = result.ok();
        line = describe(result, show_text);
    } else if (kind == "yesno" && args.size() == 3) {
        auto result = kivo::prompt_yes_no(prompt, args[2] == "yes");
        ok = result.ok();
        line = describe(result, show_bool);
    } else if (kind == "select" && args.size() >= 3) {
        // "none": nothing highlighted at first.
        std::optional<size_t> highlighted;
        if (args[2] != "none") {
            highlighted = std::stoul(args[2]);
        }
        std::vector<std::string> items(args.begin() + 3, args.end());
        auto result = kivo::prompt_select(prompt, items, highlighted);
        ok = result.ok();
        line = describe(result, show_index);
    } else if (kind == "multi") {
        std::vector<std::string> items(args.begin() + 2, args.end());
        auto result = kivo::prompt_multi_select(prompt, items);
        ok = result.ok();
        line = describe(result, show_indexes);
    } else {
        return usage();
    }
    // Ctrl-C: the status of an interrupt, and no answer at all.
    if (!ok && line.substr(std::string("error: ").size()) == kivo::k_prompt_interrupted) {
        return 130;
    }

    if (out_file.empty()) {
        std::cout << line << "\n";
    } else {
        std::ofstream(out_file, std::ios::binary) << line << "\n";
    }
    return ok ? 0 : 1;
}
