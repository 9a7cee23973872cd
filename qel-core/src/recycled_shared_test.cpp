#include "qel_core/recycled_shared.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qel_core::recycled_shared_test {
namespace {

// A record type of this test alone, so that its free list is the test's.
struct Route {
  int step = 0;
  std::vector<int> words;
  friend bool operator==(const Route&, const Route&) = default;
};

// The block a record with its count lets go serves the next record of that
// kind; records alive together each have their own block and value.
TEST(RecycledShared, TheBlockOfARecordLetGoServesTheNextOne) {
  std::shared_ptr<const Route> first = make_recycled_shared<Route>(Route{1, {2, 3}});
  const void* block = first.get();
  std::shared_ptr<const Route> shared = first;
  first.reset();
  EXPECT_EQ(shared->words, (std::vector<int>{2, 3}));  // still held: not let go
  shared.reset();

  std::shared_ptr<Route> second = make_recycled_shared<Route>(Route{4, {}});
  EXPECT_EQ(second.get(), block);
  EXPECT_EQ(*second, (Route{4, {}}));

  std::shared_ptr<Route> third = make_recycled_shared<Route>(Route{5, {6}});
  EXPECT_NE(third.get(), second.get());
  second->words.push_back(7);
  EXPECT_EQ(*third, (Route{5, {6}}));
  EXPECT_EQ(*second, (Route{4, {7}}));
}

}  // namespace
}  // namespace qel_core::recycled_shared_test
