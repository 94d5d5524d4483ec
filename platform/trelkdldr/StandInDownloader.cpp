/*
 * Implements the download interface without writing any firmware. Every call is journalled, and
 * each download either runs through the simulation when VQ_SIM_DIR is set or follows the
 * TrelkControl read at construction. Both download entry points lead to download(), which counts
 * the call, waits on the hold file and then picks the scripted result for that call's position.
 * fail() and a Fail result set the code and text that getLastError() later copies out. Statuses
 * reach the client only through the callback stored by setStatusCallback(), sent on the calling
 * thread or on a joined thread of its own, as the control asks.
 */
#include "StandInDownloader.h"

#include "TrelkDldrLib.h"
#include "TrelkJournal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// A text argument; a null pointer counts as the empty text.
std::string text(const char* value)
{
    // A null argument becomes an empty journal field; in downloadMultiTarget a null serial also
    // becomes the empty target serial.
    return value ? std::string(value) : std::string();
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

StandInDownloader::StandInDownloader(TrelkControl control)
    : m_control(std::move(control))
{
}

StandInDownloader::~StandInDownloader()
{
    journal({ "dealloc" });
}

bool StandInDownloader::downloadSolo(const char* ifwiDnx, const char* ifwi, const char* osDnx, const char* os,
                                     const char* gpFlag, const char* softFuse)
{
    // A solo download always targets kSoloSerial, whatever its arguments.
    return download(
        { "downloadSolo", text(ifwiDnx), text(ifwi), text(osDnx), text(os), text(gpFlag), text(softFuse) },
        kSoloSerial);
}

bool StandInDownloader::downloadMultiTarget(const char* ifwiDnx, const char* ifwi, const char* osDnx,
                                            const char* os, const char* gpFlag, const char* usbSerial,
                                            const char* softFuse)
{
    return download({ "downloadMultiTarget", text(ifwiDnx), text(ifwi), text(osDnx), text(os), text(gpFlag),
                      text(usbSerial), text(softFuse) },
                    text(usbSerial));
}

void StandInDownloader::setStatusCallback(trelkdldrapi_status_callback callback, void* clientData)
{
    // Only whether each pointer is set is journalled, never its value. A null callback turns every
    // later status off.
    journal({ "setStatusCallback", callback ? "function" : "null", clientData ? "data" : "null" });
    m_callback = callback;
    m_clientData = clientData;
}

void StandInDownloader::setDetectionAttempts(int attempts)
{
    // Like setMiscDnx, setWipeIfwi and both integer options, this only journals its argument;
    // nothing else reads it.
    journal({ "setDetectionAttempts", std::to_string(attempts) });
}

void StandInDownloader::setMiscDnx(bool enable, const char* file)
{
    journal({ "setMiscDnx", flag(enable), text(file) });
}

std::string StandInDownloader::getLibraryVersion()
{
    // A version line in the control wins even when its value is empty.
    const std::string version = m_control.hasVersion()
        ? m_control.version()
        : std::string(TrelkDldrLib::getVersion()) + " (stand-in)";
    journal({ "getLibraryVersion", version });
    return version;
}

void StandInDownloader::getLastError(trelkdldrapi_error* record)
{
    journal({ "getLastError", std::to_string(m_lastCode), m_lastText });
    // A null record is still journalled, but nothing is copied.
    if (!record) {
        return;
    }
    record->code = m_lastCode;
    // With a text buffer of N bytes, at most N-1 bytes are copied, so the terminator always fits.
    const std::size_t length = std::min(m_lastText.size(), sizeof(record->text) - 1);
    std::memcpy(record->text, m_lastText.data(), length);
    record->text[length] = '\0';
}

void StandInDownloader::setIntegerOption(int value)
{
    journal({ "setIntegerOption", std::to_string(value) });
}

void StandInDownloader::setWipeIfwi(bool wipe)
{
    journal({ "setWipeIfwi", flag(wipe) });
}

void StandInDownloader::setIntegerOption2(int value)
{
    journal({ "setIntegerOption2", std::to_string(value) });
}

bool StandInDownloader::download(const std::vector<std::string>& call, const std::string& serial)
{
    journal(call);
    // Every download counts, including simulated ones and ones that fail early, so a download's
    // position among the results includes them.
    const std::size_t index = m_downloads++;
    // The call is journalled before the hold, so the journal shows it while it is still held back.
    waitWhileHeld();

    // With VQ_SIM_DIR set the download acts on the simulation's device in
    // download mode instead of following the control file. The caller hears
    // from it while the device is written, and can end it from its callback.
    if (TrelkSimulation::isActive()) {
        const TrelkSimulation::Outcome outcome = simulate(serial, call);
        if (!outcome.success) {
            return fail(outcome.code, outcome.text);
        }
        sendStatuses({ kSuccessStatus });
        return true;
    }

    // The simulation is checked first, so it runs even when the control file has an error.
    if (!m_control.error().empty()) {
        return fail(1, m_control.error());
    }
    if (!m_control.isScripted()) {
        return fail(1, kUnavailableText);
    }
    // Scripted statuses go out before the delay and before the result, even when that result is
    // Fail or Throw.
    sendStatuses(m_control.statuses());
    if (m_control.delayMs() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_control.delayMs()));
    }
    const std::vector<TrelkControl::Result>& results = m_control.results();
    // A scripted control without result lines still fails as unavailable, after its statuses have
    // been sent.
    if (results.empty()) {
        return fail(1, kUnavailableText);
    }
    // The last result repeats once the list runs out. With results ok then fail, download 0
    // succeeds and downloads 1, 2 and later fail.
    const TrelkControl::Result& result = results[std::min(index, results.size() - 1)];
    switch (result.kind) {
    case TrelkControl::Result::Kind::Ok:
        return true;
    case TrelkControl::Result::Kind::Fail:
        // Unlike fail(), a scripted failure sends no status line.
        m_lastCode = result.code;
        m_lastText = result.text;
        return false;
    case TrelkControl::Result::Kind::Throw:
        // The exception leaves the download call and goes to its caller.
        throw std::runtime_error(result.text);
    }
    return false;
}

bool StandInDownloader::fail(uint32_t code, const std::string& text)
{
    // For code 1 and text "x", the status is "TRELK-STATUS--Error Code: 1 - x".
    sendStatuses({ "TRELK-STATUS--Error Code: " + std::to_string(code) + " - " + text });
    m_lastCode = code;
    m_lastText = text;
    return false;
}

void StandInDownloader::sendStatuses(const std::vector<std::string>& messages)
{
    // With no callback or no messages, nothing is sent and no thread is started.
    if (!m_callback || messages.empty()) {
        return;
    }
    const trelkdldrapi_status_callback callback = m_callback;
    void* const clientData = m_clientData;
    const auto send = [&]() {
        for (const std::string& message : messages) {
            callback(message.c_str(), clientData);
        }
    };
    if (!m_control.statusThread()) {
        send();
        return;
    }
    // The thread is joined, so every message has arrived before this returns, and the messages it
    // reads by reference are still alive.
    std::thread library(send);
    library.join();
}

TrelkSimulation::Outcome StandInDownloader::simulate(const std::string& serial,
                                                     const std::vector<std::string>& call)
{
    if (!m_control.statusThread()) {
        // Without a thread of its own, the working status is sent on the caller's thread, at the
        // start and then each period.
        return TrelkSimulation::download(serial, call, [this]() { sendStatuses({ kWorkingStatus }); });
    }
    // The library's own thread reports the download as it begins and then
    // every period until it has ended.
    const trelkdldrapi_status_callback callback = m_callback;
    void* const clientData = m_clientData;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // The do-while sends once before any wait. The lock is released around the callback so that
    // the caller can set done while a callback runs. The predicate catches a done that was set
    // before the wait began. With a null callback, the thread only waits.
    std::thread library([&]() {
        std::unique_lock<std::mutex> lock(mutex);
        do {
            if (callback) {
                lock.unlock();
                callback(kWorkingStatus, clientData);
                lock.lock();
            }
        } while (!ended.wait_for(lock, std::chrono::milliseconds(TrelkSimulation::kWorkingPeriodMs),
                                 [&done]() { return done; }));
    });
    // No working function is passed, so the simulation does not send a second stream of working
    // statuses.
    const TrelkSimulation::Outcome outcome = TrelkSimulation::download(serial, call, {});
    {
        std::lock_guard<std::mutex> lock(mutex);
        // done is set under the lock, so the waiting thread cannot miss the notification.
        done = true;
    }
    ended.notify_all();
    // After this join, no working status can arrive once the outcome is returned.
    library.join();
    return outcome;
}

void StandInDownloader::waitWhileHeld() const
{
    const std::string& file = m_control.holdFile();
    if (file.empty()) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    // After kMaxHoldMs the download goes ahead even if the file still reads "hold".
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(TrelkControl::kMaxHoldMs)) {
        std::ifstream hold(file);
        std::string word;
        // A missing, unreadable or empty file releases the download, as does any first word other
        // than exactly "hold". "hold\n" keeps it waiting; "holding" releases it.
        if (!hold || !(hold >> word) || word != "hold") {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void StandInDownloader::journal(const std::vector<std::string>& call) const
{
    TrelkJournal::write(m_control.journal(), call);
}
