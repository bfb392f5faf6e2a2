// The program folder's help file and the launcher shipped with the program.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks files in the source tree against what the built scanner prints. ReadSource loads a file
// from below TARVENOR_SOURCE_DIR, ScannerOptions runs the scanner with --help and collects its
// option words, and the first test requires HasWord to find each of them in both help pages. The
// second test looks for fixed lines in the launcher and its icon. A file that cannot be opened
// reads as empty text, so a missing file shows up as a failed check.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(TARVENOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    // The lead byte gives the sequence length: Cyrillic "С" is D0 A1, and D0 & E0 is C0, so two
    // bytes are taken.
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    // Length 0 means a continuation byte or F8 and above in lead position; the second condition
    // keeps the inner loop from reading past a sequence cut off by the end.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The options tarvenor-scan's --help lists: the leading "-x" and "--name" words of its option
// lines.
std::vector<std::string> ScannerOptions() {
  std::vector<std::string> options;
  std::FILE* out = popen(TARVENOR_SCAN_BIN " --help", "r");
  // The empty list makes the test's minimum of 20 options fail.
  if (out == nullptr) return options;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    // The blank-line test must come first, as front() may not be called on an empty string.
    if (line.find_first_not_of(' ') == std::string::npos || line.front() != ' ') continue;
    // Stops at the first word without a dash, so "  -d, --database FILE" yields "-d" and
    // "--database".
    for (std::string word; words >> word && word.front() == '-';) {
      if (word.back() == ',') word.pop_back();
      options.push_back(word);
    }
  }
  return options;
}

// True iff word stands in text on its own: not as a piece of a longer option or word.
bool HasWord(const std::string& text, const std::string& word) {
  // The dash counts as part of a word, so "-d" is not found inside "--database".
  const auto part_of_word = [](char c) {
    return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !part_of_word(text[at - 1])) &&
        (end == text.size() || !part_of_word(text[end])))
      return true;
  }
  return false;
}

TEST(ShippedFiles, HelpIsUtf8AsItsMetaSaysAndCoversTheCommandLine) {
  const std::vector<std::string> options = ScannerOptions();
  // -d, --database ... --version: the help's option list was read.
  ASSERT_GE(options.size(), 20u);
  for (const auto& [page, language] :
       {std::pair{"data/Help.htm", "ru"}, std::pair{"data/Help.en.htm", "en"}}) {
    const std::string help = ReadSource(page);
    ASSERT_FALSE(help.empty()) << page;
    EXPECT_TRUE(IsUtf8(help)) << page;
    EXPECT_NE(help.find("<meta charset=\"utf-8\">"), std::string::npos) << page;
    EXPECT_NE(help.find(std::string("<html lang=\"") + language + "\">"), std::string::npos)
        << page;
    // Every option of the command-line scanner and the window's own arguments are explained.
    for (const std::string& option : options)
      EXPECT_TRUE(HasWord(help, option)) << page << ": " << option;
    for (const char* text : {"DRV", "DataBases/", "ModulesAPI/", "trav-sigtool", "Options.ini"})
      EXPECT_NE(help.find(text), std::string::npos) << page << ": " << text;
  }
  EXPECT_NE(ReadSource("data/Help.htm").find("Сканировать в Tarvenor..."), std::string::npos);
}

TEST(ShippedFiles, LauncherRunsTheInstalledProgramWithTheIcon) {
  const std::string entry = ReadSource("data/tarvenor.desktop");
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
  // The source file still holds the placeholder for the program's path; the newlines on both sides
  // make this match a whole line.
  EXPECT_NE(entry.find("\nExec=@TARVENOR_EXEC@ %f\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=tarvenor\n"), std::string::npos);
  EXPECT_NE(ReadSource("data/icons/tarvenor.svg").find("<svg"), std::string::npos);
}

}  // namespace
