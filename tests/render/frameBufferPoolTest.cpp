/*
 * Checks a pool of frame buffers that are handed out by index. A buffer goes from free to in use
 * through Acquire and back through Release, while its picture can be remade without touching that
 * mark. Create, Recreate and Free decide which pictures exist. The tests read them back by index
 * and turn refusals into error codes to compare.
 */
#include "render/frameBufferPool.h"

#include <gtest/gtest.h>

#include "runtime/thrownCode.h"

namespace {

const auto PoolCodeOf = ThrownCode<KOV_EDrawException>;

TEST(FrameBufferPool, BuffersAreAcquiredLowestFirstAndChecked) {
    FrameBufferPool pool;
    pool.Create(6, 4);
    for (int i = 0; i < DRAWER_FRAME_BUFFER_COUNT; ++i) EXPECT_EQ(i, pool.Acquire());
    EXPECT_EQ(-1, pool.Acquire());
    // With the whole pool taken, the buffer given back is the one index Acquire can still return.
    pool.Release(1);
    EXPECT_EQ(1, pool.Acquire());
    for (int bad : {-1, DRAWER_FRAME_BUFFER_COUNT}) {
        EXPECT_EQ(DRAW_ERR_ARGUMENT, PoolCodeOf([&] { pool.Release(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, PoolCodeOf([&] { pool.Picture(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, PoolCodeOf([&] { FrameBufferPool::CheckIndex(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, PoolCodeOf([&] { pool.Recreate(bad, 2, 2); }));
    }
    const _KOV_SPicHandle* p = pool.Picture(0);
    EXPECT_EQ(FRAME_FORMAT_BGRA, p->kind);
    EXPECT_EQ(1, p->topDown);
    EXPECT_EQ(0, p->alpha);
    // Six pixels of four bytes need 24 bytes, which the stride rounds up to 64.
    EXPECT_EQ(64, p->stride) << "a frame buffer's rows start on 64 bytes, for the decoder's converter";
}

TEST(FrameBufferPool, RecreatingKeepsTheInUseMarkAndASecondSetReplacesTheFirst) {
    FrameBufferPool pool;
    EXPECT_EQ(nullptr, pool.Picture(0));
    pool.Create(4, 4);
    EXPECT_EQ(0, pool.Acquire());
    pool.Recreate(0, 8, 2);
    EXPECT_EQ(8, pool.Picture(0)->width);
    EXPECT_EQ(2, pool.Picture(0)->height);
    EXPECT_EQ(0, pool.Picture(0)->alpha);
    EXPECT_EQ(1, pool.Acquire()) << "buffer 0 stays in use";
    // A second creation frees the first set (AddressSanitizer reports a leak otherwise) and starts free.
    pool.Create(3, 3);
    EXPECT_EQ(3, pool.Picture(2)->width);
    EXPECT_EQ(0, pool.Acquire());
    EXPECT_EQ(DRAW_ERR_FRAME_BUFFER, PoolCodeOf([&] { pool.Create(0, 5); }));
    EXPECT_EQ(nullptr, pool.Picture(0)) << "a set that cannot be made leaves none";
    pool.Create(3, 3);
    pool.Free();
    EXPECT_EQ(nullptr, pool.Picture(1));
}

TEST(FrameBufferPool, ASetOfTheSameSizeIsKeptWithItsPicturesAndStartsFree) {
    FrameBufferPool pool;
    pool.Create(4, 4);
    // Looks the picture up on each call, because Recreate and Create can replace it and a stored
    // pointer would go stale.
    auto firstByte = [&](int i) { return static_cast<unsigned char*>(pool.Picture(i)->bits); };
    for (int i = 0; i < 3; ++i) {
        *firstByte(i) = static_cast<unsigned char>(0x5A + i);
        EXPECT_EQ(i, pool.Acquire());
    }
    // Buffer 1 no longer matches 4 by 4, so the next Create remakes it and its 0x5B is lost, while
    // 0 and 2 keep their bytes.
    pool.Recreate(1, 2, 2);
    pool.Create(4, 4);
    EXPECT_EQ(0x5A, *firstByte(0)) << "kept, not made again";
    EXPECT_EQ(0x5C, *firstByte(2));
    EXPECT_EQ(0, *firstByte(1)) << "made again at the asked size";
    EXPECT_EQ(4, pool.Picture(1)->width);
    EXPECT_EQ(0, pool.Acquire()) << "every buffer starts free";
}

}  // namespace
