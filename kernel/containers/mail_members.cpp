/*
 * Decides from the first lines whether bytes are a mail or a mailbox, and walks the parts of each
 * message into the sink. WalkMail has GMime build one message at a time; MailWalk descends through
 * multiparts and attached messages, and each leaf part becomes a member whose content PartReader
 * decodes in blocks. Parser warnings reach the same sink through NoteWarning, so damage can be
 * noted before a message's parts are walked. A false result from the sink unwinds the recursion
 * and ends the loop over messages.
 */
#include "kernel/containers/mail_members.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace tarvenor::containers {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
// Nesting of multiparts and attached messages followed; GMime stops its parser earlier.
constexpr int kMaxPartNesting = 256;

void InitGMime() {
  // GMime must be set up before any other call to it; call_once also makes a second thread wait
  // until the first has finished.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the cast
  // through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The field name of a header line, or "" when line is not one.
std::string_view FieldName(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > 76) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // Spaces, control characters and non-ASCII bytes rule a name out. "Subject: x" gives
    // "Subject", while "From a 10:00" has a colon but gives nothing because of its space.
    if (c <= ' ' || c >= 127) return {};
  }
  return line.substr(0, colon);
}

bool IsMailField(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kFields = {
      "from",     "to",          "cc",           "subject",  "date",         "message-id",
      "received", "return-path", "mime-version", "reply-to", "delivered-to", "content-type"};
  const std::string lower = Lower(name);
  return std::find(kFields.begin(), kFields.end(), lower) != kFields.end();
}

// Splits off the next line of text (without its LF or CR LF); whole says whether it ended.
std::string_view NextLine(std::string_view& text, bool& whole) {
  const std::size_t lf = text.find('\n');
  // With no LF left, the rest of text is the line and text becomes empty, so loops over it end.
  // The caller learns from whole that the line may be cut.
  whole = lf != std::string_view::npos;
  std::string_view line = text.substr(0, whole ? lf : text.size());
  text.remove_prefix(whole ? lf + 1 : text.size());
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Reads a member's content through the decoder of its transfer encoding.
class PartReader {
 public:
  explicit PartReader(GMimeDataWrapper* content) {
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    // The filter stream keeps its own reference to raw, which is only borrowed from content and so
    // is not released here.
    stream_ = g_mime_stream_filter_new(raw);
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    // Other encodings (7bit, 8bit, binary) leave the bytes as they are, so the stream passes them
    // on without a filter.
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 ||
        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
      GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(stream_), decoder);
      // The filter stream has taken its own reference; this gives up the one from creation.
      g_object_unref(decoder);
    }
    // The content stream may stand anywhere, so it is rewound to deliver the part from its first
    // byte.
    g_mime_stream_reset(stream_);
  }
  ~PartReader() { g_object_unref(stream_); }
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;

  // Bytes read into buffer, 0 at the end, -1 on an error.
  gssize Read(char* buffer, std::size_t size) { return g_mime_stream_read(stream_, buffer, size); }

 private:
  GMimeStream* stream_;
};

class MailWalk {
 public:
  explicit MailWalk(MemberSink& sink) : sink_(sink) {}

  // Walks object, numbered number ("" for a message's top part), under prefix.
  bool Object(GMimeObject* object, const std::string& prefix, const std::string& number,
              int nesting) {
    if (object == nullptr) return true;
    // Each multipart or attached message adds one level. Past the limit only this branch is
    // dropped; true lets its siblings be walked.
    if (nesting > kMaxPartNesting) {
      sink_.Partial(PartialReason::DepthLimit);
      return true;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      if (message == nullptr) return true;
      // An attached message takes over the number of the part that holds it: if part 2 is a
      // message with two parts, they become 2.1 and 2.2; if its body is a single part, that stays
      // 2.
      return Object(g_mime_message_get_mime_part(message), prefix, number, nesting + 1);
    }
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count; ++i) {
        // Numbers count from 1 and grow by a dot per level: the third part inside top-level part 2
        // is "2.3", while at the top the number has no leading dot.
        const std::string child = (number.empty() ? "" : number + ".") + std::to_string(i + 1);
        if (!Object(g_mime_multipart_get_part(multipart, i), prefix, child, nesting + 1)) {
          return false;
        }
      }
      return true;
    }
    if (GMIME_IS_PART(object)) return Leaf(GMIME_PART(object), prefix, number);
    return true;
  }

 private:
  bool Leaf(GMimePart* part, const std::string& prefix, const std::string& number) {
    const char* filename = g_mime_part_get_filename(part);
    // The name the mail gives is passed on as it stands; without one the part number serves. A
    // message that is a single part has no number and becomes "1", or "msg2/1" in the second
    // message of a mailbox.
    const std::string name =
        filename != nullptr && *filename != '\0' ? filename : (number.empty() ? "1" : number);
    if (!sink_.Begin(prefix + name)) return false;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    // A part without content is still announced and ended, as an empty member.
    if (content != nullptr) {
      PartReader reader(content);
      std::vector<char> buffer(kReadBlock);
      for (;;) {
        const gssize got = reader.Read(buffer.data(), buffer.size());
        // The bytes fed before the error stay with the member, which is then ended in the normal
        // way.
        if (got < 0) sink_.Partial(PartialReason::Damaged);
        if (got <= 0) break;
        if (!sink_.Feed(buffer.data(), static_cast<std::size_t>(got))) return false;
      }
    }
    return sink_.End();
  }

  MemberSink& sink_;
};

// GMime calls this while it parses; data is the sink that WalkMail registered. Warnings not listed
// do not make the result partial.
void NoteWarning(gint64, GMimeParserWarning warning, const gchar*, gpointer data) {
  auto* sink = static_cast<MemberSink*>(data);
  switch (warning) {
    case GMIME_CRIT_NESTING_OVERFLOW:
      sink->Partial(PartialReason::DepthLimit);
      break;
    case GMIME_WARN_MALFORMED_MULTIPART:
    case GMIME_WARN_TRUNCATED_MESSAGE:
    case GMIME_WARN_MALFORMED_MESSAGE:
    case GMIME_CRIT_INVALID_HEADER_NAME:
    case GMIME_CRIT_CONFLICTING_HEADER:
    case GMIME_CRIT_CONFLICTING_PARAMETER:
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
      // Parts of the input may be skipped or read otherwise than a mail program would.
      sink->Partial(PartialReason::Damaged);
      break;
    default:
      break;
  }
}

}  // namespace

// Asks for at least two header fields, one of them well known, before the first empty line or the
// end of head. "Subject: a" followed by "X-Note: b" passes; two unknown fields do not, nor does
// one known field alone.
bool LooksLikeMail(std::string_view head) {
  int fields = 0;
  bool known = false;
  bool whole = true;
  while (!head.empty()) {
    const std::string_view line = NextLine(head, whole);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // A folded line continues the field before it, so it adds no field and cannot come first.
      if (fields == 0) return false;
      continue;
    }
    const std::string_view name = FieldName(line);
    if (name.empty()) return !whole && fields >= 2 && known;  // a line cut by the head's end
    ++fields;
    known = known || IsMailField(name);
  }
  return fields >= 2 && known;
}

bool LooksLikeMbox(std::string_view head) {
  if (!head.starts_with("From ")) return false;
  bool whole = false;
  NextLine(head, whole);
  // The separator line must end within head, and a header field must follow at once; prose that
  // merely begins with "From " fails the second test.
  if (!whole) return false;
  return !FieldName(NextLine(head, whole)).empty();
}

bool WalkMail(std::string_view bytes, bool mbox, MemberSink& sink) {
  InitGMime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream, so the local one can go now.
  g_object_unref(stream);
  g_mime_parser_set_format(parser, mbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_warning_callback(options, NoteWarning, &sink);
  MailWalk walk(sink);
  bool go_on = true;
  for (int number = 1; go_on; ++number) {
    // Asked before each message, as parsing one makes no Begin or Feed call that could end the
    // walk.
    if (sink.Stopped()) {
      go_on = false;
      break;
    }
    GMimeMessage* message = g_mime_parser_construct_message(parser, options);
    if (message == nullptr) {
      // The end of a mailbox; anything else GMime could not read as a message is damage.
      if (!mbox || !g_mime_parser_eos(parser)) sink.Partial(PartialReason::Damaged);
      break;
    }
    const std::string prefix = mbox ? "msg" + std::to_string(number) + "/" : "";
    go_on = walk.Object(g_mime_message_get_mime_part(message), prefix, "", 0);
    // The MIME part walked above belongs to the message, so the message is released only after the
    // walk.
    g_object_unref(message);
    // A single mail is one message, whatever follows it; a mailbox goes on until the parser
    // reaches the end of the stream.
    if (!mbox || g_mime_parser_eos(parser)) break;
  }
  g_mime_parser_options_free(options);
  g_object_unref(parser);
  return go_on;
}

}  // namespace tarvenor::containers
