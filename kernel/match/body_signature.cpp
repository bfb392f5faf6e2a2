/*
 * Translates the text of a body pattern, in one pass from left to right, into a Vectorscan
 * expression and a parallel list of parsed tokens. Run looks at the character under pos_ and hands
 * the item to ByteToken, Gap or Alternatives, which append their part and move pos_ past what they
 * consumed. A failure is recorded in result_ and ends the pass, so expression, width and tokens
 * reach the caller only when the whole text was accepted. For instance 4142{2-4}(43|4445) becomes
 * \x41\x42.{2,4}(?:\x43|\x44\x45) with a least width of 2 + 2 + 1 = 5 bytes.
 */
#include "kernel/match/body_signature.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "codec/hex.h"

namespace tarvenor {
namespace {

// Even printable bytes are written as escapes, so that values such as 0x2A or 0x2E are not read as
// expression operators.
void AppendByte(std::string& out, unsigned byte) {
  out += "\\x";
  const auto value = static_cast<std::uint8_t>(byte);
  AppendHex(out, &value, 1);
}

// The state of one pass. Run moves out_ and tokens_ into the result, so an object serves a single
// call, and body_ is a view whose text must outlive it.
class Translator {
 public:
  explicit Translator(std::string_view body) : body_(body) {}

  BodyTranslation Run() {
    if (body_.empty()) return Malformed("empty pattern");
    if (body_.size() > kMaxBodyText) return Unsupported("pattern text longer than 16384");
    bool last_was_gap = false;
    while (pos_ < body_.size()) {
      const char c = body_[pos_];
      if (HexDigitValue(c) >= 0 || c == '?') {
        BodyToken token;
        if (!ByteToken(out_, true, token.byte)) return result_;
        tokens_.push_back(token);
        ++width_;
        last_was_gap = false;
      } else if (c == '*') {
        if (pos_ == 0) return Unsupported("pattern starts with a gap");
        out_ += ".*";
        ++pos_;
        // A star may span zero bytes, so width_ stays as it is; low keeps its 0 and open_high
        // marks the missing upper bound.
        BodyToken gap;
        gap.kind = BodyToken::kGap;
        gap.open_high = true;
        tokens_.push_back(gap);
        last_was_gap = true;
      } else if (c == '{') {
        if (pos_ == 0) return Unsupported("pattern starts with a gap");
        if (!Gap()) return result_;
        last_was_gap = true;
      } else if (c == '(') {
        if (!Alternatives()) return result_;
        last_was_gap = false;
      } else if (c == '!') {
        return Unsupported("negated alternatives");
      } else if (c == '[') {
        return Unsupported("byte range [n-m]");
      } else {
        return Malformed(std::string("unexpected character '") + c + "'");
      }
    }
    if (last_was_gap) return Unsupported("pattern ends with a gap");
    if (fixed_bytes_ == 0) return Unsupported("no fixed byte");
    result_.status = BodyTranslation::kOk;
    result_.expression = std::move(out_);
    result_.min_width = width_;
    result_.tokens = std::move(tokens_);
    return result_;
  }

 private:
  // Returns false so that a parsing step can record its reason and stop in one statement.
  bool Fail(BodyTranslation::Status status, std::string reason) {
    result_.status = status;
    result_.reason = std::move(reason);
    return false;
  }
  BodyTranslation Malformed(std::string reason) {
    Fail(BodyTranslation::kMalformed, std::move(reason));
    return result_;
  }
  BodyTranslation Unsupported(std::string reason) {
    Fail(BodyTranslation::kUnsupported, std::move(reason));
    return result_;
  }

  // Two characters: "aa", "??", "a?" or "?a".
  bool ByteToken(std::string& out, bool count_fixed, BodyByte& parsed) {
    if (pos_ + 1 >= body_.size()) return Fail(BodyTranslation::kMalformed, "odd hex digit");
    const char high = body_[pos_];
    const char low = body_[pos_ + 1];
    const int h = HexDigitValue(high);
    const int l = HexDigitValue(low);
    if ((h < 0 && high != '?') || (l < 0 && low != '?')) {
      return Fail(BodyTranslation::kMalformed,
                  "bad hex byte at column " + std::to_string(pos_ + 1));
    }
    pos_ += 2;
    // The value has zero bits wherever the mask has them, or (b & mask) == value could not hold:
    // 4? gives mask 0xF0 and value 0x40, ?4 gives mask 0x0F and value 0x04.
    parsed.mask = static_cast<std::uint8_t>((h >= 0 ? 0xF0 : 0) | (l >= 0 ? 0x0F : 0));
    parsed.value = static_cast<std::uint8_t>(((h >= 0 ? h : 0) << 4) | (l >= 0 ? l : 0));
    if (h >= 0 && l >= 0) {
      AppendByte(out, static_cast<unsigned>((h << 4) | l));
      if (count_fixed) ++fixed_bytes_;
    } else if (h < 0 && l < 0) {
      out += ".";
    } else if (h >= 0) {
      out += "[";
      AppendByte(out, static_cast<unsigned>(h << 4));
      out += "-";
      AppendByte(out, static_cast<unsigned>((h << 4) | 0x0F));
      out += "]";
    } else {
      out += "[";
      // The bytes that share a low nibble are not contiguous, so no range covers them: ?4 lists
      // 0x04, 0x14 and so on up to 0xF4.
      for (unsigned high_nibble = 0; high_nibble < 16; ++high_nibble) {
        AppendByte(out, (high_nibble << 4) | static_cast<unsigned>(l));
      }
      out += "]";
    }
    return true;
  }

  // Reads decimal digits at pos_ and moves past them. It fails both without a digit and on a
  // number too large for unsigned, so the latter is reported as a malformed gap and not as one
  // over the limit.
  bool Number(unsigned& value) {
    const char* begin = body_.data() + pos_;
    const char* end = body_.data() + body_.size();
    const auto [next, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || next == begin) return false;
    pos_ += static_cast<std::size_t>(next - begin);
    return true;
  }

  // "{n}", "{-n}", "{n-}", "{n-m}".
  bool Gap() {
    // Finding the brace first keeps the reads of body_[pos_] below inside the text, as a number
    // stops at the brace at the latest.
    const std::size_t close = body_.find('}', pos_);
    if (close == std::string_view::npos) return Fail(BodyTranslation::kMalformed, "unclosed {");
    ++pos_;
    unsigned low = 0;
    unsigned high = 0;
    bool open_high = false;
    bool ok = true;
    if (body_[pos_] == '-') {
      ++pos_;
      ok = Number(high);
    } else {
      ok = Number(low);
      if (ok && body_[pos_] == '-') {
        ++pos_;
        if (pos_ == close) {
          open_high = true;
        } else {
          ok = Number(high);
        }
      } else {
        high = low;
      }
    }
    // Whatever follows the numbers must be the brace itself: {5x} ends here with pos_ on the x.
    if (!ok || pos_ != close) return Fail(BodyTranslation::kMalformed, "bad gap {...}");
    if (!open_high && high < low) return Fail(BodyTranslation::kMalformed, "gap {n-m} with m < n");
    if (low > kMaxBodyGap || (!open_high && high > kMaxBodyGap)) {
      return Fail(BodyTranslation::kUnsupported, "gap over 65536 bytes");
    }
    pos_ = close + 1;
    width_ += low;
    BodyToken gap;
    gap.kind = BodyToken::kGap;
    gap.low = low;
    // For an open gap high merely repeats low, so a reader of the token has to look at open_high
    // first.
    gap.high = open_high ? low : high;
    gap.open_high = open_high;
    tokens_.push_back(gap);
    if (open_high) {
      out_ += ".{" + std::to_string(low) + ",}";
    } else if (low == high) {
      // A gap of {0} adds nothing to the expression but still leaves a token.
      if (low > 0) out_ += ".{" + std::to_string(low) + "}";
    } else {
      out_ += ".{" + std::to_string(low) + "," + std::to_string(high) + "}";
    }
    return true;
  }

  // "(aa|bb|ccdd)": each alternative one or more byte tokens.
  bool Alternatives() {
    const std::size_t close = body_.find(')', pos_);
    if (close == std::string_view::npos) return Fail(BodyTranslation::kMalformed, "unclosed (");
    const std::string_view inside = body_.substr(pos_ + 1, close - pos_ - 1);
    if (inside == "B" || inside == "L" || inside == "W") {
      return Fail(BodyTranslation::kUnsupported, "boundary anchor (" + std::string(inside) + ")");
    }
    ++pos_;
    std::string group = "(?:";
    BodyToken token;
    token.kind = BodyToken::kAlternatives;
    bool fixed = true;
    std::size_t shortest = SIZE_MAX;
    while (true) {
      std::size_t length = 0;
      std::vector<BodyByte>& alternative = token.alternatives.emplace_back();
      // Reached at the start of each alternative, so it catches (), (|41) and (41|) alike.
      if (pos_ == close || body_[pos_] == '|') {
        return Fail(BodyTranslation::kMalformed, "empty alternative");
      }
      while (pos_ < close && body_[pos_] != '|') {
        const char high = body_[pos_];
        if (HexDigitValue(high) < 0 && high != '?') {
          return Fail(BodyTranslation::kMalformed, "bad alternative");
        }
        if (pos_ + 1 >= close) return Fail(BodyTranslation::kMalformed, "odd hex digit");
        if (high == '?' || body_[pos_ + 1] == '?') fixed = false;
        // The bytes are not counted as fixed one by one, since just one alternative matches; the
        // group counts once, after the loop, when none of its bytes has a wildcard.
        if (!ByteToken(group, false, alternative.emplace_back())) return false;
        ++length;
      }
      shortest = std::min(shortest, length);
      if (pos_ == close) break;
      group += "|";
      ++pos_;
    }
    pos_ = close + 1;
    group += ")";
    out_ += group;
    tokens_.push_back(std::move(token));
    if (fixed) ++fixed_bytes_;
    width_ += shortest;
    return true;
  }

  std::string_view body_;
  std::size_t pos_ = 0;
  std::size_t fixed_bytes_ = 0;
  std::size_t width_ = 0;
  std::string out_;
  std::vector<BodyToken> tokens_;
  BodyTranslation result_;
};

}  // namespace

BodyTranslation TranslateBodySignature(std::string_view body) { return Translator(body).Run(); }

std::string BodyOfBytes(std::string_view bytes) { return ToHex(bytes); }

}  // namespace tarvenor
