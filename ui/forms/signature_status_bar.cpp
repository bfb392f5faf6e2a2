/*
 * Displays the texts of a TSignatureStatus and forwards the update button to it. Show is the
 * single place where the labels and the button take their state; it runs at construction, at each
 * Changed signal and once an hour. The widget keeps no copy of the status, so each run asks for
 * the texts again.
 */
#include "ui/forms/signature_status_bar.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "ui/signature_status.h"

namespace tarvenor {

TSignatureStatusBar::TSignatureStatusBar(TSignatureStatus& status, QWidget* parent)
    : QWidget(parent), status_(status) {
  setObjectName(QStringLiteral("SignatureStatusBar"));
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  SignatureLabel = new QLabel(this);
  SignatureLabel->setObjectName(QStringLiteral("SignatureLabel"));
  SignatureLabel->setWordWrap(true);
  UpdateLabel = new QLabel(this);
  UpdateLabel->setObjectName(QStringLiteral("SignatureUpdateLabel"));
  UpdateLabel->setWordWrap(true);
  // The install command can be copied from it.
  UpdateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  UpdateBTN = new QPushButton(tr("Обновить базы"), this);
  UpdateBTN->setObjectName(QStringLiteral("UpdateBTN"));
  // Keeps Enter from pressing this button when the bar sits inside a dialog.
  UpdateBTN->setAutoDefault(false);
  layout->addWidget(SignatureLabel, 0, 0);
  layout->addWidget(UpdateBTN, 0, 1);
  layout->addWidget(UpdateLabel, 1, 0, 1, 2);
  layout->setColumnStretch(0, 1);
  connect(UpdateBTN, &QPushButton::clicked, this, &TSignatureStatusBar::UpdateBTNClick);
  connect(&status_, &TSignatureStatus::Changed, this, &TSignatureStatusBar::Show);
  // The signatures age while the window is open.
  auto* clock = new QTimer(this);
  connect(clock, &QTimer::timeout, this, &TSignatureStatusBar::Show);
  // 60 * 60 * 1000 ms is one hour. A warning that depends on the date can thus appear without a
  // Changed signal.
  clock->start(60 * 60 * 1000);
  Show();
}

void TSignatureStatusBar::UpdateBTNClick() { status_.Update(); }

void TSignatureStatusBar::Show() {
  const QString warning = status_.WarningText();
  if (warning.isEmpty()) {
    SignatureLabel->setText(status_.StatusText().toHtmlEscaped());
  } else {
    // The warning adds markup, so the label renders rich text and both texts must be escaped
    // first.
    SignatureLabel->setText(status_.StatusText().toHtmlEscaped() +
                            QStringLiteral(" &mdash; <b><font color=\"#c00000\">") +
                            warning.toHtmlEscaped() + QStringLiteral("</font></b>"));
  }
  UpdateLabel->setText(status_.UpdateText());
  UpdateLabel->setVisible(!status_.UpdateText().isEmpty());
  // Disabled while an update runs; a later Show enables it again.
  UpdateBTN->setEnabled(!status_.Updating());
}

}  // namespace tarvenor
