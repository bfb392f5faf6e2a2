#pragma once
// Limits how often something a person reads is redrawn: the ScanFile label follows every file
// reported clean, but is refreshed at most once per interval, always ending on the latest text.

#include <QObject>
#include <QTimer>
#include <functional>

namespace tarvenor {

class TRefreshThrottle : public QObject {
  Q_OBJECT
 public:
  // Milliseconds on a steady clock.
  using Clock = std::function<qint64()>;
  explicit TRefreshThrottle(int interval_ms, QObject* parent = nullptr);

  // Tests drive time themselves.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // Something changed: Refresh is emitted at once when the last refresh is at least one
  // interval ago, else once when the interval has passed (later requests meanwhile join it).
  void Request();
  // The change was shown by other means (a full redraw): a pending refresh is dropped.
  void Cancel();
  // Emits a pending refresh now (nothing when none is pending).
  void Flush();
  bool Pending() const { return timer_.isActive(); }

 signals:
  void Refresh();

 private:
  void Emit();

  int interval_ms_;
  Clock clock_;
  qint64 last_ = 0;
  bool refreshed_ = false;  // false until the first refresh
  QTimer timer_;
};

}  // namespace tarvenor
