/*
 * Checks how the area list is built from drives and stored user areas, and how removing or adding
 * an area changes the list, the settings and Options.ini. The first two tests work on plain rows.
 * The AreaMenu tests drive a TFrontEnd over a temporary folder, where a row number has to be
 * matched to a stored area before the settings change. The list is a snapshot that follows the
 * settings only when it is rebuilt, so several tests compare the two.
 */
#include "ui/area_list.h"

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_prompts.h"
#include "ui/front_end.h"

namespace tarvenor {
namespace {

using platform::Drive;
using platform::DriveKind;
using testing::FakePrompts;
using testing::TempDir;

TEST(AreaRows, DrivesFirstThenUserAreasWithTheirStoredMarks) {
  const std::vector<Drive> drives = {{"/", DriveKind::Fixed},
                                     {"/mnt/net/", DriveKind::Remote},
                                     {"/media/cd/", DriveKind::CdRom},
                                     {"/media/usb/", DriveKind::Removable}};
  // Marks are copied as stored, not tested again.
  const QVector<TUserArea> areas = {{"/nowhere/", kAreaExists}, {"/tmp/", kAreaMissing}};
  // Drive kinds become marks 0 to 3, while kAreaExists appears as 4 and kAreaMissing as 5, so the
  // mark alone tells a user row from a drive row.
  EXPECT_EQ(BuildAreaRows(drives, areas), (QVector<TAreaRow>{{"/", 3},
                                                             {"/mnt/net/", 0},
                                                             {"/media/cd/", 1},
                                                             {"/media/usb/", 2},
                                                             {"/nowhere/", 4},
                                                             {"/tmp/", 5}}));
}

// A position counts just the rows marked 4 or 5. Row 3 gives 1 because the drive at row 2 is
// skipped; drive rows and row numbers outside the list give -1.
TEST(AreaRows, PositionAmongUserRows) {
  TAreaList list;
  list.SetRows({{"/", 3}, {"/a/", 4}, {"/b/", 0}, {"/c/", 5}});
  EXPECT_EQ(list.UserAreaPosition(0), -1);
  EXPECT_EQ(list.UserAreaPosition(1), 0);
  EXPECT_EQ(list.UserAreaPosition(2), -1);
  EXPECT_EQ(list.UserAreaPosition(3), 1);
  EXPECT_EQ(list.UserAreaPosition(4), -1);
  EXPECT_EQ(list.UserAreaPosition(-1), -1);
}

// The area menu's remove and add commands, through the front end.
class AreaMenu : public ::testing::Test {
 protected:
  // The areas go straight into the settings, which writes no Options.ini, so the list has to be
  // built afterwards. Row 0 is then the drive, and rows 1 to 3 hold positions 0 to 2.
  AreaMenu() {
    front.Settings().AppendUserArea(QString::fromStdString(dir.MakeDir("one")));
    front.Settings().AppendUserArea(QString::fromStdString(dir.MakeDir("two")));
    front.Settings().AppendUserArea(QString::fromStdString(dir.MakeDir("three")));
    front.CreateDrivesList();
  }
  QStringList StoredPaths() {
    QStringList paths;
    for (const TUserArea& area : front.Settings().PathList()) paths << area.path;
    return paths;
  }
  // The read error is dropped: a file that was never written gives empty text.
  std::string OptionsBytes() {
    std::string bytes;
    std::error_code error;
    fs.ReadWholeFile(dir / "Options.ini", bytes, error);
    return bytes;
  }
  QString Area(const char* name) { return QString::fromStdString(dir.path() + name + "/"); }

  TempDir dir;
  // The kernel is built on fs, and front on the kernel and prompts, so the declaration order
  // matters.
  testing::FaultyFileSystem fs;
  Kernel kernel{fs};
  FakePrompts prompts;
  TFrontEnd front{kernel, prompts,
                  TFrontEndConfig{dir.path(), dir.path() + "tarvenor",
                                  [] {
                                    return std::vector<Drive>{{"/", DriveKind::Fixed}};
                                  },
                                  nullptr, ""}};
};

TEST_F(AreaMenu, RemovingTheFirstAndLastUserRowsRemovesTheirStoredAreas) {
  front.RemoveUserArea(1);  // first user row
  EXPECT_EQ(StoredPaths(), QStringList({Area("two"), Area("three")}));
  // The rows have moved up: "three" went from row 3 to row 2.
  front.RemoveUserArea(2);  // now the last
  EXPECT_EQ(StoredPaths(), QStringList({Area("two")}));
  EXPECT_EQ(front.Areas().Rows().size(), 2);
  EXPECT_NE(OptionsBytes().find("PATH=" + Area("two").toStdString() + "\r\n"), std::string::npos);
  EXPECT_EQ(OptionsBytes().find("one"), std::string::npos);
}

TEST_F(AreaMenu, DriveRowOrNoSelectionRemovesNothingButRewritesTheFile) {
  for (int row : {0, -1}) {
    std::error_code ignored;
    // Deleting the file first proves that the text found below was written by this call. On the
    // first pass there is no file yet, hence the ignored error.
    fs.RemoveFile(dir / "Options.ini", ignored);
    front.RemoveUserArea(row);
    EXPECT_EQ(StoredPaths().size(), 3);
    EXPECT_NE(OptionsBytes().find("PATH="), std::string::npos);
  }
}

TEST_F(AreaMenu, RowWithoutStoredAreaStaysAndNothingIsWritten) {
  // Row 3 still stands for position 2, but two areas remain stored. Unlike a drive row, this ends
  // the command before the save.
  front.Settings().RemoveUserArea(2);  // as a cancelled settings dialog would leave it
  front.RemoveUserArea(3);
  EXPECT_EQ(front.Areas().Rows().size(), 4);
  EXPECT_EQ(OptionsBytes(), "");
}

TEST_F(AreaMenu, AddingAFolderAppendsASlashEvenToTheRootAndSaves) {
  EXPECT_TRUE(front.AddUserArea("/"));
  // "one" is already stored, and the duplicate becomes a new entry.
  EXPECT_TRUE(front.AddUserArea(Area("one").chopped(1)));
  EXPECT_EQ(StoredPaths().mid(3), QStringList({"//", Area("one")}));
  EXPECT_EQ(front.Areas().Rows().last(), (TAreaRow{Area("one"), kAreaExists}));
  EXPECT_NE(OptionsBytes().find("PATH=//\r\n"), std::string::npos);
}

TEST_F(AreaMenu, AddingFailsVisiblyForAnUnstorablePathOrAFailedWrite) {
  EXPECT_FALSE(front.AddUserArea(QString::fromStdString(dir.path()) + "日本"));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(StoredPaths().size(), 3);

  // Set only now, so the refusal above cannot come from a failed write.
  fs.FailWrites(dir / "Options.ini");
  EXPECT_FALSE(front.AddUserArea(Area("one").chopped(1)));
  ASSERT_EQ(prompts.messages.size(), 2u);
  EXPECT_EQ(prompts.messages[1].kind, TUserPrompts::Kind::Error);
  // The area stays stored for the next save; the list is not rebuilt.
  EXPECT_EQ(StoredPaths().size(), 4);
  EXPECT_EQ(front.Areas().Rows().size(), 4);
}

}  // namespace
}  // namespace tarvenor
