// The status report: one block per registered repository with its latest backup.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "db/catalog_ops.h"
#include "main/repository_ops.h"
#include "main/usable_repositories.h"
#include "platform/console_colour.h"

namespace kivo {

namespace {

// A heading in bold cyan, or plain.
std::string heading(std::string_view text, ReportColour colour) {
    if (colour == ReportColour::Off) {
        return std::string(text);
    }
    return "\x1b[1;36m" + std::string(text) + "\x1b[0m";
}

// Reads exactly `width` decimal digits at `pos` and advances.
std::optional<int> read_number(std::string_view text, size_t& pos, size_t width) {
    // `pos` moves only once all the digits are read, so a failure leaves it where it was. "07:"
    // read with width 2 gives 7 and leaves `pos` on the colon.
    if (pos + width > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos += width;
    return value;
}

// Takes one character when it is any of `accepted`. A miss leaves `pos` alone, so the caller can
// also use it to test for an optional part such as the fraction or the Z.
bool read_char(std::string_view text, size_t& pos, std::string_view accepted) {
    if (pos >= text.size() || accepted.find(text[pos]) == std::string_view::npos) {
        return false;
    }
    ++pos;
    return true;
}

// `month` must be 1 to 12, since it indexes the table; the caller tests that earlier in the same
// condition. The century rule gives February 28 days in 1900 and 29 in 2000.
int days_in_month(int year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : k_days[month - 1];
}

// Right for 0 to 99 only, which the two-digit fields guarantee: 7 becomes "07".
std::string two_digits(int value) {
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// RFC 3339 date and time, re-written without fraction and with a numeric offset.
std::optional<std::string> reformat_rfc3339(std::string_view text) {
    size_t pos = 0;
    auto year = read_number(text, pos, 4);
    if (!year || !read_char(text, pos, "-")) {
        return std::nullopt;
    }
    auto month = read_number(text, pos, 2);
    if (!month || !read_char(text, pos, "-")) {
        return std::nullopt;
    }
    auto day = read_number(text, pos, 2);
    if (!day || !read_char(text, pos, "Tt ")) {
        return std::nullopt;
    }
    auto hour = read_number(text, pos, 2);
    if (!hour || !read_char(text, pos, ":")) {
        return std::nullopt;
    }
    auto minute = read_number(text, pos, 2);
    if (!minute || !read_char(text, pos, ":")) {
        return std::nullopt;
    }
    auto second = read_number(text, pos, 2);
    if (!second) {
        return std::nullopt;
    }
    // The fraction is checked but dropped; a point with no digit after it makes the whole text
    // invalid.
    if (read_char(text, pos, ".")) {
        size_t digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            ++pos, ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
    }
    char sign = '+';
    int offset_hours = 0;
    int offset_minutes = 0;
    // With Z the defaults stand and give +00:00; otherwise a sign, two hour digits, a colon and
    // two minute digits must follow.
    if (!read_char(text, pos, "Zz")) {
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) {
            return std::nullopt;
        }
        sign = text[pos++];
        auto hours = read_number(text, pos, 2);
        if (!hours || !read_char(text, pos, ":")) {
            return std::nullopt;
        }
        auto minutes = read_number(text, pos, 2);
        if (!minutes) {
            return std::nullopt;
        }
        offset_hours = *hours;
        offset_minutes = *minutes;
    }
    // A leap second (:60) is valid RFC 3339 and kept as written.
    if (pos != text.size() || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 || *second > 60 ||
        offset_hours > 23 || offset_minutes > 59) {
        return std::nullopt;
    }
    // A zero offset, also "-00:00", is shown as "+00:00".
    if (offset_hours == 0 && offset_minutes == 0) {
        sign = '+';
    }
    // The date is the first ten characters as read, and any accepted separator becomes T:
    // "2024-03-05 07:08:09.25z" gives "2024-03-05T07:08:09+00:00".
    return std::string(text.substr(0, 10)) + "T" + two_digits(*hour) + ":" + two_digits(*minute) +
           ":" + two_digits(*second) + sign + two_digits(offset_hours) + ":" +
           two_digits(offset_minutes);
}

// Eleven is the length of "Last Backup", the longest label used here, so the colons line up:
// "Path" gets seven spaces.
void print_line(std::ostream& out, std::string_view label, std::string_view value) {
    std::string padded(label);
    padded.resize(std::max<size_t>(padded.size(), 11), ' ');
    out << "  " << padded << ": " << value << "\n";
}

}  // namespace

// A non-empty NO_COLOR wins over what the terminal can show; set but empty, it counts as unset.
ReportColour report_colour_for_stdout() {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && *no_colour != '\0') {
        return ReportColour::Off;
    }
    return stdout_shows_colour() ? ReportColour::On : ReportColour::Off;
}

// A timestamp that does not parse is shown as stored instead of failing the report.
std::string backup_time_text(const std::string& timestamp) {
    return reformat_rfc3339(timestamp).value_or(timestamp);
}

// Sessions are looked up one repository at a time while printing, so a failing lookup returns its
// error after the earlier blocks have gone out. When every row is left out for its name, the text
// is the same as for an empty catalog.
Status print_status(Catalog& catalog, std::ostream& out, ReportColour colour) {
    auto rows = list_usable_repositories(catalog);
    KIVO_TRY(rows);
    if (rows->empty()) {
        out << "No repositories registered yet.\n";
        return {};
    }
    out << heading("Registered Repositories Status", colour) << "\n\n";
    for (const Repository& repository : *rows) {
        auto latest = latest_archive_session(catalog, repository.id);
        KIVO_TRY(latest);
        print_line(out, "Project", heading(repository.name, colour));
        print_line(out, "Path", repository.path);
        print_line(out, "Encrypted", repository.encrypt ? "true" : "false");
        print_line(out, "Mode", repository.one_way_sync ? "One-way Sync" : "Snapshot");
        // The lookup itself succeeded by here; the inner value is empty when the repository has no
        // session.
        print_line(out, "Last Backup",
                   *latest ? backup_time_text((*latest)->timestamp) : std::string("Never"));
        out << "\n";
    }
    return {};
}

}  // namespace kivo
