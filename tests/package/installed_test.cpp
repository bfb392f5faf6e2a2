// The Debian package as a user of the machine gets it: unpacked into a scratch root, its
// programs started from PATH by an unprivileged user ("nobody" when the tests run as root),
// with a home folder of their own.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/cp1251.h"
#include "tests/support/standard_test_file.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The user the installed programs run as: this one, or "nobody" for root.
struct User {
  uid_t uid = getuid();
  gid_t gid = getgid();
};

std::optional<User> UnprivilegedUser() {
  if (geteuid() != 0) return User{};
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return User{nobody->pw_uid, nobody->pw_gid};
}

class InstalledPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new testing::TempDir;
    const fs::path folder(TARVENOR_PACKAGE_DIR);
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".deb") package_ = entry.path();
    }
    if (package_.empty()) return;
    const std::string unpack = "dpkg-deb -x '" + package_.string() + "' '" + root_->path() + "'";
    unpacked_ = std::system(unpack.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(package_.empty()) << "no package in " << TARVENOR_PACKAGE_DIR;
    ASSERT_TRUE(unpacked_);
    const std::optional<User> user = UnprivilegedUser();
    if (!user) GTEST_SKIP() << "running as root without a user to switch to";
    user_ = *user;
    // The user reaches the scratch folders and owns the home folder.
    for (const std::string& path : {root_->path(), scratch_.path(), home()}) {
      fs::create_directories(path);
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }
    ASSERT_EQ(chown(home().c_str(), user_.uid, user_.gid), 0);
  }

  std::string home() const { return scratch_ / "home"; }
  std::string bin() const { return root_->path() + "usr/bin"; }
  std::string program_folder() const { return root_->path() + "usr/lib/tarvenor/"; }

  // Starts an installed program by its name on PATH as the user, with a clean environment:
  // the user's home and XDG folders, offscreen windows, no locale (the programs' Russian).
  pid_t Start(const std::vector<std::string>& args, const std::string& output) const {
    std::vector<std::string> env = {"PATH=" + bin() + ":/usr/bin:/bin",
                                    "HOME=" + home(),
                                    "XDG_CONFIG_HOME=" + home() + "/.config",
                                    "XDG_STATE_HOME=" + home() + "/.local/state",
                                    "XDG_CACHE_HOME=" + home() + "/.cache",
                                    "XDG_DATA_HOME=" + home() + "/.local/share",
                                    "XDG_RUNTIME_DIR=" + home(),
                                    "QT_QPA_PLATFORM=offscreen"};
    std::vector<char*> argv, envp;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const User user = user_;
    const std::string start_folder = home();
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
        _exit(126);
      }
      if (chdir(start_folder.c_str()) != 0) _exit(125);
      // The program is looked up on the PATH of the new environment.
      environ = envp.data();
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return child;
  }

  static int Wait(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A file the user may read, with the standard test file's bytes.
  std::string WriteTestFile(const std::string& name) const {
    const std::string path = scratch_ / name;
    std::ofstream(path, std::ios::binary) << testing::StandardTestFile();
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    return path;
  }

  static inline testing::TempDir* root_ = nullptr;
  static inline fs::path package_;
  static inline bool unpacked_ = false;
  testing::TempDir scratch_;
  User user_;
};

TEST_F(InstalledPackage, ScanFromPathFindsTheStandardTestFile) {
  const std::string sample = WriteTestFile("sample.com");
  const std::string output = scratch_ / "scan.out";
  const int status = Wait(Start({"tarvenor-scan", "--no-summary", sample}, output));
  EXPECT_EQ(status, 1) << ReadAll(output);
  EXPECT_EQ(ReadAll(output), sample + ": AV-Test-File FOUND\n");
}

// The context-menu entry starts the window with the clicked file: on a program folder shared
// by every user, the window loads the installed database, keeps the user's settings and report
// in the user's own folders, and leaves the program folder as it was.
TEST_F(InstalledPackage, WindowScansAContextMenuTargetWithTheInstalledDatabase) {
  const std::string sample = WriteTestFile("sample.com");
  // The user saves the report at every scan's end (the default settings do not).
  const std::string config = home() + "/.config/tarvenor";
  fs::create_directories(config);
  std::ofstream(config + "/Options.ini", std::ios::binary) << "AUTOSAVEREPORT=ON\r\n";
  const std::string chown_home = "chown -R " + std::to_string(user_.uid) + ":" +
                                 std::to_string(user_.gid) + " '" + home() + "'";
  if (geteuid() == 0) {
    ASSERT_EQ(std::system(chown_home.c_str()), 0);
  }

  const auto before = fs::directory_iterator(program_folder());
  const std::size_t files_before = std::distance(fs::begin(before), fs::end(before));
  const std::string output = scratch_ / "window.out";
  const pid_t window = Start({"tarvenor", sample}, output);
  const fs::path report = home() + "/.local/state/tarvenor/TRReport.Log";
  const std::string found = Utf8ToCp1251("Файлов заражено: 1");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = ReadAll(report);
    if (text.find(found) != std::string::npos) break;
    int status = 0;
    if (waitpid(window, &status, WNOHANG) == window) break;  // it ended by itself
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(window, SIGKILL);
  Wait(window);
  EXPECT_NE(text.find(found), std::string::npos) << "report:\n"
                                                 << Cp1251ToUtf8(text) << "\noutput:\n"
                                                 << ReadAll(output);
  EXPECT_NE(text.find(Utf8ToCp1251("[Заражен - AV-Test-File ] ") + sample), std::string::npos);
  // One database loaded, no start-up failure.
  EXPECT_EQ(text.find(Utf8ToCp1251("При инициализации сканера произошла ошибка!")),
            std::string::npos);
  const auto after = fs::directory_iterator(program_folder());
  EXPECT_EQ(std::distance(fs::begin(after), fs::end(after)), files_before);
  EXPECT_FALSE(fs::exists(program_folder() + "Options.ini"));
}

}  // namespace
}  // namespace tarvenor
