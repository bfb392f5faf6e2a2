/*
 * Builds a white strip with a bold title above a word-wrapped line of text.
 */
#include "ui/dialog_header.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tarvenor {

TDialogHeader::TDialogHeader(const QString& title, const QString& line, QWidget* parent)
    : QFrame(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  // Background and text colours are set together, so a dark desktop theme cannot put light text on
  // the white strip.
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(2);
  auto* title_label = new QLabel(title, this);
  QFont bold = title_label->font();
  bold.setBold(true);
  title_label->setFont(bold);
  auto* line_label = new QLabel(line, this);
  // Indents the line below the title by 12 pixels.
  line_label->setContentsMargins(12, 0, 0, 0);
  line_label->setWordWrap(true);
  layout->addWidget(title_label);
  layout->addWidget(line_label);
}

}  // namespace tarvenor
