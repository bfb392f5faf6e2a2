/*
 * Builds one fixed-size dialog and reuses it for each plug-in the user looks at. ShowPlugin copies
 * a TPluginRow into the read-only fields and then runs the dialog modally, so the call returns
 * only once the dialog is closed. The fields can be selected and copied from but not edited, and
 * nothing flows back to the row.
 */
#include "ui/forms/plugin_api_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/forms/dialog_header.h"

namespace tarvenor {

TPluginAPIForm::TPluginAPIForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PluginAPIForm"));
  setWindowTitle(tr("Информация о модуле"));
  QVBoxLayout* layout =
      StartDialogLayout(this, tr("Информация"), tr("Просмотр информации о выбраном модуле."));
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  // Replaces only the Base role, which Qt text fields use for their background, so the fields take
  // the button colour and do not look editable.
  auto read_only = [this](QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    w->setPalette(pal);
  };
  NameEdit = new QLineEdit(this);
  AutorEdit = new QLineEdit(this);
  OtherMemo = new QPlainTextEdit(this);
  PathEdit = new QLineEdit(this);
  NameEdit->setObjectName(QStringLiteral("NameEdit"));
  AutorEdit->setObjectName(QStringLiteral("AutorEdit"));
  OtherMemo->setObjectName(QStringLiteral("OtherMemo"));
  PathEdit->setObjectName(QStringLiteral("PathEdit"));
  for (QLineEdit* edit : {NameEdit, AutorEdit, PathEdit}) {
    edit->setReadOnly(true);
    read_only(edit);
  }
  OtherMemo->setReadOnly(true);
  read_only(OtherMemo);
  body->addWidget(new QLabel(tr("Имя плагина:"), this));
  body->addWidget(NameEdit);
  body->addWidget(new QLabel(tr("Автор плагина:"), this));
  body->addWidget(AutorEdit);
  body->addWidget(new QLabel(tr("Дополнительная информация:"), this));
  body->addWidget(OtherMemo);
  body->addWidget(new QLabel(tr("Размещение:"), this));
  body->addWidget(PathEdit);
  layout->addLayout(body);
  AddOkButton(this, layout, tr("Ok"));
  setFixedSize(338, 340);
}

void TPluginAPIForm::ShowPlugin(const TPluginRow& row) {
  NameEdit->setText(row.caption);
  AutorEdit->setText(row.author);
  // Set as plain text, so markup inside a plug-in's description is shown literally and not
  // rendered.
  OtherMemo->setPlainText(row.info);
  PathEdit->setText(row.path);
  exec();
}

}  // namespace tarvenor
