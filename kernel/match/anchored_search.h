#pragma once
// One examination's search of a compiled database's anchored patterns: those aimed at one kind
// of executable (a target) or that must start at a place in the file (an anchor, see
// pattern_anchor.h).
//
// The file still passes once. Vectorscan reports every occurrence of an anchored pattern by
// its end; the occurrence's start follows at once: end minus the width for a pattern of one
// width, else every start from which the pattern spans exactly to that end, found by reading
// the pattern backwards over the bytes at hand (the last kMaxAnchoredSpan bytes are always
// kept, and an anchored pattern spans at most that many). A start is judged at once where its
// window is known then (anywhere, an absolute offset, a window before the end when the size is
// known, and every window once the structure is: with the file's size known, a PE or Mach-O
// header is read from the first bytes as soon as they have passed); otherwise it waits (at
// most kMaxWaitingStarts of them), and the executable's structure is read at the end of the
// file from the bytes kept while they passed (FileShape: the first and the last kShapeBytes),
// so that the entry point, the sections and the end decide. An executable whose header needs
// other bytes, or that its reader refuses, matches no pattern that needs its structure.
//
// Threads: one examination on one thread at a time (it lives in the examination's context).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/executables/byte_view.h"
#include "kernel/executables/executable_info.h"
#include "kernel/match/body_fragments.h"
#include "kernel/match/body_signature.h"
#include "kernel/match/pattern_anchor.h"

namespace tarvenor {

class CompiledDatabase;

// The most bytes an anchored pattern may span; a wider one (or one with an unbounded gap) is
// not carried with an anchor.
inline constexpr std::size_t kMaxAnchoredSpan = 65536;
// Bytes kept of a file's start and of its end to read its structure from.
inline constexpr std::size_t kShapeBytes = 65536;
// Starts of anchored patterns that may wait for the end of one file; further ones are dropped
// (a file built to repeat an anchored pattern's bytes millions of times).
inline constexpr std::size_t kMaxWaitingStarts = 1 << 20;

struct PatternWidth {
  std::size_t least = 0;
  std::size_t most = 0;
};
// The least and most bytes a pattern spans, or nullopt when it has an unbounded gap or may span
// more than kMaxAnchoredSpan.
std::optional<PatternWidth> AnchoredWidth(const std::vector<BodyToken>& tokens);

// Every start s (ascending) from which tokens match exactly the bytes [s, end), spanning at most
// `most` bytes; bytes not at hand match nothing.
std::vector<std::uint64_t> StartsEndingAt(const std::vector<BodyToken>& tokens, std::size_t most,
                                          std::uint64_t end, const StreamWindow& bytes);

// A file's first and last bytes as they pass, its kind for targets, and its structure read
// from them on demand. Shared by every database's anchored search in an examination.
class FileShape {
 public:
  // size: the file's, when known before its bytes (else -1).
  void Reset(std::int64_t size = -1);
  void Feed(const std::uint8_t* data, std::size_t length);
  std::uint64_t Total() const { return total_; }
  // The bytes before the ones just fed: the last kMaxAnchoredSpan at least, ending at Total().
  const std::vector<std::uint8_t>& Recent() const { return recent_; }
  // Once a few bytes have passed (or at the end): the kind for targets.
  PatternTarget Kind() const;
  bool KindKnown() const { return head_.size() >= 4; }
  // The structure of the executable the file is (by Kind), read once from the bytes kept;
  // nullptr when the file is no executable or cannot be read as its kind. At the end only.
  const executables::ExecutableInfo* Structure();
  // The structure before the end, when the file's size is known and its first bytes alone
  // give it (a PE or Mach-O header; what they give is what the whole file gives); else
  // nullptr, and the structure waits for the end.
  const executables::ExecutableInfo* EarlyStructure();

 private:
  std::optional<executables::ExecutableInfo> Read(const executables::FileImage& image) const;
  std::vector<std::uint8_t> head_;
  std::vector<std::uint8_t> recent_;
  std::uint64_t total_ = 0;
  std::int64_t size_ = -1;
  bool early_tried_ = false;
  bool structure_read_ = false;
  std::optional<executables::ExecutableInfo> structure_;
};

class AnchoredSearch {
 public:
  explicit AnchoredSearch(const CompiledDatabase& database);

  // Vectorscan's match callback for the anchored database; context is the AnchoredSearch.
  static int OnMatch(unsigned int id, unsigned long long from, unsigned long long to,
                     unsigned int flags, void* context);
  // Before a file: its size when known (else -1), and the shape its bytes go to.
  void Start(std::int64_t size, FileShape* shape, bool skip_unwanted);
  // Before the anchored database scans piece (the bytes after shape's Total()).
  void SetPiece(const std::uint8_t* piece, std::size_t length);
  // At the end of the file, once shape has had every byte.
  void Finish();
  // The lowest pattern number found, or UINT_MAX.
  unsigned Best() const { return best_; }

 private:
  struct Info {
    PatternTarget target = PatternTarget::kAny;
    PatternAnchor anchor;
    PatternWidth width;
    std::vector<BodyToken> tokens;  // for patterns of more than one width
    bool usable = false;
  };
  struct Waiting {
    std::uint32_t pattern;
    std::uint64_t start;
  };
  const Info& InfoOf(std::uint32_t pattern);
  void Occurrence(std::uint32_t pattern, std::uint64_t end);
  // Whether the start is in its window: 1 yes, 0 no, -1 not known yet.
  int JudgeNow(const Info& info, std::uint64_t start, std::uint64_t end);
  void Note(std::uint32_t pattern);

  const CompiledDatabase& database_;
  FileShape* shape_ = nullptr;
  std::int64_t size_ = -1;
  bool skip_unwanted_ = false;
  const std::uint8_t* piece_ = nullptr;
  std::size_t piece_length_ = 0;
  unsigned best_ = UINT_MAX;
  std::unordered_set<std::uint32_t> found_;  // judged in their window, target not yet checked
  std::vector<Waiting> waiting_;
  std::unordered_map<std::uint32_t, Info> infos_;  // kept across files
};

}  // namespace tarvenor
