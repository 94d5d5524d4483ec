// The devices a tool (adb, fastboot) listed in its last completed listing. A
// listing that failed or timed out is no listing: a scan round then keeps the
// devices of the last one that completed, so that a tool slowed down by load
// never makes attached devices look unplugged. Only a completed listing
// removes a device. Shared by the scan rounds of one filter; thread-safe.
#pragma once

#include "tethra_export.h"

#include <LogHandler.h>

#include <QMutex>
#include <QString>

#include <map>

class TETHRA_EXPORT ToolListingMemory
{
public:
    // Lower-cased serial to the state the tool listed it in.
    using Listing = std::map<QString, QString>;

    // The warning logged for each failed listing: the tool's name, then the
    // reason, then kFailedListingEnd.
    static const char kFailedListingStart[];
    static const char kFailedListingEnd[];

    explicit ToolListingMemory(const QString& toolName);

    ToolListingMemory(const ToolListingMemory&) = delete;
    ToolListingMemory& operator=(const ToolListingMemory&) = delete;

    // Takes the outcome of one listing (the tool runner's result and the
    // serials parsed from its output) and returns the devices the round
    // uses. Result 0: the listing completed; it is remembered and returned.
    // The tool could not be launched (missing or not executable): nothing is
    // listed and nothing logged. Any other result (an exit code, a crash, a
    // time-out): one WARNING on the handler (when not null) and the devices
    // of the last completed listing.
    Listing settle(int result, Listing listed, const LogHandler* handler);

    // The devices of the last completed listing.
    Listing lastListing() const;

    // Why a listing failed, from the tool runner's result.
    static QString failureText(int result);

private:
    const QString m_toolName;
    mutable QMutex m_mutex;
    Listing m_lastListing;
};
