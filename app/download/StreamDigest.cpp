#include "StreamDigest.h"

StreamDigest::StreamDigest(QCryptographicHash::Algorithm p_eAlgorithm)
    : m_kHash(p_eAlgorithm)
{
}

StreamDigest::~StreamDigest()
{
    stop(true);
}

void StreamDigest::start()
{
    stop(true);
    m_kHash.reset();
    m_bStop = false;
    m_kThread = std::thread([this] { hashBlocks(); });
}

void StreamDigest::addData(const QByteArray& p_kBlock)
{
    if (p_kBlock.isEmpty()) {
        return;
    }
    if (!m_kThread.joinable()) {
        m_kHash.addData(p_kBlock);
        return;
    }
    std::unique_lock<std::mutex> lock(m_kMutex);
    m_kChanged.wait(lock, [this] { return m_iQueuedBytes < kMaxQueuedBytes; });
    m_kQueue.push_back(p_kBlock);
    m_iQueuedBytes += p_kBlock.size();
    m_kChanged.notify_all();
}

QByteArray StreamDigest::finish()
{
    stop(false);
    return m_kHash.result().toHex();
}

void StreamDigest::cancel()
{
    stop(true);
}

void StreamDigest::stop(bool p_bDropQueued)
{
    if (!m_kThread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_kMutex);
        if (p_bDropQueued) {
            m_kQueue.clear();
            m_iQueuedBytes = 0;
        }
        m_bStop = true;
    }
    m_kChanged.notify_all();
    m_kThread.join();
}

void StreamDigest::hashBlocks()
{
    std::unique_lock<std::mutex> lock(m_kMutex);
    for (;;) {
        m_kChanged.wait(lock, [this] { return m_bStop || !m_kQueue.empty(); });
        if (m_kQueue.empty()) {
            return; // stopped, and every block is hashed
        }
        const QByteArray block = m_kQueue.front();
        m_kQueue.pop_front();
        m_iQueuedBytes -= block.size();
        m_kChanged.notify_all();
        lock.unlock();
        m_kHash.addData(block);
        lock.lock();
    }
}
