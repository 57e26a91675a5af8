// Semaphores: the mutex bound, release by another thread, counting across
// threads. A lost wake-up shows as a test that hangs until ctest's time-out.
#include <atomic>
#include <mutex>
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

TEST(zynbSEM, WaitCntPassesTheTurnInOrder) {
  zynbSEM turn(zynbSEM::kCounting, 0);
  EXPECT_EQ(turn.WaitCnt(3), 0);  // no turn order armed: returns at once
  turn.Set(2);
  EXPECT_EQ(turn.WaitCnt(2), 0);  // already this caller's turn
  EXPECT_EQ(turn.Value(), 2);     // waiting never takes the token

  // Three storers take turns as the multi-extension writer does: wait for
  // instance + 1, store, hand the turn to the next instance.
  constexpr int kModules = 3;
  constexpr int kRounds = 200;
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> modules;
  turn.Set(1);
  for (int instance = kModules - 1; instance >= 0; --instance) {
    modules.emplace_back([&, instance] {
      for (int round = 0; round < kRounds; ++round) {
        turn.WaitCnt(instance + 1);
        {
          std::lock_guard<std::mutex> lock(orderMutex);
          order.push_back(instance);
        }
        EXPECT_TRUE(turn.PassTurn(instance + 1, (instance + 1) % kModules + 1));
      }
    });
  }
  for (std::thread& t : modules) t.join();
  ASSERT_EQ(order.size(), static_cast<size_t>(kModules * kRounds));
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int>(i % kModules)) << i;
}

TEST(zynbSEM, WaitCntIsReleasedWhenTheTurnOrderIsDisarmed) {
  zynbSEM turn(zynbSEM::kCounting, 1);
  std::thread waiter([&] { turn.WaitCnt(5); });
  turn.Set(0);  // end of exposure: nobody waits for a turn any more
  waiter.join();

  // A Wait() that lowers the value to the awaited turn lets the waiter in.
  turn.Set(3);
  std::thread second([&] { turn.WaitCnt(2); });
  EXPECT_EQ(turn.Wait(), 0);
  second.join();
  EXPECT_EQ(turn.Value(), 2);
}

// A storer passes the turn only while it still is its own: an end of the
// exposure that disarmed the order (0) while it stored, or another's turn,
// stays as it is.
TEST(zynbSEM, PassTurnLeavesATurnThatIsNotItsOwn) {
  zynbSEM turn(zynbSEM::kCounting, 0);
  EXPECT_FALSE(turn.PassTurn(1, 2));
  EXPECT_EQ(turn.Value(), 0);
  turn.Set(3);
  EXPECT_FALSE(turn.PassTurn(1, 2));
  EXPECT_EQ(turn.Value(), 3);

  turn.Set(1);
  std::thread next([&] { turn.WaitCnt(2); });
  EXPECT_TRUE(turn.PassTurn(1, 2));  // and the waiter for the next turn goes on
  next.join();
  EXPECT_EQ(turn.Value(), 2);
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
