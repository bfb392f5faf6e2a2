#pragma once
// Answers the window's questions in tests and records every message box.

#include <QString>
#include <QStringList>
#include <functional>

#include "ui/user_prompts.h"

namespace tarvenor::testing {

class FakePrompts : public TUserPrompts {
 public:
  struct Shown {
    Kind kind;
    QString text;
  };
  void Message(Kind kind, const QString& text) override { messages.push_back({kind, text}); }
  bool AskYesCancel(const QString& text) override {
    questions << text;
    if (during_question) during_question();
    return answer_yes;
  }
  QString AskSaveFileName(const QString& default_name, const QString& filter_name,
                          const QString& pattern) override {
    save_requests << default_name + "|" + filter_name + "|" + pattern;
    return save_file;
  }
  QString AskFolder(const QString& title) override {
    folder_requests << title;
    return folder;
  }

  std::vector<Shown> messages;
  QStringList questions;
  QStringList save_requests;
  bool answer_yes = true;
  // Runs while a question is open, as the events a modal box's loop applies.
  std::function<void()> during_question;
  QString save_file;  // empty: the save dialog is cancelled
  QStringList folder_requests;
  QString folder;  // empty: the folder chooser is cancelled
};

}  // namespace tarvenor::testing
