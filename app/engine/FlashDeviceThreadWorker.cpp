/*
 * Runs the crash-log check on a thread of its own. check() makes three adb calls against one
 * serial: root, then wait-for-device, then crashinfo getevent, which prints one JSON event per
 * line. It then reads the lines in order and returns the first verdict it reaches. run() stores
 * that verdict through the result pointer the caller passes, so the pointed-to int must outlive
 * the thread and must be read only after the thread has finished.
 */
#include "FlashDeviceThreadWorker.h"

#include "FlashUtils.h"

#include <DeviceScanner.h>
#include <JsonObject.h>

#include <QRegularExpression>
#include <QStringList>

namespace {

const int cs_iRootTimeoutMs = 10000;
// wait-for-device gets the longest time because adb root restarts the device's adb daemon, which
// must come back before the shell call.
const int cs_iWaitTimeoutMs = 30000;
const int cs_iShellTimeoutMs = 10000;

// The values are those that FlashDevice2::checkPendingLogs returns; that method answers 0 itself,
// without starting the worker.
enum Result
{
    AdbFailed = 1,
    ArgumentsRefused = 2,
    Malformed = 3,
    NoPendingLogs = 4,
    PendingLogs = 5
};

// Whether the value is a JSON number, not a text that reads as one.
bool isNumber(const QVariant& p_kValue)
{
    switch (static_cast<QMetaType::Type>(p_kValue.type())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

FlashDeviceThreadWorker::FlashDeviceThreadWorker(DeviceScanner* p_pkScanner, const QString& p_sSerial,
                                                 int* p_piResult)
    : m_pkScanner(p_pkScanner)
    , m_sSerial(p_sSerial)
    , m_piResult(p_piResult)
{
}

FlashDeviceThreadWorker::~FlashDeviceThreadWorker()
{
    m_sSerial.clear();
}

// The caller reads this value only after the thread's end, as checkPendingLogs does with its event
// loop and wait.
void FlashDeviceThreadWorker::run()
{
    *m_piResult = check();
}

int FlashDeviceThreadWorker::check()
{
    const QString serialOption = QStringLiteral("-s");
    bool ok = false;
    QString output;
    FlashUtils::executeAdbCmd(QStringList { serialOption, m_sSerial, QStringLiteral("root") },
                              cs_iRootTimeoutMs, true, &ok, output);
    // The root step fails on a false ok or on the word error anywhere in the output, in any letter
    // case.
    if (!ok || output.contains(QStringLiteral("error"), Qt::CaseInsensitive)) {
        return AdbFailed;
    }
    FlashUtils::executeAdbCmd(QStringList { serialOption, m_sSerial, QStringLiteral("wait-for-device") },
                              cs_iWaitTimeoutMs, true, &ok, output);
    if (!ok) {
        return AdbFailed;
    }
    FlashUtils::executeAdbCmd(QStringList { serialOption, m_sSerial, QStringLiteral("shell"),
                                            QStringLiteral("crashinfo"), QStringLiteral("getevent"),
                                            QStringLiteral("--full"), QStringLiteral("-j") },
                              cs_iShellTimeoutMs, true, &ok, output);
    if (!ok) {
        return AdbFailed;
    }
    // A shell that lacks the crashinfo tool counts as an adb failure, not as refused arguments.
    if (output.contains(QStringLiteral("/system/bin/sh: crashinfo: not found"))) {
        return AdbFailed;
    }
    if (output.contains(QStringLiteral("checkArgs failed"))
        || output.contains(QStringLiteral("usage: crashinfo getevent"))) {
        return ArgumentsRefused;
    }
    // The scan is skipped when no scanner was handed over.
    if (m_pkScanner != nullptr) {
        m_pkScanner->scan();
    }

    // Splits on any run of CR and LF and drops empty lines, so CRLF output gives one entry per
    // event; output with no lines at all ends as NoPendingLogs.
    const QStringList lines = output.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        JsonObject event;
        // A line that fails to load ends the whole check as Malformed, even after earlier good
        // lines.
        if (!event.loadMemory(line.toUtf8())) {
            return Malformed;
        }
        const QVariantMap& fields = event.toQVariantMap();
        const QVariant uploadedValue = fields.value(QStringLiteral("uploaded"));
        const QVariant logsUploadedValue = fields.value(QStringLiteral("logsuploaded"));
        const QVariant crashDirValue = fields.value(QStringLiteral("crashdir"));
        int uploaded = 0;
        int logsUploaded = 0;
        // Both counters must be real JSON numbers and crashdir must be a string, so a quoted "0"
        // is refused; getInt32 must also report CONVERT_OK.
        if (!isNumber(uploadedValue) || !isNumber(logsUploadedValue)
            || static_cast<QMetaType::Type>(crashDirValue.type()) != QMetaType::QString
            || event.getInt32(QStringLiteral("uploaded"), uploaded) != JsonObject::CONVERT_OK
            || event.getInt32(QStringLiteral("logsuploaded"), logsUploaded) != JsonObject::CONVERT_OK) {
            return Malformed;
        }
        const QString crashDir = crashDirValue.toString();
        // The first deciding event wins. uploaded 0 means pending. uploaded 1 with logsuploaded 0
        // and crashdir "/x" means pending. uploaded 1 with an empty crashdir, or uploaded -1,
        // moves on to the next line. uploaded 2 is Malformed.
        if (uploaded == 0) {
            return PendingLogs;
        }
        if (uploaded == 1) {
            if (!crashDir.isEmpty() && logsUploaded == 0) {
                return PendingLogs;
            }
            continue;
        }
        if (uploaded == -1) {
            continue;
        }
        return Malformed;
    }
    // Every line was read without finding a pending event.
    return NoPendingLogs;
}
