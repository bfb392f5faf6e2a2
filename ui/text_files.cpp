/*
 * Adapts std::string text helpers to Qt types, with UTF-8 as the form passed between them.
 */
#include "ui/text_files.h"

#include <vector>

#include "codec/cp1251.h"
#include "settings/text_lines.h"

namespace tarvenor {

QString DecodeCp1251(const std::string& bytes) {
  return QString::fromStdString(Cp1251ToUtf8(bytes));
}

std::string EncodeCp1251(const QString& text) { return Utf8ToCp1251(text.toStdString()); }

std::string Cp1251Lines(const QStringList& lines) {
  std::vector<std::string> utf8;
  for (const QString& line : lines) utf8.push_back(line.toStdString());
  // The std::vector argument selects the overload from settings/text_lines.h, so this is not
  // recursion.
  return Cp1251Lines(utf8);
}

QStringList SplitLines(const QString& text) {
  QStringList lines;
  for (const std::string& line : SplitLines(text.toStdString()))
    lines << QString::fromStdString(line);
  return lines;
}

void ThrowIfFailed(bool ok, const std::error_code& error, const QString& file) {
  if (ok) return;
  // A step can fail without setting a code; io_error then keeps the exception from reporting
  // success.
  std::error_code reason = error ? error : std::make_error_code(std::errc::io_error);
  throw std::system_error(reason, file.toStdString());
}

// "a/b.txt" gives "b.txt", while "a/" gives an empty name.
QString FileNamePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace tarvenor
