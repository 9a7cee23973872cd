#include "qel_core/kept_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_core::kept_queue_test {
namespace {

std::vector<int> items(const KeptQueue<int>& q) { return std::vector<int>(q.begin(), q.end()); }

// Items leave from the front in the order they came, while new ones join at
// the back; a queue drained and filled again keeps the order throughout.
TEST(KeptQueue, ItemsLeaveInTheOrderTheyCame) {
  KeptQueue<int> q;
  EXPECT_TRUE(q.empty());
  for (int i = 1; i <= 5; ++i) q.push_back(i);
  q.pop_front();
  q.pop_front();
  q.emplace_back(6);
  EXPECT_EQ(items(q), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(q.size(), 4u);
  EXPECT_EQ(q.front(), 3);
  EXPECT_EQ(q.back(), 6);
  EXPECT_EQ(q[1], 4);
  EXPECT_EQ(std::vector<int>(q.rbegin(), q.rend()), (std::vector<int>{6, 5, 4, 3}));
  // Taking each in turn and sending some to the back again, as a pass over
  // pending items does.
  const std::size_t n = q.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int item = q.front();
    q.pop_front();
    if (item % 2 == 0) q.push_back(item * 10);
  }
  EXPECT_EQ(items(q), (std::vector<int>{40, 60}));
  EXPECT_EQ(erase_if(q, [](int v) { return v == 40; }), 1u);
  EXPECT_EQ(items(q), (std::vector<int>{60}));
  q.pop_front();
  EXPECT_TRUE(q.empty());
}

// Once the queue has held its working size, filling and draining it again,
// or clearing it, takes no new storage: the items stay where the first round
// put them.
TEST(KeptQueue, ARoundAtItsWorkingSizeReusesItsStorage) {
  KeptQueue<int> q;
  for (int i = 0; i < 100; ++i) q.push_back(i);
  const int* storage = &q.front();
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 40; ++i) q.pop_front();
    for (int i = 0; i < 40; ++i) q.push_back(round);
    ASSERT_EQ(q.size(), 100u);
  }
  q.clear();
  for (int i = 0; i < 100; ++i) q.push_back(i);
  EXPECT_EQ(&q.front(), storage);
  KeptQueue<int> same;
  for (int i = 0; i < 100; ++i) same.push_back(i);
  EXPECT_EQ(q, same);
}

}  // namespace
}  // namespace qel_core::kept_queue_test
