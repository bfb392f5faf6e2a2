/*
 * Asks the user and returns the answer, using modal Qt dialogs that hold the caller until they are
 * closed. Texts for message boxes have their line breaks converted first. The save dialog keeps
 * the folder of the last accepted file and starts there next time, and a cancelled file or folder
 * choice comes back as an empty string.
 */
#include "ui/forms/message_boxes.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace tarvenor {
namespace {

// A lone carriage return breaks the line in the message texts; Qt wants a line feed.
QString ForDisplay(QString text) {
  // Pairs go first: "a\r\nb" becomes "a\nb", whereas replacing single returns first would leave
  // two line feeds.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

void TQtPrompts::Message(Kind kind, const QString& text) {
  QMessageBox::Icon icon = kind == Kind::Error     ? QMessageBox::Critical
                           : kind == Kind::Warning ? QMessageBox::Warning
                                                   : QMessageBox::Information;
  QMessageBox box(icon, QApplication::applicationName(), ForDisplay(text), QMessageBox::Ok,
                  parent_);
  box.exec();
}

bool TQtPrompts::AskYesCancel(const QString& text) {
  QMessageBox box(QMessageBox::Information, QApplication::applicationName(), ForDisplay(text),
                  QMessageBox::Yes | QMessageBox::Cancel, parent_);
  // Escape and the window's close button count as Cancel and give false.
  return box.exec() == QMessageBox::Yes;
}

QString TQtPrompts::AskSaveFileName(const QString& default_name, const QString& filter_name,
                                    const QString& pattern) {
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter_name + QStringLiteral(" (") + pattern + QStringLiteral(")"));
  // Completes a name typed without an extension; the pattern "*.log" gives "log".
  dialog.setDefaultSuffix(QFileInfo(pattern).suffix());
  // Replacing an existing file asks nothing.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (!last_save_dir_.isEmpty()) dialog.setDirectory(last_save_dir_);
  dialog.selectFile(default_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  const QString file = dialog.selectedFiles().first();
  // Reached on acceptance alone, so a cancelled dialog leaves the remembered folder alone.
  last_save_dir_ = QFileInfo(file).absolutePath();
  return file;
}

QString TQtPrompts::AskFolder(const QString& title) {
  return QFileDialog::getExistingDirectory(parent_, title, QDir::homePath());
}

}  // namespace tarvenor
