/*
 * Keeps one boot mode per serial behind one mutex. find answers only while both the adb state and
 * the attachment equal what remember stored. keepListed drops serials that left the listing or
 * whose state changed.
 */
#include "AdbBootModeCache.h"

#include <QMutexLocker>

bool AdbBootModeCache::find(const QString& serial, const QString& adbState, const QString& attachment,
                            DeviceState& mode) const
{
    QMutexLocker locker(&m_mutex);
    const auto known = m_known.find(serial);
    if (known == m_known.end() || known->second.adbState != adbState
        || known->second.attachment != attachment) {
        return false;
    }
    mode = known->second.mode;
    return true;
}

void AdbBootModeCache::remember(const QString& serial, const QString& adbState, const QString& attachment,
                                DeviceState mode)
{
    QMutexLocker locker(&m_mutex);
    // Using operator[] replaces any earlier entry for the serial, so a new attachment simply
    // overwrites the old one.
    m_known[serial] = Known { adbState, attachment, mode };
}

void AdbBootModeCache::keepListed(const ToolListingMemory::Listing& listing)
{
    QMutexLocker locker(&m_mutex);
    for (auto known = m_known.begin(); known != m_known.end();) {
        const auto listed = listing.find(known->first);
        // The attachment is not checked here; a changed attachment only makes find miss until
        // remember overwrites the entry.
        if (listed == listing.end() || listed->second != known->second.adbState) {
            known = m_known.erase(known);
        } else {
            ++known;
        }
    }
}
