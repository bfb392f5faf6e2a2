#include "ui/callback_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <thread>
#include <vector>

namespace tarvenor {
namespace {

void ProcessUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(60000);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(CallbackQueue, EventsFromAWorkerAndTheWindowThreadKeepTheirCallOrder) {
  TCallbackQueue queue;
  std::vector<int> applied;
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i) queue.Post(0, [&applied, i] { applied.push_back(i); });
  });
  worker.join();
  // Called on the window thread behind the worker's events: it waits its turn.
  queue.Post(0, [&] { applied.push_back(500); });
  ProcessUntil([&] { return applied.size() == 501; });
  ASSERT_EQ(applied.size(), 501u);
  for (int i = 0; i <= 500; ++i) EXPECT_EQ(applied[i], i);
  // With nothing queued, a call on the window thread is applied at once.
  queue.Post(0, [&] { applied.push_back(501); });
  EXPECT_EQ(applied.size(), 502u);
}

TEST(CallbackQueue, EventsOfADroppedJobAreNotApplied) {
  TCallbackQueue queue;
  const TCallbackQueue::Tag stopped_job = 1, running_job = 2;
  queue.SetDropFilter([&](TCallbackQueue::Tag tag) { return tag == stopped_job; });
  std::vector<int> applied;
  std::thread worker([&] {
    queue.Post(running_job, [&] { applied.push_back(1); });
    queue.Post(stopped_job, [&] { applied.push_back(2); });
    queue.Post(0, [&] { applied.push_back(3); });
  });
  worker.join();
  queue.Drain();
  EXPECT_EQ(applied, (std::vector<int>{1, 3}));
}

TEST(CallbackQueue, DetachDiscardsLaterEvents) {
  TCallbackQueue queue;
  std::vector<int> applied;
  auto poster = queue.Poster();
  std::thread([&] { poster(2, [&] { applied.push_back(2); }); }).join();
  queue.Drain();
  EXPECT_EQ(applied, (std::vector<int>{2}));

  queue.Detach();
  std::thread([&] { poster(0, [&] { applied.push_back(3); }); }).join();
  poster(0, [&] { applied.push_back(4); });
  QCoreApplication::processEvents();
  EXPECT_EQ(applied, (std::vector<int>{2}));
}

TEST(CallbackQueue, APosterOutlivingTheQueueDoesNothing) {
  std::function<void(TCallbackQueue::Tag, std::function<void()>)> poster;
  bool applied = false;
  {
    TCallbackQueue queue;
    poster = queue.Poster();
  }
  std::thread([&] { poster(0, [&] { applied = true; }); }).join();
  QCoreApplication::processEvents();
  EXPECT_FALSE(applied);
}

}  // namespace
}  // namespace tarvenor
