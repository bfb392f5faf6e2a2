#pragma once
// Builds small containers of the formats read beside libarchive, in memory: mail with GMime,
// OLE2 documents with libgsf's writer, and the Microsoft formats, uuencode, BinHex and RTF by
// hand (each is a few fixed fields around stored bytes).

#include <gmime/gmime.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/hex.h"
#include "kernel/decoders/binhex.h"

namespace tarvenor::testing {

struct MailPart {
  std::string filename;  // "" for a text body
  std::string bytes;
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_BASE64;
};

// A multipart/mixed message holding parts, as GMime writes it.
inline std::string BuildMail(const std::vector<MailPart>& parts) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  GMimeMessage* message = g_mime_message_new(TRUE);
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, "Sender", "sender@example.org");
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, "", "user@example.org");
  g_mime_message_set_subject(message, "Invoice", nullptr);
  GMimeMultipart* multipart = g_mime_multipart_new_with_subtype("mixed");
  for (const MailPart& part : parts) {
    GMimePart* mime = part.filename.empty()
                          ? g_mime_part_new_with_type("text", "plain")
                          : g_mime_part_new_with_type("application", "octet-stream");
    GMimeStream* content = g_mime_stream_mem_new_with_buffer(part.bytes.data(), part.bytes.size());
    GMimeDataWrapper* wrapper =
        g_mime_data_wrapper_new_with_stream(content, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(mime, wrapper);
    g_mime_part_set_content_encoding(mime, part.encoding);
    if (!part.filename.empty()) g_mime_part_set_filename(mime, part.filename.c_str());
    g_mime_multipart_add(multipart, GMIME_OBJECT(mime));
    g_object_unref(wrapper);
    g_object_unref(content);
    g_object_unref(mime);
  }
  g_mime_message_set_mime_part(message, GMIME_OBJECT(multipart));
  g_object_unref(multipart);
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  std::string text(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(out);
  g_object_unref(message);
  return text;
}

// An mbox mailbox of messages.
inline std::string BuildMbox(const std::vector<std::string>& messages) {
  std::string box;
  for (const std::string& message : messages) {
    box += "From sender@example.org Thu Jan  1 00:00:00 2009\n" + message + "\n";
  }
  return box;
}

struct Ole2Stream {
  std::string path;  // storages joined by "/", the stream last
  std::string bytes;
};

// A compound document holding streams, as libgsf writes it.
inline std::string BuildOle2(const std::vector<Ole2Stream>& streams) {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(sink);
  for (const Ole2Stream& stream : streams) {
    std::vector<GsfOutput*> open;
    GsfOutfile* storage = root;
    std::string_view path = stream.path;
    for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos;
         path.remove_prefix(slash + 1)) {
      GsfOutput* child =
          gsf_outfile_new_child(storage, std::string(path.substr(0, slash)).c_str(), TRUE);
      open.push_back(child);
      storage = GSF_OUTFILE(child);
    }
    GsfOutput* leaf = gsf_outfile_new_child(storage, std::string(path).c_str(), FALSE);
    gsf_output_write(leaf, stream.bytes.size(),
                     reinterpret_cast<const guint8*>(stream.bytes.data()));
    gsf_output_close(leaf);
    g_object_unref(leaf);
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      gsf_output_close(*it);
      g_object_unref(*it);
    }
  }
  gsf_output_close(GSF_OUTPUT(root));
  g_object_unref(root);
  const auto* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
  std::string bytes(reinterpret_cast<const char*>(data),
                    static_cast<std::size_t>(gsf_output_size(sink)));
  g_object_unref(sink);
  return bytes;
}

inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

struct CabFile {
  std::string name;
  std::string bytes;
};

// A cabinet with one folder of stored (uncompressed) data blocks and no checksums.
inline std::string BuildCab(const std::vector<CabFile>& files) {
  std::string data;
  for (const CabFile& file : files) data += file.bytes;
  std::string entries;
  std::uint32_t offset = 0;
  for (const CabFile& file : files) {
    PutLe(entries, static_cast<std::uint32_t>(file.bytes.size()), 4);  // uncompressed size
    PutLe(entries, offset, 4);                                         // offset in the folder
    PutLe(entries, 0, 2);                                              // folder 0
    PutLe(entries, 0x3A21, 2);                                         // date
    PutLe(entries, 0, 2);                                              // time
    PutLe(entries, 0x20, 2);                                           // attributes
    entries += file.name + '\0';
    offset += static_cast<std::uint32_t>(file.bytes.size());
  }
  constexpr std::size_t kBlock = 32768;
  const std::size_t blocks = data.empty() ? 0 : (data.size() + kBlock - 1) / kBlock;
  const std::uint32_t files_at = 36 + 8;
  const std::uint32_t data_at = files_at + static_cast<std::uint32_t>(entries.size());
  std::string blocks_bytes;
  for (std::size_t at = 0; at < data.size(); at += kBlock) {
    const std::string block = data.substr(at, kBlock);
    PutLe(blocks_bytes, 0, 4);  // no checksum
    PutLe(blocks_bytes, static_cast<std::uint32_t>(block.size()), 2);
    PutLe(blocks_bytes, static_cast<std::uint32_t>(block.size()), 2);
    blocks_bytes += block;
  }
  std::string cab = "MSCF";
  PutLe(cab, 0, 4);
  PutLe(cab, static_cast<std::uint32_t>(data_at + blocks_bytes.size()), 4);  // cabinet size
  PutLe(cab, 0, 4);
  PutLe(cab, files_at, 4);  // first file entry
  PutLe(cab, 0, 4);
  cab += '\x03';  // version 1.3
  cab += '\x01';
  PutLe(cab, 1, 2);  // folders
  PutLe(cab, static_cast<std::uint32_t>(files.size()), 2);
  PutLe(cab, 0, 2);  // flags
  PutLe(cab, 0x1234, 2);
  PutLe(cab, 0, 2);
  PutLe(cab, data_at, 4);  // the folder's first data block
  PutLe(cab, static_cast<std::uint32_t>(blocks), 2);
  PutLe(cab, 0, 2);  // stored
  return cab + entries + blocks_bytes;
}

// An SZDD file: its LZSS stream written as literals only (a flag byte of eight 1 bits before
// every eight bytes).
inline std::string BuildSzdd(std::string_view bytes) {
  std::string out("SZDD\x88\xF0\x27\x33", 8);
  out += 'A';
  out += 'E';  // the last letter of the name
  PutLe(out, static_cast<std::uint32_t>(bytes.size()), 4);
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    out += '\xFF';
    out += bytes.substr(at, 8);
  }
  return out;
}

// A KWAJ file with no compression, its length and its name (up to 8 + 3 letters) in the header.
inline std::string BuildKwaj(std::string_view name, std::string_view ext, std::string_view bytes) {
  std::string optional;
  PutLe(optional, static_cast<std::uint32_t>(bytes.size()), 4);
  optional += std::string(name) + '\0';
  optional += std::string(ext) + '\0';
  std::string out("KWAJ\x88\xF0\x27\xD1", 8);
  PutLe(out, 0, 2);                                                 // stored
  PutLe(out, static_cast<std::uint32_t>(14 + optional.size()), 2);  // where the data starts
  PutLe(out, 0x01 | 0x08 | 0x10, 2);                                // length, name, extension
  return out + optional + std::string(bytes);
}

// Text holding bytes uuencoded as name.
inline std::string Uuencode(std::string_view name, std::string_view bytes) {
  const auto digit = [](unsigned value) {
    return value == 0 ? '`' : static_cast<char>(32 + value);
  };
  std::string out = "Some text before.\nbegin 644 " + std::string(name) + "\n";
  for (std::size_t at = 0; at < bytes.size(); at += 45) {
    const std::string_view line = bytes.substr(at, 45);
    out += digit(static_cast<unsigned>(line.size()));
    for (std::size_t i = 0; i < line.size(); i += 3) {
      std::uint32_t group = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        group = group << 8 | (i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0u);
      }
      for (int shift = 18; shift >= 0; shift -= 6) out += digit(group >> shift & 0x3F);
    }
    out += '\n';
  }
  return out + "`\nend\n";
}

// A BinHex 4.0 file holding bytes (no 0x90 byte in them: nothing is run-length coded) as name.
inline std::string BinHex(std::string_view name, std::string_view bytes) {
  std::string header;
  header += static_cast<char>(name.size());
  header += name;
  header += std::string("\0TEXTttxt\0\0", 11);
  const auto put_be = [](std::string& out, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  put_be(header, static_cast<std::uint32_t>(bytes.size()), 4);
  put_be(header, 0, 4);
  std::string stream = header;
  put_be(stream, decoders::BinHexCrc(header), 2);
  stream += bytes;
  put_be(stream, decoders::BinHexCrc(bytes), 2);
  put_be(stream, 0, 2);  // the empty resource fork's CRC
  constexpr std::string_view alphabet =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string body = ":";
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : stream) {
    bits = bits << 8 | static_cast<unsigned char>(c);
    for (count += 8; count >= 6; count -= 6) body += alphabet[(bits >> (count - 6)) & 0x3F];
  }
  if (count > 0) body += alphabet[(bits << (6 - count)) & 0x3F];
  body += ":";
  std::string text = "(This file must be converted with BinHex 4.0)\n";
  for (std::size_t at = 0; at < body.size(); at += 64) text += body.substr(at, 64) + "\n";
  return text;
}

// An RTF document with bytes as the hexadecimal text of an embedded object.
inline std::string RtfWithObject(std::string_view bytes) {
  const std::string hex = ToHex(bytes);
  return "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Text{\\object\\objemb{\\*\\objdata " + hex + "}}}\n";
}

}  // namespace tarvenor::testing
