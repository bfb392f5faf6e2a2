#include "platform/folder_walk.h"

#include <utility>

namespace tarvenor::platform {

namespace {

static_assert(FolderWalk::kMaxOpenFolders >= 2,
              "the folder being entered and its parent are open together");

bool IsDots(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

FolderWalk::FolderWalk(FileSystem& fs, const std::string& folder,
                       std::function<bool()> stopped, Excluded excluded)
    : fs_(fs), stopped_(std::move(stopped)), excluded_(std::move(excluded)), folder_(folder) {
  auto search = fs_.OpenDirectory(folder);
  if (!search) return;  // missing or unreadable: nothing to walk
  start_length_ = folder_.size();
  if (excluded_) {
    std::error_code error;
    if (fs_.ResolvePath(folder_.empty() ? "." : folder_, resolved_start_, error)) {
      if (resolved_start_.back() != '/') resolved_start_ += '/';
    } else {
      resolved_start_ = folder_;  // compared as given
    }
  }
  Level level;
  level.identity = search->Identity();
  level.search = std::move(search);
  level.folder_length = folder_.size();
  levels_.push_back(std::move(level));
  open_ = 1;
}

FolderWalk::~FolderWalk() = default;

bool FolderWalk::Next() {
  while (!levels_.empty() && !stopped_now_) {
    if (stopped_ && stopped_()) {
      stopped_now_ = true;
      break;
    }
    Level& level = levels_.back();
    if (!ReadEntry(level)) {
      Leave();
      continue;
    }
    // A link is passed over whatever it points to: what it points to is walked where it
    // lies, when that is inside a walked folder, so nothing is reached twice or from outside.
    if (IsDots(entry_.name) || entry_.is_symbolic_link) continue;
    if (excluded_ && excluded_(ExclusionPath())) continue;
    if (!entry_.is_directory) return true;
    if (!entry_.is_mount_point) Enter(entry_.name);
  }
  return false;
}

std::string FolderWalk::ExclusionPath() const {
  if (resolved_start_.size() == start_length_ &&
      folder_.compare(0, start_length_, resolved_start_) == 0) {
    return folder_ + entry_.name;  // started from a resolved path already
  }
  std::string path = resolved_start_;
  path.append(folder_, start_length_);
  path += entry_.name;
  return path;
}

bool FolderWalk::ReadEntry(Level& level) {
  if (level.listing) return level.search->Next(entry_);
  if (level.next >= level.rest.size()) return false;
  entry_ = std::move(level.rest[level.next++]);
  if (level.next == level.rest.size()) {
    std::vector<DirEntry>().swap(level.rest);
    level.next = 0;
    --waiting_;
  }
  return true;
}

void FolderWalk::Enter(const std::string& name) {
  // A folder whose search could not be had back is left with its sub-folders: they could not
  // be opened without following whatever now stands at its path.
  if (!levels_.back().search) return;
  MakeRoom();
  auto search = levels_.back().search->OpenSubfolder(name);
  if (!search) return;  // gone, unreadable, replaced by a link or by a mount: passed over
  Level level;
  level.identity = search->Identity();
  level.search = std::move(search);
  folder_ += name;
  folder_ += '/';
  level.folder_length = folder_.size();
  levels_.push_back(std::move(level));
  ++open_;
}

void FolderWalk::MakeRoom() {
  if (open_ < kMaxOpenFolders) return;
  Level& level = levels_[levels_.size() - open_];
  if (level.listing) {
    DirEntry entry;
    while (level.search->Next(entry)) {
      if (IsDots(entry.name) || entry.is_symbolic_link ||
          (entry.is_directory && entry.is_mount_point)) {
        continue;
      }
      level.rest.push_back(std::move(entry));
    }
    level.listing = false;
    if (HasRest(level)) ++waiting_;
  }
  level.search.reset();
  --open_;
}

void FolderWalk::PopLevel() {
  levels_.pop_back();
  folder_.resize(levels_.empty() ? 0 : levels_.back().folder_length);
}

void FolderWalk::Leave() {
  std::unique_ptr<DirectorySearch> below = std::move(levels_.back().search);
  if (below) --open_;
  PopLevel();
  // Climb while the folder above was closed: one with entries still to visit takes its
  // search back; one without is finished. With nothing left anywhere the walk is over.
  while (!levels_.empty() && !levels_.back().search) {
    if (waiting_ == 0) {
      while (!levels_.empty()) PopLevel();
      return;
    }
    below = TakeBack(std::move(below), levels_.back());
    if (HasRest(levels_.back())) {
      if (below) {
        levels_.back().search = std::move(below);
        ++open_;
      }
      return;
    }
    PopLevel();
  }
}

std::unique_ptr<DirectorySearch> FolderWalk::TakeBack(
    std::unique_ptr<DirectorySearch> below, const Level& level) {
  std::unique_ptr<DirectorySearch> search;
  if (below) search = below->OpenParent();
  below.reset();
  if (search && search->Identity() == level.identity) return search;
  // The folder below was moved away meanwhile: look the folder up by its path, and take it
  // only if it is still the folder walked before.
  search = fs_.OpenDirectory(folder_);
  if (search && search->Identity() == level.identity) return search;
  return nullptr;
}

}  // namespace tarvenor::platform
