/*
 * A tree of named keys with default values has to survive in one text file laid out like a
 * registry export. Changes go through handles: CreateKey opens or makes a key, the other calls use
 * its handle, and CloseKey or deleting the key makes it invalid. Changes reach the file as they
 * are made, so several tests open a second KeyStore on it while the first is still alive. Faulty
 * file systems stand in for failing disks, and the last tests cover the folders the file's place
 * is derived from.
 */
#include "shell/key_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "platform/user_dirs.h"
#include "shell_test_support.h"
#include "tests/support/faulty_file_system.h"

namespace tarvenor {
namespace {

using Key = KeyStore::Key;
using testing::FailingWritesFileSystem;
using testing::FaultyFileSystem;

// Adds nothing to its base; it gives these tests a suite name of their own.
class KeyStoreTest : public tarvenor::testing::XdgHomeTest {};

TEST_F(KeyStoreTest, WritesEveryChangeInRegExportLayoutAndReadsItBack) {
  {
    KeyStore store(StoreFile());
    // One call creates the whole chain: "*", "*\Shell" and "*\Shell\TRAV.Scan" each get a section
    // of their own below, with or without a value.
    const Key verb = store.CreateKey(KeyStore::kRoot, "*\\Shell\\TRAV.Scan");
    store.SetDefaultValue(verb, "Сканировать");
    const Key command = store.CreateKey(verb, "Command");
    store.SetDefaultValue(command, "\"/opt/a\\b\" %1");
    store.CloseKey(command);
    store.CloseKey(verb);
    store.CreateKey(KeyStore::kRoot, "Directory\\shell");  // an empty key is kept too
  }
  // Parents come before their children, every line ends in CR LF and an empty line closes each
  // section. In values, quotes and backslashes gain a backslash, so a\b is stored as a\\b.
  EXPECT_EQ(ReadFile(StoreFile()),
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\*]\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\*\\Shell]\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\*\\Shell\\TRAV.Scan]\r\n"
            "@=\"Сканировать\"\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\*\\Shell\\TRAV.Scan\\Command]\r\n"
            "@=\"\\\"/opt/a\\\\b\\\" %1\"\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\Directory]\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\Directory\\shell]\r\n"
            "\r\n");

  const KeyStore reopened(StoreFile());
  EXPECT_EQ(reopened.DefaultValue("*\\Shell\\TRAV.Scan"), "Сканировать");
  EXPECT_EQ(reopened.DefaultValue("*\\Shell\\TRAV.Scan\\Command"), "\"/opt/a\\b\" %1");
  EXPECT_TRUE(reopened.KeyExists("Directory\\shell"));
  // A key without a value and a key that does not exist both give nullopt; KeyExists tells them
  // apart.
  EXPECT_EQ(reopened.DefaultValue("Directory\\shell"), std::nullopt);
  EXPECT_EQ(reopened.DefaultValue("Drive"), std::nullopt);
}

TEST_F(KeyStoreTest, ValuesSurviveTheFileUnchanged) {
  // The hard cases end in a backslash: written without escaping, it would swallow the closing
  // quote. Others contain characters that mean something in the layout, such as "=", "@" and
  // brackets.
  const std::string values[] = {
      "",          "plain",  "a \"quoted\" word", "\\",
      "C:\\\\x\\", "\"\\\"", "= @ [x] ;",         "Сканировать в Tarvenor..."};
  {
    KeyStore store(StoreFile());
    int i = 0;
    for (const std::string& value : values) {
      const Key key = store.CreateKey(KeyStore::kRoot, "V\\" + std::to_string(i++));
      store.SetDefaultValue(key, value);
    }
  }
  const KeyStore reopened(StoreFile());
  // Both loops count the same way, so value i is read from the key V\i that it was written to.
  int i = 0;
  for (const std::string& value : values) {
    EXPECT_EQ(reopened.DefaultValue("V\\" + std::to_string(i++)), value) << value;
  }
}

TEST_F(KeyStoreTest, KeyNamesCompareWithoutRegardToCase) {
  KeyStore store(StoreFile());
  const Key first = store.CreateKey(KeyStore::kRoot, "Directory\\Shell\\Сканировать");
  store.SetDefaultValue(first, "one");
  // Opens the key made above instead of adding a sibling, so "two" replaces "one". The last name
  // is Cyrillic: folding only ASCII letters would create a second key.
  const Key second = store.CreateKey(KeyStore::kRoot, "DIRECTORY\\shell\\СКАНИРОВАТЬ");
  store.SetDefaultValue(second, "two");

  EXPECT_EQ(store.DefaultValue("directory\\SHELL\\сканировать"), "two");
  EXPECT_TRUE(store.SubkeyExists(KeyStore::kRoot, "dIrEcToRy\\ShElL"));
  // One key, spelled as it was first created.
  EXPECT_EQ(store.SubkeyNames(""), std::vector<std::string>{"Directory"});
  EXPECT_EQ(store.SubkeyNames("Directory"), std::vector<std::string>{"Shell"});
  EXPECT_EQ(store.SubkeyNames("Directory\\Shell"), std::vector<std::string>{"Сканировать"});
  EXPECT_EQ(KeyStore::FoldName("TRAV.Scan"), KeyStore::FoldName("trav.scan"));
  EXPECT_NE(KeyStore::FoldName("TRAV.Scan"), KeyStore::FoldName("TRAV.Scan2"));
  // Bytes that are not UTF-8 still name a key, distinct from any letter.
  EXPECT_NE(KeyStore::FoldName("\xC9"), KeyStore::FoldName("\xC3\x89"));
}

TEST_F(KeyStoreTest, PathsAreRelativeToTheKeyUnlessTheyStartAtTheRoot) {
  KeyStore store(StoreFile());
  // One backslash at the start and one at the end are dropped, leaving txt_auto_file\shell.
  const Key shell = store.CreateKey(KeyStore::kRoot, "\\txt_auto_file\\shell\\");
  store.CreateKey(shell, "open\\command\\");
  // The leading backslash makes the path start at the root, although the handle of another key is
  // passed.
  store.CreateKey(shell, "\\Elsewhere");

  EXPECT_TRUE(store.KeyExists("txt_auto_file\\shell\\open\\command"));
  EXPECT_TRUE(store.KeyExists("Elsewhere"));
  EXPECT_FALSE(store.KeyExists("txt_auto_file\\shell\\Elsewhere"));
  EXPECT_TRUE(store.SubkeyExists(shell, "open"));
  EXPECT_TRUE(store.SubkeyExists(shell, "open\\"));
  EXPECT_TRUE(store.SubkeyExists(shell, "OPEN\\Command"));
  EXPECT_FALSE(store.SubkeyExists(shell, "print"));
  EXPECT_FALSE(store.SubkeyExists(shell, ""));  // the key itself is not its own subkey
}

TEST_F(KeyStoreTest, DeleteKeyTakesEverythingBelowAndOnlyThat) {
  KeyStore store(StoreFile());
  const Key shell = store.CreateKey(KeyStore::kRoot, "*\\Shell");
  // Creates two levels at once and returns the handle of the lower one, Command.
  const Key verb = store.CreateKey(shell, "TRAV.Scan\\Command");
  store.CreateKey(shell, "Other");

  store.DeleteKey(shell, "trav.scan");
  EXPECT_FALSE(store.KeyExists("*\\Shell\\TRAV.Scan"));
  EXPECT_FALSE(store.KeyExists("*\\Shell\\TRAV.Scan\\Command"));
  EXPECT_TRUE(store.KeyExists("*\\Shell\\Other"));
  EXPECT_THROW(store.SetDefaultValue(verb, "x"), std::invalid_argument);  // its key is gone

  store.DeleteKey(shell, "Missing");  // nothing to do
  // An empty path would mean the key itself, with every verb below it; it is refused, and the next
  // line checks that the key is still there.
  EXPECT_THROW(store.DeleteKey(shell, ""), std::invalid_argument);
  EXPECT_TRUE(store.KeyExists("*\\Shell"));

  // The first store is still open, so the deletion must already have been written.
  const KeyStore reopened(StoreFile());
  EXPECT_EQ(reopened.SubkeyNames("*\\Shell"), std::vector<std::string>{"Other"});
}

TEST_F(KeyStoreTest, RefusesWhatTheFileCouldNotHold) {
  KeyStore store(StoreFile());
  const Key key = store.CreateKey(KeyStore::kRoot, "A");
  // Empty parts, line breaks and NUL are refused, since a section name takes one line. The
  // explicit length 3 is needed: built from the bare literal, the view would end at the NUL and be
  // a valid "N".
  const std::string_view bad_paths[] = {"A\\\\B", "\\\\A", "Line\nBreak", "Car\rReturn",
                                        std::string_view("N\0L", 3)};
  for (std::string_view path : bad_paths) {
    EXPECT_THROW(store.CreateKey(KeyStore::kRoot, path), std::invalid_argument) << path;
  }
  EXPECT_THROW(store.SetDefaultValue(key, "two\nlines"), std::invalid_argument);
  EXPECT_THROW(store.SetDefaultValue(key, std::string_view("n\0l", 3)), std::invalid_argument);
  // No call in this test returned this number as a handle.
  EXPECT_THROW(store.SetDefaultValue(12345, "x"), std::invalid_argument);
  store.CloseKey(key);
  EXPECT_THROW(store.SetDefaultValue(key, "x"), std::invalid_argument);
  // None of the refused calls may leave a trace in the file, so "A" is still alone.
  EXPECT_EQ(KeyStore(StoreFile()).SubkeyNames(""), std::vector<std::string>{"A"});
}

TEST_F(KeyStoreTest, ReadsHandWrittenFilesLeniently) {
  // Each section tries one deviation: a byte order mark, bare LF, blanks after the bracket, a root
  // in small letters. Sections under another root, marked for deletion or with an empty path part
  // are skipped together with their values.
  WriteFile(StoreFile(),
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\a\\b]  \n"
            "@=\"unix line ends\"\n"
            "\"Named\"=\"ignored\"\n"
            "[hkey_classes_root\\C]\r\n"
            "@=\"crlf \\\"quoted\\\"\"\r\n"
            "[HKEY_CURRENT_USER\\Software]\r\n"
            "@=\"other root\"\r\n"
            "[-HKEY_CLASSES_ROOT\\deleted]\r\n"
            "[HKEY_CLASSES_ROOTX\\not]\r\n"
            "[HKEY_CLASSES_ROOT\\bad\\\\path]\r\n"
            "@=\"lost\"\r\n"
            "[HKEY_CLASSES_ROOT\\unterminated]\r\n"
            "@=\"no closing quote\r\n"
            "[HKEY_CLASSES_ROOT\\last]\r\n"
            "@=\"no final line end\"");
  const KeyStore store(StoreFile());
  // Names come back sorted without regard to case, not in file order: "C" would come before "a" by
  // byte value, and "last" stands after "unterminated" in the file.
  EXPECT_EQ(store.SubkeyNames(""), (std::vector<std::string>{"a", "C", "last", "unterminated"}));
  EXPECT_EQ(store.DefaultValue("A\\B"), "unix line ends");
  // The values of the skipped sections, "other root" and "lost", must not land on C, the last key
  // accepted before them.
  EXPECT_EQ(store.DefaultValue("c"), "crlf \"quoted\"");
  // Without a closing quote the value is dropped, but its key stays.
  EXPECT_EQ(store.DefaultValue("unterminated"), std::nullopt);
  EXPECT_EQ(store.DefaultValue("last"), "no final line end");
}

TEST_F(KeyStoreTest, AnUnreadableFileIsAnErrorNotAnEmptyStore) {
  std::filesystem::create_directories(StoreFile());  // a folder where the file should be
  EXPECT_THROW(KeyStore{StoreFile()}, std::system_error);
}

TEST_F(KeyStoreTest, AFailedWriteIsReportedAndLeavesThePreviousFileWhole) {
  {
    KeyStore store(StoreFile());
    store.SetDefaultValue(store.CreateKey(KeyStore::kRoot, "Kept"), "old");
  }
  const std::string before = ReadFile(StoreFile());
  // The number is how many writes succeed before they start to fail; attempts() counts the failed
  // ones too. Reading still works, so the store opens normally.
  FailingWritesFileSystem failing(0);
  KeyStore store(StoreFile(), failing);
  EXPECT_THROW(store.CreateKey(KeyStore::kRoot, "New"), std::system_error);
  EXPECT_EQ(ReadFile(StoreFile()), before);
  // Opening an existing key changes nothing and so writes nothing.
  EXPECT_NO_THROW(store.CreateKey(KeyStore::kRoot, "kept"));
  // The one attempt belongs to "New"; opening "kept" added none.
  EXPECT_EQ(failing.attempts(), 1);
}

TEST_F(KeyStoreTest, ARefusedFolderIsReportedWithItsReasonAndNothingIsWritten) {
  FaultyFileSystem refusing;
  refusing.FailCreateFolders((config_home_ / "tarvenor").string());
  KeyStore store(StoreFile(), refusing);
  // A try block is used because both the code and the message are checked, which EXPECT_THROW
  // cannot do.
  try {
    store.CreateKey(KeyStore::kRoot, "New");
    ADD_FAILURE() << "the write went past a folder that could not be created";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::permission_denied);
    EXPECT_NE(std::string(failure.what()).find("cannot create the folder of " + StoreFile()),
              std::string::npos)
        << failure.what();
  }
  // The refused folder lies below config_home_, and even that parent must not have been created.
  EXPECT_FALSE(std::filesystem::exists(config_home_));
}

TEST_F(KeyStoreTest, TheStoreFileFollowsXdgConfigHome) {
  EXPECT_EQ(KeyStore::DefaultFile(), StoreFile());
  // Trailing slashes in the variable must not show up in the path.
  setenv("XDG_CONFIG_HOME", (config_home_.string() + "//").c_str(), 1);
  EXPECT_EQ(KeyStore::DefaultFile(), StoreFile());
}

TEST_F(KeyStoreTest, UserFoldersFollowTheXdgRules) {
  // Puts the fallback folders at a known place, so they can be written into the table.
  setenv("HOME", root_.c_str(), 1);
  // The same value goes into both variables. Only an absolute path is used as it stands; otherwise
  // configuration falls back to .config and data to .local/share below HOME.
  struct Case {
    const char* value;  // nullptr: unset
    std::string config;
    std::string data;
  } const cases[] = {
      {"/custom/place", "/custom/place", "/custom/place"},
      {nullptr, root_ / ".config", root_ / ".local/share"},
      {"", root_ / ".config", root_ / ".local/share"},
      {"relative/dir", root_ / ".config", root_ / ".local/share"},  // ignored by the rules
  };
  for (const Case& c : cases) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      if (c.value) {
        setenv(name, c.value, 1);
      } else {
        unsetenv(name);
      }
    }
    EXPECT_EQ(platform::ConfigHome(), c.config) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(platform::DataHome(), c.data) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace tarvenor
