// What the programs say about themselves: --help and --version of every program where no
// display is, and the output lines that tarvenor-scan's manual page and --help show, compared
// with the lines the program prints on a fixture that gives every outcome.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "kernel/match/signature_db.h"
#include "settings/program_version.h"
#include "tests/kernel/archive_builder.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::HasSubstr;

// argv run without any display: no X or Wayland display and no Qt platform named (the test
// runner names one for the window tests).
RunResult RunWithoutDisplay(std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"});
  return RunProgram(argv);
}

TEST(ProgramTexts, HelpAndVersionPrintTheirTextWithoutADisplay) {
  std::vector<std::pair<std::string, std::string>> programs = {
      {"tarvenor-scan", TARVENOR_SCAN_BIN},
      {"trav-sigtool", TRAV_SIGTOOL_BIN},
      {"tarvenor-quarantine", TARVENOR_QUARANTINE_BIN},
  };
#ifdef TARVENOR_WINDOW_BIN
  programs.emplace_back("tarvenor", TARVENOR_WINDOW_BIN);
#endif
  for (const auto& [name, binary] : programs) {
    for (const char* option : {"-h", "--help"}) {
      const RunResult run = RunWithoutDisplay({binary, option});
      EXPECT_EQ(run.exit_code, 0) << name << " " << option << "\n" << run.err;
      EXPECT_THAT(run.out, HasSubstr("Usage: " + name + " ")) << name << " " << option;
      EXPECT_EQ(run.err, "") << name << " " << option;
    }
    const RunResult run = RunWithoutDisplay({binary, "--version"});
    EXPECT_EQ(run.exit_code, 0) << name << " --version\n" << run.err;
    EXPECT_EQ(Lines(run.out).size(), 1u) << name << " --version: " << run.out;
    EXPECT_THAT(run.out, HasSubstr(std::string("Tarvenor AV ") + kProgramVersion)) << name;
    EXPECT_EQ(run.err, "") << name << " --version";
  }
}

// The words that stand for a variable part of a documented line; everything else is literal.
const std::set<std::string> kPlaceholders = {"PATH", "NAME", "REASON", "MEMBER", "ID"};

// A documented line as a regular expression of the whole line.
std::regex ShapeRegex(const std::string& shape) {
  std::string expression;
  for (std::size_t i = 0; i < shape.size();) {
    std::size_t end = i;
    while (end < shape.size() && shape[end] >= 'A' && shape[end] <= 'Z') ++end;
    if (end > i && kPlaceholders.contains(shape.substr(i, end - i))) {
      expression += ".+";
      i = end;
      continue;
    }
    if (std::string_view("\\^$.|?*+()[]{}").find(shape[i]) != std::string_view::npos)
      expression += '\\';
    expression += shape[i++];
  }
  return std::regex(expression);
}

bool MatchesAny(const std::string& line, const std::vector<std::string>& shapes) {
  return std::any_of(shapes.begin(), shapes.end(), [&](const std::string& shape) {
    return std::regex_match(line, ShapeRegex(shape));
  });
}

// The arguments of a roff request: words, or text in double quotes.
std::vector<std::string> RoffArguments(const std::string& text) {
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '"') {
      const std::size_t end = text.find('"', i + 1);
      arguments.push_back(text.substr(i + 1, end - i - 1));
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      const std::size_t end = std::min(text.find(' ', i), text.size());
      arguments.push_back(text.substr(i, end - i));
      i = end;
    }
  }
  return arguments;
}

// The texts of the page's alternating-font requests (.IB, .BI), italic parts being placeholder
// words: ".IB PATH \": \" NAME \" FOUND\"" is "PATH: NAME FOUND". A sentence's punctuation after
// an italic word is not part of the shape.
std::vector<std::string> ManualPageShapes(const std::string& page) {
  std::vector<std::string> shapes;
  for (const std::string& line : Lines(page)) {
    if (!line.starts_with(".IB ") && !line.starts_with(".BI ")) continue;
    bool italic = line[1] == 'I';
    std::string shape;
    for (std::string argument : RoffArguments(line.substr(4))) {
      argument = std::regex_replace(argument, std::regex(R"(\\f[RBIP])"), "");
      argument = std::regex_replace(argument, std::regex(R"(\\-)"), "-");
      if (italic) {
        std::size_t word = 0;
        while (word < argument.size() && argument[word] >= 'A' && argument[word] <= 'Z') ++word;
        shape += argument.substr(0, word);
      } else {
        shape += argument;
      }
      italic = !italic;
    }
    shapes.push_back(shape);
  }
  return shapes;
}

std::vector<std::string> StartingWith(const std::vector<std::string>& texts,
                                      const std::string& start) {
  std::vector<std::string> kept;
  for (const auto& text : texts)
    if (text.starts_with(start)) kept.push_back(text);
  return kept;
}

std::set<std::string> JsonKeys(const std::string& line) {
  std::set<std::string> keys;
  const std::regex key(R"re("([a-z_0-9]+)":)re");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), key); it != std::sregex_iterator();
       ++it)
    keys.insert((*it)[1]);
  return keys;
}

std::string Record(const std::string& name, int kind, const std::string& signature) {
  const auto record = TSignatureRecord::Make(name, kind, signature);
  return std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize);
}

// A database that knows the standard test file, and a folder with a file of every outcome:
// clean, infected, infected inside a container, partly scanned (an encrypted member), and an
// unreadable one (a FIFO, given as a target of its own).
class ScanOutputShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Write("main.av", Record("AV-Test-File", kSigKindFingerprint,
                                std::string(kStandardTestFileMd5) + ":68"));
    files_.Write("clean.txt", "nothing to see");
    files_.Write("eicar.com", StandardTestFile());
    files_.Write("a.zip",
                 BuildArchive("zip", "", {{"readme", "hi"}, {"x.com", StandardTestFile()}}));
    files_.Write("crypt.zip", BuildArchive("zip-encrypted", "", {{"e", StandardTestFile()}}));
    fifo_ = other_ / "fifo.scr";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0644), 0);
    page_ = ReadFile(MANUAL_PAGES_DIR "/tarvenor-scan.1");
    help_ = RunProgram({TARVENOR_SCAN_BIN, "--help"}).out;
    help_ = std::regex_replace(help_, std::regex(R"(\s+)"), " ");
  }

  RunResult Scan(const std::vector<std::string>& args) {
    // The quarantine goes into a folder of the test's own.
    std::vector<std::string> argv = {"/usr/bin/env", "XDG_DATA_HOME=" + (data_ / "")};
    argv.insert(argv.end(), {TARVENOR_SCAN_BIN, "-d", db_.path().string(), "--no-plugins"});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  // The lines of the files of the fixture (the summary and other lines left out).
  std::vector<std::string> OutcomeLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& line : Lines(out))
      if (line.starts_with(files_.path().string() + "/") || line.starts_with(fifo_))
        lines.push_back(line);
    return lines;
  }

  TempDir db_, files_, other_, data_;
  std::string fifo_, page_, help_;
};

TEST_F(ScanOutputShapes, EveryLineTheManualPageAndHelpShowIsALineTheScannerPrints) {
  const std::vector<std::string> page_shapes = ManualPageShapes(page_);
  const std::vector<std::string> line_shapes = StartingWith(page_shapes, "PATH: ");
  const std::vector<std::string> endings = StartingWith(page_shapes, ", ");
  std::vector<std::string> help_shapes;
  const std::regex quoted("'(PATH: [^']*)'");
  for (auto it = std::sregex_iterator(help_.begin(), help_.end(), quoted);
       it != std::sregex_iterator(); ++it)
    help_shapes.push_back((*it)[1]);
  ASSERT_FALSE(line_shapes.empty()) << "no output line found in the manual page";
  ASSERT_FALSE(endings.empty()) << "no line ending (quarantine) found in the manual page";
  ASSERT_FALSE(help_shapes.empty()) << "no output line found in --help";

  const RunResult run = Scan({"--all-files", "--show-members", files_.path().string(), fifo_});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::vector<std::string> lines = OutcomeLines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  for (const auto& shape : line_shapes) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const auto& l) { return std::regex_match(l, ShapeRegex(shape)); }))
        << "tarvenor-scan.1 shows '" << shape << "', which no line has:\n"
        << run.out;
  }
  for (const auto& shape : help_shapes) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const auto& l) { return std::regex_match(l, ShapeRegex(shape)); }))
        << "--help shows '" << shape << "', which no line has:\n"
        << run.out;
  }
  for (const auto& line : lines)
    EXPECT_TRUE(MatchesAny(line, line_shapes)) << "tarvenor-scan.1 does not show: " << line;
  // The summary's line of partly scanned files, named as the page and the help name it.
  EXPECT_THAT(page_, HasSubstr("\n.B Partly scanned files\n"));
  EXPECT_THAT(help_, HasSubstr("'Partly scanned files'"));
  EXPECT_THAT(run.out, HasSubstr("\nPartly scanned files: 1\n"));

  // A quarantined file's line: a documented line with a documented ending.
  const RunResult quarantined = Scan({"--quarantine", files_ / "eicar.com"});
  EXPECT_EQ(quarantined.exit_code, 1) << quarantined.err;
  std::vector<std::string> with_endings;
  for (const auto& shape : line_shapes)
    for (const auto& ending : endings) with_endings.push_back(shape + ending);
  const std::vector<std::string> quarantine_lines = OutcomeLines(quarantined.out);
  ASSERT_EQ(quarantine_lines.size(), 1u) << quarantined.out;
  EXPECT_TRUE(MatchesAny(quarantine_lines[0], with_endings))
      << "tarvenor-scan.1 does not show: " << quarantine_lines[0];
}

// The page's example of --json output has the fields the program writes, line by line.
TEST_F(ScanOutputShapes, JsonExampleOfTheManualPageHasTheFieldsTheScannerWrites) {
  std::vector<std::string> examples;
  bool in_example = false;
  for (const auto& line : Lines(page_)) {
    if (line == ".nf") in_example = true;
    if (line == ".fi") in_example = false;
    if (in_example && line.starts_with("{")) examples.push_back(line);
  }
  ASSERT_EQ(examples.size(), 2u) << "the --json example of tarvenor-scan.1 was not found";
  const RunResult run = Scan({"--json", files_ / "eicar.com"});
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(JsonKeys(examples[i]), JsonKeys(lines[i])) << examples[i] << "\n" << lines[i];
}

}  // namespace
}  // namespace tarvenor::testing
