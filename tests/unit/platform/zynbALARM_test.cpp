// Alarm objects and the alarm system: numbering, the store, withdrawing by
// deletion, acknowledging, value texts and alarms that outlive their system.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zynb/zynbALARM.h"

namespace {

// A system that records what its overridable operations were asked.
class RecordingSystem : public zynbALARM_SYS {
 public:
  std::vector<std::string> issued;  // "name: text" as Issue saw it
  std::vector<unsigned long> cancelled;

  unsigned long Issue(zynbALARM* alarm) override {
    issued.push_back(alarm->Name() + ": " + alarm->Text());
    return zynbALARM_SYS::Issue(alarm);
  }
  int Cancel(unsigned long id) override {
    cancelled.push_back(id);
    return zynbALARM_SYS::Cancel(id);
  }
};

TEST(Alarm, RaisingNumbersAndStoresDeletingWithdraws) {
  RecordingSystem sys;
  auto first = std::make_unique<zynbALARM>(&sys, 18, "CLDC1-PROTECTION", "output disabled");
  auto second = std::make_unique<zynbALARM>(&sys, 17, "AO1-OI", "over-illumination");
  EXPECT_EQ(first->Id(), 1u);
  EXPECT_EQ(second->Id(), 2u);
  EXPECT_EQ(sys.issued, (std::vector<std::string>{"CLDC1-PROTECTION: output disabled", "AO1-OI: over-illumination"}));
  EXPECT_EQ(sys.Ids(), (std::vector<unsigned long>{1, 2}));

  std::string name;
  EXPECT_EQ(sys.Stored(2, &name), 1);
  EXPECT_EQ(name, "AO1-OI");

  first.reset();
  EXPECT_EQ(sys.cancelled, (std::vector<unsigned long>{1}));
  EXPECT_EQ(sys.Stored(1), 0);
  EXPECT_EQ(sys.Count(), 1u);

  // Numbers are never reused.
  zynbALARM third(&sys, 1, "X", "y");
  EXPECT_EQ(third.Id(), 3u);
}

TEST(Alarm, AckMarksAndRemovesButTheOwnerKeepsTheObject) {
  zynbALARM_SYS sys;
  auto alarm = std::make_unique<zynbALARM>(&sys, 18, "CLDC2-PROTECTION", "tripped");
  EXPECT_EQ(alarm->Pending(), 1);
  EXPECT_EQ(sys.Ack(alarm->Id()), 0);
  EXPECT_EQ(alarm->Acked(), 1);
  EXPECT_EQ(alarm->Pending(), 0);
  EXPECT_EQ(sys.Count(), 0u);
  EXPECT_EQ(sys.Ack(alarm->Id()), -1);  // no longer stored
  EXPECT_EQ(sys.Ack(99), -1);
  alarm.reset();  // withdrawing an acknowledged alarm finds nothing to remove
  EXPECT_EQ(sys.Count(), 0u);
}

TEST(Alarm, StoreRefusesNullZeroAndTakenNumbers) {
  zynbALARM_SYS sys;
  zynbALARM standalone(nullptr, 1, "A", "b");
  EXPECT_EQ(standalone.Id(), 0u);
  EXPECT_EQ(sys.Store(5, nullptr), -1);
  EXPECT_EQ(sys.Store(0, &standalone), -1);
  EXPECT_EQ(sys.Store(5, &standalone), 0);
  EXPECT_EQ(sys.Store(5, &standalone), -1);
  EXPECT_EQ(sys.Issue(nullptr), 0u);
  EXPECT_EQ(sys.Remove(5), 0);
  EXPECT_EQ(sys.Remove(5), -1);
}

TEST(Alarm, AlarmsOutlivingTheirSystemAreDetached) {
  std::unique_ptr<zynbALARM> survivor;
  {
    zynbALARM_SYS sys;
    survivor = std::make_unique<zynbALARM>(&sys, 3, "SENS-TEMP", "too warm", 41.5, "%.1f");
    EXPECT_EQ(survivor->System(), &sys);
  }
  EXPECT_EQ(survivor->System(), nullptr);
  survivor.reset();  // must not touch the destroyed system (the sanitizer watches)
}

TEST(Alarm, AStoredAlarmDeletedBehindACancelThatKeepsItIsForgotten) {
  // A derived system whose Cancel does not remove: the deleted alarm must
  // still not stay in the store as a dangling pointer.
  class KeepingSystem : public zynbALARM_SYS {
   public:
    int Cancel(unsigned long) override { return 0; }
  } sys;
  auto alarm = std::make_unique<zynbALARM>(&sys, 1, "A", "b");
  alarm.reset();
  EXPECT_EQ(sys.Count(), 0u);
}

TEST(Alarm, ValueTexts) {
  struct Case {
    const char* format;
    double value;
    int form;
    const char* text;
  };
  const Case cases[] = {
      {"%.1f", 41.25, 1, "41.2"},
      {"%.2f%%", 93.5, 1, "93.50%"},
      {"%+08.3e", -1.5, 1, "-1.500e+00"},
      {"", 7.0, 1, ""},        // no format: no value text
      {"%.1f", 41.25, 0, "41.25"},
      {"%s", 2.0, 1, "2"},     // not a floating conversion: "%g"
      {"%d", 2.0, 1, "2"},
      {"%f %f", 2.0, 1, "2"},  // two conversions
      {"%", 2.0, 1, "2"},
      {"%.3", 2.0, 1, "2"},
  };
  for (const Case& c : cases) {
    const zynbALARM alarm(nullptr, 0, "N", "T", c.value, c.format);
    EXPECT_EQ(alarm.Value(c.form), c.text) << "format <" << c.format << "> form " << c.form;
  }
}

TEST(Alarm, ThreadsRaiseAndWithdrawConcurrently) {
  zynbALARM_SYS sys;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  std::vector<std::vector<unsigned long>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sys, &seen, t] {
      std::vector<std::unique_ptr<zynbALARM>> held;
      for (int i = 0; i < kPerThread; ++i) {
        held.push_back(std::make_unique<zynbALARM>(&sys, i, "T", "x"));
        seen[static_cast<size_t>(t)].push_back(held.back()->Id());
        if (i % 2 == 1) held.erase(held.begin());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<unsigned long> all;
  for (const auto& ids : seen) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number was given twice";
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(sys.Count(), 0u);  // every thread's alarms are gone with the thread
}

}  // namespace
