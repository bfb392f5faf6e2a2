#pragma once
// The examination pool of a folder job: the job's thread walks the tree and hands each file
// entry to a few worker threads, which run the built-in stage; the job's thread then takes the
// results back in the order the entries were handed over and reports them itself. Workers
// never call a host routine or a plug-in entry, so the host sees what a sequential walk shows.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/containers/container_walk.h"
#include "kernel/thread_starter.h"
#include "platform/file_system.h"

namespace tarvenor {

// What the built-in stage found for one examination of a file.
struct ExaminationResult {
  enum class Outcome : std::uint8_t { Clean, Infected, Unreadable };
  Outcome outcome = Outcome::Unreadable;
  std::int32_t record = -1;  // the first matching record when infected
  std::int64_t size = -1;    // the file's size as opened; -1 when not known
  // Infected through a container's member: its path inside the container ("" otherwise).
  std::string member;
  // Clean, but not looked into fully.
  PartialReason partial = PartialReason::None;
  // An infected file stays open until its detection has been reported.
  std::unique_ptr<platform::ReadableFile> file;
  // A failure raised by the stage; it passes to the job's thread when the result comes up.
  std::exception_ptr failure;
  // The entry was handed over for its first bytes (WalkEntry::by_content), which showed nothing
  // the content rule takes: not examined, nothing to report.
  bool passed_over = false;
};

// One file entry met by the walk: examined `count` times (once per equal filter entry).
struct WalkEntry {
  std::string path;
  int count = 0;
  std::uint64_t lists_version = 0;         // of the extension lists when count was taken
  bool listed_regular = false;             // the directory search saw a regular file
  // Off the filter when met, handed over once for its first bytes (the content rule): the
  // worker tells them and examines the file only when they show a kind the rule takes.
  bool by_content = false;
  std::vector<ExaminationResult> results;  // filled by a worker, up to count
};

// Threads: Submit, TakeOldest and the state queries are called by the job's thread alone; the
// worker threads are the pool's own and only run examine.
class ExaminationPool {
 public:
  // examine runs on the workers; stopped is asked before every examination, and once it
  // answers true no further examination starts. window bounds the entries handed over and
  // not yet taken back, so memory stays small on any tree. Up to `workers` threads are
  // started through starter; when one cannot be started the pool works with those started
  // before it, and with none the taking thread examines every entry itself (the outcomes are
  // the same, only the speed differs).
  using Examine = std::function<void(const WalkEntry& entry, ExaminationResult& result)>;
  ExaminationPool(Examine examine, std::function<bool()> stopped, unsigned workers,
                  std::size_t window, ThreadStarter& starter);
  // Stops the workers (no further examination starts) and waits for them.
  ~ExaminationPool();
  ExaminationPool(const ExaminationPool&) = delete;
  ExaminationPool& operator=(const ExaminationPool&) = delete;

  bool Full() const;
  bool Empty() const;
  // True when the oldest entry handed over has been examined.
  bool OldestReady() const;
  // The worker threads that could be started.
  std::size_t Workers() const { return threads_.size(); }
  // Hands over an entry; requires !Full().
  void Submit(WalkEntry entry);
  // Takes the oldest entry out once it has been examined (or the pool stopped examining).
  // Meanwhile the calling thread examines entries no worker has taken yet, the oldest first,
  // instead of waiting. Requires !Empty().
  WalkEntry TakeOldest();

 private:
  enum class State : std::uint8_t { Waiting, Taken, Done };
  struct Slot {
    WalkEntry entry;
    State state = State::Waiting;
  };
  // Entries handed to a worker at once, and the backlog that wakes a sleeping worker: waking a
  // thread per file would cost more than examining an empty file.
  static constexpr std::size_t kBatch = 4;
  void Work();
  void ExamineSlot(Slot& slot);
  // Marks the slot at next_ taken and moves next_ past it and any finished slots after it.
  Slot& TakeNext();

  Examine examine_;
  std::function<bool()> stopped_;
  std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // a slot to examine, or the end
  std::condition_variable done_;  // a slot examined
  std::deque<Slot> slots_;        // oldest first; references stay valid while a worker runs
  std::size_t next_ = 0;          // index in slots_ of the first Waiting slot (or the end)
  std::size_t sleeping_ = 0;      // workers waiting for work
  bool taker_waiting_ = false;    // TakeOldest waits for a worker
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarvenor
