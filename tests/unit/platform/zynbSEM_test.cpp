// Semaphores: the mutex bound, release by another thread, counting across
// threads. A lost wake-up shows as a test that hangs until ctest's time-out.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbSEM.h"

namespace {

TEST(zynbSEM, MutexNeverExceedsOne) {
  zynbSEM mutex;
  EXPECT_EQ(mutex.Value(), 1);
  EXPECT_EQ(mutex.Unlock(), 0);
  EXPECT_EQ(mutex.Post(), 0);
  EXPECT_EQ(mutex.Value(), 1);
  EXPECT_EQ(mutex.TryLock(), 0);
  EXPECT_EQ(mutex.TryLock(), -1);
  EXPECT_EQ(mutex.Value(), 0);
  mutex.Set(5);
  EXPECT_EQ(mutex.Value(), 1);
  mutex.Set(-3);
  EXPECT_EQ(mutex.Value(), 0);
  EXPECT_EQ(mutex.TryWait(), -1);
}

TEST(zynbSEM, MutexReleasedByAnotherThread) {
  zynbSEM mutex;
  ASSERT_EQ(mutex.Lock(), 0);
  std::thread other([&] { mutex.Unlock(); });
  other.join();
  EXPECT_EQ(mutex.TryLock(), 0);

  // A thread blocked in Lock() is let in by an unlock from a third thread.
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    mutex.Lock();
    entered = true;
  });
  std::thread releaser([&] { mutex.Unlock(); });
  releaser.join();
  waiter.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(mutex.Value(), 0);
}

TEST(zynbSEM, CountingStartValue) {
  EXPECT_EQ(zynbSEM(zynbSEM::kCounting, 0).Value(), 0);
  EXPECT_EQ(zynbSEM(zynbSEM::kCounting, 7).Value(), 7);
  EXPECT_EQ(zynbSEM(zynbSEM::kCounting, -2).Value(), 0);
  zynbSEM sem(zynbSEM::kCounting, 2);
  EXPECT_EQ(sem.TryWait(), 0);
  EXPECT_EQ(sem.TryWait(), 0);
  EXPECT_EQ(sem.TryWait(), -1);
  EXPECT_EQ(sem.Value(), 0);
}

TEST(zynbSEM, CountingWaitAndPostAcrossThreads) {
  constexpr int kItems = 2000;
  constexpr int kConsumers = 4;
  zynbSEM sem(zynbSEM::kCounting, 0);
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    consumers.emplace_back([&] {
      for (int n = 0; n < kItems / kConsumers; ++n) {
        sem.Wait();
        ++taken;
      }
    });
  }
  std::thread producer([&] {
    for (int n = 0; n < kItems; ++n) sem.Post();
  });
  producer.join();
  for (std::thread& t : consumers) t.join();
  EXPECT_EQ(taken, kItems);
  EXPECT_EQ(sem.Value(), 0);
}

TEST(zynbSEM, SetWakesEveryWaiterItLetsThrough) {
  zynbSEM sem(zynbSEM::kCounting, 0);
  std::thread first([&] { sem.Wait(); });
  std::thread second([&] { sem.Wait(); });
  sem.Set(2);
  first.join();
  second.join();
  EXPECT_EQ(sem.Value(), 0);
}

TEST(zynbSemGuard, HoldsForItsScope) {
  zynbSEM mutex;
  {
    zynbSemGuard guard(&mutex);
    EXPECT_EQ(mutex.Value(), 0);
  }
  EXPECT_EQ(mutex.Value(), 1);
  zynbSemGuard none(nullptr);
}

}  // namespace
