#pragma once
// The setup shared by the container tests: a kernel over a ".av" database written into a
// temporary folder, with the container outcomes recorded as texts, and a way to examine bytes
// as a file there.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/match/signature_db.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::testing {

// MD5 and size of "abc": a fingerprint matches a member's bytes as a whole, never the
// container's own bytes, so a detection proves the member was found and decoded.
inline constexpr const char* kAbcFingerprint = "900150983CD24FB0D6963F7D28E17F72:3";

// size bytes of lower-case letters in a fixed run: text that holds no mark and compresses.
std::string Filler(std::size_t size);

// One row of a table of container limits: a container and the limits to examine it under.
// reason is the "partly scanned" reason expected, or nullptr where the row expects no limit
// to end the look.
struct LimitCase {
  const char* name;
  std::string bytes;
  std::uint64_t max_bytes;
  std::uint64_t max_members;
  int max_depth;
  const char* reason;
};

class ContainerFixture : public ::testing::Test {
 protected:
  // Loads records as the kernel's database and records every callback as CallbackRecorder
  // does, detections as "found PATH NAME in[MEMBER]" (MEMBER as Kernel::ReportedMember names
  // it) and container outcomes as "partly PATH (REASON)". Call from SetUp.
  void LoadRecords(std::initializer_list<TSignatureRecord> records);

  // Sets the kernel's container limits to those of the row; the time limit stays the default.
  void SetLimits(const LimitCase& row);

  // Writes bytes as the file name in the folder and examines it. Returns every event recorded
  // so far, the folder's path cut out of each, so a path reads as name.
  std::vector<std::string> Examine(const std::string& name, const std::string& bytes);

  TempDir dir_;
  CallbackRecorder recorder_;
  Kernel kernel_;
};

}  // namespace tarvenor::testing
