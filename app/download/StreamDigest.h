// The digest of a stream of blocks, computed on a thread of its own so that
// the thread that receives the blocks only hands them over.
//
// Blocks are hashed in the order they are added. The queue between the two
// threads is bounded: addData() waits while it is full, so a slow digest
// slows the stream down instead of holding it in memory. Blocks are shared,
// not copied (QByteArray is implicitly shared).
//
// One thread feeds the digest (start, addData, finish, cancel).
#pragma once

#include <QByteArray>
#include <QCryptographicHash>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class StreamDigest
{
public:
    explicit StreamDigest(QCryptographicHash::Algorithm p_eAlgorithm);
    // Drops the blocks not hashed yet and stops the thread.
    ~StreamDigest();

    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // Forgets earlier data and starts the digest's thread.
    void start();
    // Queues a block; waits while the queue is full.
    void addData(const QByteArray& p_kBlock);
    // Waits until every queued block is hashed, stops the thread and returns
    // the digest of all blocks since start() as lower-case hexadecimal text.
    QByteArray finish();
    // Drops the queued blocks and stops the thread.
    void cancel();

    // addData() waits while this many bytes or more are queued.
    static constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;

private:
    void hashBlocks();
    void stop(bool p_bDropQueued);

    QCryptographicHash m_kHash;
    std::thread m_kThread;
    std::mutex m_kMutex;
    std::condition_variable m_kChanged;
    std::deque<QByteArray> m_kQueue;
    qint64 m_iQueuedBytes = 0;
    bool m_bStop = false;
};
