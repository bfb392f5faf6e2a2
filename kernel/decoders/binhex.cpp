#include "kernel/decoders/binhex.h"

#include <algorithm>
#include <array>
#include <string>

#include "kernel/decoders/member_collector.h"

namespace tarvenor::decoders {
namespace {

constexpr std::string_view kHeaderLine = "(This file must be converted with BinHex";
constexpr std::string_view kAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr unsigned char kRunMarker = 0x90;

constexpr std::array<int, 256> MakeValues() {
  std::array<int, 256> values{};
  for (int& v : values) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return values;
}
constexpr std::array<int, 256> kValues = MakeValues();

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned crc = n << 8;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[n] = static_cast<std::uint16_t>(crc);
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

std::uint16_t CrcByte(std::uint16_t crc, unsigned char byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes of one stream: characters after the opening ':' turned into 8-bit bytes, then runs
// expanded. Stops at the closing ':', at the end of the input, or at a character outside the
// alphabet (then damaged() is true).
class HqxByteStream {
 public:
  HqxByteStream(std::string_view text, std::size_t start) : text_(text), pos_(start) {}

  // The next byte, or -1 when the stream has ended.
  int Next() {
    while (true) {
      if (repeats_left_ > 0) {
        --repeats_left_;
        return last_;
      }
      const int byte = NextPacked();
      if (byte < 0) return -1;
      if (byte != kRunMarker) {
        last_ = byte;
        return byte;
      }
      const int count = NextPacked();
      if (count < 0) {
        damaged_ = true;  // a run marker with no count
        return -1;
      }
      if (count == 0) {
        last_ = kRunMarker;  // an escaped literal 0x90
        return kRunMarker;
      }
      if (last_ < 0) {
        damaged_ = true;  // a run with nothing before it to repeat
        return -1;
      }
      repeats_left_ = count - 1;  // the byte before the marker was the first of the run
    }
  }

  bool damaged() const { return damaged_; }
  // Where decoding stopped: just after the closing ':' when one was reached.
  std::size_t position() const { return pos_; }

 private:
  int NextPacked() {
    while (bit_count_ < 8) {
      if (ended_) return -1;
      while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
      if (pos_ >= text_.size()) {
        ended_ = true;
        damaged_ = true;  // no closing ':'
        return -1;
      }
      const char c = text_[pos_++];
      if (c == ':') {
        ended_ = true;
        return -1;
      }
      const int value = kValues[static_cast<unsigned char>(c)];
      if (value < 0) {
        ended_ = true;
        damaged_ = true;
        return -1;
      }
      bits_ = (bits_ << 6) | static_cast<std::uint32_t>(value);
      bit_count_ += 6;
    }
    bit_count_ -= 8;
    return static_cast<int>((bits_ >> bit_count_) & 0xFF);
  }

  std::string_view text_;
  std::size_t pos_;
  std::uint32_t bits_ = 0;
  int bit_count_ = 0;
  bool ended_ = false;
  bool damaged_ = false;
  int last_ = -1;
  int repeats_left_ = 0;
};

// Reads count bytes into out, feeding the CRC; false when the stream ended first.
bool ReadBytes(HqxByteStream& stream, std::size_t count, std::string& out, std::uint16_t& crc) {
  for (std::size_t i = 0; i < count; ++i) {
    const int byte = stream.Next();
    if (byte < 0) return false;
    out.push_back(static_cast<char>(byte));
    crc = CrcByte(crc, static_cast<unsigned char>(byte));
  }
  return true;
}

std::uint32_t BigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// Reads the stored CRC after a section and compares it with the computed one.
bool CrcMatches(HqxByteStream& stream, std::uint16_t computed) {
  std::string stored;
  std::uint16_t ignored = 0;
  return ReadBytes(stream, 2, stored, ignored) && BigEndian(stored) == computed;
}

// Decodes one fork of length declared bytes into a new member. False when decoding must stop
// (a limit, or the stream ended).
bool DecodeFork(HqxByteStream& stream, std::string name, std::uint32_t length, bool header_ok,
                MemberCollector& out) {
  if (!out.StartMember(std::move(name))) return false;
  if (!header_ok) out.MarkIncomplete();
  std::uint16_t crc = 0;
  std::string chunk;
  for (std::uint32_t done = 0; done < length;) {
    chunk.clear();
    const std::size_t want = std::min<std::uint32_t>(length - done, 64 * 1024);
    const bool whole = ReadBytes(stream, want, chunk, crc);
    if (!out.Append(chunk)) return false;
    if (!whole) {
      out.MarkIncomplete();
      return false;
    }
    done += static_cast<std::uint32_t>(want);
  }
  if (!CrcMatches(stream, crc)) out.MarkIncomplete();
  return true;
}

// Decodes the stream whose opening ':' is at colon; returns where decoding stopped.
std::size_t DecodeStream(std::string_view input, std::size_t colon, MemberCollector& out) {
  HqxByteStream stream(input, colon + 1);
  std::string header;
  std::uint16_t crc = 0;
  bool whole = ReadBytes(stream, 1, header, crc);
  const std::size_t name_length = whole ? static_cast<unsigned char>(header[0]) : 0;
  // Name, version, type, creator, flags, data length, resource length.
  whole = whole && ReadBytes(stream, name_length + 1 + 4 + 4 + 2 + 4 + 4, header, crc);
  std::string name = header.empty() ? std::string() : header.substr(1, name_length);
  if (!whole) {
    if (out.StartMember(std::move(name))) out.MarkIncomplete();
    return stream.position();
  }
  const bool crc_ok = CrcMatches(stream, crc);
  const bool header_ok = crc_ok && name_length >= 1 && name_length <= 63;
  const std::string_view lengths = std::string_view(header).substr(header.size() - 8);
  const std::uint32_t data_length = BigEndian(lengths.substr(0, 4));
  const std::uint32_t resource_length = BigEndian(lengths.substr(4, 4));
  if (DecodeFork(stream, name, data_length, header_ok, out) && resource_length > 0) {
    DecodeFork(stream, name + "/..namedfork/rsrc", resource_length, header_ok, out);
  }
  return stream.position();
}

// Where the stream that starts at or after from opens: the first ':' after the next header
// line, or, when from is 0 and the input has no header line, a ':' that starts a line.
std::size_t FindStreamStart(std::string_view input, std::size_t from) {
  const std::size_t header = input.find(kHeaderLine, from);
  if (header != std::string_view::npos) return input.find(':', header + kHeaderLine.size());
  if (from != 0) return std::string_view::npos;
  for (std::size_t colon = input.find(':'); colon != std::string_view::npos;
       colon = input.find(':', colon + 1)) {
    if (colon == 0 || input[colon - 1] == '\n' || input[colon - 1] == '\r') return colon;
  }
  return std::string_view::npos;
}

}  // namespace

std::uint16_t BinHexCrc(std::string_view bytes, std::uint16_t crc) {
  for (char c : bytes) crc = CrcByte(crc, static_cast<unsigned char>(c));
  return crc;
}

bool LooksLikeBinHex(std::string_view head) {
  if (head.find(kHeaderLine) != std::string_view::npos) return true;
  std::size_t i = 0;
  while (i < head.size() && IsBlank(head[i])) ++i;
  if (i >= head.size() || head[i] != ':') return false;
  std::size_t run = 0;
  for (++i; i < head.size() && run < 32; ++i) {
    if (kValues[static_cast<unsigned char>(head[i])] < 0) break;
    ++run;
  }
  return run >= 32;
}

DecodeResult DecodeBinHex(std::string_view input, const DecodeLimits& limits) {
  MemberCollector out(limits);
  std::size_t from = 0;
  while (!out.Stopped()) {
    const std::size_t colon = FindStreamStart(input, from);
    if (colon == std::string_view::npos) break;
    from = std::max(DecodeStream(input, colon, out), colon + 1);
  }
  return out.Take();
}

}  // namespace tarvenor::decoders
