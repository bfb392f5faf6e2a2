#pragma once
// The line format of the text files the program writes and reads: Options.ini, the report file
// and the saved results list are code page 1251 with CR LF after every line.

#include <string>
#include <string_view>
#include <vector>

namespace tarvenor {

// Splits text at CR LF, a lone CR or a lone LF; a last line without a line end still counts,
// and a final line end does not start another line. Works on code page 1251 and UTF-8 alike,
// since neither has CR or LF inside a character.
std::vector<std::string> SplitLines(std::string_view text);

// Joins UTF-8 lines into code page 1251 text with CR LF after every line, the last too. A
// character code page 1251 cannot hold becomes "?".
std::string Cp1251Lines(const std::vector<std::string>& lines);

}  // namespace tarvenor
