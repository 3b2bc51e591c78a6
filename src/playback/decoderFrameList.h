#pragma once
// Packet lists of a media slot: a ring of preallocated nodes that grows by one
// node whenever the writer catches up with the oldest unread node, so reading
// ahead never blocks and never drops a packet. Nodes from the oldest up to
// the write head are queued in write order; those from the next-to-decode
// position up to the write head are queued and not yet handed to a decoder.
#include "playback/ffmpegLibrary.h"

#include "render/panelDrawerInterface.h"
#include "runtime/exceptions.h"
#include "runtime/exclusion.h"

#include <atomic>
#include <new>

constexpr int FRAME_LIST_INITIAL_NODES = 256;

// What every node carries: one demultiplexed packet (owned by the node once
// queued) and the end marker. A node is queued when acquired and filled
// afterwards: `valid` turns 1 last, so a reader that sees it set sees the
// whole node. A reader takes what it needs from the oldest node before it
// pops it; a popped node may be reused by the very next write.
struct ST_PACKET_NODE {
    AVPacket* packet = nullptr;  // made on first use, reused afterwards
    std::atomic<int> valid{0};
    std::atomic<int> end{0};  // 0 none, 1 end reached, 2 end reported
    ST_PACKET_NODE() = default;
    ST_PACKET_NODE(const ST_PACKET_NODE&) = delete;
    ST_PACKET_NODE& operator=(const ST_PACKET_NODE&) = delete;
    ~ST_PACKET_NODE() { ffmpeg::av_packet_free(&packet); }
};

// Where a video node's picture went.
constexpr int VIDEO_NODE_QUEUED = 0;
constexpr int VIDEO_NODE_NO_PICTURE = 1;
constexpr int VIDEO_NODE_DECODED = 2;

struct ST_VIDEO_FRAME_LIST : ST_PACKET_NODE {
    ST_VIDEO_FRAME_LIST* prev = nullptr;
    ST_VIDEO_FRAME_LIST* next = nullptr;
    double pictureTime = 0;  // seconds
    int kind = VIDEO_NODE_QUEUED;
    int frameBuffer = -1;  // the drawer's buffer holding the picture
    // The decoded picture: a stills slot's is converted only when it is
    // handed over; any is kept then as the picture on screen.
    AVFrame* picture = nullptr;
    ~ST_VIDEO_FRAME_LIST() { ffmpeg::av_frame_free(&picture); }
};

// A decoded picture that has no frame buffer yet: the client held them all
// when it was decoded. Read under the slot's syncLock.
inline bool AwaitsBuffer(const ST_VIDEO_FRAME_LIST& node) {
    return node.valid && !node.end && node.kind == VIDEO_NODE_DECODED && node.frameBuffer == -1 && node.picture;
}

struct ST_AUDIO_FRAME_LIST : ST_PACKET_NODE {
    ST_AUDIO_FRAME_LIST* prev = nullptr;
    ST_AUDIO_FRAME_LIST* next = nullptr;
};

struct ST_DATA_FRAME_LIST : ST_PACKET_NODE {
    ST_DATA_FRAME_LIST* prev = nullptr;
    ST_DATA_FRAME_LIST* next = nullptr;
};

template <class Node>
class KOV_CFrameList {
public:
    KOV_CFrameList() = default;
    KOV_CFrameList(const KOV_CFrameList&) = delete;
    KOV_CFrameList& operator=(const KOV_CFrameList&) = delete;
    virtual ~KOV_CFrameList() { FreeNodes(); }

    // Makes a ring of up to `nodes` zeroed nodes (fewer when memory runs out;
    // none -> GENERAL_ERR_NO_MEMORY); a previous ring is freed first.
    int Init(int nodes = FRAME_LIST_INITIAL_NODES) {
        FreeNodes();
        for (int i = 0; i < nodes; ++i) {
            Node* node = new (std::nothrow) Node();
            if (!node) break;
            if (!m_writeHead) {
                node->prev = node->next = node;
                m_writeHead = node;
            } else {
                InsertBefore(m_writeHead, node);
            }
            ++m_allocated;
        }
        if (!m_writeHead) throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
        return m_allocated;
    }

    // The node for the next write, now queued; null without a ring.
    Node* AcquireWriteNode() {
        if (!m_writeHead) return nullptr;
        if (m_writeHead == m_oldest) {
            // full: grow by one node placed after the newest
            Node* node = new (std::nothrow) Node();
            if (!node) throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
            InsertBefore(m_oldest, node);
            ++m_allocated;
            m_writeHead = node;
        }
        Node* node = m_writeHead;
        node->valid = 0;
        node->end = 0;
        if (!m_oldest) m_oldest = node;
        if (!m_nextToDecode) m_nextToDecode = node;
        m_writeHead = node->next;
        ++m_queued;
        return node;
    }

    // The oldest queued node not yet handed to the decoder, now handed; or null.
    Node* TakeNextToDecode() {
        Node* node = m_nextToDecode;
        if (!node) return nullptr;
        ++m_decoding;
        m_nextToDecode = node->next == m_writeHead ? nullptr : node->next;
        return node;
    }

    // Removes the oldest queued node; null when empty. A node that was never
    // handed to the decoder leaves the decoding count alone and moves the
    // next-to-decode position past it.
    Node* PopOldest() {
        Node* node = m_oldest;
        if (!node) return nullptr;
        Node* following = node->next == m_writeHead ? nullptr : node->next;
        if (m_nextToDecode == node) {
            m_nextToDecode = following;
        } else {
            --m_decoding;
        }
        --m_queued;
        m_oldest = following;
        return node;
    }

    void FreeNodes() {
        if (m_writeHead) {
            Node* node = m_writeHead;
            do {
                Node* next = node->next;
                delete node;
                node = next;
            } while (node != m_writeHead);
        }
        m_writeHead = m_oldest = m_nextToDecode = nullptr;
        m_allocated = m_queued = m_decoding = 0;
    }

    Node* PeekOldest() const { return m_oldest; }
    Node* PeekNextToDecode() const { return m_nextToDecode; }
    int GetQueuedCount() const { return m_queued; }
    int GetDecodingCount() const { return m_decoding; }
    int GetAllocatedCount() const { return m_allocated; }

private:
    static void InsertBefore(Node* at, Node* node) {
        node->prev = at->prev;
        node->next = at;
        at->prev->next = node;
        at->prev = node;
    }

    int m_allocated = 0;
    int m_queued = 0;
    int m_decoding = 0;
    Node* m_writeHead = nullptr;
    Node* m_oldest = nullptr;
    Node* m_nextToDecode = nullptr;
};

// The locked form the decoder uses: every operation is atomic under the list's
// own lock (the worker writes, a group tick or the sound thread reads).
template <class Node>
class KOV_CFrameListExc : public KOV_CFrameList<Node> {
    using Base = KOV_CFrameList<Node>;

public:
    int Init(int nodes = FRAME_LIST_INITIAL_NODES) {
        ExclusionGuard g(m_lock);
        return Base::Init(nodes);
    }
    Node* AcquireWriteNode() {
        ExclusionGuard g(m_lock);
        return Base::AcquireWriteNode();
    }
    Node* TakeNextToDecode() {
        ExclusionGuard g(m_lock);
        return Base::TakeNextToDecode();
    }
    Node* PopOldest() {
        ExclusionGuard g(m_lock);
        return Base::PopOldest();
    }
    void FreeNodes() {
        ExclusionGuard g(m_lock);
        Base::FreeNodes();
    }
    Node* PeekOldest() {
        ExclusionGuard g(m_lock);
        return Base::PeekOldest();
    }
    Node* PeekNextToDecode() {
        ExclusionGuard g(m_lock);
        return Base::PeekNextToDecode();
    }
    int GetQueuedCount() {
        ExclusionGuard g(m_lock);
        return Base::GetQueuedCount();
    }
    int GetDecodingCount() {
        ExclusionGuard g(m_lock);
        return Base::GetDecodingCount();
    }
    int GetAllocatedCount() {
        ExclusionGuard g(m_lock);
        return Base::GetAllocatedCount();
    }

private:
    KOV_CExclusion m_lock;
};

// Node handling shared by the three lists of a slot. `pending` is the slot's
// pending node: the node acquired for the next write or, once the file ended,
// the node carrying the end marker.

// Queues a packet: its data moves into the node (the caller's packet is left
// blank). Throws GENERAL_ERR_NO_MEMORY when no node can be had.
template <class Node>
Node* QueuePacketNode(KOV_CFrameListExc<Node>& list, Node*& pending, AVPacket* packet) {
    Node* node = pending ? pending : list.AcquireWriteNode();
    if (!node) throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
    if (!node->packet && !(node->packet = ffmpeg::av_packet_alloc())) {
        pending = node;  // keep the acquired node for the next try
        throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
    }
    ffmpeg::av_packet_unref(node->packet);
    ffmpeg::av_packet_move_ref(node->packet, packet);
    if constexpr (requires { node->frameBuffer; }) {
        node->kind = VIDEO_NODE_QUEUED;
        node->frameBuffer = -1;
        node->pictureTime = 0;
        ffmpeg::av_frame_free(&node->picture);
    }
    node->end = 0;
    node->valid = 1;
    pending = nullptr;
    return node;
}

// Queues the end marker; the pending pointer stays on it.
template <class Node>
Node* MarkListEnd(KOV_CFrameListExc<Node>& list, Node*& pending) {
    if (!pending) pending = list.AcquireWriteNode();
    if (!pending) throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
    if (pending->packet) ffmpeg::av_packet_unref(pending->packet);
    pending->end = 1;
    pending->valid = 1;
    return pending;
}

// Pops every queued node and frees its packet, giving decoded pictures' frame
// buffers back to the drawer, so both counts end at 0.
template <class Node>
void EmptyPacketList(KOV_CFrameListExc<Node>& list, Node*& pending, KOV_IAvDrawer* drawer) {
    while (Node* node = list.PopOldest()) {
        if (node->packet) ffmpeg::av_packet_unref(node->packet);
        node->valid = 0;
        node->end = 0;
        if constexpr (requires { node->frameBuffer; }) {
            if (node->kind == VIDEO_NODE_DECODED && node->frameBuffer != -1 && drawer) {
                try {
                    drawer->ReleaseFrameBuffer(node->frameBuffer);
                } catch (const KOV_EDrawException&) {
                    // a bad index from a damaged node must not stop the emptying
                }
            }
            node->kind = VIDEO_NODE_QUEUED;
            node->frameBuffer = -1;
            ffmpeg::av_frame_free(&node->picture);
        }
    }
    pending = nullptr;
}
