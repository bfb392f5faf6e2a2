#pragma once
// The systemd user units of the scheduled scan: a service that runs the program folder's
// tarvenor-scan with --scheduled at low CPU and I/O priority, and a timer that starts it at the
// scheduled time and catches up on a run missed while the machine was off. Text only; writing
// them is platform/user_units.h's. No Qt.

#include <string>

#include "settings/schedule.h"

namespace tarvenor {

inline constexpr const char* kScheduleServiceName = "tarvenor-scan.service";
inline constexpr const char* kScheduleTimerName = "tarvenor-scan.timer";

// The OnCalendar= value of schedule (not Off): "*-*-* HH:MM:00" or "DAY *-*-* HH:MM:00".
std::string OnCalendarOf(const Schedule& schedule);

// word as one quoted word of a systemd command line (systemd.syntax): in double quotes, with
// '\' and '"' escaped and control characters as \xNN; '%' doubled (specifiers) and '$' doubled
// (variable expansion), so any path reaches the program unchanged.
std::string SystemdCommandWord(const std::string& word);

// path as the value of a path condition (ConditionPathExists=): '%' doubled; empty when path
// holds a control character, which no unit file line can carry.
std::string SystemdConditionPath(const std::string& path);

// The service unit's text: ExecStart names scan_program (an absolute path) with --scheduled,
// and the unit runs only while scan_program exists (ConditionPathExists=), so units left behind
// by a removed program stay inert.
std::string ScheduleServiceText(const std::string& scan_program);

// The timer unit's text for schedule (not Off), with Persistent=true and WantedBy=timers.target.
std::string ScheduleTimerText(const Schedule& schedule);

}  // namespace tarvenor
