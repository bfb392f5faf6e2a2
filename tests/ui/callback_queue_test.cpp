#include "ui/callback_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/process_until.h"

namespace tarvenor {
namespace {

using testing::ProcessUntil;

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

TEST(CallbackQueue, ACutOffJobKeepsWhatItPostedBeforeAndLosesWhatItPostsAfter) {
  TCallbackQueue queue;
  const TCallbackQueue::Tag stopped_job = 1, running_job = 2;
  std::vector<int> applied;
  auto post_from_worker = [&](TCallbackQueue::Tag tag, int value) {
    std::thread([&, tag, value] {
      queue.Post(tag, [&, value] { applied.push_back(value); });
    }).join();
  };
  post_from_worker(stopped_job, 1);
  post_from_worker(running_job, 2);
  // A refused request cuts nothing off.
  EXPECT_FALSE(queue.CutOffAfter(stopped_job, [] { return false; }));
  post_from_worker(stopped_job, 3);
  EXPECT_TRUE(queue.CutOffAfter(stopped_job, [] { return true; }));
  post_from_worker(stopped_job, 4);
  post_from_worker(running_job, 5);
  queue.Post(stopped_job, [&] { applied.push_back(6); });  // the window's own thread too
  queue.Drain();
  EXPECT_EQ(applied, (std::vector<int>{1, 2, 3, 5}));

  // Forgotten, the tag may belong to a later job.
  queue.ForgetCutOffs();
  post_from_worker(stopped_job, 7);
  queue.Drain();
  EXPECT_EQ(applied.back(), 7);
}

// A job that keeps posting while it is cut off: what arrives is exactly its first k events,
// every one of them, and nothing after.
TEST(CallbackQueue, ACutOffRacingAPosterKeepsAnUnbrokenPrefix) {
  TCallbackQueue queue;
  const TCallbackQueue::Tag job = 1;
  std::vector<int> applied;
  std::atomic<int> posted{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int i = 0; i < 200000 && !stop.load(); ++i) {
      queue.Post(job, [&applied, i] { applied.push_back(i); });
      posted.store(i + 1);
    }
  });
  while (posted.load() < 100) std::this_thread::yield();
  ASSERT_TRUE(queue.CutOffAfter(job, [&] {
    stop.store(true);
    return true;
  }));
  queue.Drain();
  const std::size_t at_cut_off = applied.size();
  worker.join();
  queue.Drain();
  EXPECT_EQ(applied.size(), at_cut_off);  // nothing after the cut-off
  ASSERT_GE(applied.size(), 100u);
  for (std::size_t i = 0; i < applied.size(); ++i) ASSERT_EQ(applied[i], static_cast<int>(i));
}

TEST(CallbackQueue, DetachDiscardsLaterEvents) {
  TCallbackQueue queue;
  std::vector<int> applied;
  auto poster = queue.Poster();
  std::thread([&] { poster(0, [&] { applied.push_back(1); }); }).join();
  queue.Drain();
  EXPECT_EQ(applied, (std::vector<int>{1}));

  queue.Detach();
  std::thread([&] { poster(0, [&] { applied.push_back(3); }); }).join();
  poster(0, [&] { applied.push_back(4); });
  QCoreApplication::processEvents();
  EXPECT_EQ(applied, (std::vector<int>{1}));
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
