// trav-sigtool: builds ".av" signature databases from text sources, compiles ".avc" databases,
// checks and lists them, and prints the fingerprint lines of files.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codec/cp1251.h"
#include "codec/digest.h"
#include "codec/display_text.h"
#include "kernel/match/compiled_db.h"
#include "kernel/match/fingerprint.h"
#include "kernel/match/signature_db.h"
#include "platform/file_system.h"
#include "platform/huge_page_heap.h"
#include "settings/program_version.h"
#include "tools/trav_sigtool/compile_command.h"
#include "tools/trav_sigtool/signature_source.h"

namespace {

using namespace tarvenor;
using namespace tarvenor::tools;

// kUsage states these values to the user, so a change here needs the same change there.
constexpr int kExitOk = 0;
constexpr int kExitError = 2;

const char kUsage[] =
    "Usage: trav-sigtool build OUT.av SOURCE...\n"
    "       trav-sigtool compile OUT.avc SOURCE...\n"
    "       trav-sigtool verify FILE.avc\n"
    "       trav-sigtool list FILE.av|FILE.avc\n"
    "       trav-sigtool fingerprint [--sha256] FILE...\n"
    "\n"
    "build        writes OUT.av from .hdb (MD5:SIZE:NAME) and .ndb (NAME:TARGET:OFFSET:HEX)\n"
    "             sources, records in source order; lines that no record can represent are\n"
    "             skipped with a message, a malformed line fails the build and leaves OUT.av\n"
    "             as it was\n"
    "compile      writes the compiled database OUT.avc from .av, .hdb, .hsb, .mdb, .msb,\n"
    "             .imp (PE section and import hashes), .ndb, .fp, .sfp and .ign2 sources,\n"
    "             packed sets of them (.cvd, .cld, .cud: header and\n"
    "             digests checked, other members skipped and counted) and folders of\n"
    "             them (the files directly in them, in name order); prints per source and\n"
    "             member what was imported and what was skipped and why; a malformed line\n"
    "             or a damaged packed set fails the compile and leaves OUT.avc as it was;\n"
    "             the file written is verified before it replaces OUT.avc\n"
    "verify       checks a compiled database's structure, entries and checksum\n"
    "list         prints index, kind, name and signature of every record, tab-separated\n"
    "             (of a .avc: in record order, then the allow-list with index \"-\")\n"
    "fingerprint  prints an .hdb line (md5:size:file-name) for each file; with --sha256 an\n"
    "             .hsb line (sha256:size:file-name)\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Exit status: 0 done, 2 error (wrong arguments, a file that cannot be read or\n"
    "written, a malformed source line; the reason is on standard error).\n";

// Standard error carries the reasons, which keeps standard output free for records and fingerprint
// lines that may be piped on.
void Error(const std::string& text) {
  std::fprintf(stderr, "trav-sigtool: %s\n", EscapeForLine(text).c_str());
}

int Build(const std::string& out, const std::vector<std::string>& sources) {
  platform::FileSystem& fs = platform::FileSystem::Default();
  BuildResult result;
  for (const auto& source : sources) {
    const auto format = SourceFormatOf(source);
    if (!format) {
      Error(source + ": unknown source format (expected .hdb or .ndb)");
      return kExitError;
    }
    std::string content;
    std::error_code error;
    if (!fs.ReadWholeFile(source, content, error)) {
      Error(source + ": " + error.message());
      return kExitError;
    }
    AddSource(result, source, *format, content);
  }
  // Printed before the malformed check, so the reasons for skipped lines also appear when the
  // build succeeds.
  for (const auto& message : result.messages)
    std::fprintf(stderr, "%s\n", EscapeForLine(message).c_str());
  // A single malformed line in any source refuses the whole database; skipped lines do not.
  if (result.malformed > 0) {
    Error(out + " not written: " + std::to_string(result.malformed) + " malformed line(s)");
    return kExitError;
  }
  std::error_code error;
  if (!fs.WriteFileAtomically(out, result.database, error)) {
    Error(out + ": " + error.message());
    return kExitError;
  }
  std::printf("%s: %d record(s) written, %d line(s) skipped\n", EscapeForLine(out).c_str(),
              result.written, result.skipped);
  return kExitOk;
}

// Reads exactly count bytes unless the file ends or fails first; returns the bytes read.
std::int64_t ReadFull(platform::ReadableFile& file, void* buffer, std::size_t count) {
  // One Read may deliver less than asked for, so the loop requests the rest: if 200 of 312 bytes
  // arrive, the next call asks for 112 at offset 200.
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t n = file.Read(static_cast<char*>(buffer) + done, count - done);
    // A failure discards the partial count, whereas the end of the file below returns it; a caller
    // that needs a full block compares the result with count.
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// Walks the file from front to back without seeking, so each ReadFull must consume exactly one
// record for the next to start in the right place. The record count comes from the size at
// opening; if the file turns out shorter, the short read is reported as a read error.
int List(const std::string& path) {
  std::error_code error;
  const auto file = platform::FileSystem::Default().OpenShared(path, error);
  if (!file) {
    Error(path + ": " + error.message());
    return kExitError;
  }
  // As the loader does: whole records only, a trailing partial record is no record.
  const std::int64_t count = file->Size() / static_cast<std::int64_t>(kSignatureRecordSize);
  // With 312-byte records, a file of 700 bytes gives two rows and its last 76 bytes are never
  // read.
  for (std::int64_t i = 0; i < count; ++i) {
    TSignatureRecord record;
    if (ReadFull(*file, record.bytes, kSignatureRecordSize) !=
        static_cast<std::int64_t>(kSignatureRecordSize)) {
      Error(path + ": read error at record " + std::to_string(i));
      return kExitError;
    }
    // Names are stored in code page 1251, so they are converted to UTF-8 before being escaped and
    // printed.
    std::printf("%lld\t%d\t%s\t%s\n", static_cast<long long>(i), record.SigKind(),
                EscapeForLine(Cp1251ToUtf8(record.VirName())).c_str(),
                EscapeForLine(record.Signature()).c_str());
  }
  return kExitOk;
}

// A file name as an .hdb NAME field: ":" would split the field and control characters would
// break the line, so both become "_".
std::string NameField(const std::string& path) {
  // "dir/a:b.txt" becomes "a_b.txt"; a path without a slash is used whole.
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the "< 0x20"
    // test, turning every non-ASCII letter into "_". The unsigned copy prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return name;
}

// The SHA-256 of the file in lower-case hex and its size, read once.
bool Sha256OfFile(platform::ReadableFile& file, std::string& hex, std::int64_t& size) {
  // The size is summed from the bytes fed to the digest rather than asked of the file system, so
  // hash and size describe the same data even if the file changes meanwhile. hex is set only on
  // success, but size may hold a partial count after a failure.
  Digester digester;
  if (!digester.Start(DigestKind::kSha256)) return false;
  // A fixed 64 KiB buffer keeps memory use independent of the file's size.
  std::vector<char> buffer(1 << 16);
  size = 0;
  for (;;) {
    const std::int64_t got = file.Read(buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    digester.Update(buffer.data(), static_cast<std::size_t>(got));
    size += got;
  }
  std::optional<std::string> digest = digester.FinishHex();
  if (!digest) return false;
  hex = *std::move(digest);
  return true;
}

// A file that fails is reported and passed over; the others still get their lines, and the
// remembered status makes the command end with an error. SHA-256 is computed from the opened file,
// while MD5 and size are obtained through calls that take the path.
int Fingerprint(const std::vector<std::string>& files, bool sha256) {
  platform::FileSystem& fs = platform::FileSystem::Default();
  int status = kExitOk;
  for (const auto& path : files) {
    std::error_code error;
    // Opening first also serves the MD5 branch: this is where a specific system error is
    // available, as the later calls only tell whether they gave a result.
    auto file = fs.OpenForExamination(path, error);
    if (!file) {
      Error(path + ": " + error.message());
      status = kExitError;
      continue;
    }
    if (sha256) {
      std::string hex;
      std::int64_t size = 0;
      if (!Sha256OfFile(*file, hex, size)) {
        Error(path + ": cannot be read");
        status = kExitError;
        continue;
      }
      std::printf("%s:%lld:%s\n", hex.c_str(), static_cast<long long>(size),
                  NameField(path).c_str());
      continue;
    }
    // The handle is released here because the two calls below work from the path and do not use
    // it.
    file.reset();
    const auto digest = GetFileMD5(fs, path);
    const auto size = GetFileSizeStr(fs, path);
    if (!digest || !size) {
      Error(path + ": cannot be read");
      status = kExitError;
      continue;
    }
    // Only A to F are lowered, so digits stay as they are and both kinds of hash print in lower
    // case.
    std::string hex = DigestToHex(*digest);
    for (char& c : hex)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    std::printf("%s:%s:%s\n", hex.c_str(), size->c_str(), NameField(path).c_str());
  }
  return status;
}

}  // namespace

// Each command is matched by its name together with its number of arguments, so a known command
// with too few arguments falls through to the usage text on standard error and status 2. Help
// needs only to come first, whereas --version must stand alone.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("trav-sigtool (Tarvenor AV %s)\n", kProgramVersion);
    return kExitOk;
  }
  // Three arguments are the least that make sense: the command, the output and one source.
  if (args.size() >= 3 && args[0] == "build")
    return Build(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  // The restart gets the original argv, not the copied args, and comes before any source is read,
  // so no import work is done twice.
  if (args.size() >= 3 && args[0] == "compile") {
    // Millions of records fill gigabytes of heap.
    platform::RestartWithHugePageHeap(argv);
    return CompileCommand(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (args.size() == 2 && args[0] == "verify") return VerifyCommand(args[1]);
  if (args.size() == 2 && args[0] == "list") {
    // The extension is compared in lower case, so "X.AVC" also counts as compiled. A file with any
    // other extension is read by List as fixed-size records.
    if (AsciiLower(ExtensionOf(args[1])) == kCompiledDbExtension) {
      return ListCompiledCommand(args[1]);
    }
    return List(args[1]);
  }
  // Must be tested before the plain form below, which would take "--sha256" for a file name.
  if (args.size() >= 3 && args[0] == "fingerprint" && args[1] == "--sha256")
    return Fingerprint(std::vector<std::string>(args.begin() + 2, args.end()), true);
  if (args.size() >= 2 && args[0] == "fingerprint")
    return Fingerprint(std::vector<std::string>(args.begin() + 1, args.end()), false);
  std::fputs(kUsage, stderr);
  return kExitError;
}
