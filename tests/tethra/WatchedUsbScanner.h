// A USB scanner whose rounds tell the test when they wait for the scan lock
// and whether they ran while a block was counted as held.
#pragma once

#include <UsbDeviceScanner.h>

#include <atomic>

namespace tethratest {

class WatchedUsbScanner : public UsbDeviceScanner
{
public:
    // heldBlocks: the blocks the test's workers hold now (may be null).
    explicit WatchedUsbScanner(const std::atomic<int>* heldBlocks = nullptr)
        : UsbDeviceScanner(nullptr)
        , m_heldBlocks(heldBlocks)
    {
    }
    ~WatchedUsbScanner() override { stopAndWait(); }

    // A round waits for the scan lock (the blocks) now.
    bool roundWaits() const { return m_waiting.load(); }
    int rounds() const { return m_rounds.load(); }
    // Rounds that held the scan lock while a worker held a block.
    int roundsDuringBlocks() const { return m_roundsDuringBlocks.load(); }

protected:
    void initScan() override
    {
        m_waiting = true;
        UsbDeviceScanner::initScan();
        m_waiting = false;
        checkNoBlock();
    }
    void endScan() override
    {
        checkNoBlock();
        ++m_rounds;
        UsbDeviceScanner::endScan();
    }

private:
    void checkNoBlock()
    {
        if (m_heldBlocks != nullptr && m_heldBlocks->load() != 0) {
            ++m_roundsDuringBlocks;
        }
    }

    const std::atomic<int>* m_heldBlocks;
    std::atomic<bool> m_waiting { false };
    std::atomic<int> m_rounds { 0 };
    std::atomic<int> m_roundsDuringBlocks { 0 };
};

} // namespace tethratest
