// The texts handed to the schedulers and read back from them: the systemd
// units (also checked by systemd-analyze in the end-to-end tests) and the
// schtasks arguments, which only a Windows machine could run.
#include "platform/schedule_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows_command_line.h"

namespace kivo {
namespace {

TEST(ScheduleText, IntervalNamesReadBack) {
    for (ScheduleInterval interval :
         {ScheduleInterval::hourly, ScheduleInterval::daily, ScheduleInterval::weekly}) {
        // Both forms must lead back to the same interval: the plain name, and the timer unit in
        // which the interval is one line among others.
        EXPECT_EQ(interval_from_name(interval_name(interval)), interval);
        EXPECT_EQ(systemd_timer_interval(systemd_timer_text(interval)), interval);
    }
    // Names match exactly: another case, a trailing space or an empty text gives nullopt and not a
    // nearby interval.
    for (const char* other : {"", "Daily", "monthly", "daily "}) {
        EXPECT_EQ(interval_from_name(other), std::nullopt) << other;
    }
}

TEST(ScheduleText, TheProgramIsOneQuotedWordOfTheServiceCommand) {
    struct Case {
        std::string path;
        std::string word;
    };
    // The word is quoted even when the path has no space. A percent sign is doubled because
    // systemd reads a single one as the start of a specifier, so "/opt/100%/kivo" becomes
    // "/opt/100%%/kivo"; a dollar sign and UTF-8 letters stay as they are.
    const Case cases[] = {
        {"/usr/bin/kivo", "\"/usr/bin/kivo\""},
        {"/home/a b/My Tools/kivo", "\"/home/a b/My Tools/kivo\""},
        {"/opt/100%/kivo", "\"/opt/100%%/kivo\""},
        {"/opt/$HOME/kivo", "\"/opt/$HOME/kivo\""},
        {"/opt/\xC3\xA9t\xC3\xA9/kivo", "\"/opt/\xC3\xA9t\xC3\xA9/kivo\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Result<std::string> word = systemd_command_word(c.path);
        ASSERT_TRUE(word.ok()) << word.error();
        EXPECT_EQ(*word, c.word);
    }
    // These paths are refused and not escaped. The message repeats the path unchanged, line break
    // or tab included.
    for (const char* refused : {"/a\"b/kivo", "/a'b/kivo", "/a\\b/kivo", "/a\nb/kivo", "/a\tb"}) {
        SCOPED_TRACE(refused);
        Result<std::string> word = systemd_command_word(refused);
        // Stops here on an unexpected success, since the next line reads the error.
        ASSERT_FALSE(word.ok());
        EXPECT_EQ(word.error(), "the path '" + std::string(refused) +
                                    "' holds a quote, a backslash or a control character, which "
                                    "systemd does not take in the name of a program; move kivo "
                                    "to another folder");
        // The service text passes the refusal on, so no unit is made with a command systemd would
        // not take.
        EXPECT_FALSE(systemd_service_text(refused).ok());
    }
}

TEST(ScheduleText, TheUnitsRunTheProgramAtTheIntervalAndCatchUp) {
    Result<std::string> service = systemd_service_text("/home/a b/kivo");
    ASSERT_TRUE(service.ok()) << service.error();
    // The whole unit is compared, so a change to its wording, blank lines or order must be made
    // here too. The quotes keep the folder "a b" from splitting the command in two.
    EXPECT_EQ(*service,
              "# Written by 'kivo schedule'; 'kivo schedule --off' removes it.\n"
              "[Unit]\n"
              "Description=Kivo backup of the registered repositories\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "ExecStart=\"/home/a b/kivo\" run --scheduled\n");
    // The interval appears twice, in the description and in OnCalendar. Persistent=true makes
    // systemd start a run that was missed while the machine was off.
    EXPECT_EQ(systemd_timer_text(ScheduleInterval::weekly),
              "# Written by 'kivo schedule'; 'kivo schedule --off' removes it.\n"
              "[Unit]\n"
              "Description=Start the Kivo backup weekly\n"
              "\n"
              "[Timer]\n"
              "OnCalendar=weekly\n"
              "Persistent=true\n"
              "Unit=kivo-backup.service\n"
              "\n"
              "[Install]\n"
              "WantedBy=timers.target\n");
    // A timer someone else wrote under the name is not taken for ours.
    EXPECT_EQ(systemd_timer_interval("[Timer]\nOnCalendar=daily\n"), std::nullopt);
}

TEST(ScheduleText, SystemctlShowLinesBecomeProperties) {
    // A line splits at its equals sign, and spaces and colons in the value stay, as in the date.
    auto properties = systemctl_properties(
        "ActiveState=active\nNextElapseUSecRealtime=Mon 2027-01-04 00:00:00 UTC\nEmpty=\n");
    EXPECT_EQ(properties["ActiveState"], "active");
    EXPECT_EQ(properties["NextElapseUSecRealtime"], "Mon 2027-01-04 00:00:00 UTC");
    // Asked with count because operator[] would add a missing key and so hide that it was dropped.
    // A property with no value is still a property.
    EXPECT_EQ(properties.count("Empty"), 1u);
    EXPECT_EQ(properties.size(), 3u);
}

TEST(ScheduleText, SchtasksArgumentsMakeOneTaskOfTheCurrentUser) {
    const std::string program = "C:\\Program Files\\Kivo\\kivo.exe";
    struct Case {
        ScheduleInterval interval;
        std::string schedule;
    };
    for (const Case& c :
         {Case{ScheduleInterval::hourly, "HOURLY"}, Case{ScheduleInterval::daily, "DAILY"},
          Case{ScheduleInterval::weekly, "WEEKLY"}}) {
        SCOPED_TRACE(c.schedule);
        // The /TR value is a command line of its own, so the program's path needs quotes inside
        // it: "Program Files" would otherwise break at the space. /F replaces a task that already
        // has the name without asking.
        const std::vector<std::string> args = schtasks_create_arguments(program, c.interval);
        EXPECT_EQ(args, (std::vector<std::string>{
                            "/Create", "/SC", c.schedule, "/TN", "Kivo backup", "/TR",
                            "\"C:\\Program Files\\Kivo\\kivo.exe\" run --scheduled", "/F"}));
        // What CreateProcessW hands schtasks: the quotes around the program
        // survive inside the one /TR argument.
        EXPECT_EQ(windows_argument_list(args),
                  " /Create /SC " + c.schedule +
                      " /TN \"Kivo backup\" /TR \"\\\"C:\\Program Files\\Kivo\\kivo.exe\\\" run "
                      "--scheduled\" /F");
    }
    // Deleting and querying must use the same task name as creating, or they would miss the task.
    // Here /F skips the confirmation, which nobody could answer in an unattended call.
    EXPECT_EQ(schtasks_delete_arguments(),
              (std::vector<std::string>{"/Delete", "/TN", "Kivo backup", "/F"}));
    // /NH leaves out the header line, so the first line with fields is already the task's.
    EXPECT_EQ(schtasks_query_arguments(),
              (std::vector<std::string>{"/Query", "/TN", "Kivo backup", "/FO", "CSV", "/NH"}));
}

// schtasks answers in the console's code page or, redirected, sometimes in UTF-16.
std::string utf16le(const std::string& ascii) {
    std::string wide;
    // Right for ASCII alone, where the low byte is the character and the high byte is zero: 'P'
    // becomes 50 00. No byte order mark is put in front, so the readers must do without one.
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

TEST(ScheduleText, SchtasksAnswersAreRead) {
    // The next run is the third field. The blank line in front is passed over and does not count
    // as the task's line.
    const std::string csv = "\r\n\"PC\",\"\\Kivo backup\",\"1/3/2027 4:00:00 AM\",\"Ready\"\r\n";
    EXPECT_EQ(task_csv_next_run(csv), "1/3/2027 4:00:00 AM");
    EXPECT_EQ(task_csv_next_run(utf16le(csv)), "1/3/2027 4:00:00 AM");
    // A task with no next run and an empty answer both give nullopt.
    EXPECT_EQ(task_csv_next_run("\"PC\",\"\\Kivo backup\",\"N/A\",\"Disabled\"\r\n"), std::nullopt);
    EXPECT_EQ(task_csv_next_run(""), std::nullopt);

    // Read by CSV's quoting rules: a comma or a doubled quote inside quotes
    // belongs to its field, a line break outside them ends the line.
    struct CsvCase {
        std::string line;
        std::optional<std::string> next_run;
    };
    // The second field of the third case reads \Kivo "backup", its doubled quotes each standing
    // for one, and the date after it is still the third field. In the case with two lines the
    // first has just two fields, and the date on the second line must not be taken for the missing
    // one. An empty third field means no next run.
    const CsvCase csv_cases[] = {
        {"\"PC\",\"\\Kivo backup\",\"Monday, January 4, 2027 4:00:00 AM\",\"Ready\"\r\n",
         "Monday, January 4, 2027 4:00:00 AM"},
        {"\"PC, the desk\",\"\\Kivo backup\",\"04.01.2027, 04:00:00\",\"Bereit\"",
         "04.01.2027, 04:00:00"},
        {"\"PC\",\"\\Kivo \"\"backup\"\"\",\"1/4/2027 4:00:00 AM\",\"Ready\"",
         "1/4/2027 4:00:00 AM"},
        {"\"PC\",\"\\Kivo backup\",\"\"\"4:00\"\" AM\",\"Ready\"", "\"4:00\" AM"},
        {"PC,\\Kivo backup,1/4/2027 4:00:00 AM,Ready", "1/4/2027 4:00:00 AM"},
        {"\"PC\",\"\\Kivo backup\"\r\n\"PC\",\"\\Other\",\"1/4/2027 4:00:00 AM\"", std::nullopt},
        {"\"PC\",\"\\Kivo backup\",\"\",\"Ready\"", std::nullopt},
    };
    for (const CsvCase& c : csv_cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(task_csv_next_run(c.line), c.next_run);
        // The same answer in UTF-16 must give the same UTF-8 text, not one with zero bytes between
        // the characters.
        EXPECT_EQ(task_csv_next_run(utf16le(c.line)), c.next_run);
    }

    struct Case {
        std::string xml;
        std::optional<ScheduleInterval> interval;
    };
    // The fragments leave elements open, so the reader must find the interval without a complete
    // document. PT1H is one hour in ISO 8601 notation; a monthly trigger matches none of the three
    // intervals and gives nullopt.
    const Case cases[] = {
        {"<Triggers><TimeTrigger><Repetition><Interval>PT1H</Interval></Repetition>",
         ScheduleInterval::hourly},
        {"<CalendarTrigger><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>",
         ScheduleInterval::daily},
        {"<CalendarTrigger><ScheduleByWeek><WeeksInterval>1</WeeksInterval>",
         ScheduleInterval::weekly},
        {"<CalendarTrigger><ScheduleByMonth>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(task_xml_interval(c.xml), c.interval);
        EXPECT_EQ(task_xml_interval(utf16le(c.xml)), c.interval);
    }
}

}  // namespace
}  // namespace kivo
