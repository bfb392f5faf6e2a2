#pragma once
// A signature set of every kind the compiler imports, in the open-source scanner's text
// formats, with files that each match exactly one signature (or, for the allow-listed,
// ignored and near-miss files, match one that must not count). Both scanners must give every
// file the outcome in `expected`.

#include <cstdint>
#include <map>
#include <string>

namespace tarvenor::testing {

struct PeerSignatureSet {
  // Source file name ("peer.hdb", "peer.hsb", "peer.ndb", "peer.fp", "peer.sfp",
  // "peer.ign2") to its text.
  std::map<std::string, std::string> sources;
  std::map<std::string, std::string> files;     // file name to its bytes
  std::map<std::string, std::string> expected;  // file name to the name it is found as; "" clean
};

// The set for seed: the same seed gives the same set.
PeerSignatureSet GeneratePeerSignatureSet(std::uint32_t seed);

}  // namespace tarvenor::testing
