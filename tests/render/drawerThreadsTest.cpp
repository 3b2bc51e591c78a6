#include "render/drawerGdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each panel thread draws into its own drawer: pictures, text, blends, scaling.
TEST(DrawerThreads, SeveralDrawersDrawAtOnce) {
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            try {
                KOV_CDrawerGdi d;
                d.Attach(320, 200, 2);
                d.CreateFrameBuffers(64, 36);
                for (int round = 0; round < 10; ++round) {
                    d.ClearWith(2);
                    _KOV_SPicHandle* p = d.LoadPicture((t * 37 + round * 11) % 248);
                    d.Draw(p, 5, 5);
                    d.DrawBlended(p, 30, 30, 100);
                    d.Stretch(p, 0, 0, 50, 40);
                    d.ReleasePicture(p);
                    d.SetStretchQuality(round % 3);
                    d.StretchSmooth(d.GetFrameBufferPicture(0), 100, 20, 200, 120);
                    wchar_t text[] = L"再生 2026/12/12 16:00:00 テスト";
                    d.Text(10, 150, text, t % 21);
                    d.TextInRect(10, 170, 80, 20, text, 13);
                    const RECT r{0, 0, 100, 50};
                    d.FillRectAlpha(&r, 22, 60);
                    const POINT line[] = {{0, 0}, {300, 190}};
                    d.Polyline(line, 2, t % 25);
                    d.NextBuffer();
                }
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
}

// The decoder's threads acquire frame buffers while the panel's thread releases
// them; the composing thread reads the front picture while the panel rotates.
TEST(DrawerThreads, FrameBufferAndBackBufferLocksServeTwoThreads) {
    KOV_CDrawerGdi d;
    d.Attach(16, 16, 2);
    d.CreateFrameBuffers(16, 16);
    std::atomic<bool> stop{false};
    std::atomic<int> handed{-1};
    std::atomic<int> missingFront{0};
    int released = 0;
    std::thread decoder([&] {
        while (!stop) {
            const int i = d.AcquireFrameBuffer();
            if (i < 0) {
                std::this_thread::yield();
                continue;
            }
            static_cast<unsigned char*>(d.GetFrameBufferBits(i))[0] = static_cast<unsigned char>(i);
            int expected = -1;
            while (!stop && !handed.compare_exchange_weak(expected, i)) {
                expected = -1;
                std::this_thread::yield();
            }
        }
    });
    std::thread composer([&] {
        while (!stop) {
            const _KOV_SPicHandle* front = d.GetFrontPicture();
            if (!front) ++missingFront;  // two buffers exist throughout
        }
    });
    // A generous liveness bound only; the loop ends on the count of frames.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (released < 300 && std::chrono::steady_clock::now() < giveUp) {
        const int i = handed.exchange(-1);
        if (i >= 0) {
            EXPECT_EQ(i, static_cast<unsigned char*>(d.GetFrameBufferBits(i))[0]);
            d.ReleaseFrameBuffer(i);
            ++released;
        }
        d.NextBuffer();
    }
    stop = true;
    decoder.join();
    composer.join();
    EXPECT_EQ(300, released);
    EXPECT_EQ(0, missingFront.load());
}

// The panel's thread fills each picture with one value and turns it to the
// front; the composing thread reads the front picture whole meanwhile. A read
// that overlapped the next drawing would see two values (and is a race the
// thread sanitizer reports).
TEST(DrawerThreads, AReadFrontPictureIsNeverDrawnIntoWhileRead) {
    KOV_CDrawerGdi d;
    d.Attach(64, 64, 2);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread composer([&] {
        std::vector<unsigned char> copy;
        while (!stop) {
            d.ReadFront([&](_KOV_SPicHandle* front) {
                const auto* bits = static_cast<const unsigned char*>(front->bits);
                copy.assign(bits, bits + static_cast<size_t>(front->stride) * front->height);
            });
            if (std::any_of(copy.begin(), copy.end(), [&](unsigned char b) { return b != copy[0]; })) ++torn;
            ++reads;
        }
    });
    // A generous liveness bound only; the loop ends on the count of reads.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int n = 0; reads < 200 && std::chrono::steady_clock::now() < giveUp; ++n) {
        _KOV_SPicHandle* target = d.GetCurrentPicture();
        std::memset(target->bits, n & 0xFF, static_cast<size_t>(target->stride) * target->height);
        d.NextBuffer();
    }
    stop = true;
    composer.join();
    EXPECT_GE(reads.load(), 200);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
