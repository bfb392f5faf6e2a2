#pragma once
// The one walk of a folder tree, shared by the scan, the database loader and the plug-in
// loader, so its rules are decided in one place: depth first, each folder's entries in
// directory order, a folder entered where it is met; "." and ".." passed over; a symbolic link
// is passed over whatever it points to (never yielded, never entered: what it points to is
// met where it lies, if inside the walk); the walk stays on the mount it started on (a folder
// that is the root of another mount is passed over). The starting folder itself may be
// reached through links: they are followed to open it.
//
// Depth costs no descriptors: at most kMaxOpenFolders directory searches are open at once.
// Going deeper than that, the walk reads the rest of the shallowest open folder into memory
// and closes its search; coming back up to such a folder, it takes the folder's search back
// through the ".." of the folder below, checked to be the same folder, so nothing depends on a
// directory position surviving a reopen. Memory grows with the depth and with the entries
// still to visit in folders read ahead; the current folder's path is kept once, not per level.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tarvenor::platform {

class FolderWalk {
 public:
  // Directory searches one walk holds open at most, whatever the depth.
  static constexpr std::size_t kMaxOpenFolders = 32;

  // Asked about each entry's path (no final "/", also for a folder) before the walk yields or
  // enters it; true passes the entry over: a folder is then not entered at all. The path it is
  // asked about is the resolved one: the starting folder as ResolvePath gives it (when it
  // can), followed by the names below it, which are links to nothing since links are passed
  // over. So a walk started through a link or a ".." meets the exclusions where it really is.
  using Excluded = std::function<bool(const std::string& path)>;

  // A walk of folder (ending with "/"); a folder that cannot be searched yields nothing.
  // stopped, when given, is asked before each entry; once it answers true the walk ends.
  // excluded, when given, passes entries over (the scans' exclusions).
  FolderWalk(FileSystem& fs, const std::string& folder,
             std::function<bool()> stopped = {}, Excluded excluded = {});
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // Steps to the next entry that is neither a folder nor a symbolic link (files, special
  // files); false at the end of the tree or once stopped.
  bool Next();
  // True when the walk ended because `stopped` answered true.
  bool Stopped() const { return stopped_now_; }
  // The entry Next stepped to, and the folder holding it (ending with "/").
  const DirEntry& Entry() const { return entry_; }
  const std::string& Folder() const { return folder_; }
  std::string Path() const { return folder_ + entry_.name; }

 private:
  struct Level {
    // The folder's search while held; null once closed (or when it could not be had back).
    std::unique_ptr<DirectorySearch> search;
    // False once the folder's remaining entries were read ahead into `rest`; its search, if
    // held again, then serves only to open sub-folders and the way up.
    bool listing = true;
    std::vector<DirEntry> rest;  // in directory order, from `next` on still to visit
    std::size_t next = 0;
    std::size_t folder_length = 0;  // of folder_ while this folder is the current one
    FolderIdentity identity;
  };

  bool ReadEntry(Level& level);
  bool HasRest(const Level& level) const {
    return !level.listing && level.next < level.rest.size();
  }
  void Enter(const std::string& name);
  void Leave();
  void PopLevel();
  // Reads the shallowest open folder ahead and closes its search when the limit is reached.
  void MakeRoom();
  // The search of `level` (the current one), got back from `below`, the search of a folder
  // that was inside it; by path when that fails. nullptr when the folder there is not the one
  // walked before.
  std::unique_ptr<DirectorySearch> TakeBack(
      std::unique_ptr<DirectorySearch> below, const Level& level);

  // The path the exclusions are asked about for the current entry.
  std::string ExclusionPath() const;

  FileSystem& fs_;
  std::function<bool()> stopped_;
  Excluded excluded_;
  // The starting folder resolved (ending with "/"), and the length of the starting folder as
  // given, which it stands for in the exclusions' paths.
  std::string resolved_start_;
  std::size_t start_length_ = 0;
  bool stopped_now_ = false;
  std::vector<Level> levels_;  // from the starting folder down to the current one
  std::string folder_;         // the current folder's path
  DirEntry entry_;
  // Levels holding a search; they are always the deepest ones.
  std::size_t open_ = 0;
  // Levels read ahead with entries still to visit.
  std::size_t waiting_ = 0;
};

}  // namespace tarvenor::platform
