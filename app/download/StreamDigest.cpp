/*
 * Computes an MD5 or SHA-1 digest of blocks on a worker thread fed through a bounded queue.
 * start() resets the libcrypto context and launches hashBlocks(). addData() appends under the
 * mutex and waits on m_kRoomMade while kMaxQueuedBytes or more are queued. hashBlocks() pops
 * blocks in order, wakes the feeder when room appears and hashes outside the lock. stop() sets
 * m_bStop and joins, dropping the queue or not; finish() uses it to drain the queue before
 * finalising. Without a running thread, addData() hashes on the caller's thread.
 */
#include "StreamDigest.h"

#include <openssl/evp.h>

void StreamDigest::ContextDeleter::operator()(evp_md_ctx_st* p_pkContext) const
{
    EVP_MD_CTX_free(p_pkContext);
}

StreamDigest::StreamDigest(Algorithm p_eAlgorithm)
    : m_eAlgorithm(p_eAlgorithm)
    , m_pkContext(EVP_MD_CTX_new())
{
    reset();
}

StreamDigest::~StreamDigest()
{
    stop(true);
}

bool StreamDigest::reset()
{
    // Any value other than Md5 selects SHA-1.
    const EVP_MD* const algorithm = m_eAlgorithm == Md5 ? EVP_md5() : EVP_sha1();
    m_bFinished = false;
    m_kResult.clear();
    // A null context from the constructor or a failed init leaves m_bValid false, so update() does
    // nothing and finish() returns an empty result.
    m_bValid = m_pkContext != nullptr && EVP_DigestInit_ex(m_pkContext.get(), algorithm, nullptr) == 1;
    return m_bValid;
}

void StreamDigest::update(const QByteArray& p_kBlock)
{
    if (m_bValid && !m_bFinished) {
        // After one failed update, m_bValid stays false until the next reset, so no digest is
        // produced from part of the stream.
        m_bValid = EVP_DigestUpdate(m_pkContext.get(), p_kBlock.constData(), size_t(p_kBlock.size())) == 1;
    }
}

void StreamDigest::start()
{
    // The previous thread is stopped, with its queue dropped, before reset(), because that thread
    // calls update() on the same context.
    stop(true);
    reset();
    m_bStop = false;
    m_kThread = std::thread([this] { hashBlocks(); });
}

void StreamDigest::addData(const QByteArray& p_kBlock)
{
    if (p_kBlock.isEmpty()) {
        return;
    }
    // With no thread running, before start() or after finish(), the block is hashed here. After
    // finish(), update() ignores it because m_bFinished is set.
    if (!m_kThread.joinable()) {
        update(p_kBlock);
        return;
    }
    std::unique_lock<std::mutex> lock(m_kMutex);
    // The limit is checked before pushing, so the queue may exceed it by one block: with 7 MiB
    // queued, a 4 MiB block is accepted and 11 MiB are queued.
    while (m_iQueuedBytes >= kMaxQueuedBytes) {
        m_bFeederWaiting = true;
        m_kRoomMade.wait(lock);
    }
    const bool wasEmpty = m_kQueue.empty();
    m_kQueue.push_back(p_kBlock);
    m_iQueuedBytes += p_kBlock.size();
    lock.unlock();
    // The hashing thread waits only on an empty queue.
    if (wasEmpty) {
        m_kBlockQueued.notify_one();
    }
}

QByteArray StreamDigest::finish()
{
    stop(false);
    // A repeated finish() returns the stored text without finalising the context again.
    if (m_bFinished) {
        return m_kResult;
    }
    m_bFinished = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_MAX_MD_SIZE bounds every digest. MD5 fills 16 bytes and SHA-1 fills 20, giving 32 or 40
    // hex characters.
    if (m_bValid && EVP_DigestFinal_ex(m_pkContext.get(), digest, &size) == 1) {
        m_kResult = QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
    }
    return m_kResult;
}

void StreamDigest::cancel()
{
    stop(true);
}

void StreamDigest::stop(bool p_bDropQueued)
{
    // With no thread there is nothing to stop, so the destructor and cancel() do nothing when
    // start() was never called.
    if (!m_kThread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_kMutex);
        if (p_bDropQueued) {
            m_kQueue.clear();
            m_iQueuedBytes = 0;
        }
        // The flag is set under the mutex, so the worker cannot test its predicate and then miss
        // the notification.
        m_bStop = true;
    }
    m_kBlockQueued.notify_one();
    m_kThread.join();
}

void StreamDigest::hashBlocks()
{
    std::unique_lock<std::mutex> lock(m_kMutex);
    for (;;) {
        // Queued blocks come before m_bStop, so a stop that keeps the queue drains it first.
        m_kBlockQueued.wait(lock, [this] { return m_bStop || !m_kQueue.empty(); });
        if (m_kQueue.empty()) {
            return; // stopped, and every block is hashed
        }
        const QByteArray block = m_kQueue.front();
        m_kQueue.pop_front();
        m_iQueuedBytes -= block.size();
        // The feeding thread waits only for room in a full queue.
        const bool wakeFeeder = m_bFeederWaiting && m_iQueuedBytes < kMaxQueuedBytes;
        if (wakeFeeder) {
            m_bFeederWaiting = false;
        }
        lock.unlock();
        if (wakeFeeder) {
            m_kRoomMade.notify_one();
        }
        // Hashing runs without the lock, so the feeder can queue more blocks meanwhile.
        update(block);
        lock.lock();
    }
}
