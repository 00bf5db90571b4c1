/*
 * Loads this process's entries into a map, applies the changes there and writes the map back out
 * as entries sorted by name.
 */
#include "support/environment.h"

extern char** environ;

namespace kivo::test {

std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        // Splits at the first '=' only, so a value keeps its own: "A=b=c" gives A and "b=c".
        auto eq = text.find('=');
        if (eq != std::string::npos) {
            values[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            values[name] = *value;
        } else {
            values.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : values) {
        result.push_back(name + "=" + value);
    }
    return result;
}

}  // namespace kivo::test
