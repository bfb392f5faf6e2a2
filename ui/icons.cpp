/*
 * Turns the icon numbers kept in the list models into pictures from the application's current
 * style, so a QApplication must exist before any of these functions is called. TIconProxy joins
 * the two sides: it reads a number from the source model and passes it to its icon function.
 */
#include "ui/icons.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace tarvenor {
namespace {

QIcon Standard(QStyle::StandardPixmap which) { return QApplication::style()->standardIcon(which); }

// The icon with a red cross drawn over it.
QIcon Crossed(const QIcon& base) {
  // A style may have no such icon. A null pixmap cannot be painted on, so a transparent one takes
  // its place and the cross is still drawn.
  QPixmap pixmap = base.pixmap(16, 16);
  if (pixmap.isNull()) {
    pixmap = QPixmap(16, 16);
    pixmap.fill(Qt::transparent);
  }
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(200, 0, 0), 2.2));
  // The strokes run from 5 to 15 of 16 pixels, which leaves the upper left of the base icon
  // uncovered.
  painter.drawLine(QPointF(5, 5), QPointF(15, 15));
  painter.drawLine(QPointF(15, 5), QPointF(5, 15));
  return QIcon(pixmap);
}

}  // namespace

QIcon ResultIcon(int icon) {
  switch (icon) {
    case 0:
      return Standard(QStyle::SP_MessageBoxInformation);
    case 1:
      return Standard(QStyle::SP_MessageBoxWarning);
    case 2:
      return Standard(QStyle::SP_MessageBoxCritical);
    case 3:
      return Standard(QStyle::SP_DialogApplyButton);
    case 4:
      return Crossed(Standard(QStyle::SP_FileIcon));
    default:
      return QIcon();
  }
}

QIcon AreaIcon(int icon) {
  switch (icon) {
    case 0:
      return Standard(QStyle::SP_DriveNetIcon);
    case 1:
      return Standard(QStyle::SP_DriveCDIcon);
    case 2:
      return Standard(QStyle::SP_DriveFDIcon);
    case 3:
      return Standard(QStyle::SP_DriveHDIcon);
    case 4:
      return Standard(QStyle::SP_DirIcon);
    case 5:
      return Crossed(Standard(QStyle::SP_DirIcon));
    default:
      return QIcon();
  }
}

QIcon AddAreaIcon() { return Standard(QStyle::SP_FileDialogNewFolder); }
QIcon RemoveAreaIcon() { return Crossed(Standard(QStyle::SP_FileDialogDetailedView)); }
QIcon RefreshIcon() { return Standard(QStyle::SP_BrowserReload); }
QIcon DeleteFileIcon() { return Standard(QStyle::SP_TrashIcon); }

QVariant TIconProxy::data(const QModelIndex& index, int role) const {
  if (role == Qt::DecorationRole) {
    // The number is read under icon_role_, not the decoration role. A row without a number, or
    // with one that has no icon, answers with an empty variant and so has no decoration.
    QVariant number = QIdentityProxyModel::data(index, icon_role_);
    if (!number.isValid()) return {};
    QIcon icon = icons_(number.toInt());
    if (icon.isNull()) return {};
    return icon;
  }
  return QIdentityProxyModel::data(index, role);
}

}  // namespace tarvenor
