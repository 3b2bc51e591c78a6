#include "runtime/handleRegistry.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(HandleRegistry, AHandleFindsItsObjectOnlyWhileItLives) {
    KOV_CHandleRegistry<int> registry;
    auto object = std::make_shared<int>(7);
    const auto id = registry.Add(object);
    ASSERT_NE(id, registry.kNone);
    ASSERT_NE(registry.Find(id), nullptr);
    EXPECT_EQ(*registry.Find(id), 7);

    // Removed while still alive, and gone without being removed.
    registry.Remove(id);
    EXPECT_EQ(registry.Find(id), nullptr);
    auto other = std::make_shared<int>(8);
    const auto otherId = registry.Add(other);
    other.reset();
    EXPECT_EQ(registry.Find(otherId), nullptr);
    EXPECT_EQ(registry.Find(registry.kNone), nullptr);
}

// An object made where a gone one lived gets another handle: a late answer
// for the gone one does not reach it.
TEST(HandleRegistry, HandlesAreNeverGivenTwice) {
    KOV_CHandleRegistry<int> registry;
    std::set<KOV_CHandleRegistry<int>::Handle> seen;
    for (int i = 0; i < 100; ++i) {
        auto object = std::make_shared<int>(i);
        const auto id = registry.Add(object);
        EXPECT_TRUE(seen.insert(id).second) << i;
        registry.Remove(id);
    }
    auto last = std::make_shared<int>(-1);
    registry.Add(last);
    for (auto id : seen) EXPECT_EQ(registry.Find(id), nullptr);
}

}  // namespace
