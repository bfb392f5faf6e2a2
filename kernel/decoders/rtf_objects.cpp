#include "kernel/decoders/rtf_objects.h"

#include <cstdint>
#include <optional>
#include <string>

#include "codec/hex.h"
#include "kernel/decoders/member_collector.h"

namespace tarvenor::decoders {
namespace {

constexpr std::size_t kMaxControlWord = 32;  // longer runs of letters are taken as text
constexpr std::size_t kMaxParameterDigits = 10;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// A control word ("\word", "\word-12") starting at the backslash at `at`.
struct ControlWord {
  std::string_view word;
  std::optional<std::int64_t> parameter;
  std::size_t end;  // after the word, its parameter and the one blank that may delimit it
};

ControlWord ReadControlWord(std::string_view text, std::size_t at) {
  ControlWord control;
  std::size_t i = at + 1;
  while (i < text.size() && IsLetter(text[i]) && i - at - 1 < kMaxControlWord) ++i;
  control.word = text.substr(at + 1, i - at - 1);
  const bool negative = i < text.size() && text[i] == '-';
  std::size_t digits_start = negative ? i + 1 : i;
  std::size_t j = digits_start;
  std::int64_t value = 0;
  while (j < text.size() && IsDigit(text[j]) && j - digits_start < kMaxParameterDigits) {
    value = value * 10 + (text[j] - '0');
    ++j;
  }
  if (j > digits_start) {
    control.parameter = negative ? -value : value;
    i = j;
  }
  if (i < text.size() && text[i] == ' ') ++i;
  control.end = i;
  return control;
}

// Whether the backslash at `at` starts a control (and is not itself escaped by one before it).
bool IsUnescapedBackslash(std::string_view text, std::size_t at) {
  std::size_t before = 0;
  while (before < at && text[at - 1 - before] == '\\') ++before;
  return before % 2 == 0;
}

// The next "\objdata" control word at or after from: the position after it, or npos.
std::size_t FindObjdata(std::string_view text, std::size_t from) {
  constexpr std::string_view kWord = "\\objdata";
  for (std::size_t at = text.find(kWord, from); at != std::string_view::npos;
       at = text.find(kWord, at + 1)) {
    const std::size_t after = at + kWord.size();
    if (after < text.size() && IsLetter(text[after])) continue;  // a longer control word
    if (!IsUnescapedBackslash(text, at)) continue;
    return ReadControlWord(text, at).end;
  }
  return std::string_view::npos;
}

struct ObjectData {
  std::string bytes;
  bool damaged = false;
  std::size_t end = 0;  // after the group's closing brace
};

// Turns the rest of the group that \objdata opened, from start, into bytes.
ObjectData ReadObjectData(std::string_view text, std::size_t start) {
  ObjectData data;
  int pending_nibble = -1;
  std::size_t depth = 0;         // nested groups open inside the object's group
  std::size_t ignored_from = 0;  // depth of the ignorable group being skipped; 0 = none
  bool closed = false;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      ++depth;
      if (ignored_from == 0 && text.substr(i + 1, 2) == "\\*") ignored_from = depth;
      ++i;
    } else if (c == '}') {
      ++i;
      if (depth == 0) {
        closed = true;
        break;
      }
      if (depth == ignored_from) ignored_from = 0;
      --depth;
    } else if (c == '\\') {
      if (i + 1 < text.size() && IsLetter(text[i + 1])) {
        const ControlWord control = ReadControlWord(text, i);
        i = control.end;
        if (control.word == "bin") {
          const std::int64_t count = control.parameter.value_or(0);
          if (count < 0) data.damaged = true;
          const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
          const std::size_t present = std::min(wanted, text.size() - i);
          if (present < wanted) data.damaged = true;
          if (ignored_from == 0) data.bytes.append(text.substr(i, present));
          i += present;
        }
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        i = std::min(text.size(), i + 4);  // "\'hh": a character, not object data
      } else {
        i = std::min(text.size(), i + 2);  // a control symbol ("\*", "\~", "\{", ...)
      }
    } else {
      ++i;
      if (ignored_from != 0 || IsBlank(c)) continue;
      const int value = HexDigitValue(c);
      if (value < 0) {
        data.damaged = true;  // stray text between the digits
      } else if (pending_nibble < 0) {
        pending_nibble = value;
      } else {
        data.bytes.push_back(static_cast<char>(pending_nibble << 4 | value));
        pending_nibble = -1;
      }
    }
  }
  if (!closed || pending_nibble >= 0) data.damaged = true;
  data.end = i;
  return data;
}

// Reads little-endian fields from bytes, front to back, never past the end.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> U32() { return Number(4); }
  std::optional<std::uint32_t> U16() { return Number(2); }

  // A string with a 32-bit length in front that counts its closing NUL.
  std::optional<std::string_view> LengthPrefixed() {
    const auto length = U32();
    if (!length || *length > Remaining()) return std::nullopt;
    std::string_view text = bytes_.substr(pos_, *length);
    pos_ += *length;
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return text;
  }

  std::optional<std::string_view> NulTerminated() {
    const std::size_t nul = bytes_.find('\0', pos_);
    if (nul == std::string_view::npos) return std::nullopt;
    const std::string_view text = bytes_.substr(pos_, nul - pos_);
    pos_ = nul + 1;
    return text;
  }

  // Up to count bytes; fewer when the input ends first.
  std::string_view Bytes(std::size_t count) {
    const std::string_view taken = bytes_.substr(pos_, std::min(count, Remaining()));
    pos_ += taken.size();
    return taken;
  }

  std::size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::optional<std::uint32_t> Number(std::size_t size) {
    if (Remaining() < size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = size; k-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes_[pos_ + k]);
    pos_ += size;
    return value;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A member made from an object: its name, bytes and whether it is whole.
struct ObjectMember {
  std::string name;
  std::string_view bytes;
  bool complete;
};

constexpr std::uint32_t kOle1Embedded = 2;
constexpr std::uint32_t kPackageEmbeddedFile = 3;

// The file a "Package" object wraps: a 16-bit header, the label and original path (NUL
// terminated), 16 reserved bits, the 16-bit kind (3 = an embedded file), the temporary path
// with its 32-bit length, then the file's 32-bit size and bytes.
std::optional<ObjectMember> PackagedFile(std::string_view native) {
  FieldReader reader(native);
  if (!reader.U16()) return std::nullopt;
  const auto label = reader.NulTerminated();
  const auto original_path = reader.NulTerminated();
  if (!label || !original_path || !reader.U16()) return std::nullopt;
  const auto kind = reader.U16();
  if (kind != kPackageEmbeddedFile || !reader.LengthPrefixed()) return std::nullopt;
  const auto size = reader.U32();
  if (!size) return std::nullopt;
  std::string name(*label);
  if (name.empty()) {
    const std::size_t slash = original_path->find_last_of("\\/");
    name = original_path->substr(slash == std::string_view::npos ? 0 : slash + 1);
  }
  const std::string_view file = reader.Bytes(*size);
  return ObjectMember{std::move(name), file, file.size() == *size};
}

// The member an object's bytes stand for (see DecodeRtfObjects).
ObjectMember MemberOfObject(std::string_view bytes, std::size_t index) {
  const ObjectMember raw{"objdata" + std::to_string(index), bytes, true};
  FieldReader reader(bytes);
  const auto version = reader.U32();  // any value: readers are told to ignore it
  const auto format = reader.U32();
  if (!version || format != kOle1Embedded) return raw;
  const auto class_name = reader.LengthPrefixed();
  if (!class_name || class_name->empty() || !reader.LengthPrefixed() || !reader.LengthPrefixed()) {
    return raw;
  }
  const auto native_size = reader.U32();
  if (!native_size) return ObjectMember{std::string(*class_name), {}, false};
  const std::string_view native = reader.Bytes(*native_size);
  const bool native_whole = native.size() == *native_size;
  if (*class_name == "Package") {
    if (auto file = PackagedFile(native)) {
      file->complete = file->complete && native_whole;
      return *file;
    }
  }
  return ObjectMember{std::string(*class_name), native, native_whole};
}

}  // namespace

bool LooksLikeRtf(std::string_view head) { return head.starts_with("{\\rt"); }

DecodeResult DecodeRtfObjects(std::string_view input, const DecodeLimits& limits) {
  MemberCollector out(limits);
  std::size_t index = 0;
  for (std::size_t at = FindObjdata(input, 0); at != std::string_view::npos && !out.Stopped();
       at = FindObjdata(input, at)) {
    const ObjectData data = ReadObjectData(input, at);
    at = data.end;
    if (data.bytes.empty() && !data.damaged) continue;
    ObjectMember member = MemberOfObject(data.bytes, ++index);
    if (!out.StartMember(std::move(member.name))) break;
    if (!member.complete || data.damaged) out.MarkIncomplete();
    out.Append(member.bytes);
  }
  return out.Take();
}

}  // namespace tarvenor::decoders
