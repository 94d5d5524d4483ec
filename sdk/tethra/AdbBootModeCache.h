// The boot modes the adb filter has read, by device. A phone's boot mode
// cannot change while adb keeps listing it in the same state on the same USB
// attachment, so it is read once and reused until the phone leaves a listing,
// adb lists it in another state, or it comes back on another attachment (the
// system gives a device a new USB device number at each enumeration, as after
// a reboot). Only boot modes that made a device claimable are kept: a failed
// read or an answer that claims nothing is read again in the next round.
// Shared by the scan rounds of one filter; thread-safe.
#pragma once

#include "DeviceState.h"
#include "ToolListingMemory.h"
#include "tethra_export.h"

#include <QMutex>
#include <QString>

#include <map>

class TETHRA_EXPORT AdbBootModeCache
{
public:
    AdbBootModeCache() = default;
    AdbBootModeCache(const AdbBootModeCache&) = delete;
    AdbBootModeCache& operator=(const AdbBootModeCache&) = delete;

    // The state read for the device (lower-cased serial) while listed in that
    // adb state on that attachment; false when none is known.
    bool find(const QString& serial, const QString& adbState, const QString& attachment,
              DeviceState& mode) const;
    void remember(const QString& serial, const QString& adbState, const QString& attachment,
                  DeviceState mode);
    // Forgets the devices the listing does not hold, or holds in another
    // adb state.
    void keepListed(const ToolListingMemory::Listing& listing);

private:
    struct Known
    {
        QString adbState;
        QString attachment;
        DeviceState mode;
    };

    mutable QMutex m_mutex;
    std::map<QString, Known> m_known;
};
