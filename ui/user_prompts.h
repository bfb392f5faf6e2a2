#pragma once
// Everything that asks the user something or shows a modal box goes through this interface, so
// the logic classes never block on a window and tests answer the questions themselves.

#include <QString>

namespace tarvenor {

class TUserPrompts {
 public:
  enum class Kind { Error, Warning, Information };
  virtual ~TUserPrompts() = default;
  // A modal message box of the given type with an OK button.
  virtual void Message(Kind kind, const QString& text) = 0;
  // A modal question of the information type with Yes and Cancel; true only for Yes.
  virtual bool AskYesCancel(const QString& text) = 0;
  // The save-file dialog: the chosen file name, or the empty text when cancelled.
  virtual QString AskSaveFileName(const QString& default_name, const QString& filter_name,
                                  const QString& pattern) = 0;
  // A folder chooser with the given title: the chosen folder's path, or the empty text when
  // cancelled.
  virtual QString AskFolder(const QString& title) = 0;
};

}  // namespace tarvenor
