// PageArena hands out page buffers that outlive whoever made the arena, and
// takes back each buffer let go for the next taker.
#include "db/page/page_arena.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace jet {
namespace {

TEST(PageArenaTest, BuffersComeBackAndKeepTheArenaAlive) {
  std::shared_ptr<PageArena> arena = PageArena::Create();
  std::vector<std::shared_ptr<PageBytes>> held;
  std::set<PageBytes*> distinct;
  for (size_t i = 0; i < PageArena::kBlockPages + 8; ++i) {  // more than one block
    held.push_back(arena->Take());
    ASSERT_NE(held.back(), nullptr);
    held.back()->fill(static_cast<uint8_t>(i));
    distinct.insert(held.back().get());
  }
  EXPECT_EQ(distinct.size(), held.size());
  EXPECT_EQ((*held[7])[2047], 7);  // no two buffers overlap
  PageBytes* let_go = held[5].get();
  held[5].reset();
  EXPECT_EQ(arena->Take().get(), let_go);  // given back, taken again (and let go here)
  // Let go on another thread, after the arena's maker dropped it.
  std::weak_ptr<PageArena> weak = arena;
  arena.reset();
  EXPECT_FALSE(weak.expired());
  std::thread([&] { held.clear(); }).join();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace jet
