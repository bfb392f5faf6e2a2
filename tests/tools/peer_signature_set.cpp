#include "tests/tools/peer_signature_set.h"

#include <random>
#include <vector>

#include "codec/hex.h"
#include "tests/support/hex_digest.h"

namespace tarvenor::testing {
namespace {

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  PeerSignatureSet Generate() {
    AddHashes();
    AddPatterns();
    AddAllowedAndIgnored();
    return std::move(set_);
  }

 private:
  // Filler bytes come from 0x80..0xBF; the markers that frame each pattern use 0xC0 and up,
  // so no filler or other file's content can complete a pattern by chance. Files start with
  // NUL bytes so that both scanners take them as plain binary data.
  std::string Fill(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i)
      bytes += static_cast<char>(0x80 + std::uniform_int_distribution<int>(0, 0x3F)(random_));
    return bytes;
  }
  std::string File(const std::string& middle) {
    return std::string(16, '\0') + Fill(40) + middle + Fill(40);
  }
  // A marker of four bytes no other marker shares.
  std::string Marker() {
    const int n = markers_++;
    return std::string{'\xF1', static_cast<char>(0xC0 + n / 16), static_cast<char>(0xD0 + n % 16),
                       '\xF2'};
  }
  void Source(const std::string& name, const std::string& line) {
    set_.sources[name] += line + "\n";
  }
  void Expect(const std::string& file, const std::string& bytes, const std::string& name) {
    set_.files[file] = bytes;
    set_.expected[file] = name;
  }

  void AddHashes() {
    struct HashCase {
      const char* file;
      const char* source;
      DigestKind kind;
      bool any_size;
    } cases[] = {
        {"hash_md5_size", "peer.hdb", DigestKind::kMd5, false},
        {"hash_md5_any_size", "peer.hdb", DigestKind::kMd5, true},
        {"hash_md5_in_hsb", "peer.hsb", DigestKind::kMd5, false},
        {"hash_sha1_size", "peer.hsb", DigestKind::kSha1, false},
        {"hash_sha1_any_size", "peer.hsb", DigestKind::kSha1, true},
        {"hash_sha256_size", "peer.hsb", DigestKind::kSha256, false},
        {"hash_sha256_any_size", "peer.hsb", DigestKind::kSha256, true},
    };
    for (const auto& c : cases) {
      const std::string bytes = File(Marker());
      const std::string name = std::string("Peer.Hash.") + c.file;
      // A size of "*" needs functionality level 73 in the peer.
      Source(c.source, HexDigestOf(c.kind, bytes) + ":" +
                           (c.any_size ? "*" : std::to_string(bytes.size())) + ":" + name +
                           (c.any_size ? ":73" : ""));
      Expect(c.file, bytes, name);
    }
    // The right digest with another size matches nothing.
    const std::string bytes = File(Marker());
    Source("peer.hdb", HexDigestOf(DigestKind::kMd5, bytes) + ":" +
                           std::to_string(bytes.size() + 1) + ":Peer.Hash.other_size");
    Expect("hash_md5_other_size", bytes, "");
  }

  // One pattern per wildcard form, framed by markers: BODY is what goes between them, MATCH
  // bytes that it matches, MISSES bytes that it must not.
  void AddPatterns() {
    struct PatternCase {
      const char* label;
      std::string body;
      std::string match;
      std::vector<std::string> misses;
    };
    const std::vector<PatternCase> cases = {
        {"exact", "a1a2a3a4", "\xA1\xA2\xA3\xA4", {"\xA1\xA2\xA3\xA5"}},
        {"any_byte", "a1????a4", "\xA1\x99\x8F\xA4", {"\xA1\x99\xA4"}},
        {"high_nibble", "a1b?a4", "\xA1\xB7\xA4", {"\xA1\xC7\xA4"}},
        {"low_nibble", "a1?ba4", "\xA1\x3B\xA4", {"\xA1\x3C\xA4"}},
        {"star", "a1*a4", "\xA1" + Fill(300) + "\xA4", {}},
        {"exactly_n",
         "a1{5}a4",
         "\xA1" + Fill(5) + "\xA4",
         {"\xA1" + Fill(4) + "\xA4", "\xA1" + Fill(6) + "\xA4"}},
        {"at_most_n", "a1{-4}a4", "\xA1" + Fill(2) + "\xA4", {"\xA1" + Fill(5) + "\xA4"}},
        {"at_least_n", "a1{3-}a4", "\xA1" + Fill(40) + "\xA4", {"\xA1" + Fill(2) + "\xA4"}},
        {"n_to_m",
         "a1{2-6}a4",
         "\xA1" + Fill(4) + "\xA4",
         {"\xA1" + Fill(1) + "\xA4", "\xA1" + Fill(7) + "\xA4"}},
        {"alternatives", "a1(11|22|33)a4", "\xA1\x22\xA4", {"\xA1\x44\xA4"}},
    };
    for (const auto& c : cases) {
      const std::string head = Marker();
      const std::string tail = Marker();
      const std::string name = std::string("Peer.Pattern.") + c.label;
      Source("peer.ndb", name + ":0:*:" + ToHex(head) + c.body + ToHex(tail));
      Expect(std::string("pattern_") + c.label, File(head + c.match + tail), name);
      for (std::size_t i = 0; i < c.misses.size(); ++i)
        Expect("pattern_" + std::string(c.label) + "_miss" + std::to_string(i + 1),
               File(head + c.misses[i] + tail), "");
    }
  }

  void AddAllowedAndIgnored() {
    // Files that a pattern matches but whose hash is on an allow-list.
    for (const bool sha256 : {false, true}) {
      const std::string head = Marker();
      const std::string tail = Marker();
      const std::string label = sha256 ? "allowed_sha256" : "allowed_md5";
      Source("peer.ndb",
             "Peer.Pattern." + label + ":0:*:" + ToHex(head) + "b1{1-3}b2" + ToHex(tail));
      const std::string bytes = File(head + "\xB1\x90\xB2" + tail);
      Source(sha256 ? "peer.sfp" : "peer.fp",
             HexDigestOf(sha256 ? DigestKind::kSha256 : DigestKind::kMd5, bytes) + ":" +
                 std::to_string(bytes.size()) + ":Peer.Allowed." + label);
      Expect(label, bytes, "");
    }
    // Signatures whose names are on the ignore list.
    const std::string head = Marker();
    const std::string tail = Marker();
    Source("peer.ndb", "Peer.Ignored.pattern:0:*:" + ToHex(head) + "c1??c2" + ToHex(tail));
    Expect("ignored_pattern", File(head + "\xC1\x90\xC2" + tail), "");
    const std::string bytes = File(Marker());
    Source("peer.hdb", HexDigestOf(DigestKind::kMd5, bytes) + ":" + std::to_string(bytes.size()) +
                           ":Peer.Ignored.hash");
    Expect("ignored_hash", bytes, "");
    Source("peer.ign2", "Peer.Ignored.pattern");
    Source("peer.ign2", "Peer.Ignored.hash");
    // And a file nothing matches.
    Expect("clean", File(Fill(100)), "");
  }

  std::mt19937 random_;
  int markers_ = 0;
  PeerSignatureSet set_;
};

}  // namespace

PeerSignatureSet GeneratePeerSignatureSet(std::uint32_t seed) { return Generator(seed).Generate(); }

}  // namespace tarvenor::testing
