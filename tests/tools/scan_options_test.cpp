// The limit options of tarvenor-scan: every value is taken whole or refused as a usage
// error, never wrapped or cut to fit.

#include "tools/tarvenor_scan/scan_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvenor::tools {
namespace {

ScanOptions Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"tarvenor-scan"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseScanOptions(static_cast<int>(argv.size()), argv.data());
}

// The value an option set, as a number, whichever of the limit fields it is.
std::uint64_t LimitSet(const ScanOptions& options, const std::string& option) {
  if (option == "--max-depth") return static_cast<std::uint64_t>(options.max_depth.value());
  if (option == "--max-size") return options.max_size.value();
  if (option == "--max-files") return options.max_files.value();
  return options.max_time.value();
}

TEST(ScanLimitOptions, ValuesInRangeAreTakenAndOthersAreUsageErrors) {
  constexpr std::uint64_t kLargest = 0x7FFFFFFFFFFFFFFF;
  struct Case {
    const char* option;
    std::string value;
    std::optional<std::uint64_t> taken;  // nullopt: refused
  };
  const Case cases[] = {
      {"--max-size", "1", 1},
      {"--max-size", "64M", std::uint64_t{64} << 20},
      {"--max-size", "8589934591G", std::uint64_t{8589934591} << 30},
      {"--max-size", "9223372036854775807", kLargest},
      // Products and numbers past 64 bits: refused, not wrapped to zero or to a small size.
      {"--max-size", "17179869184G", std::nullopt},
      {"--max-size", "8589934592G", std::nullopt},
      {"--max-size", "18014398509481984K", std::nullopt},
      {"--max-size", "9223372036854775808", std::nullopt},
      {"--max-size", "99999999999999999999999", std::nullopt},
      {"--max-size", "0", std::nullopt},
      {"--max-size", "0G", std::nullopt},
      {"--max-size", "-1", std::nullopt},
      {"--max-size", "+1", std::nullopt},
      {"--max-size", "1T", std::nullopt},
      {"--max-size", "G", std::nullopt},
      {"--max-size", "", std::nullopt},
      {"--max-files", "1", 1},
      {"--max-files", "9223372036854775807", kLargest},
      {"--max-files", "9223372036854775808", std::nullopt},
      {"--max-files", "18446744073709551617", std::nullopt},
      {"--max-files", "1K", std::nullopt},
      {"--max-files", "0", std::nullopt},
      {"--max-depth", "1000", 1000},
      {"--max-depth", "1001", std::nullopt},
      {"--max-depth", "4294967297", std::nullopt},  // would wrap to 1 as an int
      {"--max-depth", "0", std::nullopt},
      {"--max-time", "1000000", 1000000},
      {"--max-time", "1000001", std::nullopt},
      {"--max-time", "18446744073709551616", std::nullopt},
      {"--max-time", "1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    if (c.taken) {
      EXPECT_EQ(LimitSet(Parse({c.option, c.value, "/tmp"}), c.option), *c.taken);
      EXPECT_EQ(LimitSet(Parse({std::string(c.option) + "=" + c.value, "/tmp"}), c.option),
                *c.taken);
    } else {
      EXPECT_THROW(Parse({c.option, c.value, "/tmp"}), UsageError);
      EXPECT_THROW(Parse({std::string(c.option) + "=" + c.value, "/tmp"}), UsageError);
    }
  }
}

}  // namespace
}  // namespace tarvenor::tools
