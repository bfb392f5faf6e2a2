#include "settings/exclusions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvenor {
namespace {

TEST(Exclusions, MatchingFollowsEveryRule) {
  struct Case {
    const char* entry;
    const char* path;
    bool excluded;
  } const cases[] = {
      // A path entry: the whole absolute path, and everything below a folder.
      {"/home/u/VMs", "/home/u/VMs", true},
      {"/home/u/VMs", "/home/u/VMs/", true},
      {"/home/u/VMs", "/home/u/VMs/disk.img", true},
      {"/home/u/VMs/", "/home/u/VMs/a/b", true},
      {"/home/u/VMs", "/home/u/VMs2", false},
      {"/home/u/VMs", "/home/u/vms", false},    // case counts
      {"/home/u/VMs", "/home/u", false},        // the folder above is not covered
      {"/home/u/VMs", "/x/home/u/VMs", false},  // anchored at the root
      // "*" and "?" stay within one name.
      {"/home/*/VMs", "/home/u/VMs/a", true},
      {"/home/*/VMs", "/home/u/x/VMs", false},
      {"/tmp/*.iso", "/tmp/a.iso", true},
      {"/tmp/*.iso", "/tmp/.iso", true},
      {"/tmp/*.iso", "/tmp/d/a.iso", false},
      {"/tmp/?.iso", "/tmp/a.iso", true},
      {"/tmp/?.iso", "/tmp/ab.iso", false},
      {"/tmp/a*b*c", "/tmp/aXbYbZc", true},
      {"/tmp/a*b*c", "/tmp/aXbYbZ", false},
      // "**" as a whole segment: any number of folders, none included.
      {"/srv/**/cache", "/srv/cache", true},
      {"/srv/**/cache", "/srv/a/b/c/cache/x.bin", true},
      {"/srv/**/cache", "/srv/a/cachet", false},
      {"/srv/**", "/srv/a/b", true},
      {"**/build", "/home/u/src/build/out.o", true},
      {"**/build", "/home/u/src/builds", false},
      {"/a/**/b/**/c", "/a/x/b/y/z/c", true},
      {"/a/**/b/**/c", "/a/x/c", false},
      {"/srv/x**y", "/srv/xzzy", true},  // not a whole segment: like "*"
      // A name entry: a file or folder of that name at any depth.
      {"node_modules", "/home/u/p/node_modules/lib/x.js", true},
      {"node_modules", "/node_modules", true},
      {"node_modules", "/home/u/p/node_modules2/x.js", false},
      {"node_modules/", "/home/u/p/node_modules/x", true},
      {"*.vmdk", "/data/vm/disk.vmdk", true},
      {"*.vmdk", "/data/vm/disk.vmdk.txt", false},
      {"?", "/a/b/c", true},
      {"??", "/a/b/c", false},
      // Entries that could never match are ignored rather than read some other way.
      {"", "/anything", false},
      {"home/u", "/home/u", false},
      // The root holds everything.
      {"/", "/etc/passwd", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExclusionList({c.entry}).Excludes(c.path), c.excluded)
        << "entry " << c.entry << ", path " << c.path;
  }
}

TEST(Exclusions, EntriesThatCouldNeverMatchAreNamed) {
  struct Case {
    const char* entry;
    ExclusionProblem problem;
  } const cases[] = {
      {"", ExclusionProblem::Empty},
      {"home/u", ExclusionProblem::RelativePath},
      {"./build", ExclusionProblem::RelativePath},
      {"*/cache", ExclusionProblem::RelativePath},
      {"/home/u", ExclusionProblem::None},
      {"**/build", ExclusionProblem::None},
      {"build/", ExclusionProblem::None},
      {"*.iso", ExclusionProblem::None},
      {"/", ExclusionProblem::None},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckExclusion(c.entry), c.problem) << c.entry;
}

// Scans give resolved paths (no "." or ".." in them), so an entry is normalised the same way
// before it is matched; written with dots, it still covers its folder.
TEST(Exclusions, EntriesWithDotsAreNormalisedAndMatchTheResolvedPath) {
  struct Case {
    const char* entry;
    const char* normal;
    const char* path;  // a resolved path the entry must cover
  } const cases[] = {
      {"/home/u/./VMs", "/home/u/VMs", "/home/u/VMs/disk.img"},
      {"/home/u/docs/../VMs", "/home/u/VMs", "/home/u/VMs"},
      {"/home/u/VMs/.", "/home/u/VMs", "/home/u/VMs/a"},
      {"/home/u/VMs/./", "/home/u/VMs/", "/home/u/VMs/a"},
      {"/home//u///VMs", "/home/u/VMs", "/home/u/VMs/a"},
      {"/home/u/a/b/../../VMs", "/home/u/VMs", "/home/u/VMs/a"},
      {"/../../srv", "/srv", "/srv/x"},  // nothing is above the root
      {"/..", "/", "/etc/passwd"},
      {"/srv/*/../cache", "/srv/cache", "/srv/cache/x"},
      {"/srv/**/../cache", "/srv/**/cache", "/srv/a/cache"},
      {"**/./build", "**/build", "/home/u/src/build/out.o"},
      {"**/src/../build", "**/build", "/build/out.o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(NormaliseExclusion(c.entry), c.normal);
    const ExclusionList list({c.entry});
    EXPECT_EQ(list.Entries(), std::vector<std::string>{c.normal});
    EXPECT_TRUE(list.Excludes(c.path));
  }
  // Left as they are: names (no path to normalise), the root, and entries refused as written.
  for (const char* entry : {"node_modules", "..", ".", "/", "", "home/../u", "./build", "*.iso"}) {
    EXPECT_EQ(NormaliseExclusion(entry), entry);
  }
  // Dots never make an entry cover more than the folder it names.
  EXPECT_FALSE(ExclusionList({"/home/u/docs/../VMs"}).Excludes("/home/u/docs"));
  EXPECT_FALSE(ExclusionList({"/home/u/docs/../VMs"}).Excludes("/home/u/VMs2"));
}

TEST(Exclusions, AnyEntryOfTheListExcludes) {
  const ExclusionList list({"/home/u/VMs", "*.iso", "home/relative"});
  EXPECT_TRUE(list.Excludes("/home/u/VMs/x"));
  EXPECT_TRUE(list.Excludes("/tmp/a.iso"));
  EXPECT_FALSE(list.Excludes("/home/relative"));
  EXPECT_FALSE(list.Excludes("/home/u/docs/a.txt"));
  EXPECT_FALSE(ExclusionList().Excludes("/home/u"));
}

}  // namespace
}  // namespace tarvenor
