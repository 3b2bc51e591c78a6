#include "playback/decoderFrameList.h"

#include "playback/memoryAvDrawer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A packet whose first byte is its number.
AVPacket* NumberedPacket(int n) {
    AVPacket* p = av_packet_alloc();
    EXPECT_EQ(av_new_packet(p, 4), 0);
    p->data[0] = static_cast<uint8_t>(n);
    p->pts = n;
    return p;
}

TEST(FrameList, UninitialisedOrFreedListGivesNoNode) {
    KOV_CFrameListExc<ST_AUDIO_FRAME_LIST> list;
    EXPECT_EQ(list.AcquireWriteNode(), nullptr);
    EXPECT_EQ(list.Init(), FRAME_LIST_INITIAL_NODES);
    EXPECT_NE(list.AcquireWriteNode(), nullptr);
    list.FreeNodes();
    EXPECT_EQ(list.AcquireWriteNode(), nullptr);
    EXPECT_EQ(list.PopOldest(), nullptr);
    EXPECT_EQ(list.TakeNextToDecode(), nullptr);
}

TEST(FrameList, GrowsInsteadOfOverwritingAndKeepsWriteOrder) {
    KOV_CFrameListExc<ST_DATA_FRAME_LIST> list;
    ASSERT_EQ(list.Init(10), 10);  // as if memory ran out after 10 nodes
    ST_DATA_FRAME_LIST* pending = nullptr;
    for (int i = 0; i < 200; ++i) {
        AVPacket* p = NumberedPacket(i);
        QueuePacketNode(list, pending, p);
        av_packet_free(&p);
    }
    EXPECT_EQ(list.GetAllocatedCount(), 200);
    EXPECT_EQ(list.GetQueuedCount(), 200);
    for (int i = 0; i < 200; ++i) {
        ST_DATA_FRAME_LIST* node = list.PopOldest();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->packet->data[0], static_cast<uint8_t>(i));
        EXPECT_EQ(node->valid, 1);
        av_packet_unref(node->packet);
    }
    EXPECT_EQ(list.PeekOldest(), nullptr);
    EXPECT_EQ(list.GetQueuedCount(), 0);
    // a drained ring is reused without growing
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 150; ++i) ASSERT_NE(list.AcquireWriteNode(), nullptr);
        for (int i = 0; i < 150; ++i) ASSERT_NE(list.PopOldest(), nullptr);
    }
    EXPECT_EQ(list.GetAllocatedCount(), 200);
}

TEST(FrameList, CountersStayConsistentWhenUntakenNodesArePopped) {
    // steps: A acquire, T take, P pop; after each the expected counts
    const struct {
        char op;
        int queued, decoding;
        bool nextToDecode;
    } steps[] = {
        {'A', 1, 0, true},  {'A', 2, 0, true},  {'T', 2, 1, true},  {'P', 1, 0, true},
        {'P', 0, 0, false},  // never taken: decoding stays 0, nothing left to decode
        {'A', 1, 0, true},  {'T', 1, 1, false}, {'A', 2, 1, true},  {'P', 1, 0, true},
        {'T', 1, 1, false}, {'P', 0, 0, false}, {'P', 0, 0, false},
    };
    KOV_CFrameListExc<ST_VIDEO_FRAME_LIST> list;
    list.Init(2);
    int n = 0;
    for (const auto& s : steps) {
        if (s.op == 'A') {
            ASSERT_NE(list.AcquireWriteNode(), nullptr);
        } else if (s.op == 'T') {
            ASSERT_NE(list.TakeNextToDecode(), nullptr);
        } else {
            list.PopOldest();
        }
        EXPECT_EQ(list.GetQueuedCount(), s.queued) << "step " << n;
        EXPECT_EQ(list.GetDecodingCount(), s.decoding) << "step " << n;
        EXPECT_EQ(list.PeekNextToDecode() != nullptr, s.nextToDecode) << "step " << n;
        ++n;
    }
    // the audio list is never taken for decoding: popping never goes negative
    KOV_CFrameListExc<ST_AUDIO_FRAME_LIST> audio;
    audio.Init(4);
    for (int i = 0; i < 9; ++i) audio.AcquireWriteNode();
    for (int i = 0; i < 9; ++i) audio.PopOldest();
    EXPECT_EQ(audio.GetDecodingCount(), 0);
    EXPECT_EQ(audio.GetQueuedCount(), 0);
    EXPECT_EQ(audio.PeekNextToDecode(), nullptr);
}

TEST(FrameList, PoppingTheLastNodeEmptiesTheListButKeepsTheWriteHead) {
    KOV_CFrameListExc<ST_AUDIO_FRAME_LIST> list;
    list.Init(3);
    ST_AUDIO_FRAME_LIST* a = list.AcquireWriteNode();
    EXPECT_EQ(list.PopOldest(), a);
    EXPECT_EQ(list.PeekOldest(), nullptr);
    // the next write continues after a, not at a
    ST_AUDIO_FRAME_LIST* b = list.AcquireWriteNode();
    EXPECT_EQ(b, a->next);
}

TEST(FrameList, EmptyingGivesDecodedFrameBuffersBack) {
    test::MemoryAvDrawer drawer(FRAME_FORMAT_BGRA);
    drawer.CreateFrameBuffers(16, 8);
    KOV_CFrameListExc<ST_VIDEO_FRAME_LIST> list;
    list.Init(4);
    ST_VIDEO_FRAME_LIST* pending = nullptr;
    for (int i = 0; i < 6; ++i) {
        AVPacket* p = NumberedPacket(i);
        QueuePacketNode(list, pending, p);
        av_packet_free(&p);
    }
    // two decoded into buffers, one gave no picture, three still queued
    for (int i = 0; i < 3; ++i) {
        ST_VIDEO_FRAME_LIST* node = list.TakeNextToDecode();
        node->kind = i < 2 ? VIDEO_NODE_DECODED : VIDEO_NODE_NO_PICTURE;
        node->frameBuffer = i < 2 ? drawer.AcquireFrameBuffer() : -1;
    }
    EXPECT_EQ(drawer.BuffersInUse(), 2);
    MarkListEnd(list, pending);
    EXPECT_EQ(pending->end, 1);
    EmptyPacketList(list, pending, static_cast<KOV_IAvDrawer*>(&drawer));
    EXPECT_EQ(list.GetQueuedCount(), 0);
    EXPECT_EQ(list.GetDecodingCount(), 0);
    EXPECT_EQ(list.PeekNextToDecode(), nullptr);
    EXPECT_EQ(pending, nullptr);
    EXPECT_EQ(drawer.BuffersInUse(), 0);
}

TEST(FrameList, EndMarkerIsReportedOnce) {
    KOV_CFrameListExc<ST_DATA_FRAME_LIST> list;
    list.Init(4);
    ST_DATA_FRAME_LIST* pending = nullptr;
    AVPacket* p = NumberedPacket(1);
    QueuePacketNode(list, pending, p);
    av_packet_free(&p);
    MarkListEnd(list, pending);
    int reports = 0;
    for (int round = 0; round < 3; ++round) {
        // a reader meets the marker: 1 -> 2, reported once
        if (pending->end == 1) {
            pending->end = 2;
            ++reports;
        }
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(list.GetQueuedCount(), 2);
}

// One writer and one reader on different threads, as the worker and a group
// tick are; every packet arrives once and in order.
TEST(FrameList, WriterAndReaderOnTwoThreads) {
    KOV_CFrameListExc<ST_AUDIO_FRAME_LIST> list;
    list.Init(8);
    constexpr int kPackets = 5000;
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        int expected = 0;
        while (expected < kPackets) {
            ST_AUDIO_FRAME_LIST* node = list.PeekOldest();
            if (!node || !node->valid) {
                std::this_thread::yield();
                continue;
            }
            // take the packet out before popping: the node is reusable then
            if (node->packet->pts != expected) failed = true;
            av_packet_unref(node->packet);
            if (list.PopOldest() != node) failed = true;
            ++expected;
        }
    });
    ST_AUDIO_FRAME_LIST* pending = nullptr;
    for (int i = 0; i < kPackets; ++i) {
        AVPacket* p = NumberedPacket(i);
        // acquired (and queued) first, filled afterwards: the reader must
        // not use it before it is complete
        pending = list.AcquireWriteNode();
        std::this_thread::yield();
        QueuePacketNode(list, pending, p);
        av_packet_free(&p);
    }
    reader.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(list.GetQueuedCount(), 0);
}

}  // namespace
