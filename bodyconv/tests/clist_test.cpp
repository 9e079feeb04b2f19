// The small list: items at the head, the first match removed, counting,
// clearing with and without destroying the items.
#include "clist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts its own destruction through a pointer that outlives it. The pointer may be null for items
// whose end is of no interest.
struct Item : Collectable {
  explicit Item(int* destroyed = nullptr) : destroyed(destroyed) {}
  ~Item() override {
    if (destroyed) ++*destroyed;
  }
  int* destroyed;
};

// Lists the items from head to tail; the iterator returns null once it has passed the last one.
std::vector<Collectable*> Items(const List& list) {
  std::vector<Collectable*> out;
  ListIterator next(list);
  while (Collectable* c = next()) out.push_back(c);
  return out;
}

TEST(CList, InsertRemoveContainsAndCount) {
  Item a, b, c;
  List list;
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.entries(), 0u);
  EXPECT_FALSE(list.remove(&a));
  ASSERT_TRUE(list.insert(&a));
  ASSERT_TRUE(list.insert(&b));
  // The same item may be in the list twice, and each insertion counts as an entry of its own.
  ASSERT_TRUE(list.insert(&a));
  ASSERT_TRUE(list.insert(&c));
  EXPECT_EQ(Items(list), (std::vector<Collectable*>{&c, &a, &b, &a})) << "new items at the head";
  EXPECT_EQ(list.entries(), 4u);
  EXPECT_TRUE(list.remove(&a));
  EXPECT_EQ(Items(list), (std::vector<Collectable*>{&c, &b, &a})) << "the first match goes";
  EXPECT_TRUE(list.remove(&c));
  // Takes out the second entry of a; only then does contains report it as absent.
  EXPECT_TRUE(list.remove(&a));
  EXPECT_EQ(Items(list), std::vector<Collectable*>{&b});
  EXPECT_TRUE(list.contains(&b));
  EXPECT_FALSE(list.contains(&a));
  EXPECT_FALSE(list.isEmpty());
  list.clear();
  EXPECT_TRUE(list.isEmpty());
  EXPECT_TRUE(Items(list).empty());
}

TEST(CList, ClearLeavesTheItemsAndClearAndDestroyDestroysThem) {
  int destroyed = 0;
  // Lives on the stack, so a clear that deleted its items would be an error here.
  Item kept(&destroyed);
  List list;
  list.insert(&kept);
  list.clear();
  EXPECT_EQ(destroyed, 0);
  // These items come from new and nothing else keeps a pointer to them, so clearAndDestroy has to
  // delete them.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.insert(new Item(&destroyed)));
  list.clearAndDestroy();
  EXPECT_EQ(destroyed, 3);
  EXPECT_TRUE(list.isEmpty());
}

}  // namespace
