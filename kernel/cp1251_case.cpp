/*
 * Builds both case tables at compile time, so each lookup is one array read. The tables start as
 * the identity and the pairs then overwrite single entries, which leaves a character without
 * another case mapped to itself.
 */
#include "kernel/cp1251_case.h"

#include <array>

namespace tarvenor {

namespace {

struct CaseTables {
  std::array<std::uint8_t, 256> upper;
  std::array<std::uint8_t, 256> lower;
};

// Upper/lower pairs of code page 1251 outside the two contiguous alphabets.
constexpr std::uint8_t kPairs[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

constexpr CaseTables MakeTables() {
  CaseTables tables{};
  for (int c = 0; c < 256; ++c) {
    tables.upper[c] = static_cast<std::uint8_t>(c);
    tables.lower[c] = static_cast<std::uint8_t>(c);
  }
  // Writes one entry in each table: pair(0xA8, 0xB8) sets upper[0xB8] to 0xA8 and lower[0xA8] to
  // 0xB8, while upper[0xA8] stays 0xA8.
  auto pair = [&tables](int upper, int lower) {
    tables.upper[lower] = static_cast<std::uint8_t>(upper);
    tables.lower[upper] = static_cast<std::uint8_t>(lower);
  };
  for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 0x20);
  for (int c = 0xC0; c <= 0xDF; ++c) pair(c, c + 0x20);  // А..Я and а..я
  for (const auto& p : kPairs) pair(p[0], p[1]);
  return tables;
}

constexpr CaseTables kTables = MakeTables();

}  // namespace

std::uint8_t Cp1251Upper(std::uint8_t c) { return kTables.upper[c]; }

std::uint8_t Cp1251Lower(std::uint8_t c) { return kTables.lower[c]; }

}  // namespace tarvenor
