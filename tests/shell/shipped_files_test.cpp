// The program folder's help file and the launcher shipped with the program.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(TARVENOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(ShippedFiles, HelpIsUtf8AsItsMetaSaysAndCoversTheCommandLine) {
  const std::string help = ReadSource("data/Help.htm");
  ASSERT_FALSE(help.empty());
  EXPECT_TRUE(IsUtf8(help));
  EXPECT_NE(help.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(help.find("<html lang=\"ru\">"), std::string::npos);
  // Every option of the command-line scanner and the window's own arguments are explained.
  for (const char* text :
       {"-d", "--database", "--ext", "--all-files", "-i", "--infected", "--no-summary",
        "--no-plugins", "--plugins", "--list-plugins", "-h", "--help", "--version", "DRV",
        "DataBases/", "ModulesAPI/", "trav-sigtool", "Options.ini", "Сканировать в Tarvenor..."}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

TEST(ShippedFiles, LauncherRunsTheInstalledProgramWithTheIcon) {
  const std::string entry = ReadSource("data/tarvenor.desktop");
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
  EXPECT_NE(entry.find("\nExec=@TARVENOR_EXEC@ %f\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=tarvenor\n"), std::string::npos);
  EXPECT_NE(ReadSource("data/icons/tarvenor.svg").find("<svg"), std::string::npos);
}

}  // namespace
