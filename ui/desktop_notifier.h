#pragma once
// Desktop notices through the desktop's notification service (org.freedesktop.Notifications on
// the session bus): a scan's notice with its counts and the action "Открыть", and the user's
// answer to it. Qt Core and QtDBus only. With no bus or no service nothing is shown and nothing
// fails.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <cstdint>

#include "history/history_db.h"

namespace tarvenor {

// How long a notice of a scan stays shown, and how much longer the notify-only mode waits for
// the service to say that it was answered or closed.
inline constexpr int kScanNoticeExpireMs = 5 * 60 * 1000;
inline constexpr int kScanNoticeMarginMs = 15 * 1000;

struct TScanNotice {
  QString summary;
  QString body;
  // The notice's icon (a name of the desktop's icon theme): a warning when something was found.
  QString icon;
};

class TDesktopNotifier : public QObject {
  Q_OBJECT
 public:
  // Notices go to bus (a disconnected one shows nothing).
  explicit TDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);
  // Withdraws the notices still shown: their actions would reach nobody.
  ~TDesktopNotifier() override;

  // The texts of a scan's notice: what was found or how the scan ended, then the counts.
  static TScanNotice ScanNotice(const HistoryEntry& entry);

  // Shows the notice of history entry entry_id, expiring after expire_ms, with the action
  // "Открыть" when with_open. True when the service took it; false, with nothing shown, when
  // there is no bus or no service or it refused.
  bool Notify(std::int64_t entry_id, const TScanNotice& notice, bool with_open, int expire_ms);
  // Takes away the notices of entry_id still shown, so that none offers an action nobody
  // listens to any more.
  void Withdraw(std::int64_t entry_id);

 signals:
  // The user chose "Открыть" on a notice of entry_id.
  void OpenRequested(qint64 entry_id);
  // A notice of entry_id is gone: expired, dismissed, or closed by the service.
  void Closed(qint64 entry_id);

 private slots:
  void OnActionInvoked(uint notice, const QString& action);
  void OnNotificationClosed(uint notice, uint reason);

 private:
  QDBusConnection bus_;
  QHash<uint, qint64> shown_;  // the service's notice id → history entry
};

// The notify-only mode: shows entry's notice and waits until it is answered or closed, or for
// at most expire_ms + margin_ms (a service that never says so cannot hold the caller); then
// withdraws it when it was not answered. True when the user chose "Открыть"; false at once when
// nothing could be shown.
bool NotifyAndWait(TDesktopNotifier& notifier, const HistoryEntry& entry, bool with_open,
                   int expire_ms, int margin_ms);

}  // namespace tarvenor
