/*
 * Builds the frame of the small dialogs. A dialog calls StartDialogLayout, adds its own rows to
 * the layout it gets back and calls AddOkButton last, since rows stack in the order they are
 * added. The dialog is the parent of the widgets made here and deletes them.
 */
#include "ui/forms/dialog_header.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvenor {

TDialogHeader::TDialogHeader(const QString& title, const QString& line, QWidget* parent)
    : QFrame(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  // Text colour is fixed along with the background, to stay readable under a dark theme.
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(2);
  auto* title_label = new QLabel(title, this);
  QFont bold = title_label->font();
  bold.setBold(true);
  title_label->setFont(bold);
  auto* line_label = new QLabel(line, this);
  line_label->setContentsMargins(12, 0, 0, 0);
  line_label->setWordWrap(true);
  layout->addWidget(title_label);
  layout->addWidget(line_label);
}

QVBoxLayout* StartDialogLayout(QDialog* dialog, const QString& title, const QString& line) {
  // Installs the layout on dialog, which must not have one yet. The zero side margins let the
  // strip reach the window's edges, so each body sets its own.
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(new TDialogHeader(title, line, dialog));
  return layout;
}

QPushButton* AddOkButton(QDialog* dialog, QVBoxLayout* layout, const QString& caption) {
  auto* ok = new QPushButton(caption, dialog);
  ok->setObjectName(QStringLiteral("OkBTN"));
  // Enter presses this button.
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->addStretch();
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  return ok;
}

}  // namespace tarvenor
