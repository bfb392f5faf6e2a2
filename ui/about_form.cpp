/*
 * Lays out a fixed-size about dialog: a header on top, the product name and version in the middle,
 * and an OK button that accepts the dialog. The version label holds a placeholder until SetVersion
 * is called.
 */
#include "ui/about_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialog_header.h"

namespace tarvenor {

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("О программе"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(new TDialogHeader(QStringLiteral("Tarvenor Antivirus"),
                                      QStringLiteral("Антивирусный сканер."), this));
  // Kept in a member because SetVersion replaces its text later; the dialog as parent deletes it.
  Label1 = new QLabel(QStringLiteral("v0.0.0.0"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 8, 16, 8);
  body->addWidget(new QLabel(QStringLiteral("Tarvenor AV"), this));
  body->addWidget(Label1);
  // Takes up the spare height, which keeps the labels at the top and the button at the bottom.
  body->addStretch();
  layout->addLayout(body);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OkBTN"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->addStretch();
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  setFixedSize(320, 200);
}

void TAboutForm::SetVersion(const QString& version) { Label1->setText(version); }

}  // namespace tarvenor
