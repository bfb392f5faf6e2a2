#pragma once
#include <QPointer>
#include <QWidget>

#include "ui/user_prompts.h"

namespace tarvenor {

// The prompts as modal Qt message boxes and the save-file dialog.
class TQtPrompts : public TUserPrompts {
 public:
  void SetParent(QWidget* parent) { parent_ = parent; }
  void Message(Kind kind, const QString& text) override;
  bool AskYesCancel(const QString& text) override;
  QString AskSaveFileName(const QString& default_name, const QString& filter_name,
                          const QString& pattern) override;
  QString AskFolder(const QString& title) override;

 private:
  QPointer<QWidget> parent_;
  QString last_save_dir_;
};

}  // namespace tarvenor
