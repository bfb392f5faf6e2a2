#pragma once
// Qt forms of the helpers for the program's text files (Options.ini, the report, the saved
// results list): code page 1251 <-> Unicode, the line format of settings/text_lines.h, the
// error a failed file step raises, and a path's file name as the window shows it.

#include <QString>
#include <QStringList>
#include <string>
#include <system_error>

namespace tarvenor {

// Code page 1251 file text <-> Unicode. Characters code page 1251 cannot hold become "?".
QString DecodeCp1251(const std::string& bytes);
std::string EncodeCp1251(const QString& text);
// Cp1251Lines and SplitLines of settings/text_lines.h for Qt texts.
std::string Cp1251Lines(const QStringList& lines);
QStringList SplitLines(const QString& text);
// Throws std::system_error with error when !ok; message names the file.
void ThrowIfFailed(bool ok, const std::error_code& error, const QString& file);
// The file-name part of a path: the text after its last "/" (all of it when it has none).
QString FileNamePart(const std::string& path);

}  // namespace tarvenor
