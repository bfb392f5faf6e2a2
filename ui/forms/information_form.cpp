/*
 * Lays out a fixed-size dialog around one read-only text box, which the main window fills through
 * SetInformation just before each exec.
 */
#include "ui/forms/information_form.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/forms/dialog_header.h"

namespace tarvenor {

TInformationForm::TInformationForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("InformationForm"));
  setWindowTitle(tr("Информация"));
  QVBoxLayout* layout =
      StartDialogLayout(this, tr("Информация"), tr("Просмотр информации о выбраном элементе."));
  InfoMemo = new QPlainTextEdit(this);
  InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
  InfoMemo->setReadOnly(true);
  // Long lines wrap at the box's width, so a reader does not have to scroll sideways in a dialog
  // that cannot be made wider.
  InfoMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  body->addWidget(InfoMemo);
  layout->addLayout(body);
  OkBTN = AddOkButton(this, layout, tr("Ok"));
  setFixedSize(380, 260);
}

void TInformationForm::SetInformation(const QString& text) { InfoMemo->setPlainText(text); }

}  // namespace tarvenor
