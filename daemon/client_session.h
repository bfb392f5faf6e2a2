#pragma once
// One client connection of tarvenord, as bytes in and bytes out: the framing and replies of the
// clamd protocol (clamd 1.4.6), without sockets. The program reads from the socket, hands each
// read to Feed with the descriptors that came with it, sends what TakeOutput returns, and acts
// on Closing, TakeRequest and WaitingFor. Scanning itself is left to a ScanService, which
// supplies only verdict and file texts; the protocol's prefixes ("stream: ", "fd[N]: ", the
// "N: " numbers of a session) and terminators are written here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvenor::daemon {

// Who is at the other end. Filled by the program from SO_PEERCRED on a Unix socket; a TCP
// client has local_socket = false and known = false.
struct ClientIdentity {
  bool known = false;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  bool local_socket = false;
};

// How the files under a path command are scanned and reported.
enum class ScanMode {
  Single,    // SCAN: stops at the first file found infected or failing
  Continue,  // CONTSCAN: every file, one line per infected or failing file
  Multi,     // MULTISCAN: as Continue, files may be scanned in parallel
  AllMatch,  // ALLMATCHSCAN: as Single, with every signature the file matches reported
};

// The data of one INSTREAM, handed over as it arrives. The service decides where it goes
// (memory, a temporary file); the session bounds its total by the stream limit. Destroying
// it without Finish abandons the stream (the client left or went over the limit).
class StreamScan {
 public:
  virtual ~StreamScan() = default;
  virtual void Append(const char* data, std::size_t size) = 0;
  // Scans what was appended; returns the verdict text ("OK", "NAME FOUND", "TEXT ERROR").
  virtual std::string Finish() = 0;
};

// What the daemon's program implements over the kernel. Calls come from the thread that
// drives the session; one service may serve many sessions at once, each from its own thread.
class ScanService {
 public:
  virtual ~ScanService() = default;
  // Scans path (as the client wrote it) with the client's rights and returns the reply lines
  // without terminator, each naming its file: "PATH: OK", "PATH: NAME FOUND",
  // "PATH: Access denied. ERROR", "PATH: Excluded", ... With AllMatch a file may have a line
  // per signature. The session adds session numbers and terminators.
  virtual std::vector<std::string> ScanPath(const std::string& path, const ClientIdentity& client,
                                            ScanMode mode) = 0;
  // Scans the open file fd (passed by the client); returns the verdict text ("OK",
  // "NAME FOUND", "TEXT ERROR"). Does not close fd: the session hands it to ReleaseDescriptor.
  // all_match (here and in BeginStream) is false: the protocol has no all-match form of FILDES
  // or INSTREAM.
  virtual std::string ScanDescriptor(int fd, bool all_match) = 0;
  // Starts an INSTREAM scan.
  virtual std::unique_ptr<StreamScan> BeginStream(bool all_match) = 0;
  // The VERSION reply without terminator: "NAME VERSION/DBVERSION/DBDATE" or "NAME VERSION".
  virtual std::string VersionReply() = 0;
  // The STATS reply without its final terminator (its lines separated by '\n', ending "END").
  virtual std::string StatsReply() = 0;
  // Closes a descriptor the session received (used or not). Every descriptor handed to Feed
  // comes back here exactly once, at the latest when the session is destroyed.
  virtual void ReleaseDescriptor(int fd) = 0;
};

// The daemon's settings that shape a session (from the configuration file; see
// daemon_config.h, SessionPolicyOf).
struct SessionPolicy {
  std::uint64_t stream_max_length = 100ull * 1024 * 1024;  // StreamMaxLength
  bool allow_all_match_scan = true;                        // AllowAllMatchScan
  bool enable_shutdown_command = true;                     // EnableShutdownCommand
  bool enable_reload_command = true;                       // EnableReloadCommand
  bool enable_stats_command = true;                        // EnableStatsCommand
  bool enable_version_command = true;                      // EnableVersionCommand
  bool tcp_allow_path_commands = false;                    // TCPAllowPathCommands
  std::uint32_t command_read_timeout = 30;                 // CommandReadTimeout, seconds; 0: none
  std::uint32_t read_timeout = 120;                        // ReadTimeout, seconds; 0: none
};

// What the session asks of the daemon as a whole.
enum class DaemonRequest { None, Shutdown, Reload };

// What the session waits for (TimeoutSeconds says how long it may wait).
enum class Waiting {
  Command,      // the first command, or the rest of one
  Descriptor,   // the descriptor of a FILDES
  StreamData,   // more INSTREAM chunks
  SessionIdle,  // the next command inside IDSESSION
  Nothing,      // closing
};

class ClientSession {
 public:
  // daemon_uid: the user the daemon runs as; it and root may send SHUTDOWN and RELOAD.
  ClientSession(const SessionPolicy& policy, ScanService& service, const ClientIdentity& client,
                std::uint32_t daemon_uid);
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Consumes the bytes of one read from the client and the descriptors that came with it
  // (the session owns them from here). A command without z/n prefix is taken, as clamd does,
  // as the whole of the first read of the connection. Does nothing once Closing().
  void Feed(const char* data, std::size_t size, std::vector<int> received_fds = {});
  // The client closed its end (or the read failed): any stream in progress is abandoned and
  // the session closes without a reply.
  void Disconnected();
  // The timeout that WaitingFor() names has passed: writes what clamd writes in that case
  // ("COMMAND READ TIMED OUT\n" for a FILDES without descriptor) and closes.
  void TimedOut();

  // The reply bytes written since the last call.
  std::string TakeOutput();
  // True when the connection must be closed once the output is sent.
  bool Closing() const;
  // A daemon-wide request made by the last commands (then reset to None).
  DaemonRequest TakeRequest();
  Waiting WaitingFor() const;
  // How long the program waits for the client's next bytes before calling TimedOut(), as clamd
  // times it: CommandReadTimeout until the first command is complete (a FILDES outside a
  // session included), ReadTimeout after it (stream chunks, commands inside IDSESSION).
  // 0: no limit (the configuration turned it off) or closing.
  std::uint32_t TimeoutSeconds() const;
  // The INSTREAM bytes received for the stream in progress (0 when none); never more than the
  // policy's stream_max_length. The bytes themselves are with the service's StreamScan.
  std::uint64_t StreamBytesReceived() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvenor::daemon
