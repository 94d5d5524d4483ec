// The download object this build hands out: it writes no firmware, and does
// what the control file of its allocation says (see trelkdldrapi.h).
#pragma once

#include "TrelkControl.h"
#include "TrelkSimulation.h"
#include "trelkdldrapi.h"

#include <cstddef>
#include <string>
#include <vector>

class StandInDownloader final : public trelkdldrapi
{
public:
    // The last-error text, after "Error Code: 1 - " in the status, of every
    // download that nothing scripted.
    static constexpr const char* kUnavailableText = "firmware download is not available in this build";
    // The serial of a download to the only device in download mode.
    static constexpr const char* kSoloSerial = "-1";
    // The status of a download that the simulation accepted.
    static constexpr const char* kSuccessStatus = "TRELK-STATUS--Error Code: 0 - Success";
    // The status sent again and again while the simulation writes a device.
    static constexpr const char* kWorkingStatus = "TRELK-LOG--Download in progress";

    explicit StandInDownloader(TrelkControl control);
    // Writes the journal's "dealloc" line.
    ~StandInDownloader() override;

    StandInDownloader(const StandInDownloader&) = delete;
    StandInDownloader& operator=(const StandInDownloader&) = delete;

    // What the object's allocation read.
    const TrelkControl& control() const { return m_control; }

    bool downloadSolo(const char* ifwiDnx, const char* ifwi, const char* osDnx, const char* os,
                      const char* gpFlag, const char* softFuse) override;
    bool downloadMultiTarget(const char* ifwiDnx, const char* ifwi, const char* osDnx, const char* os,
                             const char* gpFlag, const char* usbSerial, const char* softFuse) override;
    void setStatusCallback(trelkdldrapi_status_callback callback, void* clientData) override;
    void setDetectionAttempts(int attempts) override;
    void setMiscDnx(bool enable, const char* file) override;
    std::string getLibraryVersion() override;
    void getLastError(trelkdldrapi_error* record) override;
    void setIntegerOption(int value) override;
    void setWipeIfwi(bool wipe) override;
    void setIntegerOption2(int value) override;

private:
    // One download, journalled as call (the operation and its arguments), to
    // the device with the USB serial (kSoloSerial: the only one).
    bool download(const std::vector<std::string>& call, const std::string& serial);
    // The failure of a download that cannot be done: a status line with the
    // code and text, then the text as last error.
    bool fail(uint32_t code, const std::string& text);
    // Sends the messages through the callback, from a thread of the
    // library's own that is joined before this returns when the control asks
    // for one. The callback is a C callback: nothing it throws there is
    // carried back.
    void sendStatuses(const std::vector<std::string>& messages);
    // One download to the simulation: the working status as it begins and
    // while the device is written, from the library's own thread when the
    // control asks for one.
    TrelkSimulation::Outcome simulate(const std::string& serial, const std::vector<std::string>& call);
    // Waits, sending nothing, while the control's hold file reads "hold"
    // (kMaxHoldMs at the most).
    void waitWhileHeld() const;
    void journal(const std::vector<std::string>& call) const;

    TrelkControl m_control;
    trelkdldrapi_status_callback m_callback = nullptr;
    void* m_clientData = nullptr;
    std::size_t m_downloads = 0;
    uint32_t m_lastCode = 0;
    std::string m_lastText;
};
