#pragma once
#include <QFrame>
#include <QString>

namespace tarvenor {

// The white strip at the top of every dialog: a bold title and one line under it.
class TDialogHeader : public QFrame {
 public:
  TDialogHeader(const QString& title, const QString& line, QWidget* parent = nullptr);
};

}  // namespace tarvenor
