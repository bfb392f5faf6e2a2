/*
 * Lets the first request through at once and folds those that follow too closely into one delayed
 * Refresh, using a single-shot timer.
 */
#include "ui/refresh_throttle.h"

#include <QElapsedTimer>

namespace tarvenor {

TRefreshThrottle::TRefreshThrottle(int interval_ms, QObject* parent)
    : QObject(parent), interval_ms_(interval_ms) {
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  clock_ = [started] { return started->elapsed(); };
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &TRefreshThrottle::Emit);
}

void TRefreshThrottle::Request() {
  if (timer_.isActive()) return;  // the pending refresh will show this change too
  const qint64 since = clock_() - last_;
  if (!refreshed_ || since >= interval_ms_) {
    Emit();
    return;
  }
  // Waits only for the rest of the interval: with 100 ms and a refresh 30 ms ago, the timer runs
  // 70 ms.
  timer_.start(static_cast<int>(interval_ms_ - since));
}

void TRefreshThrottle::Cancel() { timer_.stop(); }

void TRefreshThrottle::Flush() {
  if (timer_.isActive()) Emit();
}

void TRefreshThrottle::Emit() {
  timer_.stop();
  // Recorded before the signal, so a Request made from a slot is already throttled.
  last_ = clock_();
  refreshed_ = true;
  emit Refresh();
}

}  // namespace tarvenor
