// tarvenord run for real: started on a configuration of the test's own (a Unix socket, a small
// signature folder), driven over raw sockets as clients drive it, and stopped with SIGTERM.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/daemon_config.h"
#include "kernel/match/signature_db.h"
#include "platform/descriptor_passing.h"
#include "tests/support/standard_test_file.h"
#include "tests/tools/run_program.h"
#include "tools/tarvenord/kernel_scan_service.h"

extern char** environ;

namespace tarvenor::testing {
namespace {

using ::testing::HasSubstr;

constexpr uid_t kNobody = 65534;

std::string Record(const std::string& name, int kind, const std::string& signature) {
  const auto record = TSignatureRecord::Make(name, kind, signature);
  return std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize);
}

// The standard test file named `name`, and a byte pattern "OTHERMARK" named Other.Mark.
std::string Database(const std::string& name) {
  return Record(name, kSigKindFingerprint, "44D88612FEA8A8F36DE82E1278ABB02F:68") +
         Record("Other.Mark", kSigKindHexPattern, "4F544845524D41524B");
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t sent = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// Everything the daemon writes until it closes the connection (or 20 s pass).
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 200) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

std::string Ask(const std::string& socket_path, const std::string& request) {
  const int fd = Connect(socket_path);
  if (fd < 0) return "<cannot connect>";
  SendAll(fd, request);
  std::string reply = ReadToEnd(fd);
  close(fd);
  return reply;
}

// An INSTREAM request: one chunk of data and the zero length that ends the stream.
std::string Instream(const std::string& data) {
  std::string request = "zINSTREAM";
  request.push_back('\0');
  const std::uint32_t length = htonl(static_cast<std::uint32_t>(data.size()));
  request.append(reinterpret_cast<const char*>(&length), 4);
  request += data;
  request.append(4, '\0');
  return request;
}

// The same INSTREAM request with the data in chunks of at most chunk bytes.
std::string InstreamInChunks(const std::string& data, std::size_t chunk) {
  std::string request = "zINSTREAM";
  request.push_back('\0');
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::string piece = data.substr(at, chunk);
    const std::uint32_t length = htonl(static_cast<std::uint32_t>(piece.size()));
    request.append(reinterpret_cast<const char*>(&length), 4);
    request += piece;
  }
  request.append(4, '\0');
  return request;
}

// A tar archive (ustar) of the members, each stored as it is.
std::string Tar(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string archive;
  for (const auto& [name, content] : members) {
    std::string header(512, '\0');
    const auto put = [&](std::size_t at, const std::string& field) {
      header.replace(at, field.size(), field);
    };
    char octal[16];
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    std::snprintf(octal, sizeof octal, "%011zo", content.size());
    put(124, octal);
    put(136, "00000000000");
    put(148, "        ");
    put(156, "0");
    put(257, std::string("ustar\0" "00", 8));
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(octal, sizeof octal, "%06o", sum);
    put(148, std::string(octal) + '\0' + ' ');
    archive += header + content + std::string((512 - content.size() % 512) % 512, '\0');
  }
  return archive + std::string(1024, '\0');
}

// Starts a program that is killed when the test program ends: a test stopped by a sanitizer
// never reaches TearDown, and a daemon left running would hold the output pipe CTest waits on.
// 0 when the program could not be started.
pid_t SpawnTiedToTest(std::vector<std::string> argv, bool quiet_output) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test ended before prctl took effect
    if (quiet_output) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
    }
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  return child;
}

// What a forked child running as user nobody is answered.
std::string AskAsNobody(const std::string& socket_path, const std::string& request) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string reply = "<cannot become nobody>";
    if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
      reply = Ask(socket_path, request);
    }
    [[maybe_unused]] const ssize_t written = write(pipe_fds[1], reply.data(), reply.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string reply = ReadToEnd(pipe_fds[0]);
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return reply;
}

class Tarvenord : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other users must reach the socket and the test's files (the folder is 0700 as made).
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    dir_.Write("db/main.av", Database("AV-Test-File"));
    clean_ = dir_.Write("files/clean.txt", "nothing to see here");
    infected_ = dir_.Write("files/sub/eicar.com", StandardTestFile());
    socket_ = dir_ / "tarvenord.ctl";
  }
  void TearDown() override { Stop(); }

  // Starts the daemon with the lines added to the test's configuration and waits for PONG.
  void Start(const std::string& extra = "") {
    const std::string config = dir_.Write(
        "tarvenord.conf", "LocalSocket " + socket_ + "\nLocalSocketMode 666\nDatabaseDirectory " +
                              (dir_ / "db") + "\nLogFile " + (dir_ / "log") +
                              "\nMaxThreads 4\nCommandReadTimeout 2\nSelfCheck 0\n" + extra);
    pid_ = SpawnTiedToTest({TARVENORD_BIN, "--config-file", config, "--foreground"}, false);
    ASSERT_GT(pid_, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Ask(socket_, "zPING" + std::string(1, '\0')) == std::string("PONG") + '\0') return;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        FAIL() << "tarvenord ended at start:\n" << ReadFile(dir_ / "log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "tarvenord did not answer PING:\n" << ReadFile(dir_ / "log");
  }

  // SIGTERM, and the exit status (-1 when it was not running).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Waits up to 20 s for the daemon to end by itself; its exit status, or -1.
  int WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  TempDir dir_;
  std::string clean_, infected_, socket_;
  pid_t pid_ = 0;
};

// --help names every option, and the manual page every option --help names.
TEST(TarvenordTexts, HelpVersionAndManualPage) {
  const RunResult help = RunProgram({TARVENORD_BIN, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: tarvenord "));
  const RunResult version = RunProgram({TARVENORD_BIN, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(Lines(version.out).size(), 1u);
  const std::string page = ReadFile(MANUAL_PAGES_DIR "/tarvenord.8");
  const std::regex option(R"((^|[ ,])(-{1,2}[a-zA-Z][a-z-]*))");
  int options = 0;
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
       it != std::sregex_iterator(); ++it, ++options) {
    std::string escaped = std::regex_replace((*it)[2].str(), std::regex("-"), "\\-");
    EXPECT_THAT(page, HasSubstr(escaped)) << (*it)[2] << " is not in tarvenord.8";
  }
  EXPECT_GE(options, 8);
  const RunResult wrong = RunProgram({TARVENORD_BIN, "--no-such-option"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_THAT(wrong.err, HasSubstr("--no-such-option"));
  // A configuration line that cannot be read stops the start, naming the line.
  TempDir dir;
  const std::string config = dir.Write("bad.conf", "LocalSocket /tmp/x.ctl\nMaxThreads many\n");
  const RunResult bad = RunProgram({TARVENORD_BIN, "--config-file", config, "--foreground"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, HasSubstr("line 2"));
}

// The configuration the package ships is read without a warning: every key in it is acted on.
TEST(TarvenordTexts, ShippedConfigurationIsReadWithoutWarnings) {
  std::vector<std::string> warnings;
  const daemon::DaemonConfig config =
      daemon::ParseDaemonConfig(ReadFile(PACKAGING_DIR "/tarvenord.conf"), &warnings);
  EXPECT_THAT(warnings, ::testing::IsEmpty());
  EXPECT_EQ(config.local_socket, "/run/tarvenor/tarvenord.ctl");
  EXPECT_EQ(config.user, "_tarvenor");
  EXPECT_THAT(ReadFile(PACKAGING_DIR "/tarvenord.socket"),
              HasSubstr("ListenStream=" + config.local_socket + "\n"));
}

TEST_F(Tarvenord, AnswersPingScanInstreamAndFildes) {
  Start();
  const std::string nul(1, '\0');
  EXPECT_EQ(Ask(socket_, "nPING\n"), "PONG\n");
  EXPECT_EQ(Ask(socket_, "PING"), "PONG\n");
  EXPECT_EQ(Ask(socket_, "nSCAN " + clean_ + "\n"), clean_ + ": OK\n");
  EXPECT_EQ(Ask(socket_, "zSCAN " + infected_ + nul), infected_ + ": AV-Test-File FOUND" + nul);
  // A folder: its infected file named, the walk going into sub-folders.
  EXPECT_EQ(Ask(socket_, "nCONTSCAN " + (dir_ / "files") + "\n"),
            infected_ + ": AV-Test-File FOUND\n");
  EXPECT_EQ(Ask(socket_, "nSCAN " + (dir_ / "missing") + "\n"),
            (dir_ / "missing") + ": File path check failure: No such file or directory. ERROR\n");
  EXPECT_EQ(Ask(socket_, Instream(StandardTestFile())), "stream: AV-Test-File FOUND" + nul);
  EXPECT_EQ(Ask(socket_, Instream("xxOTHERMARKxx")), "stream: Other.Mark FOUND" + nul);
  EXPECT_EQ(Ask(socket_, Instream("harmless")), "stream: OK" + nul);

  // FILDES: the descriptor comes with the one-byte message after the command.
  const int fd = Connect(socket_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "zFILDES" + nul));
  const int file = open(infected_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(platform::SendWithDescriptor(fd, "\0", 1, file), 1);
  close(file);
  const std::string reply = ReadToEnd(fd);
  close(fd);
  EXPECT_TRUE(std::regex_match(reply, std::regex(R"(fd\[[0-9]+\]: AV-Test-File FOUND)" + nul)))
      << reply;

  // FILDES without a descriptor: the command read times out (CommandReadTimeout 2).
  EXPECT_EQ(Ask(socket_, "nFILDES\n"), "COMMAND READ TIMED OUT\n");
  EXPECT_EQ(Stop(), 0);
}

// AlertExceedsMax: a file over a limit is answered as clamd answers it (seen from clamd 1.4.6),
// and counted in STATS either way.
TEST_F(Tarvenord, FilesOverALimitAreAnsweredAsConfigured) {
  const std::string big = dir_.Write("files/big.txt", std::string(2000, 'a'));
  for (const bool alert : {false, true}) {
    SCOPED_TRACE(alert ? "AlertExceedsMax yes" : "AlertExceedsMax no");
    Start(std::string("MaxFileSize 1000\n") + (alert ? "AlertExceedsMax yes\n" : ""));
    const std::string verdict = alert ? "Heuristics.Limits.Exceeded.MaxFileSize FOUND" : "OK";
    EXPECT_EQ(Ask(socket_, "nSCAN " + big + "\n"), big + ": " + verdict + "\n");
    EXPECT_EQ(Ask(socket_, Instream(std::string(2000, 'a'))),
              "stream: " + verdict + std::string(1, '\0'));
    EXPECT_THAT(Ask(socket_, "nSTATS\n"), HasSubstr("\nLIMITS EXCEEDED: 2\n"));
    EXPECT_EQ(Stop(), 0);
  }
}

// A stream is held in memory up to a bound and goes on into a file past it (or when the streams
// of all connections fill the room the workers have): a signature or an archive member on
// either side of the bound, or across it, is found alike, in one chunk or many.
TEST_F(Tarvenord, StreamsUnderAndOverTheMemoryBoundAreExaminedAlike) {
  const std::size_t bound = tools::kStreamMemoryBound;
  const std::string nul(1, '\0');
  const std::string mark = "stream: Other.Mark FOUND" + nul;
  const std::string member = "stream: AV-Test-File FOUND" + nul;
  struct Case {
    const char* what;
    std::string data;
    std::string reply;
  };
  const Case cases[] = {
      {"the mark at the end, under the bound", std::string(bound - 20, 'a') + "xxOTHERMARKxx",
       mark},
      {"the mark across the bound", std::string(bound - 4, 'a') + "OTHERMARK", mark},
      {"the mark past the bound", std::string(bound + 100000, 'a') + "xxOTHERMARKxx", mark},
      {"clean, past the bound", std::string(bound + 100000, 'a'), "stream: OK" + nul},
      {"an archive under the bound", Tar({{"test.com", StandardTestFile()}}), member},
      {"an archive member past the bound",
       Tar({{"pad.bin", std::string(bound, 'a')}, {"test.com", StandardTestFile()}}), member},
  };
  Start();
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{100000}, c.data.size()}) {
      SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
      EXPECT_EQ(Ask(socket_, InstreamInChunks(c.data, chunk)), c.reply);
    }
  }
  EXPECT_EQ(Stop(), 0);

  // One worker: the room for streams in memory is one bound. While one client's unfinished
  // stream holds it, another's stream goes to a file, and both are examined right.
  Start("MaxThreads 1\n");
  const int holder = Connect(socket_);
  ASSERT_GE(holder, 0);
  const std::string held = InstreamInChunks(std::string(bound - 20, 'a') + "xxOTHERMARKxx", 100000);
  ASSERT_TRUE(SendAll(holder, held.substr(0, held.size() - 4 - 100000)));
  // The held stream's bytes reach the daemon before the second client starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Ask(socket_, Instream("xxOTHERMARKxx")), mark);
  EXPECT_EQ(Ask(socket_, Instream(Tar({{"test.com", StandardTestFile()}}))), member);
  ASSERT_TRUE(SendAll(holder, held.substr(held.size() - 4 - 100000)));
  EXPECT_EQ(ReadToEnd(holder), mark);
  close(holder);
  EXPECT_EQ(Stop(), 0);
}

// Only as root: the daemon (root) could read the file, the client (nobody) may not.
TEST_F(Tarvenord, PathCommandsUseTheClientsRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string secret = dir_.Write("files/secret.com", StandardTestFile());
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod((dir_ / "files").c_str(), 0755), 0);
  Start();
  EXPECT_EQ(Ask(socket_, "nSCAN " + secret + "\n"), secret + ": AV-Test-File FOUND\n");
  EXPECT_EQ(AskAsNobody(socket_, "nSCAN " + secret + "\n"), secret + ": Access denied. ERROR\n");
  // A file nobody may read is scanned for it as for anyone.
  ASSERT_EQ(chmod(infected_.c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir_ / "files/sub").c_str(), 0755), 0);
  EXPECT_EQ(AskAsNobody(socket_, "nSCAN " + infected_ + "\n"),
            infected_ + ": AV-Test-File FOUND\n");
  // A stream is the client's own data: no rights needed.
  EXPECT_EQ(AskAsNobody(socket_, Instream(StandardTestFile())),
            std::string("stream: AV-Test-File FOUND") + '\0');
}

// Started as root with User: the daemon runs as that user with CAP_SETUID and CAP_SETGID alone,
// and path commands still take each client's rights.
TEST_F(Tarvenord, DropsToUserKeepingOnlyTheIdentitySwitch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start as root";
  const std::string secret = dir_.Write("files/secret.com", StandardTestFile());
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod((dir_ / "files").c_str(), 0755), 0);
  Start("User nobody\n");
  const std::string status = ReadFile("/proc/" + std::to_string(pid_) + "/status");
  std::smatch uid, caps;
  ASSERT_TRUE(std::regex_search(status, uid, std::regex(R"(\nUid:\s+(\d+)\s+(\d+)\s+(\d+))")));
  EXPECT_EQ(uid[1], "65534");
  EXPECT_EQ(uid[2], "65534");
  EXPECT_EQ(uid[3], "65534");
  ASSERT_TRUE(std::regex_search(status, caps, std::regex(R"(\nCapEff:\s+([0-9a-f]+))")));
  EXPECT_EQ(std::stoull(caps[1], nullptr, 16), (1ull << 6) | (1ull << 7)) << "CAP_SETGID, CAP_SETUID";
  ASSERT_TRUE(std::regex_search(status, caps, std::regex(R"(\nCapBnd:\s+([0-9a-f]+))")));
  EXPECT_EQ(std::stoull(caps[1], nullptr, 16), (1ull << 6) | (1ull << 7));
  EXPECT_EQ(Ask(socket_, "nSCAN " + secret + "\n"), secret + ": AV-Test-File FOUND\n");
  EXPECT_EQ(AskAsNobody(socket_, "nSCAN " + secret + "\n"), secret + ": Access denied. ERROR\n");
}

TEST_F(Tarvenord, ShutdownOnlyFromRootOrTheDaemonsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Start();
  EXPECT_EQ(AskAsNobody(socket_, "nSHUTDOWN\n"), "COMMAND UNAVAILABLE\n");
  EXPECT_EQ(AskAsNobody(socket_, "nRELOAD\n"), "COMMAND UNAVAILABLE\n");
  EXPECT_EQ(Ask(socket_, "nPING\n"), "PONG\n");
  Ask(socket_, "nSHUTDOWN\n");
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_)) << "the socket file is removed at the end";
}

TEST_F(Tarvenord, IdleConnectionsDoNotStopANewClient) {
  Start("CommandReadTimeout 60\n");
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = Connect(socket_);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  // Some of them half-way through a command, too.
  for (int i = 0; i < 50; ++i) SendAll(idle[static_cast<std::size_t>(i)], "nSCA");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(socket_, "nPING\n"), "PONG\n");
  EXPECT_EQ(Ask(socket_, Instream(StandardTestFile())), std::string("stream: AV-Test-File FOUND") + '\0');
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  for (const int fd : idle) close(fd);
}

// Eight clients stream while the database is replaced ten times: every request is answered,
// and with a name of the old or the new set.
TEST_F(Tarvenord, ReloadUnderLoad) {
  Start();
  std::atomic<bool> done{false};
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::set<std::string> names;
  std::vector<std::thread> clients;
  // Made once: libstdc++'s regex compiler writes shared state, so threads only match with it.
  const std::regex verdict(std::string("stream: (Name-[0-9]+|AV-Test-File) FOUND") + '\0');
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      while (!done) {
        const std::string reply = Ask(socket_, Instream(StandardTestFile()));
        std::smatch match;
        std::lock_guard lock(mutex);
        ++requests;
        if (std::regex_match(reply, match, verdict)) {
          names.insert(match[1]);
        } else {
          wrong.push_back(reply);
        }
      }
    });
  }
  for (int round = 1; round <= 10; ++round) {
    // Replaced as an update does: the new file written beside and renamed over the old one.
    dir_.Write("db/main.av.new", Database("Name-" + std::to_string(round)));
    std::filesystem::rename(dir_ / "db/main.av.new", dir_ / "db/main.av");
    EXPECT_EQ(Ask(socket_, "nRELOAD\n"), "RELOADING\n");
    // The new set serves before the next round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string expected =
        "stream: Name-" + std::to_string(round) + " FOUND" + std::string(1, '\0');
    while (Ask(socket_, Instream(StandardTestFile())) != expected &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  done = true;
  for (std::thread& client : clients) client.join();
  EXPECT_THAT(wrong, ::testing::IsEmpty());
  EXPECT_GT(requests.load(), 80);
  EXPECT_TRUE(names.count("Name-10")) << "the last set was never answered with";
  EXPECT_GE(names.size(), 5u);
  // A database that cannot be loaded leaves the last one serving.
  dir_.Write("db/main.av", "not a database");
  EXPECT_EQ(Ask(socket_, "nRELOAD\n"), "RELOADING\n");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Ask(socket_, Instream(StandardTestFile())),
            std::string("stream: Name-10 FOUND") + '\0');
  EXPECT_THAT(ReadFile(dir_ / "log"), HasSubstr("reload failed, the previous signatures stay"));
}

// The peer daemon as the oracle: clamdscan in each of its modes, and raw protocol requests,
// answered alike by clamd on a .hdb source and by tarvenord on the same source compiled (apart
// from the version and the ".UNOFFICIAL" the peer adds to names of sets it did not sign).
class TarvenordBesideClamd : public Tarvenord {
 protected:
  void SetUp() override {
    if (access(kClamd, X_OK) != 0 || access(kClamdscan, X_OK) != 0) {
      GTEST_SKIP() << "clamd and clamdscan are not installed (clamav-daemon, clamdscan)";
    }
    Tarvenord::SetUp();
    const std::string source =
        dir_.Write("src/main.hdb", std::string(kStandardTestFileMd5) + ":68:AV-Test-File\n");
    const RunResult compile =
        RunProgram({TRAV_SIGTOOL_BIN, "compile", dir_ / "db/main.avc", source});
    ASSERT_EQ(compile.exit_code, 0) << compile.err;
    std::filesystem::remove(dir_ / "db/main.av");
    dir_.Write("files/notes/readme.txt", "plain text");
    // A second infected file, listed after the sub-folder's in name order, and a file over
    // MaxFileSize, answered OK by default.
    dir_.Write("files/zz.com", StandardTestFile());
    big_ = dir_.Write("files/big.txt", std::string(2000, 'a'));
    peer_socket_ = dir_ / "clamd.ctl";
    peer_config_ = dir_.Write("clamd.conf", "LocalSocket " + peer_socket_ +
                                                "\nDatabaseDirectory " + (dir_ / "src") +
                                                "\nForeground yes\nLogFile " + (dir_ / "clamd.log") +
                                                "\nCommandReadTimeout 2\nMaxFileSize 1000\n");
    peer_pid_ = SpawnTiedToTest({kClamd, "--config-file=" + peer_config_}, true);
    ASSERT_GT(peer_pid_, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Ask(peer_socket_, "nPING\n") != "PONG\n") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadFile(dir_ / "clamd.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Start("MaxFileSize 1000\n");
  }
  void TearDown() override {
    if (peer_pid_ > 0) {
      kill(peer_pid_, SIGTERM);
      waitpid(peer_pid_, nullptr, 0);
    }
    Tarvenord::TearDown();
  }

  // The output without the peer's name suffix and the summary's times.
  static std::string Comparable(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\.UNOFFICIAL)"), "");
    text = std::regex_replace(text, std::regex(R"((Time|Start Date|End Date):[^\n]*\n)"), "");
    return text;
  }

  static constexpr const char* kClamd = "/usr/sbin/clamd";
  static constexpr const char* kClamdscan = "/usr/bin/clamdscan";
  std::string peer_socket_, peer_config_, big_;
  pid_t peer_pid_ = 0;
};

TEST_F(TarvenordBesideClamd, ClamdscanAnswersAlike) {
  const std::string ours_config = dir_ / "tarvenord.conf";
  for (const std::string mode : {"", "--fdpass", "--stream", "--multiscan", "--allmatch"}) {
    for (const std::string& target : {dir_ / "files", infected_, clean_}) {
      std::vector<std::string> peer = {kClamdscan, "--config-file=" + peer_config_};
      std::vector<std::string> ours = {kClamdscan, "--config-file=" + ours_config};
      if (!mode.empty()) {
        peer.push_back(mode);
        ours.push_back(mode);
      }
      peer.push_back(target);
      ours.push_back(target);
      const RunResult expected = RunProgram(peer);
      const RunResult got = RunProgram(ours);
      EXPECT_EQ(got.exit_code, expected.exit_code) << mode << " " << target;
      if (mode == "--multiscan") {
        // Files are scanned in parallel: the lines may come in any order.
        std::vector<std::string> got_lines = Lines(Comparable(got.out));
        std::vector<std::string> expected_lines = Lines(Comparable(expected.out));
        std::sort(got_lines.begin(), got_lines.end());
        std::sort(expected_lines.begin(), expected_lines.end());
        EXPECT_EQ(got_lines, expected_lines) << mode << " " << target;
      } else {
        EXPECT_EQ(Comparable(got.out), Comparable(expected.out)) << mode << " " << target;
      }
    }
  }
}

// Debian's pyclamd, as a Python program uses it: every call's result printed by a small script,
// the same against both daemons.
TEST_F(TarvenordBesideClamd, PyclamdAnswersAlike) {
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", "import pyclamd"}).exit_code, 0)
      << "python3-pyclamd is not installed (scripts/ensure-packages.sh installs it)";
  const auto run = [&](const std::string& socket) {
    return RunProgram({"/usr/bin/python3", CLIENTS_DIR "/pyclamd_client.py", socket, clean_,
                       infected_, dir_ / "files", dir_ / "missing", infected_});
  };
  const RunResult expected = run(peer_socket_);
  const RunResult got = run(socket_);
  ASSERT_EQ(expected.exit_code, 0) << expected.err;
  ASSERT_EQ(got.exit_code, 0) << got.err;
  // The oracle really answered each call: eleven results, the infected files among them.
  ASSERT_EQ(Lines(expected.out).size(), 11u) << expected.out;
  EXPECT_THAT(expected.out, HasSubstr("zz.com\": [\"FOUND\", \"AV-Test-File.UNOFFICIAL\"]"));
  EXPECT_EQ(Comparable(got.out), Comparable(expected.out));
}

// The Node `clamscan` package at a pinned version, installed with npm on first use, reaching the
// daemon only through its socket (no local program to fall back on).
TEST_F(TarvenordBesideClamd, NodeClamscanAnswersAlike) {
  const RunResult install = RunProgram(
      {CLIENTS_DIR "/install_node_clamscan.sh", NODE_CLAMSCAN_DIR, NODE_CLAMSCAN_VERSION});
  if (install.exit_code == 3) GTEST_SKIP() << "no network way to the npm registry:\n" << install.err;
  ASSERT_EQ(install.exit_code, 0) << "the Node clamscan package could not be installed:\n"
                                  << install.err;
  const auto run = [&](const std::string& socket) {
    return RunProgram({"/usr/bin/node", CLIENTS_DIR "/node_clamscan_client.js", NODE_CLAMSCAN_DIR,
                       socket, clean_, infected_, dir_ / "files", infected_});
  };
  const RunResult expected = run(peer_socket_);
  const RunResult got = run(socket_);
  ASSERT_EQ(expected.exit_code, 0) << expected.err;
  ASSERT_EQ(got.exit_code, 0) << got.err;
  // Eight calls for each of the package's two ways of naming a path (SCAN and MULTISCAN).
  ASSERT_EQ(Lines(expected.out).size(), 16u) << expected.out;
  EXPECT_THAT(expected.out, HasSubstr("\"file\":\"" + (dir_ / "files/zz.com") +
                                      "\",\"virus\":\"AV-Test-File.UNOFFICIAL\""));
  EXPECT_EQ(Comparable(got.out), Comparable(expected.out));
}

TEST_F(TarvenordBesideClamd, RawRequestsAnsweredAlike) {
  const std::string nul(1, '\0');
  const std::vector<std::string> requests = {
      "nPING\n", "zPING" + nul, "PING", "PING\n", "nSCAN " + infected_ + "\n",
      "SCAN " + infected_, "nSCAN " + (dir_ / "missing") + "\n", "nSCAN relative\n",
      "nSCAN /dev/null\n", "nCONTSCAN " + (dir_ / "files") + "\n", "nSCAN " + big_ + "\n",
      "nSCAN " + (dir_ / "files") + "\n", "nALLMATCHSCAN " + (dir_ / "files") + "\n",
      Instream(std::string(2000, 'a')),
      "nMULTISCAN " + (dir_ / "files") + "\n", Instream(StandardTestFile()), Instream(""),
      "nSTREAM\n", "nRAWSCAN " + clean_ + "\n", "nNOSUCH\n", "nFILDES\n",
      "zIDSESSION" + nul + "zPING" + nul + "zSCAN " + infected_ + nul + "zEND" + nul,
      "nDETSTATS\n"};
  // Both sides really answer: the oracle finds the file.
  EXPECT_EQ(Ask(peer_socket_, "nSCAN " + infected_ + "\n"),
            infected_ + ": AV-Test-File.UNOFFICIAL FOUND\n");
  // MULTISCAN examines a folder's files in parallel, so clamd's lines come in any order.
  const auto answer = [&](const std::string& socket, const std::string& request) {
    std::string reply = Comparable(Ask(socket, request));
    if (request.rfind("nMULTISCAN", 0) == 0) {
      std::vector<std::string> lines = Lines(reply);
      std::sort(lines.begin(), lines.end());
      reply.clear();
      for (const std::string& line : lines) reply += line + "\n";
    }
    return reply;
  };
  for (const std::string& request : requests) {
    EXPECT_EQ(answer(socket_, request), answer(peer_socket_, request))
        << "request: " << std::regex_replace(request, std::regex(nul), "\\0");
  }
  // The commands after the version, as clamd lists them.
  const std::string ours = Ask(socket_, "nVERSIONCOMMANDS\n");
  const std::string peer = Ask(peer_socket_, "nVERSIONCOMMANDS\n");
  ASSERT_NE(ours.find('|'), std::string::npos) << ours;
  ASSERT_NE(peer.find('|'), std::string::npos) << peer;
  EXPECT_EQ(ours.substr(ours.find('|')), peer.substr(peer.find('|')));
  // QUIT is clamd's old SHUTDOWN.
  EXPECT_EQ(Ask(socket_, "nQUIT\n"), Ask(peer_socket_, "nQUIT\n"));
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
}  // namespace tarvenor::testing
