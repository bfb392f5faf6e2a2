/*
 * Builds a small fixed-size dialog that shows one text in a read-only, wrapping memo and closes by
 * its single button. SetInformation replaces the whole text, so one dialog can serve many items.
 */
#include "ui/information_form.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialog_header.h"

namespace tarvenor {

TInformationForm::TInformationForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("InformationForm"));
  setWindowTitle(QStringLiteral("Информация"));
  auto* layout = new QVBoxLayout(this);
  // No side margins here, so the header spans the full width; the memo and button layouts bring
  // their own 8 pixels.
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(new TDialogHeader(QStringLiteral("Информация"),
                                      QStringLiteral("Просмотр информации о выбраном элементе."),
                                      this));
  InfoMemo = new QPlainTextEdit(this);
  InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
  InfoMemo->setReadOnly(true);
  InfoMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  body->addWidget(InfoMemo);
  layout->addLayout(body);
  OkBTN = new QPushButton(QStringLiteral("Ok"), this);
  OkBTN->setObjectName(QStringLiteral("OkBTN"));
  OkBTN->setDefault(true);
  connect(OkBTN, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->addStretch();
  buttons->addWidget(OkBTN);
  layout->addLayout(buttons);
  setFixedSize(380, 260);
}

// Set as plain text, so characters such as "<" in a file name appear literally.
void TInformationForm::SetInformation(const QString& text) { InfoMemo->setPlainText(text); }

}  // namespace tarvenor
