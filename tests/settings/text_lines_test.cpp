/*
 * Pins how text is cut into lines at any mix of line ends, and how lines become CP1251 bytes with
 * CR LF after each.
 */
#include "settings/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvenor {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, LineEndsOfEveryKind) {
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), Lines({"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), Lines({"a"}));
  EXPECT_EQ(SplitLines("\r\n\r\n"), Lines({"", ""}));
  EXPECT_EQ(SplitLines(""), Lines());
  // LF before CR is no pair: each ends a line, leaving an empty one between.
  EXPECT_EQ(SplitLines("a\n\rb"), Lines({"a", "", "b"}));
}

TEST(Cp1251Lines, CrLfAfterEveryLineAndQuestionMarksForWhatTheCodePageLacks) {
  EXPECT_EQ(Cp1251Lines({"отчет", "", "日本"}), "\xEE\xF2\xF7\xE5\xF2\r\n\r\n??\r\n");
  EXPECT_EQ(Cp1251Lines({}), "");
}

}  // namespace
}  // namespace tarvenor
