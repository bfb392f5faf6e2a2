/*
 * Checks that stored content differs from the original at every position yet reads back unchanged,
 * and that input without the header yields no value.
 */
#include "quarantine/content_transform.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvenor {
namespace {

TEST(ContentTransform, NoStoredByteEqualsTheOriginalAndTheFormReadsBack) {
  std::string every_byte;
  for (int round = 0; round < 8; ++round)
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  for (const std::string& original : {std::string(), std::string(1000, '\0'), every_byte}) {
    const std::string stored = ToStoredForm(original);
    // Whatever precedes the body is skipped by counting back from the end; for the empty original
    // the loop compares nothing.
    const std::string body = stored.substr(stored.size() - original.size());
    for (std::size_t i = 0; i < original.size(); ++i) ASSERT_NE(body[i], original[i]) << i;
    EXPECT_EQ(FromStoredForm(stored), original);
  }
}

TEST(ContentTransform, AFileWithoutTheHeaderIsNoStoredForm) {
  EXPECT_EQ(FromStoredForm(""), std::nullopt);
  EXPECT_EQ(FromStoredForm("plain text"), std::nullopt);
}

}  // namespace
}  // namespace tarvenor
