// The service's socket pieces: a stale socket replaced but a live one kept, a descriptor passed
// with its message (and extras closed), the peer's credentials, socket activation's variables,
// and the per-thread file identity.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/descriptor_passing.h"
#include "platform/file_identity.h"
#include "platform/listening_socket.h"
#include "platform/peer_credentials.h"
#include "platform/socket_activation.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::platform {
namespace {

TEST(ServiceSocket, StaleSocketIsReplacedButALiveOneIsKept) {
  testing::TempDir dir;
  UnixSocketOptions options;
  options.path = (dir / "s.ctl");
  options.mode = 0666;
  std::error_code error;
  const int live = ListenOnUnixSocket(options, error);
  ASSERT_GE(live, 0) << error.message();
  struct stat info {};
  ASSERT_EQ(stat(options.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  // Someone answers on it: a second service must not take the path over.
  EXPECT_EQ(ListenOnUnixSocket(options, error), -1);
  EXPECT_EQ(error, std::make_error_code(std::errc::address_in_use));
  close(live);  // the file stays, nobody answers: stale
  options.fix_stale = false;
  EXPECT_EQ(ListenOnUnixSocket(options, error), -1);
  options.fix_stale = true;
  const int again = ListenOnUnixSocket(options, error);
  ASSERT_GE(again, 0) << error.message();
  EXPECT_TRUE(IsUnixSocket(again));
  close(again);
  // Not a socket: never removed.
  std::ofstream((dir / "plain")) << "x";
  options.path = (dir / "plain");
  EXPECT_EQ(ListenOnUnixSocket(options, error), -1);
  EXPECT_TRUE(std::filesystem::exists((dir / "plain")));
}

TEST(ServiceSocket, PassedDescriptorArrivesWithItsMessageAndExtrasAreClosed) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  testing::TempDir dir;
  std::ofstream((dir / "f")) << "content";
  const int file = open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(SendWithDescriptor(pair[0], "x", 1, file), 1);
  ASSERT_EQ(SendWithDescriptor(pair[0], "y", 1, file), 1);
  std::vector<int> received;
  char byte = 0;
  ASSERT_EQ(ReceiveWithDescriptors(pair[1], &byte, 1, received), 1);
  EXPECT_EQ(byte, 'x');
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(fcntl(received[0], F_GETFD) & FD_CLOEXEC, 0);
  char text[8] = {};
  EXPECT_EQ(pread(received[0], text, 7, 0), 7);
  EXPECT_STREQ(text, "content");
  // One is kept at most: the second one is closed as it arrives.
  ASSERT_EQ(ReceiveWithDescriptors(pair[1], &byte, 1, received), 1);
  EXPECT_EQ(received.size(), 1u);
  close(received[0]);
  close(file);
  const auto credentials = PeerCredentialsOf(pair[1]);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->uid, getuid());
  EXPECT_EQ(credentials->pid, getpid());
  close(pair[0]);
  close(pair[1]);
}

TEST(ServiceSocket, ActivatedSocketsOnlyForThisProcess) {
  setenv("LISTEN_PID", std::to_string(getpid() + 1).c_str(), 1);
  setenv("LISTEN_FDS", "1", 1);
  EXPECT_TRUE(ActivatedSockets().empty());
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  setenv("LISTEN_FDS", "1", 1);
  const int moved = dup2(open("/dev/null", O_RDONLY), 3);
  ASSERT_EQ(moved, 3);
  EXPECT_EQ(ActivatedSockets(), std::vector<int>{3});
  EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
}

TEST(ServiceSocket, ClientMayReadFollowsPermissionBits) {
  testing::TempDir dir;
  const std::string file = (dir / "secret");
  std::ofstream(file) << "x";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const uid_t me = getuid();
  EXPECT_TRUE(ClientMayRead(file, me, {getgid()}));
  EXPECT_TRUE(ClientMayRead(file, 0, {0}));
  const uid_t other = me == 65534 ? 65533 : 65534;
  EXPECT_FALSE(ClientMayRead(file, other, {65534}));
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);
  EXPECT_TRUE(ClientMayRead(file, other, {65534}));
  EXPECT_FALSE(ClientMayRead(file + "-missing", me, {getgid()}));
}

// The switch is per thread: another thread keeps the process's identity meanwhile.
TEST(ServiceSocket, FileIdentitySwitchIsPerThread) {
  if (!CanSwitchFileIdentity()) GTEST_SKIP() << "needs CAP_SETUID and CAP_SETGID (run as root)";
  testing::TempDir dir;
  const std::string file = (dir / "secret");
  std::ofstream(file) << "x";
  ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const auto readable = [&] {
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  // Started before the switch: a thread made during one would inherit the switched identity.
  std::promise<void> switched;
  bool other_thread_reads = false;
  std::thread other([&] {
    switched.get_future().wait();
    other_thread_reads = readable();
  });
  {
    FileIdentitySwitch as_nobody(65534, 65534, {65534});
    EXPECT_TRUE(as_nobody.Ok());
    EXPECT_FALSE(readable());
    switched.set_value();
    other.join();
    EXPECT_TRUE(other_thread_reads);
  }
  EXPECT_TRUE(readable());
}

}  // namespace
}  // namespace tarvenor::platform
