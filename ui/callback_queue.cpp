/*
 * Brings callbacks from any thread to the owner's thread in posting order. PostTo applies one on
 * the spot if it is called there with nothing waiting or being applied; otherwise it queues it and
 * requests a drain. The state sits in a shared block under one mutex, so a Poster may outlive the
 * queue, and its posts are then dropped.
 */
#include "ui/callback_queue.h"

#include <QMetaObject>
#include <limits>

namespace tarvenor {

TCallbackQueue::TCallbackQueue(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
  shared_->owner_thread = std::this_thread::get_id();
}

TCallbackQueue::~TCallbackQueue() { Detach(); }

void TCallbackQueue::Detach() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->owner = nullptr;
  shared_->events.clear();
}

bool TCallbackQueue::Empty() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->events.empty();
}

void TCallbackQueue::Post(Tag job, std::function<void()> apply) {
  PostTo(shared_, job, std::move(apply));
}

std::function<void(TCallbackQueue::Tag, std::function<void()>)> TCallbackQueue::Poster() const {
  std::shared_ptr<Shared> shared = shared_;
  return [shared](Tag job, std::function<void()> apply) { PostTo(shared, job, std::move(apply)); };
}

void TCallbackQueue::PostTo(const std::shared_ptr<Shared>& shared, Tag job,
                            std::function<void()> apply) {
  TCallbackQueue* owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->owner == nullptr) return;
    // The applying test keeps a callback that posts another from running it nested inside itself.
    bool direct = std::this_thread::get_id() == shared->owner_thread && shared->events.empty() &&
                  !shared->applying;
    if (!direct) {
      shared->events.push_back({job, std::move(apply)});
      if (!shared->drain_posted) {
        shared->drain_posted = true;
        // Under the lock: Detach (which also takes it) cannot run before the call is queued,
        // and a queued call to a destroyed object is discarded by Qt.
        QMetaObject::invokeMethod(
            shared->owner, [o = shared->owner] { o->DrainUpTo(kDrainBatch); },
            Qt::QueuedConnection);
      }
      return;
    }
    owner = shared->owner;
    shared->applying = true;
  }
  // Runs without the lock, because the callback may post again and std::mutex is not recursive.
  // When drop_ returns true, the callback is discarded.
  if (!(owner->drop_ && owner->drop_(job))) apply();
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->applying = false;
}

void TCallbackQueue::Drain() { DrainUpTo(std::numeric_limits<std::size_t>::max()); }

void TCallbackQueue::DrainUpTo(std::size_t limit) {
  for (std::size_t applied = 0;; ++applied) {
    Event event;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      // Cleared on each pass, so a post made while an event is applied may request another drain;
      // that one simply returns if the queue is already empty.
      shared_->drain_posted = false;
      if (shared_->owner == nullptr || shared_->events.empty()) {
        shared_->applying = false;
        return;
      }
      // With a limit of 2 and three events, two are applied and the third waits for the newly
      // queued call, which lets the event loop handle other work in between.
      if (applied == limit) {
        // Events still wait, so a call on this thread is not applied directly before them.
        shared_->applying = false;
        shared_->drain_posted = true;
        QMetaObject::invokeMethod(
            this, [this] { DrainUpTo(kDrainBatch); }, Qt::QueuedConnection);
        return;
      }
      event = std::move(shared_->events.front());
      shared_->events.pop_front();
      shared_->applying = true;
    }
    if (!(drop_ && drop_(event.job))) event.apply();
  }
}

}  // namespace tarvenor
