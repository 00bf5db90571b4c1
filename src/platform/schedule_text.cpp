/*
 * Builds the systemd unit texts and schtasks arguments that schedule a backup, and reads an
 * interval back out of what those systems hold. It works on strings alone: it runs no command and
 * writes no file. One table ties each interval to its words, so the name written to a timer's
 * OnCalendar line is the one that is looked up when the timer is read back. A shared first line
 * marks the unit texts, and a timer without it is not recognised.
 */
#include "platform/schedule_text.h"

#include <array>
#include <utility>

namespace kivo {

namespace {

struct IntervalWords {
    ScheduleInterval interval;
    std::string_view name;     // ours, and systemd's calendar shorthand
    std::string_view schtask;  // schtasks /SC
};

// words_of falls back on index 1, so daily must stay in the middle.
constexpr std::array<IntervalWords, 3> k_intervals = {{
    {ScheduleInterval::hourly, "hourly", "HOURLY"},
    {ScheduleInterval::daily, "daily", "DAILY"},
    {ScheduleInterval::weekly, "weekly", "WEEKLY"},
}};

// systemd_timer_interval compares this text exactly, so changing it makes timers written with the
// old text unrecognised.
constexpr std::string_view k_written_by =
    "# Written by 'kivo schedule'; 'kivo schedule --off' removes it.\n";

const IntervalWords& words_of(ScheduleInterval interval) {
    for (const IntervalWords& words : k_intervals) {
        if (words.interval == interval) {
            return words;
        }
    }
    return k_intervals[1];
}

// schtasks may answer in UTF-16; the words looked for are ASCII either way.
std::string without_nul_bytes(std::string_view text) {
    // In UTF-16 an ASCII character is its own byte and a zero byte, in either order, so dropping
    // the zeros leaves plain ASCII. Text without zeros is unchanged.
    std::string plain;
    plain.reserve(text.size());
    for (char c : text) {
        if (c != '\0') {
            plain += c;
        }
    }
    return plain;
}

// The line's text after "key=", without the line break; none when no line
// starts with it.
std::optional<std::string_view> line_value(std::string_view text, std::string_view key) {
    // With the key "OnCalendar", the line "OnCalendar=daily" gives "daily", while
    // "OnCalendarX=daily" and an indented line do not match. The first match wins, and the result
    // points into `text`.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The size check comes first so that the index of the "=" stays inside the line.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string_view interval_name(ScheduleInterval interval) {
    return words_of(interval).name;
}

// The match is exact, case included: "daily" is found, "Daily" is not.
std::optional<ScheduleInterval> interval_from_name(std::string_view name) {
    for (const IntervalWords& words : k_intervals) {
        if (words.name == name) {
            return words.interval;
        }
    }
    return std::nullopt;
}

// Returns the path as one quoted word: /opt/50%/kivo becomes "/opt/50%%/kivo", quotes included.
Result<std::string> systemd_command_word(std::string_view path) {
    std::string word = "\"";
    for (char c : path) {
        // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would pass
        // for control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        // systemd refuses these in a program's name, quoted or not.
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '\\') {
            return error("the path '" + std::string(path) +
                         "' holds a quote, a backslash or a control character, which systemd "
                         "does not take in the name of a program; move kivo to another folder");
        }
        // "%" starts a specifier; "$" stays as it is in the program's name.
        word += c == '%' ? std::string("%%") : std::string(1, c);
    }
    word += '"';
    return word;
}

// Fails only when the program's path cannot be written as a systemd word.
Result<std::string> systemd_service_text(std::string_view program) {
    Result<std::string> word = systemd_command_word(program);
    KIVO_TRY(word);
    std::string text(k_written_by);
    text += "[Unit]\n";
    text += "Description=Kivo backup of the registered repositories\n";
    text += "\n[Service]\n";
    text += "Type=oneshot\n";
    text += "ExecStart=" + *word + " run " + k_scheduled_run_flag + "\n";
    return text;
}

std::string systemd_timer_text(ScheduleInterval interval) {
    const std::string name(interval_name(interval));
    std::string text(k_written_by);
    text += "[Unit]\n";
    text += "Description=Start the Kivo backup " + name + "\n";
    text += "\n[Timer]\n";
    // The interval's name is itself a valid systemd calendar word, so it is written unchanged.
    text += "OnCalendar=" + name + "\n";
    // A run missed while the machine was off or asleep starts once it is back.
    text += "Persistent=true\n";
    text += std::string("Unit=") + k_service_unit + "\n";
    text += "\n[Install]\n";
    text += "WantedBy=timers.target\n";
    return text;
}

std::optional<ScheduleInterval> systemd_timer_interval(std::string_view timer_text) {
    if (!timer_text.starts_with(k_written_by)) {
        return std::nullopt;
    }
    std::optional<std::string_view> calendar = line_value(timer_text, "OnCalendar");
    if (!calendar) {
        return std::nullopt;
    }
    return interval_from_name(*calendar);
}

// Splits at the first "=", so "A=b=c" gives "A" the value "b=c". Lines with no "=" or no name
// before it are skipped, an empty value is kept, and the first of two equal names wins.
std::map<std::string, std::string> systemctl_properties(std::string_view text) {
    std::map<std::string, std::string> properties;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        size_t equals = line.find('=');
        if (equals != std::string_view::npos && equals > 0) {
            properties.emplace(std::string(line.substr(0, equals)),
                               std::string(line.substr(equals + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    return properties;
}

// /F replaces an existing task of the same name without asking, so changing the interval needs no
// delete first.
std::vector<std::string> schtasks_create_arguments(std::string_view program,
                                                   ScheduleInterval interval) {
    // The program in quotes inside the one /TR argument: Windows paths hold no
    // quote, and the process runner quotes the whole argument once more.
    std::string command = "\"" + std::string(program) + "\" run " + k_scheduled_run_flag;
    return {"/Create", "/SC", std::string(words_of(interval).schtask), "/TN", k_task_name, "/TR",
            command,   "/F"};
}

// /F skips the confirmation question, which nobody may be there to answer.
std::vector<std::string> schtasks_delete_arguments() {
    return {"/Delete", "/TN", k_task_name, "/F"};
}

// /NH leaves out the header row, so the first row is already data; task_csv_next_run reads just
// that row.
std::vector<std::string> schtasks_query_arguments() {
    return {"/Query", "/TN", k_task_name, "/FO", "CSV", "/NH"};
}

std::vector<std::string> schtasks_xml_arguments() {
    return {"/Query", "/TN", k_task_name, "/XML"};
}

// The order decides when several marks are present: a daily schedule that also repeats every hour
// counts as daily. One hour may be written as PT1H or PT60M, so both are accepted.
std::optional<ScheduleInterval> task_xml_interval(std::string_view xml) {
    const std::string text = without_nul_bytes(xml);
    if (text.find("<ScheduleByWeek>") != std::string::npos) {
        return ScheduleInterval::weekly;
    }
    if (text.find("<ScheduleByDay>") != std::string::npos) {
        return ScheduleInterval::daily;
    }
    if (text.find("<Interval>PT1H</Interval>") != std::string::npos ||
        text.find("<Interval>PT60M</Interval>") != std::string::npos) {
        return ScheduleInterval::hourly;
    }
    return std::nullopt;
}

std::optional<std::string> task_csv_next_run(std::string_view csv) {
    std::string text = without_nul_bytes(csv);
    // Leading blank lines would otherwise end the row before it began. Text that is all blanks is
    // erased entirely.
    text.erase(0, text.find_first_not_of("\r\n "));
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "a""b" is read as a"b. This test must come before the next one, which would take the
        // first of the two quotes for the end of the field.
        if (c == '"' && quoted && i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';  // a quote inside a quoted field is written twice
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            // Commas inside quotes do not get here and stay part of the field. The clear gives the
            // moved-from string a known state again.
            fields.push_back(std::move(field));
            field.clear();
        } else if ((c == '\n' || c == '\r') && !quoted) {
            break;
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here; even empty text gives one empty
    // field.
    fields.push_back(std::move(field));
    if (fields.size() < 3 || fields[2].empty() || fields[2] == "N/A") {
        return std::nullopt;
    }
    return fields[2];
}

}  // namespace kivo
