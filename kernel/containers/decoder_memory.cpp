#include "kernel/containers/decoder_memory.h"

#include <libxml/xmlreader.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/containers/rar_decoder_memory.h"
#include "kernel/containers/read_at.h"

namespace tarvenor::containers {

namespace {

using namespace std::string_view_literals;

constexpr std::uint64_t kUnknown = kUnknownDecoderBytes;

std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a > kUnknown - b ? kUnknown : a + b; }

std::uint64_t Le(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i - 1]);
  }
  return value;
}

// What liblzma's decoder of one LZMA (lzma1) or LZMA2 filter with these properties takes; 0
// for properties liblzma refuses (so does libarchive, before any memory is taken).
std::uint64_t LzmaBytes(lzma_vli filter, std::string_view properties) {
  lzma_filter filters[2] = {{filter, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr,
                             reinterpret_cast<const std::uint8_t*>(properties.data()),
                             properties.size()) != LZMA_OK) {
    return 0;
  }
  const std::uint64_t bytes = lzma_raw_decoder_memusage(filters);
  std::free(filters[0].options);
  return bytes == UINT64_MAX ? 0 : bytes;
}

// --- 7z

constexpr std::string_view k7zSignature = "7z\xBC\xAF\x27\x1C"sv;
constexpr std::uint64_t k7zCopy = 0x00, k7zLzma2 = 0x21, k7zLzma = 0x030101, k7zPpmd = 0x030401,
                        k7zBcj2 = 0x0303011B, k7zAes = 0x06F10701;

// Reads the numbers and bytes of a 7z header; any read past its end fails it for good.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool Failed() const { return failed_; }
  std::uint8_t Byte() {
    if (failed_ || at_ >= bytes_.size()) return Fail(), 0;
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  std::string_view Bytes(std::uint64_t count) {
    if (failed_ || count > bytes_.size() - at_) return Fail(), std::string_view();
    const std::string_view part = bytes_.substr(at_, static_cast<std::size_t>(count));
    at_ += static_cast<std::size_t>(count);
    return part;
  }
  // A 7z number: the high bits of the first byte say how many bytes follow.
  std::uint64_t Number() {
    const std::uint8_t first = Byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= std::uint64_t{Byte()} << (8 * i);
    }
    return value;
  }
  // A count that must stay small (coders, streams, folders) to be believed.
  std::uint64_t Count(std::uint64_t most) {
    const std::uint64_t value = Number();
    if (value > most) Fail();
    return failed_ ? 0 : value;
  }
  void Fail() { failed_ = true; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

struct Coder {
  std::uint64_t id = 0;
  std::uint64_t in = 1;
  std::uint64_t out = 1;
  std::string_view properties;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> binds;  // in stream, out stream
  std::vector<std::uint64_t> packed;                           // in streams read from packs
  std::vector<std::uint64_t> unpack_sizes;                     // per out stream
  std::uint64_t first_pack = 0;                                // its first pack stream
};

struct Streams {
  std::uint64_t pack_position = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

constexpr std::uint64_t kMostCoders = 32;
constexpr std::uint64_t kMostFolders = 1u << 20;

void SkipDigests(Cursor& c, std::uint64_t count) {
  std::uint64_t defined = count;
  if (c.Byte() == 0) {
    defined = 0;
    for (std::uint64_t i = 0; i < count && !c.Failed(); i += 8) {
      const std::uint8_t bits = c.Byte();
      for (std::uint64_t j = 0; j < 8 && i + j < count; ++j) defined += (bits >> (7 - j)) & 1;
    }
  }
  c.Bytes(defined * 4);
}

bool ReadFolder(Cursor& c, Folder& folder) {
  const std::uint64_t coders = c.Count(kMostCoders);
  std::uint64_t ins = 0, outs = 0;
  for (std::uint64_t i = 0; i < coders && !c.Failed(); ++i) {
    const std::uint8_t flags = c.Byte();
    if ((flags & 0x80) != 0) return false;  // alternative methods: libarchive refuses them
    Coder coder;
    const std::string_view id = c.Bytes(flags & 0x0F);
    for (const char b : id) coder.id = (coder.id << 8) | static_cast<std::uint8_t>(b);
    if ((flags & 0x10) != 0) {
      coder.in = c.Count(kMostCoders);
      coder.out = c.Count(kMostCoders);
    }
    if ((flags & 0x20) != 0) coder.properties = c.Bytes(c.Number());
    ins += coder.in;
    outs += coder.out;
    folder.coders.push_back(coder);
  }
  if (c.Failed() || outs == 0 || ins > kMostCoders || outs > kMostCoders || ins + 1 < outs) {
    return false;
  }
  for (std::uint64_t i = 0; i + 1 < outs; ++i) {
    const std::uint64_t in = c.Number();
    const std::uint64_t out = c.Number();
    folder.binds.emplace_back(in, out);
  }
  const std::uint64_t packed = ins - (outs - 1);
  if (packed == 1) {
    for (std::uint64_t in = 0; in < ins; ++in) {
      const bool bound = std::any_of(folder.binds.begin(), folder.binds.end(),
                                     [in](const auto& bind) { return bind.first == in; });
      if (!bound) {
        folder.packed.push_back(in);
        break;
      }
    }
  } else {
    for (std::uint64_t i = 0; i < packed; ++i) folder.packed.push_back(c.Number());
  }
  return !c.Failed();
}

bool ReadStreams(Cursor& c, Streams& streams) {
  for (;;) {
    const std::uint8_t id = c.Byte();
    if (c.Failed()) return false;
    if (id == 0x00 || id == 0x08) return true;  // the end, or sub-streams (not needed)
    if (id == 0x06) {                           // pack info
      streams.pack_position = c.Number();
      const std::uint64_t count = c.Count(kMostFolders);
      for (;;) {
        const std::uint8_t part = c.Byte();
        if (c.Failed()) return false;
        if (part == 0x00) break;
        if (part == 0x09) {
          for (std::uint64_t i = 0; i < count && !c.Failed(); ++i) {
            streams.pack_sizes.push_back(c.Number());
          }
        } else if (part == 0x0A) {
          SkipDigests(c, count);
        } else {
          return false;
        }
      }
    } else if (id == 0x07) {  // unpack info: the folders
      if (c.Byte() != 0x0B) return false;
      const std::uint64_t count = c.Count(kMostFolders);
      if (c.Byte() != 0) return false;  // folders kept elsewhere: libarchive refuses them
      std::uint64_t pack = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        Folder folder;
        if (!ReadFolder(c, folder)) return false;
        folder.first_pack = pack;
        pack += folder.packed.size();
        streams.folders.push_back(std::move(folder));
      }
      if (c.Byte() != 0x0C) return false;
      for (Folder& folder : streams.folders) {
        std::uint64_t outs = 0;
        for (const Coder& coder : folder.coders) outs += coder.out;
        for (std::uint64_t i = 0; i < outs && !c.Failed(); ++i) {
          folder.unpack_sizes.push_back(c.Number());
        }
      }
      for (;;) {
        const std::uint8_t part = c.Byte();
        if (c.Failed()) return false;
        if (part == 0x00) break;
        if (part != 0x0A) return false;
        SkipDigests(c, count);
      }
    } else {
      return false;
    }
  }
}

std::uint64_t CoderBytes(const Coder& coder) {
  switch (coder.id) {
    case k7zLzma:
      return LzmaBytes(LZMA_FILTER_LZMA1, coder.properties);
    case k7zLzma2:
      return LzmaBytes(LZMA_FILTER_LZMA2, coder.properties);
    case k7zPpmd:
      return coder.properties.size() >= 5 ? Le(coder.properties, 1, 4) : 0;
    default:
      return 0;
  }
}

// What decoding a folder takes: its coders together, and for BCJ2 the side streams, which
// libarchive decodes whole into buffers of their declared sizes.
std::uint64_t FolderBytes(const Folder& folder, const Streams& streams) {
  std::uint64_t bytes = 0;
  std::uint64_t first_in = 0;
  for (const Coder& coder : folder.coders) {
    bytes = Add(bytes, CoderBytes(coder));
    if (coder.id == k7zBcj2) {
      for (std::uint64_t in = first_in + 1; in < first_in + coder.in; ++in) {
        const auto bind = std::find_if(folder.binds.begin(), folder.binds.end(),
                                       [in](const auto& b) { return b.first == in; });
        if (bind != folder.binds.end()) {
          if (bind->second < folder.unpack_sizes.size()) {
            bytes = Add(bytes, folder.unpack_sizes[bind->second]);
          }
          continue;
        }
        const auto packed = std::find(folder.packed.begin(), folder.packed.end(), in);
        const std::uint64_t pack = folder.first_pack + (packed - folder.packed.begin());
        if (packed != folder.packed.end() && pack < streams.pack_sizes.size()) {
          bytes = Add(bytes, streams.pack_sizes[pack]);
        }
      }
    }
    first_in += coder.in;
  }
  return bytes;
}

std::uint64_t StreamsBytes(const Streams& streams) {
  std::uint64_t most = 0;
  for (const Folder& folder : streams.folders) most = std::max(most, FolderBytes(folder, streams));
  return most;
}

// Decodes a 7z header packed by one LZMA or LZMA2 coder (or stored) into header, taking at
// most limit bytes for the decoder and the header together. Returns the memory decoding took,
// or kUnknown when it cannot be decoded here or would take more than limit.
std::uint64_t DecodeHeader(platform::ReadableFile& input, std::uint64_t base,
                           const Streams& streams, std::uint64_t limit, std::string& header) {
  if (streams.folders.size() != 1 || streams.pack_sizes.empty()) return kUnknown;
  const Folder& folder = streams.folders[0];
  if (folder.coders.size() != 1 || folder.unpack_sizes.size() != 1) return kUnknown;
  const Coder& coder = folder.coders[0];
  if (coder.id != k7zCopy && coder.id != k7zLzma && coder.id != k7zLzma2) return kUnknown;
  const std::uint64_t size = folder.unpack_sizes[0];
  const std::uint64_t bytes = Add(CoderBytes(coder), size);
  if (bytes > limit) return kUnknown;

  std::uint64_t at = Add(base, streams.pack_position);
  std::uint64_t left = streams.pack_sizes[0];
  header.assign(static_cast<std::size_t>(size), '\0');
  if (coder.id == k7zCopy) {
    header = ReadAt(input, at, static_cast<std::size_t>(std::min(size, left)));
    return header.size() == size ? bytes : kUnknown;
  }
  lzma_filter filters[2] = {{coder.id == k7zLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr,
                             reinterpret_cast<const std::uint8_t*>(coder.properties.data()),
                             coder.properties.size()) != LZMA_OK) {
    return kUnknown;
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret opened = lzma_raw_decoder(&stream, filters);
  std::free(filters[0].options);
  if (opened != LZMA_OK) return kUnknown;
  stream.next_out = reinterpret_cast<std::uint8_t*>(header.data());
  stream.avail_out = header.size();
  std::string packed;
  lzma_ret status = LZMA_OK;
  while (stream.avail_out > 0 && status == LZMA_OK) {
    if (stream.avail_in == 0) {
      if (left == 0) break;
      packed = ReadAt(input, at, static_cast<std::size_t>(std::min<std::uint64_t>(left, 65536)));
      if (packed.empty()) break;
      at += packed.size();
      left -= packed.size();
      stream.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
      stream.avail_in = packed.size();
    }
    status = lzma_code(&stream, LZMA_RUN);
  }
  const bool whole = stream.avail_out == 0;
  lzma_end(&stream);
  return whole ? bytes : kUnknown;
}

// The 7z archive whose signature header stands at base.
std::uint64_t SevenZipBytes(platform::ReadableFile& input, std::uint64_t base,
                            std::uint64_t limit) {
  const std::string start = ReadAt(input, base, 32);
  if (start.size() < 32 || !start.starts_with(k7zSignature)) return 0;
  // libarchive does not check the start header's check sum, and reads the header a few bytes
  // at a time for as long as its parse goes on: a size past the end of the file still has the
  // header's bytes up to the end read and acted on.
  const std::uint64_t offset = Le(start, 12, 8);
  const auto file_size = static_cast<std::uint64_t>(input.Size());
  const std::uint64_t header_at = Add(base + 32, offset);
  if (header_at >= file_size) return 0;
  const std::uint64_t size = std::min(Le(start, 20, 8), file_size - header_at);
  if (size > limit) return kUnknown;
  std::string header = ReadAt(input, header_at, static_cast<std::size_t>(size));
  if (header.size() != size) return 0;

  std::uint64_t most = size;
  Cursor c(header);
  if (c.Byte() == 0x17) {  // a packed header, described in plain form
    Streams packed;
    if (!ReadStreams(c, packed)) return 0;
    const std::uint64_t decoding = Add(size, StreamsBytes(packed));
    if (decoding > limit) return decoding;
    // An encrypted header is left to libarchive, which decodes nothing without a passphrase.
    if (packed.folders.size() == 1 && !packed.folders[0].coders.empty() &&
        packed.folders[0].coders[0].id == k7zAes) {
      return decoding;
    }
    std::string plain;
    const std::uint64_t took = DecodeHeader(input, base + 32, packed, limit - size, plain);
    if (took == kUnknown) return kUnknown;
    most = std::max(decoding, Add(size, took));
    header = std::move(plain);
    c = Cursor(header);
    if (c.Byte() != 0x01) return 0;
  } else if (c.Failed()) {
    return 0;
  }
  // A plain header: archive properties, additional streams, then the main streams.
  for (;;) {
    const std::uint8_t id = c.Byte();
    if (c.Failed() || id == 0x00 || id == 0x05) return most;
    if (id == 0x02) {
      for (std::uint64_t type = c.Number(); type != 0 && !c.Failed(); type = c.Number()) {
        c.Bytes(c.Number());
      }
    } else if (id == 0x03 || id == 0x04) {
      Streams streams;
      if (!ReadStreams(c, streams)) return most;
      most = std::max(most, Add(header.size(), StreamsBytes(streams)));
    } else {
      return most;
    }
  }
}

// Where a self-extracting program may carry its 7z archive, as libarchive looks for it.
constexpr std::size_t kMostSfxOffset = 0x60000;

std::uint64_t SevenZip(platform::ReadableFile& input, std::string_view head, std::uint64_t limit) {
  if (head.starts_with(k7zSignature)) return SevenZipBytes(input, 0, limit);
  if (!head.starts_with("MZ") && !head.starts_with("\x7F"
                                                   "ELF"))
    return 0;
  const std::string start = ReadAt(input, 0, kMostSfxOffset + 32);
  std::uint64_t most = 0;
  for (std::size_t at = start.find(k7zSignature); at != std::string::npos;
       at = start.find(k7zSignature, at + 1)) {
    most = std::max(most, SevenZipBytes(input, at, limit));
    if (most > limit) break;
  }
  return most;
}

// --- zip

// What decoding an xz stream of length bytes at offset takes: each block header's filters,
// found through the stream's index.
std::uint64_t XzBytes(platform::ReadableFile& input, std::uint64_t offset, std::uint64_t length) {
  if (length < 2 * LZMA_STREAM_HEADER_SIZE) return 0;
  const std::string head = ReadAt(input, offset, LZMA_STREAM_HEADER_SIZE);
  const std::string foot =
      ReadAt(input, offset + length - LZMA_STREAM_HEADER_SIZE, LZMA_STREAM_HEADER_SIZE);
  lzma_stream_flags header_flags, footer_flags;
  if (head.size() != LZMA_STREAM_HEADER_SIZE ||
      lzma_stream_header_decode(&header_flags,
                                reinterpret_cast<const std::uint8_t*>(head.data())) != LZMA_OK) {
    return 0;  // not an xz stream: libarchive refuses it
  }
  if (foot.size() != LZMA_STREAM_HEADER_SIZE ||
      lzma_stream_footer_decode(&footer_flags,
                                reinterpret_cast<const std::uint8_t*>(foot.data())) != LZMA_OK) {
    return kUnknown;
  }
  constexpr std::uint64_t kMostIndex = 1u << 20;
  const std::uint64_t index_size = footer_flags.backward_size;
  if (index_size > kMostIndex || index_size > length - 2 * LZMA_STREAM_HEADER_SIZE) {
    return kUnknown;
  }
  const std::string index_bytes =
      ReadAt(input, offset + length - LZMA_STREAM_HEADER_SIZE - index_size,
             static_cast<std::size_t>(index_size));
  lzma_index* index = nullptr;
  std::uint64_t index_memory = 16u << 20;
  std::size_t position = 0;
  if (lzma_index_buffer_decode(&index, &index_memory, nullptr,
                               reinterpret_cast<const std::uint8_t*>(index_bytes.data()), &position,
                               index_bytes.size()) != LZMA_OK) {
    return kUnknown;
  }
  std::uint64_t most = 0;
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    const std::string block_bytes =
        ReadAt(input, offset + iter.block.compressed_stream_offset, LZMA_BLOCK_HEADER_SIZE_MAX);
    if (block_bytes.empty()) {
      most = kUnknown;
      break;
    }
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 0;
    block.check = header_flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(static_cast<std::uint8_t>(block_bytes[0]));
    if (block_bytes.size() < block.header_size ||
        lzma_block_header_decode(&block, nullptr,
                                 reinterpret_cast<const std::uint8_t*>(block_bytes.data())) !=
            LZMA_OK) {
      most = kUnknown;
      break;
    }
    const std::uint64_t bytes = lzma_raw_decoder_memusage(filters);
    for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) std::free(filters[i].options);
    most = std::max(most, bytes == UINT64_MAX ? kUnknown : bytes);
  }
  lzma_index_end(index, nullptr);
  return most;
}

// What one zip member whose local header stands at offset (with compressed size length, from
// the central directory, or 0 when none names it) takes to decode.
std::uint64_t ZipMemberBytes(platform::ReadableFile& input, std::uint64_t offset,
                             std::uint64_t length) {
  const std::string local = ReadAt(input, offset, 30);
  if (local.size() < 30 || !local.starts_with("PK\x03\x04"sv)) return 0;
  if ((Le(local, 6, 2) & 1) != 0) return 0;  // encrypted: not decoded without a passphrase
  const std::uint64_t method = Le(local, 8, 2);
  const std::uint64_t data = offset + 30 + Le(local, 26, 2) + Le(local, 28, 2);
  if (method == 14) {  // LZMA: version, size of the properties, the properties
    const std::string head = ReadAt(input, data, 9);
    if (head.size() < 9 || Le(head, 2, 2) != 5) return 0;
    return LzmaBytes(LZMA_FILTER_LZMA1, std::string_view(head).substr(4, 5));
  }
  if (method == 98) {  // PPMd: order, memory in MiB less one, restoration method
    const std::string head = ReadAt(input, data, 2);
    if (head.size() < 2) return 0;
    return (((Le(head, 0, 2) >> 4) & 0xFF) + 1) << 20;
  }
  if (method == 95) {
    if (Le(local, 18, 4) != 0xFFFFFFFF && Le(local, 18, 4) != 0 && length == 0) {
      length = Le(local, 18, 4);
    }
    // Without a length the stream's index cannot be found, and every block of it may name
    // its own dictionary.
    if (length == 0) return kUnknown;
    return XzBytes(input, data, length);
  }
  return 0;
}

// Calls visit with the offset of every local header signature in input, from the start, until
// it returns false.
template <typename Visit>
void ForEachLocalHeader(platform::ReadableFile& input, Visit visit) {
  constexpr std::string_view kLocal = "PK\x03\x04"sv;
  constexpr std::size_t kChunk = 1u << 20;
  const auto size = static_cast<std::uint64_t>(input.Size());
  for (std::uint64_t base = 0; base < size; base += kChunk) {
    // Each chunk overlaps the next by a signature less one byte, so none is cut in two.
    const std::string chunk = ReadAt(input, base, kChunk + kLocal.size() - 1);
    if (chunk.size() < kLocal.size()) return;
    const std::string_view view(chunk);
    for (std::size_t at = view.find(kLocal); at != std::string_view::npos && at < kChunk;
         at = view.find(kLocal, at + 1)) {
      if (!visit(base + at)) return;
    }
  }
}

// The compressed size of every member the central directory names, by the offset of its local
// header; has_directory says whether an end of central directory record was found.
std::map<std::uint64_t, std::uint64_t> ZipLengths(platform::ReadableFile& input,
                                                 bool& has_directory) {
  has_directory = false;
  const auto file_size = static_cast<std::uint64_t>(input.Size());
  constexpr std::size_t kEnd = 22;
  const std::uint64_t tail_at = file_size - std::min<std::uint64_t>(file_size, kEnd + 65535);
  const std::string tail = ReadAt(input, tail_at, kEnd + 65535);
  // The last end record's signature, found from the back by its first byte: every file the
  // walk is given comes here, and a comparison at every byte of its last 64 KiB was a tenth of
  // the CPU time of a scan of plain files.
  std::size_t end = std::string::npos;
  for (std::size_t span = tail.size() >= kEnd ? tail.size() - kEnd + 1 : 0; span > 0;) {
    const void* found = memrchr(tail.data(), 'P', span);
    if (found == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - tail.data());
    if (tail.compare(at, 4, "PK\x05\x06") == 0) {
      end = at;
      break;
    }
    span = at;
  }
  if (end == std::string::npos) return {};
  has_directory = true;
  const std::uint64_t end_at = tail_at + end;
  std::uint64_t entries = Le(tail, end + 10, 2);
  std::uint64_t directory_size = Le(tail, end + 12, 4);
  std::uint64_t directory_at = Le(tail, end + 16, 4);
  if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF) {
    const std::string locator = end_at >= 20 ? ReadAt(input, end_at - 20, 20) : std::string();
    if (locator.size() == 20 && locator.starts_with("PK\x06\x07"sv)) {
      const std::string end64 = ReadAt(input, Le(locator, 8, 8), 56);
      if (end64.size() == 56 && end64.starts_with("PK\x06\x06"sv)) {
        entries = Le(end64, 32, 8);
        directory_size = Le(end64, 40, 8);
        directory_at = Le(end64, 48, 8);
      }
    }
  }
  // A self-extracting program before the archive moves every offset by the same amount.
  const std::uint64_t shift =
      end_at > directory_at + directory_size ? end_at - (directory_at + directory_size) : 0;
  std::map<std::uint64_t, std::uint64_t> lengths;  // local header offset -> compressed size
  std::uint64_t at = directory_at + shift;
  constexpr std::uint64_t kMostEntries = 1u << 20;
  for (std::uint64_t i = 0; i < std::min(entries, kMostEntries); ++i) {
    const std::string entry = ReadAt(input, at, 46);
    if (entry.size() < 46 || !entry.starts_with("PK\x01\x02"sv)) break;
    const std::uint64_t name = Le(entry, 28, 2), extra_size = Le(entry, 30, 2);
    std::uint64_t compressed = Le(entry, 20, 4);
    std::uint64_t local = Le(entry, 42, 4);
    if (compressed == 0xFFFFFFFF || local == 0xFFFFFFFF) {
      const std::string extra = ReadAt(input, at + 46 + name, static_cast<std::size_t>(extra_size));
      for (std::size_t e = 0; e + 4 <= extra.size();) {
        const std::uint64_t id = Le(extra, e, 2), size = Le(extra, e + 2, 2);
        if (id == 1) {
          std::size_t field = e + 4;
          const std::size_t field_end = std::min<std::size_t>(extra.size(), e + 4 + size);
          if (Le(entry, 24, 4) == 0xFFFFFFFF) field += 8;
          if (compressed == 0xFFFFFFFF && field + 8 <= field_end) {
            compressed = Le(extra, field, 8);
            field += 8;
          }
          if (local == 0xFFFFFFFF && field + 8 <= field_end) local = Le(extra, field, 8);
          break;
        }
        e += 4 + size;
      }
    }
    lengths.emplace(local, compressed);
    if (shift != 0) lengths.emplace(local + shift, compressed);
    at += 46 + name + extra_size + Le(entry, 32, 2);
  }
  return lengths;
}

std::uint64_t Zip(platform::ReadableFile& input, std::string_view head, std::uint64_t limit) {
  // libarchive reads a zip through its central directory when it finds one, and otherwise, for
  // bytes that start with a zip signature, from local header to local header, searching
  // forward past anything between them. Either way every member it decodes starts at a local
  // header signature somewhere in the file, so every one of them is counted, whatever the
  // directory says.
  bool has_directory = false;
  const std::map<std::uint64_t, std::uint64_t> lengths = ZipLengths(input, has_directory);
  if (!has_directory && !head.starts_with("PK"sv)) return 0;
  std::uint64_t most = 0;
  ForEachLocalHeader(input, [&](std::uint64_t offset) {
    const auto length = lengths.find(offset);
    most = std::max(most, ZipMemberBytes(input, offset, length != lengths.end() ? length->second : 0));
    return most <= limit;
  });
  return most;
}

// --- xar

std::uint64_t Be(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The table of contents of a xar archive, inflated (zlib) up to limit bytes; empty when it
// cannot be.
std::string XarToc(platform::ReadableFile& input, std::uint64_t at, std::uint64_t packed,
                   std::uint64_t size) {
  std::string toc;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return toc;
  toc.resize(static_cast<std::size_t>(size));
  z.next_out = reinterpret_cast<Bytef*>(toc.data());
  z.avail_out = static_cast<uInt>(toc.size());
  std::string chunk;
  int status = Z_OK;
  while (status == Z_OK && z.avail_out > 0 && packed > 0) {
    if (z.avail_in == 0) {
      chunk = ReadAt(input, at, static_cast<std::size_t>(std::min<std::uint64_t>(packed, 65536)));
      if (chunk.empty()) break;
      at += chunk.size();
      packed -= chunk.size();
      z.next_in = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_in = static_cast<uInt>(chunk.size());
    }
    status = inflate(&z, Z_NO_FLUSH);
  }
  toc.resize(toc.size() - z.avail_out);
  inflateEnd(&z);
  return toc;
}

// A xar archive: the members whose data its table of contents says is xz or lzma, each read
// at its offset in the heap (libarchive decodes those with no memory limit).
std::uint64_t Xar(platform::ReadableFile& input, std::string_view head, std::uint64_t limit) {
  if (head.size() < 28 || !head.starts_with("xar!"sv)) return 0;
  const std::uint64_t header = Be(head, 4, 2);
  const std::uint64_t packed = Be(head, 8, 8);
  const std::uint64_t size = Be(head, 16, 8);
  if (size > limit) return kUnknown;  // libarchive holds the whole table in memory
  const std::string toc = XarToc(input, header, packed, size);
  if (toc.empty()) return 0;
  const std::uint64_t heap = Add(header, packed);
  // Every element whose children name an offset, a length and an encoding (a member's data,
  // an extended attribute) is a stream libarchive decodes.
  struct Stream {
    std::string offset, length, style;
  };
  std::vector<Stream> open;
  std::vector<std::string> names;
  std::uint64_t most = size;
  xmlTextReaderPtr reader =
      xmlReaderForMemory(toc.data(), static_cast<int>(toc.size()), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (reader == nullptr) return kUnknown;
  int status = 0;
  while ((status = xmlTextReaderRead(reader)) == 1 && most <= limit) {
    const int type = xmlTextReaderNodeType(reader);
    const auto* raw = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
    const std::string name = raw != nullptr ? raw : "";
    if (type == XML_READER_TYPE_ELEMENT) {
      if (name == "encoding" && !open.empty()) {
        xmlChar* style = xmlTextReaderGetAttribute(reader, BAD_CAST "style");
        if (style != nullptr) open.back().style = reinterpret_cast<const char*>(style);
        xmlFree(style);
      }
      if (xmlTextReaderIsEmptyElement(reader)) continue;
      names.push_back(name);
      open.emplace_back();
    } else if (type == XML_READER_TYPE_TEXT && names.size() >= 2) {
      const auto* text = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
      Stream& parent = open[open.size() - 2];
      if (names.back() == "offset") parent.offset = text != nullptr ? text : "";
      if (names.back() == "length") parent.length = text != nullptr ? text : "";
    } else if (type == XML_READER_TYPE_END_ELEMENT && !open.empty()) {
      const Stream stream = open.back();
      open.pop_back();
      names.pop_back();
      const bool xz = stream.style.find("x-xz") != std::string::npos;
      const bool lzma = stream.style.find("x-lzma") != std::string::npos;
      if (!xz && !lzma) continue;
      const std::uint64_t offset = std::strtoull(stream.offset.c_str(), nullptr, 10);
      const std::uint64_t length = std::strtoull(stream.length.c_str(), nullptr, 10);
      if (xz) {
        most = std::max(most, XzBytes(input, Add(heap, offset), length));
      } else {
        const std::string properties = ReadAt(input, Add(heap, offset), 5);
        if (properties.size() == 5) {
          most = std::max(most, LzmaBytes(LZMA_FILTER_LZMA1, properties));
        }
      }
    }
  }
  xmlFreeTextReader(reader);
  return most;
}
}  // namespace

std::uint64_t ArchiveDecoderBytes(platform::ReadableFile& input, std::uint64_t limit) {
  const std::string head = ReadAt(input, 0, 28);
  const std::uint64_t seven_zip = SevenZip(input, head, limit);
  if (seven_zip > limit) return seven_zip;
  const std::uint64_t xar = Xar(input, head, limit);
  if (xar > limit) return xar;
  const std::uint64_t rar = RarDecoderBytes(input, head, limit);
  if (rar > limit) return rar;
  return std::max({seven_zip, xar, rar, Zip(input, head, limit)});
}

}  // namespace tarvenor::containers
