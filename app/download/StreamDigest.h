// The digest of a stream of blocks, computed with libcrypto on a thread of its
// own so that the thread that receives the blocks only hands them over.
//
// Blocks are hashed in the order they are added. The queue between the two
// threads is bounded: addData() waits while it is full, so a slow digest
// slows the stream down instead of holding it in memory. Blocks are shared,
// not copied (QByteArray is implicitly shared).
//
// One thread feeds the digest (start, addData, finish, cancel).
#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

struct evp_md_ctx_st;

class StreamDigest
{
public:
    enum Algorithm
    {
        Md5,
        Sha1
    };

    explicit StreamDigest(Algorithm p_eAlgorithm);
    // Drops the blocks not hashed yet and stops the thread.
    ~StreamDigest();

    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // Forgets earlier data and starts the digest's thread.
    void start();
    // Queues a block; waits while the queue is full.
    void addData(const QByteArray& p_kBlock);
    // Waits until every queued block is hashed, stops the thread and returns
    // the digest of all blocks since start() as lower-case hexadecimal text;
    // empty when libcrypto failed. Later calls give the same text until the
    // next start().
    QByteArray finish();
    // Drops the queued blocks and stops the thread.
    void cancel();

    // addData() waits while this many bytes or more are queued.
    static constexpr qint64 kMaxQueuedBytes = 8 * 1024 * 1024;

private:
    struct ContextDeleter
    {
        void operator()(evp_md_ctx_st* p_pkContext) const;
    };

    void hashBlocks();
    void stop(bool p_bDropQueued);
    // Starts the digest over; false when libcrypto failed.
    bool reset();
    void update(const QByteArray& p_kBlock);

    const Algorithm m_eAlgorithm;
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_pkContext;
    // Every libcrypto call since the last reset succeeded; touched only by
    // the thread that hashes, or by the feeding thread while none runs.
    bool m_bValid = false;
    bool m_bFinished = false;
    QByteArray m_kResult;
    std::thread m_kThread;
    std::mutex m_kMutex;
    // The hashing thread waits on it for blocks, the feeding thread for room.
    std::condition_variable m_kBlockQueued;
    std::condition_variable m_kRoomMade;
    std::deque<QByteArray> m_kQueue;
    qint64 m_iQueuedBytes = 0;
    // The feeding thread waits for room.
    bool m_bFeederWaiting = false;
    bool m_bStop = false;
};
