/*
 * Supplies the icons of the lists and buttons, taken from the application's style or painted on 16
 * by 16 pixmaps. ResultIcon and AreaIcon each map their own set of numbers to icons and answer an
 * unknown number with a null icon. TIconProxy applies such a mapping to a model, turning the
 * number under icon_role_ into the decoration a view draws.
 */
#include "ui/forms/icons.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace tarvenor {
namespace {

// Needs a running QApplication, so none of the style's icons can be made during static
// initialisation.
QIcon Standard(QStyle::StandardPixmap which) { return QApplication::style()->standardIcon(which); }

// The icon with a red cross drawn over it.
QIcon Crossed(const QIcon& base) {
  QPixmap pixmap = base.pixmap(16, 16);
  // A style may have no such icon, and QPainter cannot draw on a null pixmap; the cross then
  // stands on a transparent square.
  if (pixmap.isNull()) {
    pixmap = QPixmap(16, 16);
    pixmap.fill(Qt::transparent);
  }
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(200, 0, 0), 2.2));
  // The cross covers 5 to 15 in both directions, which leaves the upper left of the base icon
  // visible.
  painter.drawLine(QPointF(5, 5), QPointF(15, 15));
  painter.drawLine(QPointF(15, 5), QPointF(5, 15));
  return QIcon(pixmap);
}

}  // namespace

// Numbers 0 to 5 are known; for others TIconProxy shows no decoration.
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
    case 5:
      return QuarantineIcon();
    default:
      return QIcon();
  }
}

QIcon QuarantineIcon() {
  // A file shut in a box: a dark frame with a lid bar over the file icon.
  QPixmap pixmap = Standard(QStyle::SP_FileIcon).pixmap(16, 16);
  // Same fallback as in Crossed: the box is drawn even without a file icon.
  if (pixmap.isNull()) {
    pixmap = QPixmap(16, 16);
    pixmap.fill(Qt::transparent);
  }
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(30, 60, 150), 1.6));
  // An alpha of 60 out of 255 lets the file show through the box.
  painter.setBrush(QColor(30, 60, 150, 60));
  painter.drawRoundedRect(QRectF(1.5, 5.5, 13, 9.5), 1.5, 1.5);
  // Painted last, since the bar from y = 4 to 6.5 has to cover the frame's top edge at 5.5.
  painter.fillRect(QRectF(1, 4, 14, 2.5), QColor(30, 60, 150));
  return QIcon(pixmap);
}

// These numbers are independent of ResultIcon's: 4 is a plain folder here and a crossed file
// there.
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

QIcon AddEntryIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // Flat caps end the bars exactly at 2 and 14; the default square caps would add half the pen
  // width, 1.5, at each end.
  painter.setPen(QPen(QColor(20, 140, 40), 3, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(QPointF(8, 2), QPointF(8, 14));
  painter.drawLine(QPointF(2, 8), QPointF(14, 8));
  return QIcon(pixmap);
}

QIcon DeleteEntryIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Round caps add 1.3 at each end, so the strokes reach from 2.2 to 13.8 and stay inside the
  // pixmap.
  painter.setPen(QPen(QColor(200, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  painter.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
  return QIcon(pixmap);
}

QIcon EditEntryIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pencil's body along the diagonal, its wooden tip and lead at the lower left.
  painter.setPen(QPen(QColor(40, 40, 40), 1));
  painter.setBrush(QColor(240, 190, 40));
  // The order of the three polygons matters: the tip shares the body's lower left edge, and the
  // lead lies inside the tip, so it must come last.
  painter.drawPolygon(QPolygonF({QPointF(11, 2), QPointF(14, 5), QPointF(6, 13), QPointF(3, 10)}));
  painter.setBrush(QColor(235, 210, 170));
  painter.drawPolygon(QPolygonF({QPointF(3, 10), QPointF(6, 13), QPointF(2, 14)}));
  painter.setBrush(QColor(40, 40, 40));
  painter.drawPolygon(QPolygonF({QPointF(2.6, 12.4), QPointF(3.6, 13.4), QPointF(2, 14)}));
  return QIcon(pixmap);
}

QVariant TIconProxy::data(const QModelIndex& index, int role) const {
  if (role == Qt::DecorationRole) {
    QVariant number = QIdentityProxyModel::data(index, icon_role_);
    // Without this test a row that has no number would convert to 0 and get icon 0.
    if (!number.isValid()) return {};
    QIcon icon = icons_(number.toInt());
    // A null icon becomes an empty value, so the view treats the row as having no decoration.
    if (icon.isNull()) return {};
    return icon;
  }
  return QIdentityProxyModel::data(index, role);
}

}  // namespace tarvenor
