/*
 * Checks how a mounts table becomes a list of drives, first on a fixed text and then on the
 * running system. ParseDrives gets the table and a number as arguments, so its filtering, captions
 * and kinds can be compared exactly. ListDrives and MountPointOf answer for the real machine, so
 * those checks are mostly limited to the closing slash.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

namespace tarvenor::platform {
namespace {

TEST(Drives, MountsTableGivesOneRowPerRealMountWithItsIcon) {
  // The device names are made up so that the machine's own disks do not decide the kinds. Some
  // lines differ in one respect, such as x-gvfs-hide against x-gvfs-show.
  const std::string mounts =
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "/dev/nonexistent-disk1 / ext4 rw 0 0\n"
      "devtmpfs /dev devtmpfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "//host/share /mnt/smb cifs rw 0 0\n"
      "/dev/nonexistent-sr0 /mnt/cd iso9660 ro 0 0\n"
      "/dev/nonexistent-sdb1 /media/user/USB\\040Stick vfat rw 0 0\n"
      "/dev/nonexistent-loop1 /snap/core/1 squashfs ro 0 0\n"
      "overlay /var/lib/ovl overlay rw 0 0\n"
      "ramfs /mnt/ram ramfs rw 0 0\n"
      "/dev/nonexistent-disk2 /home ext4 rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw,nosuid 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "/dev/nonexistent-sdc1 /run/media/user/Card vfat rw 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n"
      "tmpfs /run/user/1001 tmpfs rw 0 0\n"
      "tmpfs /run/lock tmpfs rw 0 0\n"
      "tmpfs /dev/hugepages tmpfs rw 0 0\n"
      "tmpfs /sys/fs/cgroup tmpfs ro 0 0\n"
      "tmpfs /proc/driver tmpfs rw 0 0\n"
      "tmpfs /snap tmpfs rw 0 0\n"
      "/dev/nonexistent-disk3 /srv/hidden ext4 rw,x-gvfs-hide 0 0\n"
      "/dev/nonexistent-disk4 /srv/shown ext4 rw,x-gvfs-show 0 0\n"
      "/dev/nonexistent-disk5 /devices ext4 rw 0 0\n"
      "garbage\n";
  // With 1000 given, /run/user/1000 is listed and /run/user/1001 is not.
  const std::vector<Drive> drives = ParseDrives(mounts, 1000);
  std::vector<std::pair<std::string, DriveKind>> got;
  for (const Drive& d : drives) got.emplace_back(d.caption, d.kind);
  // Rows keep the table's order, and \040 becomes a space. /devices stays although its text begins
  // with /dev, so a system folder must match as a whole path component.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, DriveKind>>{
                     {"/", DriveKind::Fixed},
                     {"/mnt/nfs/", DriveKind::Remote},
                     {"/mnt/smb/", DriveKind::Remote},
                     {"/mnt/cd/", DriveKind::CdRom},
                     {"/media/user/USB Stick/", DriveKind::Removable},
                     {"/var/lib/ovl/", DriveKind::Remote},  // undetermined
                     {"/mnt/ram/", DriveKind::Fixed},
                     {"/home/", DriveKind::Fixed},
                     {"/dev/shm/", DriveKind::Fixed},  // RAM disk
                     {"/tmp/", DriveKind::Fixed},
                     {"/run/media/user/Card/", DriveKind::Removable},
                     {"/run/user/1000/", DriveKind::Fixed},
                     {"/srv/shown/", DriveKind::Fixed},
                     {"/devices/", DriveKind::Fixed},
                 }));
}

TEST(Drives, TheRealTableListsTheRootAndTheProgramsMount) {
  const std::vector<Drive> drives = ListDrives();
  ASSERT_FALSE(drives.empty());
  for (const Drive& d : drives) EXPECT_EQ(d.caption.back(), '/') << d.caption;
  EXPECT_EQ(MountPointOf("/"), "/");
  // This link leads to the running test binary, whose mount differs between machines.
  const std::string mount = MountPointOf("/proc/self/exe");
  EXPECT_EQ(mount.back(), '/');
  // The proc mount is found here although ParseDrives leaves it out of its rows.
  EXPECT_EQ(MountPointOf("/proc"), "/proc/");
}

}  // namespace
}  // namespace tarvenor::platform
