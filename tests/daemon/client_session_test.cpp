// The protocol of one client connection against a fake scanner. The main table is
// protocol_cases.tsv, the replies of the peer daemon observed on a raw socket; the fake stands in
// for the fixture that table describes, so each row must come out byte for byte.

#include "daemon/client_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarvenor::daemon {
namespace {

const std::string kDir = "/fixture";
const std::string kSig = "Test.Sig";
const std::string kVersion = "Tarvenor 1.0/7/Fri Dec 18 05:00:00 2026";
const std::string kStats = "POOLS: 1\n\nSTATE: VALID PRIMARY\nEND";
// The uid that sessions are told is the daemon's own. A LocalUser with this uid therefore counts
// as the daemon user, while 1001 and 1234 below are strangers.
constexpr std::uint32_t kDaemonUid = 1000;
// The descriptors of the fixture files in the fake's numbering.
const std::map<std::string, int> kFixtureFds = {{"clean.txt", 40}, {"infected.txt", 41}};

// One recorded ScanPath call, kept so that a test can check what reached the scanner, or that
// nothing did.
struct PathCall {
  std::string path;
  ScanMode mode;
  std::uint32_t uid;
};

// Collects the data of one INSTREAM. It writes through raw pointers into the FakeScanService that
// made it, so the service has to outlive the session holding the stream; the tests declare the
// service first for that reason.
class FakeStream : public StreamScan {
 public:
  FakeStream(std::string* data, int* abandoned) : data_(data), abandoned_(abandoned) {}
  ~FakeStream() override {
    // A stream destroyed without Finish counts as abandoned, which is how a test sees that the
    // session dropped it.
    if (!finished_) ++*abandoned_;
  }
  void Append(const char* data, std::size_t size) override { data_->append(data, size); }
  std::string Finish() override {
    finished_ = true;
    // The search runs over all data collected so far, so a signature that is split between two
    // chunks is still found.
    return data_->find("TARVENOR-TEST-SIGNATURE") != std::string::npos ? kSig + " FOUND" : "OK";
  }

 private:
  std::string* data_;
  int* abandoned_;
  bool finished_ = false;
};

// Answers as the peer daemon does for the fixture of protocol_cases.tsv.
class FakeScanService : public ScanService {
 public:
  std::vector<std::string> ScanPath(const std::string& path, const ClientIdentity& client,
                                    ScanMode mode) override {
    // Recorded before the answer is chosen, so unknown paths are noted too, and an empty list
    // proves that no path command got through.
    path_calls.push_back({path, mode, client.uid});
    const std::string x1 = kDir + "/dir2/x1: " + kSig + " FOUND";
    const std::string x2 = kDir + "/dir2/x2: " + kSig + " FOUND";
    if (path == kDir + "/infected.txt") return {path + ": " + kSig + " FOUND"};
    if (path == kDir + "/clean.txt" || path == kDir + "/dir3") return {path + ": OK"};
    if (path == kDir + "/dir2") {
      // Continue and Multi report both infected files of the folder, whereas Single and AllMatch
      // stop after the first one.
      if (mode == ScanMode::Continue || mode == ScanMode::Multi) return {x1, x2};
      return {x1};
    }
    // Applies from 4097 bytes on; a path of exactly 4096 bytes that is not in the fixture gets the
    // "No such file" reply below.
    if (path.size() > 4096) return {path + ": File path check failure: File name too long. ERROR"};
    return {path + ": File path check failure: No such file or directory. ERROR"};
  }
  // Only the number of infected.txt, 41, gives a finding. Other numbers answer OK, since nothing
  // is read from a descriptor here.
  std::string ScanDescriptor(int fd, bool) override {
    scanned_fds.push_back(fd);
    return fd == kFixtureFds.at("infected.txt") ? kSig + " FOUND" : "OK";
  }
  std::unique_ptr<StreamScan> BeginStream(bool) override {
    // Cleared at the start of each stream, so stream_data holds the latest stream alone, while
    // abandoned_streams adds up over the life of the service.
    stream_data.clear();
    return std::make_unique<FakeStream>(&stream_data, &abandoned_streams);
  }
  std::string VersionReply() override { return kVersion; }
  std::string StatsReply() override { return kStats; }
  // Only notes the number. The fixture's descriptors are plain integers that were never opened, so
  // there is nothing to close, and a number released twice shows up twice.
  void ReleaseDescriptor(int fd) override { released_fds.push_back(fd); }

  std::vector<PathCall> path_calls;
  std::vector<int> scanned_fds;
  std::vector<int> released_fds;
  std::string stream_data;
  int abandoned_streams = 0;
};

SessionPolicy TablePolicy() {
  SessionPolicy policy;
  policy.stream_max_length = 32;
  // The two timeouts differ on purpose of the checks: 5 or 7 seconds tells which of them a session
  // applied. The stream limit of 32 bytes is small enough for a short table row to pass it.
  policy.command_read_timeout = 5;
  policy.read_timeout = 7;
  return policy;
}

ClientIdentity LocalUser(std::uint32_t uid) { return {true, uid, uid, true}; }

// One write of the client: its bytes and the descriptors sent with it.
struct Packet {
  std::string bytes;
  std::vector<int> fds;
};

std::string Substitute(std::string text, const std::string& name, const std::string& value) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
    // Continues behind the inserted value, so a value that contains the name itself is not
    // replaced again and the loop ends.
    at += value.size();
  }
  return text;
}

// The table's escapes and placeholders (see the head of protocol_cases.tsv).
std::string Unescape(std::string text, int fd_number) {
  // Placeholders are replaced before the escapes are decoded, so the pass below also runs over the
  // inserted values; these must hold no backslash of their own.
  text = Substitute(text, "${DIR}", kDir);
  text = Substitute(text, "${SIG}", kSig);
  text = Substitute(text, "${VERSION}", kVersion);
  // For a row without descriptors the number is -1, so ${FDNUM} is meaningful only in rows that
  // send one.
  text = Substitute(text, "${FDNUM}", std::to_string(fd_number));
  for (size_t at = text.find("${A:"); at != std::string::npos; at = text.find("${A:")) {
    const size_t end = text.find('}', at);
    // ${A:5} becomes AAAAA: the count starts 4 characters after the dollar sign and ends before
    // the brace. This lets a row of the table ask for thousands of bytes in a few characters.
    text.replace(at, end + 1 - at, std::string(std::stoul(text.substr(at + 4, end - at - 4)), 'A'));
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps over the backslash. If it was the last character, this reads the string's terminating
    // zero, which matches no case and is reported as a bad escape.
    const char next = text[++i];
    switch (next) {
      case '0':
        out += '\0';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        // At the x of \x05 the two digits after it are read as base 16. The index then moves by 2
        // onto the last digit, and the loop's own increment leaves the escape.
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        // Marks the running test as failed but does not stop the decoding; the unknown escape adds
        // nothing to the result.
        ADD_FAILURE() << "bad escape in " << text;
    }
  }
  return out;
}

// One row of the table: the packets the client sends, the complete output expected for them, and
// whether the session is closing after the last one.
struct ProtocolCase {
  std::string name;
  bool closes = false;
  std::string reply;
  std::vector<Packet> packets;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ProtocolCase. A
// failing row is then printed by its name instead of as raw bytes.
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

// Columns are separated by tabs: name, "yes" if the connection closes, reply, then one column for
// each packet. A row with fewer than three columns throws from at(). A file that cannot be opened
// gives an empty list, which HoldsTheCasesTheTestsRelyOn catches.
std::vector<ProtocolCase> LoadProtocolCases() {
  std::ifstream file(TARVENOR_PROTOCOL_CASES);
  std::vector<ProtocolCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    ProtocolCase c;
    c.name = fields.at(0);
    c.closes = fields.at(1) == "yes";
    int first_fd = -1;
    for (size_t i = 3; i < fields.size(); ++i) {
      Packet packet;
      std::string text = fields[i];
      // A packet may begin with several ${FD:name} marks, each one a descriptor sent with it. In
      // ${FD:clean.txt} the brace is at index 14, so the name is the 9 characters from index 5 and
      // yields 40. An unknown name throws from at().
      while (text.rfind("${FD:", 0) == 0) {
        const size_t end = text.find('}');
        packet.fds.push_back(kFixtureFds.at(text.substr(5, end - 5)));
        // ${FDNUM} stands for the first descriptor of the whole row, even if later packets bring
        // more.
        if (first_fd < 0) first_fd = packet.fds.back();
        text.erase(0, end + 1);
      }
      packet.bytes = Unescape(text, first_fd);
      c.packets.push_back(packet);
    }
    // Decoded after the packets although its column comes before them, because ${FDNUM} in the
    // reply needs the descriptor found there.
    c.reply = Unescape(fields.at(2), first_fd);
    cases.push_back(c);
  }
  return cases;
}

struct Outcome {
  std::string output;
  bool closing = false;
};

// Feeds the packets whole, or byte by byte with a packet's descriptors on its first byte.
Outcome RunSession(const std::vector<Packet>& packets, FakeScanService& service, bool byte_by_byte,
                   const SessionPolicy& policy = TablePolicy(),
                   const ClientIdentity& client = LocalUser(kDaemonUid)) {
  Outcome outcome;
  {
    // The session is destroyed before the function returns, so the caller also finds in the
    // service what the session released at its end.
    ClientSession session(policy, service, client, kDaemonUid);
    for (const Packet& packet : packets) {
      if (!byte_by_byte) {
        session.Feed(packet.bytes.data(), packet.bytes.size(), packet.fds);
      } else {
        for (size_t i = 0; i < packet.bytes.size(); ++i) {
          // The descriptors go with the first byte only; repeating them would hand the same
          // numbers over again and upset the count of releases.
          session.Feed(packet.bytes.data() + i, 1, i == 0 ? packet.fds : std::vector<int>{});
        }
      }
      // Output is collected after each packet and joined, so the reply column of a row covers all
      // its packets together.
      outcome.output += session.TakeOutput();
    }
    outcome.closing = session.Closing();
  }
  return outcome;
}

// A row keeps its meaning when split into single bytes unless it rests on packets: the
// unprefixed form (one read is the command) and the bytes of a descriptor's message (dropped).
bool SplitsIntoBytes(const ProtocolCase& c) {
  // Asks for the first character only when there is one. An empty first packet is treated like a z
  // command, so it does not rule out splitting. The row must have at least one packet.
  const char first = c.packets.front().bytes.empty() ? 'z' : c.packets.front().bytes.front();
  if (first != 'z' && first != 'n') return false;
  return std::none_of(c.packets.begin(), c.packets.end(),
                      [](const Packet& p) { return !p.fds.empty() && p.bytes.size() > 1; });
}

// Takes a copy and sorts that. Comparing sorted lists ignores the order of release but still
// notices a number that is missing or occurs twice.
std::vector<int> Sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class ProtocolTable : public testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolTable, AnswersAsThePeerDaemon) {
  const ProtocolCase& c = GetParam();
  FakeScanService service;
  const Outcome whole = RunSession(c.packets, service, false);
  EXPECT_EQ(whole.output, c.reply);
  EXPECT_EQ(whole.closing, c.closes);

  // Every descriptor handed over is closed once, whether a FILDES used it or not.
  std::vector<int> handed;
  for (const Packet& p : c.packets) handed.insert(handed.end(), p.fds.begin(), p.fds.end());
  EXPECT_EQ(Sorted(service.released_fds), Sorted(handed));

  if (SplitsIntoBytes(c)) {
    // A fresh service keeps the calls and stream data of the first run out of the second.
    FakeScanService bytewise_service;
    const Outcome bytewise = RunSession(c.packets, bytewise_service, true);
    // Compared with the first run rather than with the table, so a failure here points at the
    // splitting itself.
    EXPECT_EQ(bytewise.output, whole.output) << "fed byte by byte";
    EXPECT_EQ(bytewise.closing, whole.closing) << "fed byte by byte";
  }
}

// The row's name becomes part of the test's name. GoogleTest therefore needs the names to be
// unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Observed, ProtocolTable, testing::ValuesIn(LoadProtocolCases()),
                         [](const testing::TestParamInfo<ProtocolCase>& info) {
                           return info.param.name;
                         });

TEST(ProtocolTableFile, HoldsTheCasesTheTestsRelyOn) {
  // A table that failed to load would pass every row it no longer has.
  const std::vector<ProtocolCase> cases = LoadProtocolCases();
  ASSERT_FALSE(cases.empty());
  std::vector<std::string> names;
  for (const ProtocolCase& c : cases) names.push_back(c.name);
  // Rows named here may not be renamed or removed from the table without changing this list.
  for (const char* needed : {"ping_z", "session_pipelined_z", "instream_chunk_length_past_limit",
                             "fildes_waits_for_descriptor", "command_of_4105_bytes"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
  }
}

// What the program must wait for, how long, and what a timeout writes.
TEST(ClientSessionTimeout, WaitsAsThePeerDaemonTimesAndAnswersWithANewline) {
  struct Case {
    const char* name;
    std::string bytes;
    Waiting waiting;
    std::uint32_t seconds;  // 5: CommandReadTimeout, 7: ReadTimeout (TablePolicy)
  };
  // Lengths are given explicitly because the commands contain zero bytes: zIDSESSION and zFILDES
  // with their terminators make 11 + 8 = 19. Outside a session an unfinished command has 5
  // seconds, inside one it has 7, and stream data has 7 even without a session. The stream row
  // announces a chunk of 5 bytes that has not fully arrived, so the session still waits for data.
  const Case cases[] = {
      {"nothing yet", "", Waiting::Command, 5},
      {"unterminated command", "zPI", Waiting::Command, 5},
      {"FILDES without descriptor", std::string("zFILDES\0", 8), Waiting::Descriptor, 5},
      {"FILDES in a session", std::string("zIDSESSION\0zFILDES\0", 19), Waiting::Descriptor, 7},
      {"stream chunk", std::string("zINSTREAM\0\0\0\0\x05he", 15), Waiting::StreamData, 7},
      {"next command of a session", std::string("zIDSESSION\0zPING\0", 17), Waiting::SessionIdle,
       7},
      {"rest of a command in a session", std::string("zIDSESSION\0zPI", 14), Waiting::Command, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScanService service;
    ClientSession session(TablePolicy(), service, LocalUser(kDaemonUid), kDaemonUid);
    session.Feed(c.bytes.data(), c.bytes.size());
    // Empties the output of replies to commands already answered, such as the PING, so that the
    // timeout text is compared alone.
    const std::string before = session.TakeOutput();
    EXPECT_EQ(session.WaitingFor(), c.waiting);
    EXPECT_EQ(session.TimeoutSeconds(), c.seconds);
    ASSERT_FALSE(session.Closing());
    session.TimedOut();
    // The text is the same in each state: inside a session it carries no request number, unlike
    // the replies to commands there.
    EXPECT_EQ(session.TakeOutput(), "COMMAND READ TIMED OUT\n");
    EXPECT_TRUE(session.Closing());
    EXPECT_EQ(session.WaitingFor(), Waiting::Nothing);
  }
}

TEST(ClientSessionStream, PassesDataThroughAndAbandonsItWhenTheClientLeaves) {
  FakeScanService service;
  SessionPolicy policy = TablePolicy();
  // The 32 bytes of TablePolicy would not admit the 64 KiB chunk, so the limit is raised to 1 MiB.
  policy.stream_max_length = 1 << 20;
  ClientSession session(policy, service, LocalUser(kDaemonUid), kDaemonUid);
  const std::string command("zINSTREAM\0", 10);
  session.Feed(command.data(), command.size());
  // The length is sent with its high byte first: 00 01 00 00 is 1 * 65536.
  const std::string header("\0\x01\0\0", 4);  // one chunk of 64 KiB
  const std::string chunk(65536, 'x');
  session.Feed(header.data(), header.size());
  // Leaves 25536 bytes of the chunk outstanding, so the client disappears in the middle of it.
  session.Feed(chunk.data(), 40000);
  // The data reaches the scanner as it arrives instead of piling up in the session.
  EXPECT_EQ(service.stream_data.size(), 40000u);
  EXPECT_EQ(session.StreamBytesReceived(), 40000u);
  EXPECT_EQ(session.WaitingFor(), Waiting::StreamData);

  session.Disconnected();
  EXPECT_TRUE(session.Closing());
  EXPECT_EQ(session.TakeOutput(), "");
  // Checked while the session still exists: the stream has to be dropped on the disconnect itself,
  // not only when the session is destroyed.
  EXPECT_EQ(service.abandoned_streams, 1);
  EXPECT_EQ(session.StreamBytesReceived(), 0u);
}

// Who may stop or reload the daemon, and the commands the configuration turns off.
TEST(ClientSessionControl, RefusesWhatThePeerOrTheConfigurationMayNotDo) {
  struct Case {
    const char* name;
    ClientIdentity client;
    // A plain function pointer is enough because the lambdas capture nothing; as_is is the one
    // that leaves the policy unchanged.
    void (*configure)(SessionPolicy&);
    std::string command;
    std::string reply;
    DaemonRequest request;
  };
  const auto as_is = [](SessionPolicy&) {};
  // Its uid of 0 is only a filler without the flags that LocalUser sets. The SHUTDOWN row shows
  // that such a client is not taken for root.
  const ClientIdentity tcp{false, 0, 0, false};
  // Refusals end the way the command was sent: a newline for n commands and unprefixed ones, a
  // zero byte for z commands. In the session row the refused STATS still uses number 1, so PING is
  // answered as 2. That reply is written as two literals because a zero escape directly followed
  // by the digit 2 would be read as a single octal escape.
  const Case cases[] = {
      {"root stops", LocalUser(0), as_is, "nSHUTDOWN\n", "", DaemonRequest::Shutdown},
      {"daemon user stops with QUIT", LocalUser(kDaemonUid), as_is, "nQUIT\n", "",
       DaemonRequest::Shutdown},
      {"other user may not stop", LocalUser(1001), as_is, "nSHUTDOWN\n", "COMMAND UNAVAILABLE\n",
       DaemonRequest::None},
      {"other user may not QUIT", LocalUser(1001), as_is, "QUIT", "COMMAND UNAVAILABLE\n",
       DaemonRequest::None},
      {"unknown TCP client may not stop", tcp, as_is, "nSHUTDOWN\n", "COMMAND UNAVAILABLE\n",
       DaemonRequest::None},
      {"stop turned off", LocalUser(0), [](SessionPolicy& p) { p.enable_shutdown_command = false; },
       "nSHUTDOWN\n", "COMMAND UNAVAILABLE\n", DaemonRequest::None},
      {"root reloads", LocalUser(0), as_is, "nRELOAD\n", "RELOADING\n", DaemonRequest::Reload},
      {"other user may not reload", LocalUser(1001), as_is, "nRELOAD\n", "COMMAND UNAVAILABLE\n",
       DaemonRequest::None},
      {"reload turned off", LocalUser(0), [](SessionPolicy& p) { p.enable_reload_command = false; },
       "RELOAD", "COMMAND UNAVAILABLE\n", DaemonRequest::None},
      {"version turned off", LocalUser(0),
       [](SessionPolicy& p) { p.enable_version_command = false; }, "nVERSION\n",
       "COMMAND UNAVAILABLE\n", DaemonRequest::None},
      {"versioncommands follows version", LocalUser(0),
       [](SessionPolicy& p) { p.enable_version_command = false; }, "nVERSIONCOMMANDS\n",
       "COMMAND UNAVAILABLE\n", DaemonRequest::None},
      {"stats", LocalUser(1001), as_is, "nSTATS\n", kStats + "\n", DaemonRequest::None},
      {"stats turned off", LocalUser(0), [](SessionPolicy& p) { p.enable_stats_command = false; },
       "nSTATS\n", "COMMAND UNAVAILABLE\n", DaemonRequest::None},
      {"turned off inside a session, the session goes on", LocalUser(0),
       [](SessionPolicy& p) { p.enable_stats_command = false; },
       std::string("zIDSESSION\0zSTATS\0zPING\0zEND\0", 29),
       std::string("1: COMMAND UNAVAILABLE\0"
                   "2: PONG\0",
                   31),
       DaemonRequest::None},
      {"path command over TCP", tcp, as_is, "nSCAN /fixture/infected.txt\n",
       "COMMAND UNAVAILABLE\n", DaemonRequest::None},
      {"path command over TCP allowed", tcp,
       [](SessionPolicy& p) { p.tcp_allow_path_commands = true; }, "nSCAN /fixture/infected.txt\n",
       "/fixture/infected.txt: Test.Sig FOUND\n", DaemonRequest::None},
      {"stream over TCP", tcp, as_is, std::string("zINSTREAM\0\0\0\0\0", 14),
       std::string("stream: OK\0", 11), DaemonRequest::None},
      {"ALLMATCHSCAN turned off", LocalUser(0),
       [](SessionPolicy& p) { p.allow_all_match_scan = false; }, "nALLMATCHSCAN /fixture/dir2\n",
       "/fixture/dir2: ALLMATCHSCAN command disabled by clamd configuration. ERROR\n",
       DaemonRequest::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScanService service;
    SessionPolicy policy = TablePolicy();
    c.configure(policy);
    ClientSession session(policy, service, c.client, kDaemonUid);
    session.Feed(c.command.data(), c.command.size());
    EXPECT_EQ(session.TakeOutput(), c.reply);
    EXPECT_EQ(session.TakeRequest(), c.request);
    // The request is handed out once; a second call must find none, or the daemon would be told to
    // stop or reload twice.
    EXPECT_EQ(session.TakeRequest(), DaemonRequest::None);
    // A refusal must come before any scanning, so the error text alone is not enough.
    if (c.reply == "COMMAND UNAVAILABLE\n") {
      EXPECT_TRUE(service.path_calls.empty());
    }
  }
}

TEST(ClientSessionPaths, HandsEachPathCommandItsModeAndTheClient) {
  const std::pair<std::string, ScanMode> cases[] = {
      {"SCAN", ScanMode::Single},
      {"CONTSCAN", ScanMode::Continue},
      {"MULTISCAN", ScanMode::Multi},
      {"ALLMATCHSCAN", ScanMode::AllMatch},
  };
  for (const auto& [word, mode] : cases) {
    SCOPED_TRACE(word);
    FakeScanService service;
    ClientSession session(TablePolicy(), service, LocalUser(1234), kDaemonUid);
    // The path contains a space to show that everything after the first space up to the newline is
    // one path, not a list of arguments.
    const std::string command = "n" + word + " /some where\n";
    session.Feed(command.data(), command.size());
    ASSERT_EQ(service.path_calls.size(), 1u);
    EXPECT_EQ(service.path_calls[0].path, "/some where");
    EXPECT_EQ(service.path_calls[0].mode, mode);
    // The scan is asked for on behalf of the connected client, 1234, and not of the daemon's uid
    // 1000.
    EXPECT_EQ(service.path_calls[0].uid, 1234u);
  }
}

TEST(ClientSessionDescriptor, TakesOneThatArrivesWithTheCommandItself) {
  // The peer daemon refuses this with a protocol error; clients may send either way.
  for (bool byte_by_byte : {false, true}) {
    SCOPED_TRACE(byte_by_byte ? "byte by byte" : "whole");
    FakeScanService service;
    // Fed byte by byte, the descriptor comes with the z, before the command can be recognised, and
    // has to be kept until the final zero byte completes FILDES.
    const Outcome outcome = RunSession(
        {{std::string("zFILDES\0", 8), {kFixtureFds.at("infected.txt")}}}, service, byte_by_byte);
    EXPECT_EQ(outcome.output, std::string("fd[41]: Test.Sig FOUND\0", 23));
    EXPECT_EQ(service.scanned_fds, std::vector<int>{41});
    // Exactly one release: the use by FILDES and the end of the session must not both close it.
    EXPECT_EQ(service.released_fds, std::vector<int>{41});
  }
}

TEST(ClientSessionDescriptor, HoldsNoMoreThanAFildesCanUse) {
  FakeScanService service;
  {
    ClientSession session(TablePolicy(), service, LocalUser(kDaemonUid), kDaemonUid);
    // A command still arriving keeps its descriptors; extra ones are closed at once.
    session.Feed("zFIL", 4, {1, 2, 3, 4, 5});
    // Of the five, 1 and 2 are kept for the unfinished command, so only the other three have been
    // released at this point.
    EXPECT_EQ(Sorted(service.released_fds), (std::vector<int>{3, 4, 5}));
  }
  // The session's end closes the rest.
  EXPECT_EQ(Sorted(service.released_fds), (std::vector<int>{1, 2, 3, 4, 5}));
  // The command never became complete, so the two kept descriptors were closed without being
  // scanned.
  EXPECT_TRUE(service.scanned_fds.empty());
}

}  // namespace
}  // namespace tarvenor::daemon
