/*
 * Assembles the service and timer unit texts as strings; the program path enters the service
 * twice, each time through its own escaping function, because a quoted command word and a bare
 * condition value follow different rules.
 */
#include "settings/schedule_units.h"

#include <cstdio>

namespace tarvenor {

// Weekly, day 0 at 9:05 gives "Mon *-*-* 09:05:00". Off is not told apart from Daily here, so the
// caller has to rule it out first.
std::string OnCalendarOf(const Schedule& schedule) {
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:00", schedule.hour, schedule.minute);
  const std::string every_day = std::string("*-*-* ") + time;
  if (schedule.kind == Schedule::Kind::Weekly)
    return std::string(ScheduleDayName(schedule.day)) + " " + every_day;
  return every_day;
}

std::string SystemdCommandWord(const std::string& word) {
  std::string quoted = "\"";
  for (const char c : word) {
    // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and
    // be taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%' || c == '$') {
      // The path /opt/50%$x is written as "/opt/50%%$$x".
      quoted += c;
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string SystemdConditionPath(const std::string& path) {
  std::string written;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "";
    written += c;
    if (c == '%') written += c;
  }
  return written;
}

std::string ScheduleServiceText(const std::string& scan_program) {
  // The units live in the user's folder and outlive the program (a removed package, a deleted
  // copy): without its program the service is skipped instead of failing at every run.
  const std::string condition = SystemdConditionPath(scan_program);
  // An empty condition drops the whole ConditionPathExists line, so a path with a control
  // character still gets a service, but one that is not skipped when the program is gone.
  return "[Unit]\n"
         "Description=Tarvenor AV scheduled scan\n" +
         (condition.empty() ? std::string() : "ConditionPathExists=" + condition + "\n") +
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" +
         SystemdCommandWord(scan_program) +
         " --scheduled\n"
         // Exit status 1 means "malware found": the run itself did its work.
         "SuccessExitStatus=1\n"
         "Nice=19\n"
         "IOSchedulingClass=idle\n";
}

std::string ScheduleTimerText(const Schedule& schedule) {
  return "[Unit]\n"
         "Description=Tarvenor AV scan schedule\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=" +
         OnCalendarOf(schedule) +
         "\n"
         "Persistent=true\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

}  // namespace tarvenor
