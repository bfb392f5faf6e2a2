#pragma once
// Carries the effects of kernel callbacks from any thread to the user-interface thread, in the
// order the calls were made. Every event carries the job it came from, so what a job posts
// after the window stopped it can be discarded while everything it posted before is applied.

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tarvenor {

// Threads: Post and CutOffAfter from any thread (the kernel's job threads, plug-ins' own
// threads); the posted events run on the queue's thread, the window's.
class TCallbackQueue : public QObject {
  Q_OBJECT
 public:
  using Tag = std::uint64_t;  // the id of the job an event came from; 0 for none
  explicit TCallbackQueue(QObject* parent = nullptr);
  ~TCallbackQueue() override;

  // Any thread. Queues apply to run on this object's thread. Called on that thread with nothing
  // queued and nothing being applied, apply runs at once (the order is the same).
  void Post(Tag job, std::function<void()> apply);
  // Runs request under the queue's lock; when it answers true, every event posted for job from
  // then on is discarded. An event of job is thus either queued before the request took
  // effect, and applied in its turn, or never. Returns request's answer.
  bool CutOffAfter(Tag job, const std::function<bool()>& request);
  // Forgets every cut-off tag; call once none of those jobs can post any more, since a later
  // job may come with the same tag.
  void ForgetCutOffs();
  // Applies every queued event now (this object's thread).
  void Drain();
  // Events applied per turn of the event loop when the queue drains itself, so a scan that
  // reports faster than the window applies never keeps the window from drawing or taking
  // input.
  static constexpr std::size_t kDrainBatch = 1000;
  // From now on Post does nothing; used before the program's end, when jobs may still report.
  void Detach();
  bool Empty() const;

  // A poster that may outlive this object: after Detach or destruction it does nothing.
  std::function<void(Tag, std::function<void()>)> Poster() const;

 private:
  struct Event {
    Tag job;
    std::function<void()> apply;
  };
  struct Shared {
    std::mutex mutex;
    std::deque<Event> events;
    std::set<Tag> cut_off;            // tags whose later posts are discarded
    TCallbackQueue* owner = nullptr;  // null once detached
    bool drain_posted = false;
    bool applying = false;
    std::thread::id owner_thread;
  };
  // Applies up to limit events; when more wait, the next batch is queued behind the events
  // the loop already holds.
  void DrainUpTo(std::size_t limit);
  static void PostTo(const std::shared_ptr<Shared>& shared, Tag job, std::function<void()> apply);

  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvenor
