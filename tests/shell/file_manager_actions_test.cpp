/*
 * Turning the shell registration on and off must create and delete the menu entries of four file
 * managers under the XDG data folder, and these tests compare the results on disk. The way in is
 * mainly ApplyShellRegistration; MirrorShellVerbs is called directly where a test has changed the
 * key store itself, and WriteFileManagerActions where one folder is refused. Quoting is judged by
 * effect: Exec values and the Nautilus script go through a real sh, and the words that come out
 * must equal the awkward program path that went in. Those words travel through scratch files under
 * root_ as NUL-terminated strings.
 */
#include "shell/file_manager_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "shell/key_store.h"
#include "shell/shell_registration.h"
#include "shell_test_support.h"
#include "tests/support/faulty_file_system.h"

namespace tarvenor {
namespace {

namespace fs = std::filesystem;

// The space in the path makes quoting necessary in every Exec line and in the script.
constexpr char kProgram[] = "/opt/Tarvenor AV/tarvenor";

// The path helpers build on data_home_ at each call. The rest reads results back: modes, keys of
// an entry, and the words a shell makes of a command.
class FileManagerActionsTest : public testing::XdgHomeTest {
 protected:
  fs::path Dolphin() const { return data_home_ / "kio/servicemenus/tarvenor-scan.desktop"; }
  fs::path Nemo() const { return data_home_ / "nemo/actions/tarvenor-scan.nemo_action"; }
  // This is the Russian label; tests that pass no language expect the script under this name.
  fs::path Nautilus() const { return data_home_ / "nautilus/scripts/Сканировать в Tarvenor..."; }
  fs::path Thunar() const { return data_home_ / "Thunar/sendto/tarvenor-scan.desktop"; }

  static unsigned Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type,
    // so results compare directly with values like 0755.
    return info.st_mode & 07777;
  }

  // Runs a shell command with the given environment additions; returns its exit status.
  static int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command that did not exit normally gives -1, which no exit status can equal, so a
    // comparison with 0 fails as it should.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Splits NUL-terminated words written by `printf '%s\0'`.
  static std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\0', start);
      // For a last word without its NUL, end is npos; the length is then huge and substr cuts it
      // to what is left, while the next line ends the loop.
      words.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return words;
  }

  // The arguments a desktop-entry Exec value yields once the field code at its end is taken
  // off: the string escapes are undone, then the rest is read with the rules of a POSIX shell
  // (which the desktop-entry quoting follows), then "%%" is read as "%".
  std::vector<std::string> ExecArguments(std::string exec, const std::string& field_code) {
    const std::string suffix = " " + field_code;
    // Only the field code at the very end is cut off. One inside the program path, as in
    // "/opt/100% %f %F/tarvenor", has to come through as part of the path.
    EXPECT_TRUE(exec.ends_with(suffix)) << exec;
    exec.resize(exec.size() - suffix.size());
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
      // This undoes the outer layer of escaping only: four backslashes in the file become two
      // here, and the shell below turns those into one. A lone backslash at the very end is kept
      // as it is.
      if (exec[i] == '\\' && i + 1 < exec.size()) {
        const char next = exec[++i];
        unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
      } else {
        unescaped += exec[i];
      }
    }
    const fs::path out = root_ / "exec-args";
    // The line travels in the environment because the command text is itself parsed by a shell;
    // pasted in there, its quotes and dollar signs would be read once too often. Only the eval
    // inside reads them as syntax.
    setenv("EXEC_LINE", unescaped.c_str(), 1);
    EXPECT_EQ(RunShell("sh -c 'eval \"set -- $EXEC_LINE\"; printf \"%s\\0\" \"$@\"' > '" +
                       out.string() + "'"),
              0);
    unsetenv("EXEC_LINE");
    std::vector<std::string> words = Words(ReadFile(out));
    for (std::string& word : words) {
      // The search goes on after the percent sign that was kept, so "%%%%" becomes "%%". Starting
      // again at the same place would shrink it to a single "%".
      for (std::size_t at = word.find("%%"); at != std::string::npos;
           at = word.find("%%", at + 1)) {
        word.erase(at, 1);
      }
    }
    return words;
  }

  // Returns the value of the first line that starts with the key, or a marker such as "<no Exec>"
  // that shows up in the failure message. The line feed before the key and the "=" after it keep
  // "Name" from matching "Icon-Name" or "Name[ru]". A key on the very first line is not found; in
  // these files that line is the group header.
  static std::string Line(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "<no " + key + ">";
    // The 2 stands for the line feed before the key and the "=" after it.
    const std::size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
  }
};

TEST_F(FileManagerActionsTest, RegisteringWritesTheFourFilesWithTheirModes) {
  ApplyShellRegistration(true, kProgram);

  EXPECT_EQ(ReadFile(Dolphin()),
            "[Desktop Entry]\n"
            "Type=Service\n"
            "MimeType=application/octet-stream;inode/directory;\n"
            "Actions=scan;\n"
            "X-KDE-Priority=TopLevel\n"
            "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
            "\n"
            "[Desktop Action scan]\n"
            "Name=Scan in Tarvenor...\n"
            "Name[ru]=Сканировать в Tarvenor...\n"
            "Icon=tarvenor\n"
            "Exec=\"/opt/Tarvenor AV/tarvenor\" %f\n");
  EXPECT_EQ(ReadFile(Nemo()),
            "[Nemo Action]\n"
            "Name=Scan in Tarvenor...\n"
            "Name[ru]=Сканировать в Tarvenor...\n"
            "Exec=\"/opt/Tarvenor AV/tarvenor\" %F\n"
            "Icon-Name=tarvenor\n"
            "Selection=s\n"
            "Extensions=any;\n");
  EXPECT_EQ(ReadFile(Thunar()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Scan in Tarvenor...\n"
            "Name[ru]=Сканировать в Tarvenor...\n"
            "Icon=tarvenor\n"
            "Exec=\"/opt/Tarvenor AV/tarvenor\" %f\n");
  // Only the first line and the exec line of the script are pinned here; what the script does with
  // a selection is tested by running it further down.
  const std::string script = ReadFile(Nautilus());
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n")) << script;
  EXPECT_NE(script.find("exec '/opt/Tarvenor AV/tarvenor' \"$target\"\n"), std::string::npos)
      << script;

  EXPECT_EQ(Mode(Dolphin()), 0755u);
  EXPECT_EQ(Mode(Nautilus()), 0755u);
  EXPECT_EQ(Mode(Nemo()), 0644u);
  EXPECT_EQ(Mode(Thunar()), 0644u);
  // The order of this list matters too: the language test below picks the script out of it by
  // index.
  EXPECT_EQ(FileManagerActionFiles(data_home_.string()),
            (std::vector<std::string>{Dolphin(), Nemo(), Nautilus(), Thunar()}));
}

// The desktop entries carry both names, whatever the session; the Nautilus script, whose file
// name is its label, is named in the session's language, and a change of it renames the script.
TEST_F(FileManagerActionsTest, TheScriptIsNamedInTheSessionsLanguageAndRenamedWhenItChanges) {
  const fs::path russian = Nautilus();
  const fs::path english = data_home_ / "nautilus/scripts/Scan in Tarvenor...";
  // Each step names the file that must exist and the one that must not. From the second step on,
  // the absent file is the one the step before wrote, so the switch is tried in both directions.
  struct Step {
    MenuLanguage language;
    const fs::path& present;
    const fs::path& absent;
  } const steps[] = {{MenuLanguage::English, english, russian},
                     {MenuLanguage::Russian, russian, english},
                     {MenuLanguage::English, english, russian}};
  for (const Step& step : steps) {
    ApplyShellRegistration(true, kProgram, platform::FileSystem::Default(), step.language);
    EXPECT_TRUE(fs::is_regular_file(step.present)) << step.present;
    EXPECT_FALSE(fs::exists(step.absent)) << step.absent;
    EXPECT_EQ(Mode(step.present), 0755u);
    EXPECT_EQ(Line(ReadFile(Dolphin()), "Name[ru]"), "Сканировать в Tarvenor...");
    EXPECT_EQ(Line(ReadFile(Nemo()), "Name"), "Scan in Tarvenor...");
  }
  // Index 2 is the script's place in the list, after the Dolphin and Nemo entries.
  EXPECT_EQ(FileManagerActionFiles(data_home_.string(), MenuLanguage::English)[2], english);
  // Turned off in either language, neither name is left.
  ApplyShellRegistration(false, kProgram, platform::FileSystem::Default(), MenuLanguage::Russian);
  EXPECT_FALSE(fs::exists(english));
  EXPECT_FALSE(fs::exists(russian));
}

TEST_F(FileManagerActionsTest, RemovingDeletesOnlyTheFourFiles) {
  // Each of the four folders gets a neighbour that must survive, and applications/tarvenor.desktop
  // shows that a similar name elsewhere is not enough to be deleted.
  const fs::path others[] = {
      data_home_ / "kio/servicemenus/other.desktop", data_home_ / "nemo/actions/other.nemo_action",
      data_home_ / "nautilus/scripts/My script",     data_home_ / "Thunar/sendto/other.desktop",
      data_home_ / "applications/tarvenor.desktop",
  };
  for (const fs::path& other : others) WriteFile(other, "someone else's");

  ApplyShellRegistration(true, kProgram);
  ApplyShellRegistration(false, kProgram);

  for (const fs::path& ours : {Dolphin(), Nemo(), Nautilus(), Thunar()}) {
    // symlink_status does not follow links, so even a link with a missing target would count as a
    // leftover.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ours))) << ours;
  }
  for (const fs::path& other : others) EXPECT_EQ(ReadFile(other), "someone else's") << other;
  // Removing again, with nothing there, is quiet.
  EXPECT_NO_THROW(ApplyShellRegistration(false, kProgram));
}

TEST_F(FileManagerActionsTest, RemovingDeletesALinkNotItsTarget) {
  const fs::path target = root_ / "elsewhere.desktop";
  WriteFile(target, "kept");
  // The folder must be made by hand, since nothing has been registered yet and a link cannot be
  // created in a missing folder.
  fs::create_directories(Nemo().parent_path());
  fs::create_symlink(target, Nemo());
  ApplyShellRegistration(false, kProgram);
  // Looks at the link itself: a plain exists would follow it to the target, which is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Nemo())));
  EXPECT_EQ(ReadFile(target), "kept");
}

TEST_F(FileManagerActionsTest, AFolderThatCannotBeMadeLeavesOnlyItsFileOut) {
  testing::FaultyFileSystem refusing;
  refusing.FailCreateFolders((data_home_ / "nemo/actions").string());
  // Writes the files straight from a verb, without going through the store. The caption "Scan"
  // does not name the Nautilus script: the loop below still looks for it under its usual label.
  WriteFileManagerActions(RegisteredShellVerb{"Scan", kProgram}, data_home_.string(), refusing);
  // The refusal must not leave even the parent folder behind.
  EXPECT_FALSE(fs::exists(data_home_ / "nemo"));
  for (const fs::path& written : {Dolphin(), Nautilus(), Thunar()}) {
    EXPECT_TRUE(fs::is_regular_file(written)) << written;
  }
  EXPECT_EQ(Mode(Dolphin()), 0755u);
}

// Program paths that a shell or a careless quoting would misread.
const char* const kAwkwardPrograms[] = {
    "/opt/Tarvenor AV/tarvenor",          "/opt/it's \"quoted\"/tarvenor",
    "/opt/back\\slash\\/tarvenor",        "/opt/$HOME and ${PATH}/tarvenor",
    "/opt/`id` $(id)/tarvenor",           "/opt/100% %f %F/tarvenor",
    "/opt/; rm -rf x & | > < */tarvenor", "/opt/tab\there/tarvenor",
};

// Takes each awkward path through the writer and back through a shell. The result must be exactly
// one word: a split at a space or an expanded $HOME would change the list.
TEST_F(FileManagerActionsTest, ExecLinesGiveBackTheProgramPathWhole) {
  for (const char* program : kAwkwardPrograms) {
    ApplyShellRegistration(true, program);
    EXPECT_EQ(ExecArguments(Line(ReadFile(Dolphin()), "Exec"), "%f"),
              std::vector<std::string>{program});
    EXPECT_EQ(ExecArguments(Line(ReadFile(Nemo()), "Exec"), "%F"),
              std::vector<std::string>{program});
    EXPECT_EQ(ExecArguments(Line(ReadFile(Thunar()), "Exec"), "%f"),
              std::vector<std::string>{program});
  }
}

TEST_F(FileManagerActionsTest, NautilusScriptRunsTheProgramWithTheFirstSelectedPathOnly) {
  const fs::path out = root_ / "program-args";
  for (const char* awkward : kAwkwardPrograms) {
    // A stand-in program at an awkward path that records its arguments.
    const fs::path program = root_ / fs::path(awkward).relative_path();
    WriteFile(program, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$ARGS_OUT\"\n");
    fs::permissions(program, fs::perms(0755));
    ApplyShellRegistration(true, program.string());

    // The variable holds one path per line. The cases cover two paths, of which only the first
    // counts, a path without a final line feed, and a folder whose trailing slash must stay.
    struct Case {
      std::string selection;  // NAUTILUS_SCRIPT_SELECTED_FILE_PATHS
      std::vector<std::string> arguments;
    } const cases[] = {
        {"/home/u/My Files/a $b `c` 'd'.txt\n/home/u/second\n",
         {"/home/u/My Files/a $b `c` 'd'.txt"}},
        {"/home/u/only one", {"/home/u/only one"}},
        {"/media/usb/\n", {"/media/usb/"}},
    };
    for (const Case& c : cases) {
      // The record of the run before has to go, or a script that started nothing could pass on old
      // output.
      fs::remove(out);
      setenv("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", c.selection.c_str(), 1);
      setenv("ARGS_OUT", out.c_str(), 1);
      const std::string script = Nautilus().string();
      // The script must take its path from the variable and not from its arguments, hence the
      // extra one. Its own file name has spaces, so it is quoted for the shell.
      EXPECT_EQ(RunShell("'" + script + "' ignored-name"), 0) << awkward;
      EXPECT_EQ(Words(ReadFile(out)), c.arguments) << awkward;
    }
    // Nothing selected (a remote folder, say): the program is not started.
    fs::remove(out);
    setenv("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", "", 1);
    EXPECT_EQ(RunShell("'" + Nautilus().string() + "'"), 0);
    // The record was deleted just before, so its absence proves that the program did not run.
    EXPECT_FALSE(fs::exists(out));
  }
  // setenv changes the whole test process, so both variables are cleared for the tests that
  // follow.
  unsetenv("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS");
  unsetenv("ARGS_OUT");
}

TEST_F(FileManagerActionsTest, TheMirrorFollowsTheStoreNotTheCaller) {
  // Only the folder class holds the verb: the entry is still offered.
  FileTAddAction("Directory", kShellVerb, "Caption from the store", ShellCommandLine("/x/prog"));
  MirrorShellVerbs();
  // A caption of someone else's has no translation: it is the one name.
  EXPECT_EQ(Line(ReadFile(Nemo()), "Name"), "Caption from the store");
  // Line returns this marker when the key is missing, so the check is that no Russian name was
  // written.
  EXPECT_EQ(Line(ReadFile(Nemo()), "Name[ru]"), "<no Name[ru]>");
  EXPECT_EQ(Line(ReadFile(Nemo()), "Exec"), "\"/x/prog\" %F");

  // A command the mirror cannot read as "PROGRAM" %1 with an absolute program runs nothing.
  const char* const unreadable[] = {"/x/prog %1", "\"relative/prog\" %1", "\"/x/prog\"",
                                    "\"/x/prog\" %1 --more", "\"\" %1"};
  // The entry made above still exists on the first pass, so its absence shows that the mirror
  // removes it and does not just skip writing. The later commands must not bring it back.
  for (const char* command : unreadable) {
    FileTAddAction("Directory", kShellVerb, "c", command);
    MirrorShellVerbs();
    EXPECT_FALSE(fs::exists(Nemo())) << command;
  }
}

TEST_F(FileManagerActionsTest, FindsTheVerbInClassOrderAndKeepsQuotesInsideTheProgram) {
  FileTAddAction("Drive", kShellVerb, "drive", ShellCommandLine("/drive/prog"));
  // The stored command is "/a "b" %1/prog" %1, quotes included. Reading up to the first quote
  // followed by %1 would give /a "b, so the end must be matched at the end of the text.
  FileTAddAction("*", kShellVerb, "files", ShellCommandLine("/a \"b\" %1/prog"));
  const auto verb = FindRegisteredShellVerb(KeyStore(StoreFile()));
  // The lines below dereference the optional, so the test has to stop here when it is empty.
  ASSERT_TRUE(verb.has_value());
  // "Drive" was added first and still loses to "*": the order of the classes decides, not the
  // order of adding.
  EXPECT_EQ(verb->caption, "files");
  EXPECT_EQ(verb->program, "/a \"b\" %1/prog");
}

TEST_F(FileManagerActionsTest, AnUnreadableStoreLeavesTheFilesAsTheyAre) {
  ApplyShellRegistration(true, kProgram);
  fs::remove(StoreFile());
  // A folder in the place of the store file makes reading fail. That must not be taken for a store
  // without the verb, which would delete all four files.
  fs::create_directories(StoreFile());
  MirrorShellVerbs();
  for (const fs::path& ours : {Dolphin(), Nemo(), Nautilus(), Thunar()}) {
    EXPECT_TRUE(fs::exists(ours)) << ours;
  }
}

TEST_F(FileManagerActionsTest, QuotingHelpers) {
  EXPECT_EQ(QuoteExecArgument("/a b/c"), "\"/a b/c\"");
  // Backslash: escaped for the argument (\\), then doubled by the string escape (\\\\).
  EXPECT_EQ(QuoteExecArgument("a\\b\"c$d`e%f"), "\"a\\\\\\\\b\\\\\"c\\\\$d\\\\`e%%f\"");
  // The leading space becomes \s, the backslash is doubled, and the tab and the line feed become
  // \t and \n, so the value stays on one line.
  EXPECT_EQ(EscapeDesktopString(" lead\\tab\tnl\n"), "\\slead\\\\tab\\tnl\\n");
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is added
  // and the quoting starts again.
  EXPECT_EQ(QuoteShellWord("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace tarvenor
