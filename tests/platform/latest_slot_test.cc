// The newest-wins slot that frames wait in, for the capture's delegate and
// for the encoder.

#include "platform/latest_slot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/threads.h"

namespace platform {
namespace {

// `{1}` sets the number alone and leaves keyFrame false.
struct Item {
  int number = 0;
  bool keyFrame = false;
};

TEST(LatestSlot, TheNewestItemWaitsAndTheOneItReplacesIsGivenBackAsDropped) {
  LatestSlot<Item> slot;
  const auto first = slot.put({1});
  EXPECT_TRUE(first.accepted);
  EXPECT_TRUE(first.wasEmpty) << "a task-kind taker is started for it";
  EXPECT_FALSE(first.dropped.has_value());

  const auto second = slot.put({2});
  EXPECT_TRUE(second.accepted);
  EXPECT_FALSE(second.wasEmpty) << "the task started for item 1 takes item 2";
  ASSERT_TRUE(second.dropped.has_value());
  // The caller gets the replaced item back in the result of its own put, so it can tell that
  // item's owner at once.
  EXPECT_EQ(second.dropped->number, 1);

  const auto third = slot.put({3});
  ASSERT_TRUE(third.dropped.has_value());
  EXPECT_EQ(third.dropped->number, 2);

  const auto taken = slot.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->number, 3);
  EXPECT_FALSE(slot.take().has_value()) << "nothing queued behind it";
  EXPECT_TRUE(slot.put({4}).wasEmpty) << "empty again once taken";
}

TEST(LatestSlot, WhatTheDroppedItemAskedForPassesToTheItemThatTakesItsPlace) {
  LatestSlot<Item> slot;
  // Called with the newer item first. Or-ing keeps a request the newer item made itself as well as
  // one it inherits: item 1's true passes to 2, then from 2 to 3.
  const auto inherit = [](Item& newer, const Item& older) { newer.keyFrame |= older.keyFrame; };
  slot.put({1, true}, inherit);
  slot.put({2, false}, inherit);
  slot.put({3, false}, inherit);
  const auto taken = slot.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->number, 3);
  EXPECT_TRUE(taken->keyFrame) << "carried through two replacements";

  slot.put({4, false}, inherit);
  // The slot was empty when item 4 was put, so there was no older item to inherit from.
  EXPECT_FALSE(slot.take()->keyFrame) << "and asked once only";
}

TEST(LatestSlot, PutAfterTakenHoldsTheNewItemBackUntilTheWaitingOneIsTaken) {
  LatestSlot<Item> slot;
  slot.put({1});
  std::promise<pid_t> putter;
  std::thread later([&] {
    // Sent before the put, which may block: the test needs the thread's id to see it fall asleep.
    putter.set_value(::gettid());
    const auto put = slot.putAfterTaken({2});
    EXPECT_TRUE(put.accepted);
    EXPECT_FALSE(put.dropped.has_value()) << "it never replaces an item";
  });
  // Asleep in putAfterTaken, most likely; either way item 1 is taken first.
  EXPECT_TRUE(testing_support::waitUntilAsleep(putter.get_future().get()));
  // Makes room for item 2. Without this take the putting thread would stay blocked and the join
  // below would never return.
  const auto first = slot.take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->number, 1);
  later.join();
  // The join has shown that the put returned, so item 2 is in the slot and a take that does not
  // wait is enough.
  const auto second = slot.take();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->number, 2);
}

TEST(LatestSlot, AWaitingTakerWakesForAnItemAnInterruptOrTheClose) {
  LatestSlot<Item> slot;
  std::promise<std::optional<Item>> got;
  // The taker may begin to wait before or after item 7 is put; it must get the item in both
  // orders.
  std::thread taker([&] { got.set_value(slot.waitAndTake()); });
  slot.put({7});
  taker.join();
  const auto item = got.get_future().get();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->number, 7);

  // An interrupt made before the taker waits is not lost.
  slot.interrupt();
  // Interrupt and wait are on the same thread, so an interrupt that was forgotten would leave this
  // call waiting for good.
  EXPECT_FALSE(slot.waitAndTake().has_value());
  // An interrupt with an item waiting gives the item.
  slot.put({8});
  slot.interrupt();
  const auto eight = slot.waitAndTake();
  ASSERT_TRUE(eight.has_value());
  EXPECT_EQ(eight->number, 8);

  std::thread closer([&] { slot.close(); });
  EXPECT_FALSE(slot.waitAndTake().has_value());
  closer.join();
  // Read after the join, when close has certainly run.
  EXPECT_TRUE(slot.closed());
}

TEST(LatestSlot, ClosingGivesBackTheWaitingItemAndRefusesEveryLaterOne) {
  LatestSlot<std::shared_ptr<int>> slot;
  auto first = std::make_shared<int>(1);
  // Watches the item without owning it, so it expires as soon as the last owner lets go.
  const std::weak_ptr<int> watched = first;
  slot.put(std::move(first));
  auto waiting = slot.close();
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(**waiting, 1);
  // Gives up the test's own reference; one still held by the slot would keep the item alive.
  waiting.reset();
  EXPECT_TRUE(watched.expired()) << "the slot keeps nothing once closed";

  auto refused = std::make_shared<int>(2);
  const std::weak_ptr<int> watchedRefused = refused;
  const auto put = slot.put(std::move(refused));
  EXPECT_FALSE(put.accepted);
  // The result of the put is still in scope, so this also shows that a refused item is not handed
  // back in it.
  EXPECT_TRUE(watchedRefused.expired()) << "a refused item is let go";
  EXPECT_FALSE(slot.putAfterTaken(std::make_shared<int>(3)).accepted);
  EXPECT_FALSE(slot.take().has_value());
  // On a closed slot this returns at once; nothing else is left to wake it.
  EXPECT_FALSE(slot.waitAndTake().has_value());
}

// A flood from one thread against a slow taker on another: every item is
// either taken or given back as dropped, once, and the taker sees them in
// the order they were put (ThreadSanitizer watches the handover).
TEST(LatestSlot, EveryItemOfAFloodIsTakenOrDroppedExactlyOnce) {
  constexpr int items = 20000;
  LatestSlot<Item> slot;
  // Written by the producer alone and read only after it is joined, so it needs no lock.
  std::vector<int> dropped;
  std::thread producer([&] {
    // The last item, items + 1, ends the taker's loop.
    for (int i = 1; i <= items + 1; ++i)
      if (auto put = slot.put({i}); put.dropped) dropped.push_back(put.dropped->number);
  });
  std::vector<int> taken;
  for (;;) {
    const auto item = slot.waitAndTake();
    ASSERT_TRUE(item.has_value());
    // The last item cannot be dropped, since nothing is put after it, so the loop is sure to end.
    // It goes into neither list.
    if (item->number == items + 1) break;
    taken.push_back(item->number);
  }
  producer.join();
  // Indexed by item number, 1 to 20000; entry 0 is unused.
  std::vector<bool> seen(items + 1, false);
  for (const int number : taken) {
    EXPECT_FALSE(seen[number]) << number;
    seen[number] = true;
  }
  for (const int number : dropped) {
    // The same marks serve both lists, so an item that was both taken and dropped fails here.
    EXPECT_FALSE(seen[number]) << number;
    seen[number] = true;
  }
  // An item still unmarked was lost: neither taken nor given back.
  for (int i = 1; i <= items; ++i) EXPECT_TRUE(seen[i]) << i;
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
}

}  // namespace
}  // namespace platform
