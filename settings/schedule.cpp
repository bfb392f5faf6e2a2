/*
 * Converts a schedule to its one-line settings text and back; reading accepts just the spelling
 * that writing produces, so parsing a text and writing it again gives the same text.
 */
#include "settings/schedule.h"

#include <cstdio>

namespace tarvenor {
namespace {

constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// "HH:MM" exactly, in range.
bool ParseTime(const std::string& text, int& hour, int& minute) {
  // The length is checked first so that the fixed positions used below exist: "9:30" has four
  // characters and is refused here.
  if (text.size() != 5 || text[2] != ':') return false;
  for (int i : {0, 1, 3, 4})
    if (text[i] < '0' || text[i] > '9') return false;
  hour = (text[0] - '0') * 10 + (text[1] - '0');
  minute = (text[3] - '0') * 10 + (text[4] - '0');
  return hour < 24 && minute < 60;
}

}  // namespace

const char* ScheduleDayName(int day) { return kDayNames[day]; }

std::string ScheduleText(const Schedule& schedule) {
  if (schedule.kind == Schedule::Kind::Off) return "OFF";
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", schedule.hour, schedule.minute);
  if (schedule.kind == Schedule::Kind::Daily) return std::string("DAILY ") + time;
  return std::string("WEEKLY ") + kDayNames[schedule.day] + " " + time;
}

std::optional<Schedule> ParseSchedule(const std::string& text) {
  Schedule schedule;
  if (text == "OFF") return schedule;
  if (text.starts_with("DAILY ")) {
    schedule.kind = Schedule::Kind::Daily;
    if (!ParseTime(text.substr(6), schedule.hour, schedule.minute)) return std::nullopt;
    return schedule;
  }
  // 7 for "WEEKLY ", 4 for the day and its blank, 5 for the time: "WEEKLY Mon 09:30" has 16
  // characters, with the blank at index 10 and the time from 11.
  if (text.starts_with("WEEKLY ") && text.size() == 7 + 4 + 5 && text[10] == ' ') {
    schedule.kind = Schedule::Kind::Weekly;
    const std::string day = text.substr(7, 3);
    for (schedule.day = 0; schedule.day < 7; ++schedule.day)
      if (day == kDayNames[schedule.day]) break;
    // The loop runs out at 7 when no name matched, so 7 stands for an unknown day.
    if (schedule.day == 7) return std::nullopt;
    if (!ParseTime(text.substr(11), schedule.hour, schedule.minute)) return std::nullopt;
    return schedule;
  }
  return std::nullopt;
}

}  // namespace tarvenor
