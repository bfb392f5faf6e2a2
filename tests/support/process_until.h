#pragma once
// Turns the Qt event loop of a test with a QCoreApplication until a condition holds.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace tarvenor::testing {

// Processes events until done() answers true or limit_ms have passed; returns whether done()
// did. The limit is generous: it only stops a test that would otherwise hang.
inline bool ProcessUntil(const std::function<bool()>& done, int limit_ms = 120000) {
  QDeadlineTimer deadline(limit_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace tarvenor::testing
