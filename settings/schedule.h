#pragma once
// When the scheduled scan runs (key SCHEDULE of Options.ini): never, every day at a time, or
// one day of the week at a time. No Qt.

#include <optional>
#include <string>

namespace tarvenor {

struct Schedule {
  enum class Kind { Off, Daily, Weekly };
  Kind kind = Kind::Off;
  int day = 0;  // Weekly only: 0 Monday ... 6 Sunday
  int hour = 0;
  int minute = 0;
  bool operator==(const Schedule&) const = default;
};

// The three-letter day names of the file, Monday first: "Mon" ... "Sun".
const char* ScheduleDayName(int day);

// "OFF", "DAILY HH:MM" or "WEEKLY DAY HH:MM" (two-digit hour and minute).
std::string ScheduleText(const Schedule& schedule);

// The schedule that text names in exactly one of those forms (hour 00-23, minute 00-59, DAY one
// of the seven names as written); nullopt for anything else.
std::optional<Schedule> ParseSchedule(const std::string& text);

}  // namespace tarvenor
