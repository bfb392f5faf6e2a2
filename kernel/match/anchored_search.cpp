/*
 * Turns the pattern ends Vectorscan reports into starts and keeps the lowest-numbered pattern with
 * a start inside the window its anchor allows. For a piece of the file, SetPiece comes first, the
 * scan then calls OnMatch, and FileShape::Feed takes the same bytes afterwards, since Occurrence
 * reads what precedes the piece from the shape and the rest from the piece itself. Starts that
 * can't be judged yet wait for Finish, which must follow the last Feed and sets what Best returns.
 * Start clears the results of the previous file, while the pattern facts in infos_ carry over.
 */
#include "kernel/match/anchored_search.h"

#include <algorithm>
#include <span>

#include "kernel/executables/elf_reader.h"
#include "kernel/executables/macho_reader.h"
#include "kernel/executables/pe_reader.h"
#include "kernel/match/compiled_db.h"

namespace tarvenor {

namespace {
// Pattern facts kept across files, at most; beyond that the cache starts again.
constexpr std::size_t kMaxKeptInfos = 4096;

// At gives a negative number for a byte not at hand, so such a byte fails even a mask of 0. With
// mask 0xF0 and value 0x40, the bytes 0x40 to 0x4F match.
bool Matches(const StreamWindow& bytes, std::uint64_t at, const BodyByte& want) {
  const int b = bytes.At(at);
  return b >= 0 && (static_cast<std::uint8_t>(b) & want.mask) == want.value;
}
}  // namespace

// One byte, a gap of 2 to 5 and alternatives of 1 and 3 bytes give least 1 + 2 + 1 = 4 and most 1
// + 5 + 3 = 9.
std::optional<PatternWidth> AnchoredWidth(const std::vector<BodyToken>& tokens) {
  PatternWidth width;
  for (const BodyToken& token : tokens) {
    switch (token.kind) {
      case BodyToken::kByte:
        ++width.least;
        ++width.most;
        break;
      case BodyToken::kGap:
        if (token.open_high) return std::nullopt;
        width.least += token.low;
        width.most += token.high;
        break;
      case BodyToken::kAlternatives: {
        std::size_t least = SIZE_MAX;
        std::size_t most = 0;
        for (const auto& alternative : token.alternatives) {
          least = std::min(least, alternative.size());
          most = std::max(most, alternative.size());
        }
        // With no alternatives least is still SIZE_MAX, and adding it would wrap the sum.
        if (token.alternatives.empty()) return std::nullopt;
        width.least += least;
        width.most += most;
        break;
      }
    }
    if (width.most > kMaxAnchoredSpan) return std::nullopt;
  }
  return width;
}

// With the bytes "AAxB", end 4, most 4 and the tokens A, gap of 1 to 2, B: B reaches distance 1,
// the gap 2 and 3, and A 3 and 4, so the starts are 0 and 1.
std::vector<std::uint64_t> StartsEndingAt(const std::vector<BodyToken>& tokens, std::size_t most,
                                          std::uint64_t end, const StreamWindow& bytes) {
  // Read backwards from end: reach[d] says the tokens read so far span exactly the d bytes
  // before end.
  most = static_cast<std::size_t>(std::min<std::uint64_t>(most, end));
  // Distances run from 0 to most inclusive, hence most + 1 slots. edges has one more, because a
  // range that ends at most is closed at most + 1.
  std::vector<char> reach(most + 1, 0);
  std::vector<char> next(most + 1, 0);
  std::vector<int> edges(most + 2, 0);
  reach[0] = 1;
  for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    switch (token->kind) {
      case BodyToken::kByte:
        // d stops short of most so that next[d + 1] stays in the array. As most is at most end,
        // end - d - 1 can't wrap either.
        for (std::size_t d = 0; d < most; ++d) {
          if (reach[d] && Matches(bytes, end - d - 1, token->byte)) next[d + 1] = any = 1;
        }
        break;
      case BodyToken::kGap: {
        std::fill(edges.begin(), edges.end(), 0);
        // Marks where ranges open and close, so a wide gap costs no more than a narrow one. From d
        // = 3 a gap of 2 to 4 adds 1 at 5 and takes it off at 8, leaving 5, 6 and 7 open in the
        // pass below.
        for (std::size_t d = 0; d <= most; ++d) {
          if (!reach[d] || d + token->low > most) continue;
          ++edges[d + token->low];
          --edges[std::min<std::size_t>(d + token->high, most) + 1];
        }
        int open = 0;
        for (std::size_t d = 0; d <= most; ++d) {
          open += edges[d];
          if (open > 0) next[d] = any = 1;
        }
        break;
      }
      case BodyToken::kAlternatives:
        for (std::size_t d = 0; d <= most; ++d) {
          if (!reach[d]) continue;
          for (const auto& alternative : token->alternatives) {
            // The tokens are walked backwards, but an alternative is compared forwards: its first
            // byte lies at end - d - length.
            const std::size_t length = alternative.size();
            if (d + length > most) continue;
            bool same = true;
            for (std::size_t i = 0; i < length && same; ++i) {
              same = Matches(bytes, end - d - length + i, alternative[i]);
            }
            if (same) next[d + length] = any = 1;
          }
        }
        break;
    }
    if (!any) return {};
    reach.swap(next);
  }
  std::vector<std::uint64_t> starts;
  // The largest distance is the earliest start, so counting down yields the starts in ascending
  // order.
  for (std::size_t d = most + 1; d-- > 0;) {
    if (reach[d]) starts.push_back(end - d);
  }
  return starts;
}

// Has to run before a file's first Feed, or the structure found for the previous file would be
// handed out again.
void FileShape::Reset(std::int64_t size) {
  head_.clear();
  recent_.clear();
  total_ = 0;
  size_ = size;
  early_tried_ = false;
  structure_read_ = false;
  structure_.reset();
}

void FileShape::Feed(const std::uint8_t* data, std::size_t length) {
  if (head_.size() < kShapeBytes) {
    const std::size_t take = std::min(length, kShapeBytes - head_.size());
    head_.insert(head_.end(), data, data + take);
  }
  // A piece this long replaces the whole tail, as nothing before it can be among the last
  // kShapeBytes.
  if (length >= kShapeBytes) {
    recent_.assign(data + length - kShapeBytes, data + length);
  } else {
    // Kept to twice the bytes needed, so that bytes are moved once per kShapeBytes fed.
    if (recent_.size() + length > 2 * kShapeBytes) {
      // Leaves just enough old bytes to make kShapeBytes with the new ones: with 100000 kept and
      // 40000 fed, the last 25536 stay and the result is 65536.
      recent_.erase(recent_.begin(),
                    recent_.end() - static_cast<std::ptrdiff_t>(kShapeBytes - length));
    }
    recent_.insert(recent_.end(), data, data + length);
  }
  total_ += length;
}

PatternTarget FileShape::Kind() const { return TargetKindOf(head_.data(), head_.size()); }

std::optional<executables::ExecutableInfo> FileShape::Read(
    const executables::FileImage& image) const {
  switch (Kind()) {
    case PatternTarget::kPe:
      return executables::ReadPeImage(image);
    case PatternTarget::kElf:
      return executables::ReadElfImage(image);
    case PatternTarget::kMachO:
      if (head_.size() >= 4 && head_[0] == 0xca && head_[1] == 0xfe) {
        // A universal file has no entry point or sections of its own: only its end anchors.
        if (!executables::ReadFatMachOImage(image).empty()) return executables::ExecutableInfo{};
        return std::nullopt;
      }
      return executables::ReadMachOImage(image);
    case PatternTarget::kAny:
      break;
  }
  return std::nullopt;
}

// The flag is set before the read, so a failure is remembered too and not tried again. A call
// before the end would therefore fix an answer drawn from incomplete bytes.
const executables::ExecutableInfo* FileShape::Structure() {
  if (structure_read_) return structure_ ? &*structure_ : nullptr;
  structure_read_ = true;
  // The tail is passed with its offset in the file. In a short file that offset is 0 and the two
  // spans overlap.
  structure_ = Read(executables::FileImage{std::span<const std::uint8_t>(head_),
                                           std::span<const std::uint8_t>(recent_),
                                           total_ - recent_.size(), total_});
  return structure_ ? &*structure_ : nullptr;
}

// Here nullptr means "not known yet" unless Structure has already run, so callers keep the start
// waiting instead of rejecting it.
const executables::ExecutableInfo* FileShape::EarlyStructure() {
  if (structure_read_) return structure_ ? &*structure_ : nullptr;
  const auto size = static_cast<std::uint64_t>(size_);
  // The head must be full, or hold the whole file if that is smaller: a file of 3000 bytes is
  // tried once 3000 have been fed. A negative size is ruled out first, since its unsigned form is
  // huge.
  if (size_ < 0 || early_tried_ || head_.size() < std::min<std::uint64_t>(size, kShapeBytes)) {
    return nullptr;
  }
  early_tried_ = true;
  // The head alone: a read that needs any other byte fails, and the end tries again.
  auto early = Read(executables::FileImage{std::span<const std::uint8_t>(head_), {}, size, size});
  if (!early) return nullptr;
  // Structure will return this result at the end without reading again.
  structure_ = std::move(early);
  structure_read_ = true;
  return &*structure_;
}

AnchoredSearch::AnchoredSearch(const CompiledDatabase& database) : database_(database) {}

// shape is kept as a plain pointer and must outlive Finish. infos_ stays, because its facts depend
// on the database and not on the file.
void AnchoredSearch::Start(std::int64_t size, FileShape* shape, bool skip_unwanted) {
  size_ = size;
  shape_ = shape;
  skip_unwanted_ = skip_unwanted;
  best_ = UINT_MAX;
  found_.clear();
  waiting_.clear();
  piece_ = nullptr;
  piece_length_ = 0;
}

void AnchoredSearch::SetPiece(const std::uint8_t* piece, std::size_t length) {
  piece_ = piece;
  piece_length_ = length;
}

// The reference points into infos_, which a later call may clear, so use it before asking for
// another pattern.
const AnchoredSearch::Info& AnchoredSearch::InfoOf(std::uint32_t pattern) {
  if (const auto it = infos_.find(pattern); it != infos_.end()) return it->second;
  if (infos_.size() >= kMaxKeptInfos) infos_.clear();
  Info info;
  info.target = database_.Target(pattern);
  info.anchor = database_.Anchor(pattern);
  // A body that can't be translated, or an anchored one without a bounded width, is stored as
  // unusable, so the cost of finding that out isn't paid at every occurrence.
  BodyTranslation body = TranslateBodySignature(database_.Body(pattern));
  if (body.status == BodyTranslation::kOk) {
    if (info.anchor.kind == PatternAnchor::kAnywhere) {
      info.usable = true;
    } else if (const auto width = AnchoredWidth(body.tokens)) {
      info.usable = true;
      info.width = *width;
      if (width->least != width->most) info.tokens = std::move(body.tokens);
    }
  }
  return infos_.emplace(pattern, std::move(info)).first->second;
}

// Returning 0 lets Vectorscan go on; any other value would end the scan at this match.
int AnchoredSearch::OnMatch(unsigned int id, unsigned long long /*from*/, unsigned long long to,
                            unsigned int /*flags*/, void* context) {
  static_cast<AnchoredSearch*>(context)->Occurrence(id, to);
  return 0;
}

void AnchoredSearch::Occurrence(std::uint32_t pattern, std::uint64_t end) {
  if (found_.count(pattern) != 0) return;
  const Info& info = InfoOf(pattern);
  if (!info.usable) return;
  // Before the kind is known these tests are skipped; Finish checks the target again once it is.
  if (shape_->KindKnown()) {
    const PatternTarget kind = shape_->Kind();
    if (info.target != PatternTarget::kAny && info.target != kind) return;
    if (info.anchor.NeedsStructure() && kind == PatternTarget::kAny) return;
  }
  if (info.anchor.kind == PatternAnchor::kAnywhere) {
    Note(pattern);
    return;
  }
  std::vector<std::uint64_t> starts;
  if (info.width.least == info.width.most) {
    // An end of 3 with a width of 5 would put the start before the file and wrap the subtraction.
    if (end < info.width.most) return;
    starts.push_back(end - info.width.most);
  } else {
    // The kept bytes and the piece adjoin, so an occurrence that began in an earlier piece can be
    // read. With a total of 70000 and 66000 bytes kept, they cover 4000 to 69999 and the piece
    // begins at 70000.
    const std::vector<std::uint8_t>& recent = shape_->Recent();
    const StreamWindow window{recent.data(), recent.size(), shape_->Total() - recent.size(),
                              piece_, piece_length_};
    starts = StartsEndingAt(info.tokens, info.width.most, end, window);
  }
  // One start in its window is enough. Starts of the same pattern already queued do no harm, as
  // Finish passes over patterns in found_.
  for (const std::uint64_t start : starts) {
    const int judged = JudgeNow(info, start, end);
    if (judged > 0) {
      Note(pattern);
      return;
    }
    if (judged < 0 && waiting_.size() < kMaxWaitingStarts) waiting_.push_back({pattern, start});
  }
}

int AnchoredSearch::JudgeNow(const Info& info, std::uint64_t start, std::uint64_t end) {
  const PatternAnchor& anchor = info.anchor;
  // Once the structure is known, a start is judged at once (also one before the end, which
  // counts in an executable only when its header can be read).
  const auto by_structure = [&]() {
    const executables::ExecutableInfo* structure = shape_->EarlyStructure();
    if (structure == nullptr) return -1;
    const auto window = WindowOf(anchor, static_cast<std::uint64_t>(size_), structure);
    return window && start >= window->first && start <= window->last ? 1 : 0;
  };
  switch (anchor.kind) {
    case PatternAnchor::kAnywhere:
      return 1;
    case PatternAnchor::kAbsolute: {
      // Offset 100 with shift 20 accepts starts 100 to 120. Comparing the difference avoids a sum
      // that could overflow.
      const auto first = static_cast<std::uint64_t>(anchor.offset);
      return start >= first && start - first <= anchor.shift ? 1 : 0;
    }
    case PatternAnchor::kFromEnd: {
      // With back 50 and end 1000, a start at 900 is refused at once: the window can't begin
      // before 950.
      const auto back = static_cast<std::uint64_t>(anchor.offset);
      // The file holds at least `end` bytes: a start more than `back` bytes before that is
      // before the window however long the file turns out.
      if (start + back < end) return 0;
      if (size_ < 0) return -1;
      const auto window = WindowOf(anchor, static_cast<std::uint64_t>(size_), nullptr);
      if (!window || start < window->first || start > window->last) return 0;
      // An executable's end counts only when its header can be read.
      return shape_->KindKnown() && shape_->Kind() == PatternTarget::kAny ? 1 : by_structure();
    }
    default:
      return by_structure();
  }
}

void AnchoredSearch::Note(std::uint32_t pattern) { found_.insert(pattern); }

void AnchoredSearch::Finish() {
  const std::uint64_t size = shape_->Total();
  const PatternTarget kind = shape_->Kind();
  for (const Waiting& waiting : waiting_) {
    if (found_.count(waiting.pattern) != 0) continue;
    const Info& info = InfoOf(waiting.pattern);
    if (info.target != PatternTarget::kAny && info.target != kind) continue;
    const executables::ExecutableInfo* structure = nullptr;
    // In an executable even an anchor counted from the end needs a readable structure, the same
    // rule JudgeNow applies.
    if (info.anchor.NeedsStructure() || kind != PatternTarget::kAny) {
      structure = shape_->Structure();
      if (structure == nullptr) continue;
    }
    const auto window = WindowOf(info.anchor, size, structure);
    if (window && waiting.start >= window->first && waiting.start <= window->last) {
      Note(waiting.pattern);
    }
  }
  waiting_.clear();
  // found_ has no order, so the whole set is gone through to find the lowest number. A pattern
  // skipped here leaves best_ alone, and a higher one can still win.
  for (const std::uint32_t pattern : found_) {
    if (pattern >= best_) continue;
    const Info& info = InfoOf(pattern);
    if (info.target != PatternTarget::kAny && info.target != kind) continue;
    if (skip_unwanted_ && database_.IsUnwanted(database_.PatternRecord(pattern))) continue;
    best_ = pattern;
  }
  found_.clear();
}

}  // namespace tarvenor
