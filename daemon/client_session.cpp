/*
 * Turns the bytes and descriptors of one client connection into clamd replies. Feed sends each
 * read where the current phase says: Pump cuts buffered bytes into commands for Execute,
 * ConsumeStream unwraps INSTREAM chunks, and TakeDescriptorMessage completes a FILDES. They work
 * on one shared State, and replies collect in its output until TakeOutput. A command outside
 * IDSESSION ends in Close once answered, while inside a session CommandDone returns to reading
 * commands. The Closed phase is final: later input is dropped and its descriptors are released.
 */
#include "daemon/client_session.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace tarvenor::daemon {
namespace {

// The longest command clamd takes, counting its prefix and terminator: a client that sends
// more without a terminator is cut off without a reply.
constexpr std::size_t kMaxCommandBytes = 4104;

// Joined straight onto the version text, hence the leading bar. It is fixed text and does not
// follow the policy's switches.
constexpr std::string_view kCommandList =
    "| COMMANDS: SCAN QUIT RELOAD PING CONTSCAN VERSIONCOMMANDS VERSION END SHUTDOWN MULTISCAN "
    "FILDES STATS IDSESSION INSTREAM DETSTATSCLEAR DETSTATS ALLMATCHSCAN";

// Two words may share one value: QUIT is parsed as Shutdown and DETSTATSCLEAR as DetStats.
enum class Command {
  Ping,
  Version,
  VersionCommands,
  Reload,
  Shutdown,
  Scan,
  ContScan,
  MultiScan,
  AllMatchScan,
  InStream,
  Fildes,
  Stats,
  IdSession,
  End,
  DetStats,
  Unknown,
};

// The defaults are the answer for text that matches no word; path is filled for the four path
// commands alone.
struct ParsedCommand {
  Command command = Command::Unknown;
  std::string path;
};

// Plain words must match whole and in upper case, so "ping" is Unknown. Path words match as a
// prefix that includes their space: "CONTSCAN /a b" gives ContScan with path "/a b", "SCAN" alone
// is Unknown, and "SCAN " gives an empty path.
ParsedCommand Parse(std::string_view text) {
  struct Word {
    std::string_view name;
    Command command;
  };
  static constexpr Word kWords[] = {
      {"PING", Command::Ping},
      {"VERSION", Command::Version},
      {"VERSIONCOMMANDS", Command::VersionCommands},
      {"RELOAD", Command::Reload},
      {"SHUTDOWN", Command::Shutdown},
      {"QUIT", Command::Shutdown},
      {"INSTREAM", Command::InStream},
      {"FILDES", Command::Fildes},
      {"STATS", Command::Stats},
      {"IDSESSION", Command::IdSession},
      {"END", Command::End},
      {"DETSTATS", Command::DetStats},
      {"DETSTATSCLEAR", Command::DetStats},
  };
  static constexpr Word kPathWords[] = {
      {"SCAN ", Command::Scan},
      {"CONTSCAN ", Command::ContScan},
      {"MULTISCAN ", Command::MultiScan},
      {"ALLMATCHSCAN ", Command::AllMatchScan},
  };
  for (const Word& word : kWords) {
    if (text == word.name) return {word.command, {}};
  }
  // Everything after the command's space is the path, spaces included, as clamd takes it.
  for (const Word& word : kPathWords) {
    if (text.substr(0, word.name.size()) == word.name) {
      return {word.command, std::string(text.substr(word.name.size()))};
    }
  }
  return {};
}

// The commands clamd answers inside IDSESSION; any other ends the session with an error.
bool AllowedInSession(Command command) {
  switch (command) {
    case Command::Ping:
    case Command::Version:
    case Command::VersionCommands:
    case Command::Scan:
    case Command::InStream:
    case Command::Fildes:
    case Command::Stats:
    case Command::End:
      return true;
    default:
      return false;
  }
}

// The commands clamd answers only with a z or n prefix: unprefixed they are unknown.
bool NeedsPrefix(Command command) {
  switch (command) {
    case Command::InStream:
    case Command::VersionCommands:
    case Command::Stats:
    case Command::End:
    case Command::IdSession:
    case Command::AllMatchScan:
      return true;
    // FILDES is not in the list because its unprefixed form is not refused at once: Execute moves
    // it to LegacyDescriptor.
    default:
      return false;
  }
}

// A command is a C string to clamd: it ends at the first NUL. The newline-terminated form
// also drops trailing carriage returns and newlines.
std::string CommandText(std::string_view raw, bool chomp) {
  // Without a NUL, find returns npos and the whole text is kept. The cut comes before the chomp,
  // so a newline-terminated "PING\r\0x" still becomes "PING".
  std::string text(raw.substr(0, raw.find('\0')));
  if (chomp) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  }
  return text;
}

}  // namespace

// Decides in Feed who gets the next read. Pump keeps looping only in Commands and Stream; either
// descriptor phase ends with the next read that carries anything.
enum class Phase {
  Commands,          // reading commands (the first one, or the next inside IDSESSION)
  Stream,            // reading INSTREAM chunks
  Descriptor,        // FILDES read, its descriptor expected with the next bytes
  LegacyDescriptor,  // an unprefixed FILDES: clamd waits, and refuses whatever comes
  Closed,
};

struct ClientSession::State {
  State(const SessionPolicy& p, ScanService& s, const ClientIdentity& c, std::uint32_t uid)
      : policy(p), service(s), client(c), daemon_uid(uid) {}

  SessionPolicy policy;
  // Held by reference, so the service must outlive the session: even the destructor still hands
  // descriptors back to it.
  ScanService& service;
  ClientIdentity client;
  std::uint32_t daemon_uid;

  Phase phase = Phase::Commands;
  // Once true, Feed no longer takes an unprefixed command.
  bool first_command_done = false;
  bool in_session = false;
  // Counts the commands run inside the session. IDSESSION itself is not counted, so the command
  // after it is number 1.
  unsigned session_number = 0;
  std::string buffer;  // received bytes not yet taken as commands
  std::string output;
  DaemonRequest request = DaemonRequest::None;
  // Feed keeps at most two, which is enough to tell exactly one from too many.
  std::vector<int> held_fds;  // received and not yet released

  // The command being answered: its terminator and, inside a session, its "N: ".
  char term = '\n';
  // Empty outside a session, so Reply can put it first without a test.
  std::string number;

  std::unique_ptr<StreamScan> stream;
  // Counts chunk data, not headers. It stays at or below policy.stream_max_length, which the
  // subtraction in ConsumeStream relies on.
  std::uint64_t stream_bytes = 0;
  // Data bytes still due in the current chunk; 0 means a length header comes next.
  std::uint32_t chunk_left = 0;
  // The part of a length header received so far, as a read may end inside one.
  std::string chunk_header;

  // Frames one reply line: a PING sent with z as the second command of a session yields "2: PONG"
  // and a NUL.
  void Reply(std::string_view text) {
    output += number;
    output += text;
    output += term;
  }

  // Emptying the list after the calls keeps a descriptor from being released twice, so this may
  // run any number of times.
  void ReleaseHeld() {
    for (int fd : held_fds) service.ReleaseDescriptor(fd);
    held_fds.clear();
  }

  // May be called repeatedly. It leaves output and request alone, so the last reply and a daemon
  // request can still be collected afterwards.
  void Close() {
    phase = Phase::Closed;
    stream.reset();
    stream_bytes = 0;
    ReleaseHeld();
  }

  // After a command is answered: inside a session the next is read, otherwise clamd closes.
  void CommandDone() {
    first_command_done = true;
    if (in_session) {
      phase = Phase::Commands;
    } else {
      Close();
    }
  }

  bool MayControlDaemon() const {
    // The test of known matters because uid defaults to 0: without it, a client whose identity was
    // never filled in would count as root.
    return client.known && (client.uid == 0 || client.uid == daemon_uid);
  }

  // Scans the one held descriptor and releases it.
  void ScanHeldDescriptor() {
    // The caller must have checked that exactly one descriptor is held. The list is emptied first
    // because the descriptor is released here, and the Close that may follow must not release it
    // again.
    const int fd = held_fds.front();
    held_fds.clear();
    const std::string verdict = service.ScanDescriptor(fd, false);
    service.ReleaseDescriptor(fd);
    Reply("fd[" + std::to_string(fd) + "]: " + verdict);
  }

  void Execute(const std::string& text, char terminator, bool prefixed, bool more_bytes);
  void Pump();
  void ConsumeStream(std::string_view& in);
  void TakeDescriptorMessage();
};

// Runs one command already freed of its prefix and terminator. Most commands end in CommandDone;
// those that set the next phase themselves, or close, return early. more_bytes says whether
// further input already follows the command.
void ClientSession::State::Execute(const std::string& text, char terminator, bool prefixed,
                                   bool more_bytes) {
  // Set before any check, so refusals too are framed the way the command came.
  term = terminator;
  number.clear();
  if (in_session) number = std::to_string(++session_number) + ": ";
  const ParsedCommand parsed = Parse(text);
  const Command command = parsed.command;

  // Tested before the unknown-command case, so inside a session a misspelt word gets this reply,
  // as does a second IDSESSION.
  if (in_session && !AllowedInSession(command)) {
    Reply("Command invalid inside IDSESSION. ERROR");
    Close();
    return;
  }
  if (command == Command::Unknown || (!prefixed && NeedsPrefix(command)) ||
      (!in_session && command == Command::End)) {
    Reply("UNKNOWN COMMAND");
    Close();
    return;
  }

  switch (command) {
    case Command::Ping:
      Reply("PONG");
      break;
    case Command::Version:
    case Command::VersionCommands:
      if (!policy.enable_version_command) {
        Reply("COMMAND UNAVAILABLE");
      } else if (command == Command::Version) {
        Reply(service.VersionReply());
      } else {
        Reply(service.VersionReply() + std::string(kCommandList));
      }
      break;
    case Command::Reload:
      if (!policy.enable_reload_command || !MayControlDaemon()) {
        Reply("COMMAND UNAVAILABLE");
      } else {
        Reply("RELOADING");
        request = DaemonRequest::Reload;
      }
      break;
    case Command::Shutdown:
      if (!policy.enable_shutdown_command || !MayControlDaemon()) {
        Reply("COMMAND UNAVAILABLE");
      } else {
        // An accepted shutdown writes no reply; the connection just closes and the program finds
        // the request through TakeRequest.
        request = DaemonRequest::Shutdown;
      }
      break;
    case Command::Scan:
    case Command::ContScan:
    case Command::MultiScan:
    case Command::AllMatchScan: {
      // The path names a file on the daemon's side, so a client that is not on the local socket
      // needs the policy's leave.
      if (!client.local_socket && !policy.tcp_allow_path_commands) {
        Reply("COMMAND UNAVAILABLE");
        break;
      }
      if (command == Command::AllMatchScan && !policy.allow_all_match_scan) {
        Reply(parsed.path + ": ALLMATCHSCAN command disabled by clamd configuration. ERROR");
        break;
      }
      const ScanMode mode = command == Command::Scan        ? ScanMode::Single
                            : command == Command::ContScan  ? ScanMode::Continue
                            : command == Command::MultiScan ? ScanMode::Multi
                                                            : ScanMode::AllMatch;
      // Inside a session all lines of one scan carry the same number, each with its own
      // terminator.
      for (const std::string& line : service.ScanPath(parsed.path, client, mode)) Reply(line);
      break;
    }
    case Command::Stats:
      if (!policy.enable_stats_command) {
        Reply("COMMAND UNAVAILABLE");
      } else {
        Reply(service.StatsReply());
      }
      break;
    case Command::IdSession:
      in_session = true;
      phase = Phase::Commands;
      first_command_done = true;
      return;
    case Command::End:
    case Command::DetStats:
      Close();
      return;
    case Command::InStream:
      // A session may run several streams, so each starts with a zero count and at a header
      // boundary. Data already buffered behind the command is picked up by Pump, which sees the
      // new phase.
      stream = service.BeginStream(false);
      stream_bytes = 0;
      chunk_left = 0;
      chunk_header.clear();
      phase = Phase::Stream;
      first_command_done = true;
      return;
    case Command::Fildes:
      // A descriptor that came along is not kept for the wait: Feed releases it before returning.
      if (!prefixed) {
        phase = Phase::LegacyDescriptor;
        return;
      }
      if (held_fds.size() == 1) {
        // The descriptor came with the command itself.
        ScanHeldDescriptor();
        break;
      }
      // Here none or two are held. Bytes behind the command also rule out waiting, since the
      // descriptor would have to come with the next read: "zFILDES\0zPING\0" without one is
      // refused.
      if (!held_fds.empty() || more_bytes) {
        Reply("No file descriptor received. ERROR");
        Close();
        return;
      }
      phase = Phase::Descriptor;
      return;
    case Command::Unknown:
      break;
  }
  CommandDone();
}

// Parses chunks, each a 4-byte length and its data, until a zero length. It can stop at any byte
// and resume with the next read, and it moves in past what it used, leaving whatever follows the
// stream to the caller.
void ClientSession::State::ConsumeStream(std::string_view& in) {
  while (!in.empty() && phase == Phase::Stream) {
    if (chunk_left == 0) {
      // Takes only what the header lacks: with 3 bytes kept from the last read, 1 more.
      const std::size_t take = std::min<std::size_t>(4 - chunk_header.size(), in.size());
      chunk_header.append(in.substr(0, take));
      in.remove_prefix(take);
      if (chunk_header.size() < 4) return;
      std::uint32_t length = 0;
      // The length is big-endian: 00 00 01 02 gives 258. Reading the bytes as unsigned char keeps
      // values from 0x80 up from being sign-extended.
      for (unsigned char byte : chunk_header) length = (length << 8) | byte;
      chunk_header.clear();
      if (length == 0) {
        const std::string verdict = stream->Finish();
        stream.reset();
        stream_bytes = 0;
        Reply("stream: " + verdict);
        CommandDone();
        return;
      }
      // Subtracting from the limit avoids the overflow that adding length could cause when the
      // limit is the largest 64-bit value. With a limit of 100 and 90 received, a chunk of 10
      // passes and one of 11 is refused before any of its data is appended.
      if (length > policy.stream_max_length - stream_bytes) {
        Reply("INSTREAM size limit exceeded. ERROR");
        Close();
        return;
      }
      chunk_left = length;
    }
    const std::size_t take = std::min<std::size_t>(chunk_left, in.size());
    stream->Append(in.data(), take);
    stream_bytes += take;
    chunk_left -= static_cast<std::uint32_t>(take);
    in.remove_prefix(take);
  }
}

// Works through everything buffered, since one read may hold several commands or a stream with
// commands behind it. pos marks what is used up, and the buffer is trimmed once at the end.
void ClientSession::State::Pump() {
  std::size_t pos = 0;
  while (phase == Phase::Commands || phase == Phase::Stream) {
    std::string_view rest(buffer.data() + pos, buffer.size() - pos);
    if (phase == Phase::Stream) {
      const std::size_t before = rest.size();
      ConsumeStream(rest);
      pos += before - rest.size();
      // Still in Stream means the input ran out. Otherwise the stream ended, and the loop
      // condition decides whether the remaining bytes are read as commands.
      if (phase == Phase::Stream) break;
      continue;
    }
    if (rest.empty()) break;
    const char prefix = rest.front();
    if (prefix != 'z' && prefix != 'n') {
      // Only the first command of a connection may come without a prefix.
      number = std::to_string(session_number + 1) + ": ";
      // This input never reached Execute, so the number is worked out without advancing the
      // counter and the terminator is still that of the previous command.
      Reply("Only nCMDS\\n and zCMDS\\0 are accepted inside IDSESSION. ERROR");
      Reply("Error processing command. ERROR");
      Close();
      break;
    }
    const char terminator = prefix == 'z' ? '\0' : '\n';
    const std::size_t end = rest.find(terminator, 1);
    if (end == std::string_view::npos) {
      // An unfinished command is kept for the next read only while it is below the limit, which
      // bounds the buffer.
      if (rest.size() >= kMaxCommandBytes) Close();
      break;
    }
    if (end + 1 > kMaxCommandBytes) {
      Close();
      break;
    }
    // For "zPING\0" end is 5, so the 4 bytes after the prefix are taken.
    const std::string text = CommandText(rest.substr(1, end - 1), prefix == 'n');
    // Advanced before Execute, so that the comparison passed to it sees only the bytes behind this
    // command.
    pos += end + 1;
    Execute(text, terminator, true, pos < buffer.size());
  }
  if (phase == Phase::Closed) {
    // Commands queued behind the one that closed the connection are dropped unanswered.
    buffer.clear();
  } else {
    buffer.erase(0, pos);
  }
}

// clamd takes the descriptor from the read that follows FILDES and drops that read's bytes.
void ClientSession::State::TakeDescriptorMessage() {
  // The reply still uses the number and terminator that Execute set for the FILDES.
  if (held_fds.size() != 1) {
    Reply("No file descriptor received. ERROR");
    Close();
    return;
  }
  ScanHeldDescriptor();
  CommandDone();
}

ClientSession::ClientSession(const SessionPolicy& policy, ScanService& service,
                             const ClientIdentity& client, std::uint32_t daemon_uid)
    : state_(std::make_unique<State>(policy, service, client, daemon_uid)) {}

ClientSession::~ClientSession() {
  state_->stream.reset();
  state_->ReleaseHeld();
}

void ClientSession::Feed(const char* data, std::size_t size, std::vector<int> received_fds) {
  State& s = *state_;
  // An empty read is not the end of the connection; Disconnected reports that.
  if (size == 0 && received_fds.empty()) return;
  // A FILDES takes exactly one descriptor, so more than two held are of no use: the rest are
  // closed at once, which bounds what a client can make the daemon hold.
  for (int fd : received_fds) {
    if (s.held_fds.size() < 2) {
      s.held_fds.push_back(fd);
    } else {
      s.service.ReleaseDescriptor(fd);
    }
  }
  std::string_view in(data, size);
  switch (s.phase) {
    case Phase::Closed:
      break;
    case Phase::Descriptor:
      s.TakeDescriptorMessage();
      break;
    case Phase::LegacyDescriptor:
      s.term = '\n';
      s.number.clear();
      s.Reply("UNKNOWN COMMAND");
      s.Close();
      break;
    case Phase::Stream:
      // Stream data goes straight to the scan without a copy through the buffer. Only what follows
      // the stream's end is left in the view, and Pump reads it as commands.
      if (s.buffer.empty()) s.ConsumeStream(in);
      s.buffer.append(in);
      s.Pump();
      break;
    case Phase::Commands:
      if (!s.first_command_done && s.buffer.empty() && !in.empty() && in.front() != 'z' &&
          in.front() != 'n') {
        // The unprefixed form: this read is the whole command, up to a newline if any.
        const std::string_view line = in.substr(0, in.find('\n'));
        // The line excludes its newline, so 4103 bytes plus a newline is the longest accepted, the
        // same total as for prefixed commands. Anything after the newline is ignored.
        if (line.size() >= kMaxCommandBytes) {
          s.Close();
          break;
        }
        s.Execute(CommandText(line, true), '\n', false, false);
        break;
      }
      s.buffer.append(in);
      s.Pump();
      break;
  }
  if (s.phase == Phase::Closed) s.buffer.clear();
  // Descriptors stay with a command still arriving; those no FILDES claimed are closed.
  if (s.phase != Phase::Descriptor && s.buffer.empty()) s.ReleaseHeld();
}

void ClientSession::Disconnected() { state_->Close(); }

void ClientSession::TimedOut() {
  State& s = *state_;
  if (s.phase == Phase::Closed) return;
  // Written without Reply, so it has no session number and ends in a newline whatever terminator
  // the client uses.
  s.output += "COMMAND READ TIMED OUT\n";
  s.Close();
}

std::string ClientSession::TakeOutput() {
  std::string out;
  out.swap(state_->output);
  return out;
}

bool ClientSession::Closing() const { return state_->phase == Phase::Closed; }

DaemonRequest ClientSession::TakeRequest() {
  const DaemonRequest request = state_->request;
  state_->request = DaemonRequest::None;
  return request;
}

Waiting ClientSession::WaitingFor() const {
  const State& s = *state_;
  switch (s.phase) {
    case Phase::Closed:
      return Waiting::Nothing;
    case Phase::Stream:
      return Waiting::StreamData;
    case Phase::Descriptor:
    case Phase::LegacyDescriptor:
      return Waiting::Descriptor;
    case Phase::Commands:
      break;
  }
  // With part of a command buffered, a session is no longer idle but waits for the rest of it.
  return s.in_session && s.buffer.empty() ? Waiting::SessionIdle : Waiting::Command;
}

std::uint32_t ClientSession::TimeoutSeconds() const {
  const State& s = *state_;
  if (s.phase == Phase::Closed) return 0;
  // The whole "or" is the condition: a session or a stream gets read_timeout, anything else
  // command_read_timeout.
  return s.in_session || s.phase == Phase::Stream ? s.policy.read_timeout
                                                  : s.policy.command_read_timeout;
}

std::uint64_t ClientSession::StreamBytesReceived() const { return state_->stream_bytes; }

}  // namespace tarvenor::daemon
