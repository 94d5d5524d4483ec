/*
 * Turns the outcome of each tool listing into the devices a scan round uses. settle() stores a
 * completed listing under the mutex and returns it, nothing, or a copy of the stored one.
 * lastListing() reads that same stored map under the same mutex.
 */
#include "ToolListingMemory.h"

#include "DeviceManagerTool.h"

#include <QMutexLocker>
#include <QThread>

const char ToolListingMemory::kFailedListingStart[] = "Device listing of ";
const char ToolListingMemory::kFailedListingEnd[] = ", the devices of its last completed listing are kept";

ToolListingMemory::ToolListingMemory(const QString& toolName)
    : m_toolName(toolName)
{
}

QString ToolListingMemory::failureText(int result)
{
    switch (result) {
    case DeviceManagerTool::TimedOut:
        return QStringLiteral("timed out");
    case DeviceManagerTool::Crashed:
        return QStringLiteral("crashed");
    default:
        // Example: a result of 3 gives "failed with exit code 3".
        return QStringLiteral("failed with exit code ") + QString::number(result);
    }
}

ToolListingMemory::Listing ToolListingMemory::settle(int result, Listing listed, const LogHandler* handler)
{
    QMutexLocker locker(&m_mutex);
    if (result == 0) {
        m_lastListing = listed;
        return listed;
    }
    if (result == DeviceManagerTool::NotLaunched) {
        // No tool, no device of that tool.
        m_lastListing.clear();
        return Listing();
    }
    // The copy is taken under the lock and the lock is released before logging, so a slow log
    // handler does not hold up settle() or lastListing() on other threads.
    const Listing kept = m_lastListing;
    locker.unlock();
    // A listing ended by a stopping scanner is not a tool's failure.
    if (handler != nullptr && !QThread::currentThread()->isInterruptionRequested()) {
        handler->logMessage(Logger::WARNING,
                            QLatin1String(kFailedListingStart) + m_toolName + QLatin1Char(' ')
                                + failureText(result) + QLatin1String(kFailedListingEnd));
    }
    return kept;
}

ToolListingMemory::Listing ToolListingMemory::lastListing() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastListing;
}
