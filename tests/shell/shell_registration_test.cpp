/*
 * Registering the scan verb means writing it with its command under three classes in the key
 * store: "*", "Directory" and "Drive". ApplyShellRegistration does this for all three, while
 * FileTAddAction and FileTDelAction work on a single class and are tested on how they turn a class
 * and a verb into key paths. Errors are swallowed by these calls, so the tests open the store anew
 * and look at what it holds, or count the write attempts of a failing file system.
 */
#include "shell/shell_registration.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shell/key_store.h"
#include "shell_test_support.h"

namespace tarvenor {
namespace {

using testing::FailingWritesFileSystem;

// Written out here instead of using kShellCaption, so a changed constant is noticed by the first
// test.
constexpr char kCaption[] = "Сканировать в Tarvenor...";
constexpr char kProgram[] = "/opt/Tarvenor AV/tarvenor";

class ShellRegistrationTest : public testing::XdgHomeTest {
 protected:
  // Reads the file anew on each call, so a test sees only what has reached the disk.
  KeyStore Store() const { return KeyStore(StoreFile()); }
};

TEST_F(ShellRegistrationTest, ConstantsAreTheDocumentedOnes) {
  EXPECT_STREQ(kShellVerb, "TRAV.Scan");
  EXPECT_STREQ(kShellCaption, kCaption);
  EXPECT_EQ(ShellCommandLine(kProgram), "\"/opt/Tarvenor AV/tarvenor\" %1");
}

TEST_F(ShellRegistrationTest, RegisteringWritesTheSixKeysForAllThreeClasses) {
  ApplyShellRegistration(true, kProgram);

  const KeyStore store = Store();
  for (const char* class_name : {"*", "Directory", "Drive"}) {
    const std::string verb = std::string(class_name) + "\\Shell\\TRAV.Scan";
    EXPECT_EQ(store.DefaultValue(verb), kCaption) << class_name;
    EXPECT_EQ(store.DefaultValue(verb + "\\Command"), "\"/opt/Tarvenor AV/tarvenor\" %1")
        << class_name;
    // The command is the only thing below the verb.
    EXPECT_EQ(store.SubkeyNames(verb), std::vector<std::string>{"Command"});
  }
  EXPECT_EQ(store.SubkeyNames(""), (std::vector<std::string>{"*", "Directory", "Drive"}));
  const std::string text = ReadFile(StoreFile());
  // Looks at the raw text as well: the quotes around the program carry a backslash in the file,
  // which DefaultValue hides by undoing it.
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\Drive\\Shell\\TRAV.Scan\\Command]\r\n"
                      "@=\"\\\"/opt/Tarvenor AV/tarvenor\\\" %1\"\r\n"),
            std::string::npos)
      << text;
}

TEST_F(ShellRegistrationTest, RegisteringAgainNamesTheProgramThatRanLast) {
  ApplyShellRegistration(true, kProgram);
  // The same verb is written again, so the new command replaces the old one in each class.
  ApplyShellRegistration(true, "/home/user/moved/tarvenor");
  const KeyStore store = Store();
  for (const char* class_name : {"*", "Directory", "Drive"}) {
    EXPECT_EQ(store.DefaultValue(std::string(class_name) + "\\Shell\\TRAV.Scan\\Command"),
              "\"/home/user/moved/tarvenor\" %1");
  }
}

TEST_F(ShellRegistrationTest, RemovingTakesTheVerbFromAllThreeClassesAndKeepsTheShellKeys) {
  ApplyShellRegistration(true, kProgram);
  for (const char* class_name : {"*", "Directory", "Drive"}) {
    // A second verb in every class shows that removal takes only its own key, and that the Shell
    // key above both stays.
    FileTAddAction(class_name, "Other", "Someone else's verb", "other %1");
  }
  ApplyShellRegistration(false, kProgram);

  const KeyStore store = Store();
  for (const char* class_name : {"*", "Directory", "Drive"}) {
    const std::string shell = std::string(class_name) + "\\Shell";
    EXPECT_FALSE(store.KeyExists(shell + "\\TRAV.Scan")) << class_name;
    EXPECT_FALSE(store.KeyExists(shell + "\\TRAV.Scan\\Command")) << class_name;
    EXPECT_EQ(store.SubkeyNames(shell), std::vector<std::string>{"Other"}) << class_name;
  }
}

TEST_F(ShellRegistrationTest, RemovingFromAnEmptyStoreLeavesEmptyShellKeys) {
  ApplyShellRegistration(false, kProgram);
  const KeyStore store = Store();
  for (const char* class_name : {"*", "Directory", "Drive"}) {
    // Removal opens the shell key and thereby creates it, here spelled "shell", while adding
    // spells it "Shell". Names compare without regard to case, so both reach the same key, and the
    // first spelling stays.
    EXPECT_EQ(store.SubkeyNames(class_name), std::vector<std::string>{"shell"}) << class_name;
    EXPECT_TRUE(store.SubkeyNames(std::string(class_name) + "\\shell").empty());
  }
}

TEST_F(ShellRegistrationTest, AddActionMapsClassAndVerbToTheirKeys) {
  // An extension loses its dot and gains "_auto_file", with its letters kept: ".TXT" gives
  // "TXT_auto_file". A trailing backslash is dropped from class and verb, and an empty verb takes
  // the caption as its key name.
  struct Case {
    const char* class_name;
    const char* verb;
    const char* caption;
    const char* verb_key;  // the key that must hold the caption
  } const cases[] = {
      {"*", "TRAV.Scan", "c", "*\\Shell\\TRAV.Scan"},
      {".log", "TRAV.Scan", "c", "log_auto_file\\Shell\\TRAV.Scan"},
      {".TXT", "Open", "c", "TXT_auto_file\\Shell\\Open"},
      {"Directory\\", "TRAV.Scan\\", "c", "Directory\\Shell\\TRAV.Scan"},
      {"Drive", "", "Scan it", "Drive\\Shell\\Scan it"},
      {"Folder", "", kCaption, "Folder\\Shell\\Сканировать в Tarvenor..."},
  };
  for (const Case& c : cases) {
    // Starts each case without a store, since keys left by the one before would spoil the count of
    // one per level.
    std::filesystem::remove(StoreFile());
    FileTAddAction(c.class_name, c.verb, c.caption, "cmd %1");
    const KeyStore store = Store();
    EXPECT_EQ(store.DefaultValue(c.verb_key), c.caption) << c.class_name << " / " << c.verb;
    EXPECT_EQ(store.DefaultValue(std::string(c.verb_key) + "\\Command"), "cmd %1")
        << c.class_name << " / " << c.verb;
    // Exactly one key per level: a second "\" would have made an empty-named key, a missed
    // mapping a second class.
    std::string path;
    // Walks down the expected path. For "Drive\Shell\Scan it" it looks below the root, "Drive",
    // "Drive\Shell" and the verb itself, whose single subkey is Command, and stops when no
    // backslash is left.
    for (std::size_t start = 0;;) {
      EXPECT_EQ(store.SubkeyNames(path).size(), 1u) << c.class_name << " at '" << path << "'";
      const std::size_t end = std::string_view(c.verb_key).find('\\', start);
      if (end == std::string::npos) break;
      path = std::string(c.verb_key, end);
      start = end + 1;
    }
  }
}

TEST_F(ShellRegistrationTest, DelActionMapsTheClassAndRemovesTheVerbWithItsCommand) {
  // The class or verb is spelled differently for removing than for adding in the last two cases,
  // by a trailing backslash or by case, and must still reach the same key.
  struct Case {
    const char* added_class;
    const char* removed_class;
    const char* verb;
    const char* verb_key;
  } const cases[] = {
      {".log", ".log", "TRAV.Scan", "log_auto_file\\Shell\\TRAV.Scan"},
      {"*", "*\\", "TRAV.Scan", "*\\Shell\\TRAV.Scan"},
      {"Drive", "drive", "trav.scan\\", "Drive\\Shell\\TRAV.Scan"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(StoreFile());
    FileTAddAction(c.added_class, "TRAV.Scan", kCaption, "cmd %1");
    // Makes sure there is something to remove; otherwise the checks for absence below would pass
    // without proving anything.
    ASSERT_TRUE(Store().KeyExists(std::string(c.verb_key) + "\\Command"));
    FileTDelAction(c.removed_class, c.verb);
    const KeyStore store = Store();
    EXPECT_FALSE(store.KeyExists(c.verb_key)) << c.removed_class;
    EXPECT_FALSE(store.KeyExists(std::string(c.verb_key) + "\\Command")) << c.removed_class;
    // "\TRAV.Scan" has 10 characters, so cutting them off leaves the Shell key, which must stay. A
    // new case therefore needs a verb_key with this ending.
    EXPECT_TRUE(store.KeyExists(std::string(c.verb_key, std::strlen(c.verb_key) - 10)));
  }
}

TEST_F(ShellRegistrationTest, DelActionWithAnEmptyVerbDeletesNothing) {
  FileTAddAction("*", "TRAV.Scan", kCaption, "cmd %1");
  FileTAddAction("*", "Other", "other", "other %1");
  // Adding falls back to the caption for an empty verb, but removing has no caption and must not
  // take the Shell key itself for its target.
  FileTDelAction("*", "");
  const KeyStore store = Store();
  EXPECT_EQ(store.SubkeyNames("*\\Shell"), (std::vector<std::string>{"Other", "TRAV.Scan"}));
}

TEST_F(ShellRegistrationTest, TheRegistrationPersistsAcrossRuns) {
  ApplyShellRegistration(true, kProgram);
  const std::string first = ReadFile(StoreFile());
  ApplyShellRegistration(true, kProgram);  // a later start with the setting still on
  EXPECT_EQ(ReadFile(StoreFile()), first);
  // The lookup is in small letters throughout, so it also relies on names being compared without
  // case.
  EXPECT_EQ(Store().DefaultValue("drive\\shell\\trav.scan"), kCaption);
}

TEST_F(ShellRegistrationTest, AStartWithTheRegistrationInPlaceWritesNothing) {
  ApplyShellRegistration(true, kProgram);
  // Used as a counter: with 0 allowed writes, each attempt fails but is still counted, and the
  // calls swallow the error.
  FailingWritesFileSystem counting(0);
  ApplyShellRegistration(true, kProgram, counting);
  // Goes through the real file system, so that the next call finds the verb already removed and
  // has nothing to write.
  ApplyShellRegistration(false, kProgram);
  ApplyShellRegistration(false, kProgram, counting);
  EXPECT_EQ(counting.attempts(), 0);
  // A changed program path is a change: it is written.
  ApplyShellRegistration(true, "/elsewhere/tarvenor", counting);
  EXPECT_GT(counting.attempts(), 0);
}

TEST_F(ShellRegistrationTest, FailuresAreSilentAndEveryCallOfTheStepStillRuns) {
  // No write succeeds: each of the three calls tries once, fails and ends quietly.
  FailingWritesFileSystem failing(0);
  EXPECT_NO_THROW(ApplyShellRegistration(true, kProgram, failing));
  EXPECT_EQ(failing.attempts(), 3);
  // The failed attempts must not leave a partly written store file behind.
  EXPECT_FALSE(std::filesystem::exists(StoreFile()));
}

TEST_F(ShellRegistrationTest, WhatAFailedCallWroteBeforeItsErrorStays) {
  // The first call creates the verb key (one write), then fails setting its caption.
  FailingWritesFileSystem failing(1);
  // The call returns normally although its second write fails, and what the first one wrote is not
  // taken back.
  FileTAddAction("*", "TRAV.Scan", kCaption, "cmd %1", failing);
  const KeyStore store = Store();
  EXPECT_TRUE(store.KeyExists("*\\Shell\\TRAV.Scan"));
  EXPECT_EQ(store.DefaultValue("*\\Shell\\TRAV.Scan"), std::nullopt);
}

TEST_F(ShellRegistrationTest, AnUnreadableStoreIsLeftAlone) {
  std::filesystem::create_directories(StoreFile());
  EXPECT_NO_THROW(ApplyShellRegistration(true, kProgram));
  EXPECT_NO_THROW(ApplyShellRegistration(false, kProgram));
  EXPECT_TRUE(std::filesystem::is_directory(StoreFile()));
  // An empty folder shows that nothing was written into it either, not even a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(StoreFile()));
}

}  // namespace
}  // namespace tarvenor
