#pragma once
// The image sets of the window, from Qt's standard icons.

#include <QIcon>
#include <QIdentityProxyModel>
#include <functional>

namespace tarvenor {

// Results-list icons -1..5 (-1: none).
QIcon ResultIcon(int icon);
// A quarantined file: results-list icon 5 and the quarantine command's image.
QIcon QuarantineIcon();
// Area-list icons 0..5 (drive kinds, then user area present / missing).
QIcon AreaIcon(int icon);
// Pop-up menu images: add area, remove area, refresh, delete file.
QIcon AddAreaIcon();
QIcon RemoveAreaIcon();
QIcon RefreshIcon();
QIcon DeleteFileIcon();
// The settings dialog's small buttons: a green plus, a red cross, a pencil.
QIcon AddEntryIcon();
QIcon DeleteEntryIcon();
QIcon EditEntryIcon();

// Shows the icon number a source model gives under icon_role as its decoration.
class TIconProxy : public QIdentityProxyModel {
 public:
  TIconProxy(int icon_role, std::function<QIcon(int)> icons, QObject* parent = nullptr)
      : QIdentityProxyModel(parent), icon_role_(icon_role), icons_(std::move(icons)) {}
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  int icon_role_;
  std::function<QIcon(int)> icons_;
};

}  // namespace tarvenor
