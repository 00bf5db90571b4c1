// A front end for in-process tests: answers from a script and records what it
// was asked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frontend.h"

namespace kivo::test {

class FakeFrontend : public Frontend {
  public:
    // The answer to a password question: a password, none, or (with
    // `fail_terminal`) the error of a terminal that cannot be used.
    std::optional<std::string> typed;
    bool fail_terminal = false;
    bool keep = false;
    // The answer to the question before a removal, and what it was told.
    bool confirm = true;
    std::optional<RemovalScope> removal_scope;

    // "password {name}", "keep {name}", "progress {name}", "remove {name}"
    std::vector<std::string> asked;
    std::vector<std::string> warnings;

    Result<std::optional<std::string>> ask_password(const Repository& repository,
                                                    PasswordUse) override {
        asked.push_back("password " + repository.name);
        if (fail_terminal) {
            return error("terminal gone");
        }
        return typed;
    }
    Result<bool> keep_typed_password(const Repository& repository, PasswordUse) override {
        asked.push_back("keep " + repository.name);
        return keep;
    }
    std::unique_ptr<ProgressDisplay> show_progress(const Repository& repository) override {
        asked.push_back("progress " + repository.name);
        return std::make_unique<NoDisplay>();
    }
    void warn(const std::string& line) override { warnings.push_back(line); }
    Result<bool> confirm_removal(const Repository& repository, const RemovalScope& scope) override {
        asked.push_back("remove " + repository.name);
        removal_scope = scope;
        if (fail_terminal) {
            return error("terminal gone");
        }
        return confirm;
    }

  private:
    class NoDisplay : public ProgressDisplay {
      public:
        ProgressSink sink() override { return {}; }
    };
};

}  // namespace kivo::test
