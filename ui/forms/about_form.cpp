/*
 * Fills the dialog frame from ui/forms/dialog_header.h with the product name and a version label.
 * The label keeps its initial text until SetVersion is called.
 */
#include "ui/forms/about_form.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/forms/dialog_header.h"

namespace tarvenor {

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(tr("О программе"));
  QVBoxLayout* layout =
      StartDialogLayout(this, QStringLiteral("Tarvenor Antivirus"), tr("Антивирусный сканер."));
  Label1 = new QLabel(QStringLiteral("v0.0.0.0"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 8, 16, 8);
  body->addWidget(new QLabel(QStringLiteral("Tarvenor AV"), this));
  body->addWidget(Label1);
  // Takes up the spare height of the fixed-size window, so both labels stay together under the
  // header.
  body->addStretch();
  layout->addLayout(body);
  AddOkButton(this, layout, tr("OK"));
  setFixedSize(320, 200);
}

void TAboutForm::SetVersion(const QString& version) { Label1->setText(version); }

}  // namespace tarvenor
