/*
 * Counts flash outcomes and, when a file is set, appends one semicolon-separated line per result
 * to it. handleResult is the main entry. It maps a failed command's type to a detail text and a
 * per-kind counter through countFailure. It then bumps the success, fail or interrupted total
 * together with the overall total, emits the new figures and writes the line. The QTextStream
 * m_kStream writes to the QFile m_pkFile that the object owns, and every place that closes the
 * file detaches the stream first.
 */
#include "FlashStats.h"

#include "FlashClock.h"

#include <MessageHandler.h>

#include <QFile>
#include <QStandardPaths>

namespace {

// Sends a line at the given level to the MessageHandler instance.
void logLine(LOGLEVEL p_eLevel, const QString& p_sText)
{
    MessageHandler::instance()->logMessage(p_eLevel, p_sText);
}

} // namespace

// Only the file name; the constructor joins it to the user's home directory.
const QString FlashStats::fileStatsNameDefault = QStringLiteral("dravik-stats.csv");

// Only the name is set here; no file is open until setStatsFile succeeds, so handleResult counts
// but writes nothing before that.
FlashStats::FlashStats()
    : QObject(nullptr)
    , m_sFileName(QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QLatin1Char('/')
                  + fileStatsNameDefault)
{
}

FlashStats::~FlashStats()
{
    logLine(LOG_TRACE, QStringLiteral("destructor FileStat"));
    // The stream is detached before the file is closed and deleted, so it never points at a freed
    // device.
    if (m_pkFile != nullptr) {
        m_kStream.setDevice(nullptr);
        m_pkFile->close();
        delete m_pkFile;
        m_pkFile = nullptr;
    }
    logLine(LOG_TRACE, QStringLiteral("destructor FileStat OK"));
}

QString FlashStats::getStatFileName() const
{
    return m_sFileName;
}

void FlashStats::emitGlobal()
{
    // Sends the four totals: success, fail, interrupted and overall.
    emit flashGobalStatUpdated(quint64(m_iSuccess), quint64(m_iFail), quint64(m_iInterrupted),
                               quint64(m_iTotal));
}

// Each of these bumps its own total and the overall total together, keeping total equal to success
// plus fail plus interrupted.
void FlashStats::incrSuccessFlash()
{
    ++m_iSuccess;
    ++m_iTotal;
    emitGlobal();
}

void FlashStats::incrFailFlash()
{
    ++m_iFail;
    ++m_iTotal;
    emitGlobal();
}

void FlashStats::incrInterruptedFlash()
{
    ++m_iInterrupted;
    ++m_iTotal;
    emitGlobal();
}

void FlashStats::incrFailFlashIFWI()
{
    // Pre-increment emits the new count, so the first IFWI failure emits 1; these per-kind
    // counters leave the totals alone.
    emit flashIFWIFailure(++m_iIfwiFailures);
}

void FlashStats::incrFailAbdEnum()
{
    emit flashAdbEnumFailure(++m_iEnumFailures);
}

void FlashStats::incrFailFlashModem()
{
    emit flashModemFailure(++m_iModemFailures);
}

void FlashStats::incrFailFlashOs()
{
    emit flashOsFailure(++m_iOsFailures);
}

void FlashStats::incrFailDfu()
{
    emit flashDfuFailure(++m_iDfuFailures);
}

void FlashStats::incrFailController()
{
    emit phoneControllerFailure(++m_iControllerFailures);
}

bool FlashStats::setStatsFile(QString p_sFileName)
{
    // With the same name and a file open, nothing is reopened. With the same name but no file, as
    // after the constructor or after recording stopped, the file is opened.
    if (p_sFileName == m_sFileName && m_pkFile != nullptr) {
        return true;
    }
    // The new file is opened before the old one is closed, so a failed open leaves the old file,
    // stream and name as they were; append mode keeps earlier lines.
    auto* file = new QFile(p_sFileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        delete file;
        logLine(LOG_ERROR, QStringLiteral("FlashStats module cannot open %1 file").arg(p_sFileName));
        return false;
    }
    if (m_pkFile != nullptr) {
        m_kStream.setDevice(nullptr);
        m_pkFile->close();
        delete m_pkFile;
    }
    m_pkFile = file;
    m_kStream.setDevice(m_pkFile);
    m_sFileName = p_sFileName;
    return true;
}

void FlashStats::setSaveStatsFile(bool state, QString filename)
{
    if (state) {
        // The result of setStatsFile isn't checked here; setStatsFile logs its own failure.
        setStatsFile(filename);
        logLine(LOG_INFO, QStringLiteral("Statistics record enabled to ") + filename);
        return;
    }
    // Stopping closes the file but keeps m_sFileName, so handleResult writes nothing until a file
    // is set again.
    if (m_pkFile != nullptr) {
        m_kStream.setDevice(nullptr);
        m_pkFile->close();
        delete m_pkFile;
        m_pkFile = nullptr;
    }
    logLine(LOG_INFO, QStringLiteral("Statistics record stopped"));
}

// Only bumps the per-kind counter and returns the detail text; handleResult counts the failure in
// the totals. Pellum counts as an OS failure with its own text, and Internal returns text without
// counting. JLink and any other type give an empty text and count nothing.
QString FlashStats::countFailure(FlashTypes::CommandType p_eType)
{
    switch (p_eType) {
    case FlashTypes::Ifwi:
        incrFailFlashIFWI();
        return QStringLiteral("FAIL_IFWI");
    case FlashTypes::Fastboot:
    case FlashTypes::Adb:
    case FlashTypes::Shell:
    case FlashTypes::Popup:
    case FlashTypes::Notifier:
    case FlashTypes::Sleep:
    case FlashTypes::Token:
    case FlashTypes::WrongDeviceType:
        incrFailFlashOs();
        return QStringLiteral("FAIL_OS");
    case FlashTypes::Modem:
        incrFailFlashModem();
        return QStringLiteral("FAIL_MODEM");
    case FlashTypes::DeviceEnumeration:
    case FlashTypes::InitialDeviceState:
        incrFailAbdEnum();
        return QStringLiteral("FAIL_ENUM");
    case FlashTypes::Pellum:
        incrFailFlashOs();
        return QStringLiteral("FAIL_PELLUM_FLASH");
    case FlashTypes::Dfu:
        incrFailDfu();
        return QStringLiteral("FAIL_DFU_FLASH");
    case FlashTypes::Controller:
        incrFailController();
        return QStringLiteral("FAIL_CONTROLLER");
    case FlashTypes::Internal:
        return QStringLiteral("FAIL_INTERNAL");
    case FlashTypes::JLink:
    default:
        return QString();
    }
}

void FlashStats::handleResult(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                              FlashTypes::CommandType p_eCommandType)
{
    // A null device is written as "?".
    const QString serial = p_spkDevice ? p_spkDevice->getSocSerial() : QStringLiteral("?");
    QString result;
    QString detail;
    switch (p_eStatus) {
    case FlashTypes::Failed:
        detail = countFailure(p_eCommandType);
        ++m_iFail;
        ++m_iTotal;
        emitGlobal();
        result = QStringLiteral("FAIL");
        break;
    case FlashTypes::Cancelled:
        ++m_iInterrupted;
        ++m_iTotal;
        emitGlobal();
        result = detail = QStringLiteral("INTERRUPTED");
        break;
    case FlashTypes::Success:
        ++m_iSuccess;
        ++m_iTotal;
        emitGlobal();
        result = detail = QStringLiteral("SUCCESS");
        break;
    // Any other status changes no counter and still writes a line, with empty result and detail.
    default:
        break;
    }

    // Counting happens even when no file is writable; only the line is skipped.
    if (m_pkFile == nullptr || !m_pkFile->isOpen() || !m_pkFile->isWritable()) {
        return;
    }
    const QString date = FlashClock::now().toString(QStringLiteral("yyyy.MM.dd"));
    const QString time = FlashClock::now().toString(QStringLiteral("hh:mm:ss"));
    // Fields are date;time;serial;result;detail, e.g. a failed modem command gives
    // yyyy.MM.dd;hh:mm:ss;serial;FAIL;FAIL_MODEM.
    const QString line = QStringList { date, time, serial, result, detail }.join(QLatin1Char(';'));
    logLine(LOG_TRACE, QStringLiteral("Writing flash result to the statistic file ..."));
    // Clearing the earlier status makes the check below reflect this write only; unsetError after
    // a failure does the same for the file's error.
    m_kStream.resetStatus();
    m_kStream << line << '\n';
    m_kStream.flush();
    if (m_kStream.status() != QTextStream::Ok || m_pkFile->error() != QFileDevice::NoError) {
        logLine(LOG_ERROR, QStringLiteral("FlashStats module cannot write %1 file").arg(m_sFileName));
        m_pkFile->unsetError();
        return;
    }
    logLine(LOG_INFO,
            QStringLiteral("Flash result '") + line.trimmed()
                + QStringLiteral("' added to the statistic file"));
}

void FlashStats::do_reset()
{
    // Zeroes the totals and the IFWI, enum, modem and OS counters and emits zero for each; the DFU
    // and controller counters are left as they are.
    m_iTotal = m_iSuccess = m_iInterrupted = m_iFail = 0;
    m_iIfwiFailures = m_iEnumFailures = m_iModemFailures = m_iOsFailures = 0;
    emit flashGobalStatUpdated(0, 0, 0, 0);
    emit flashIFWIFailure(0);
    emit flashAdbEnumFailure(0);
    emit flashModemFailure(0);
    emit flashOsFailure(0);
}

void FlashStats::update()
{
    // Re-emits the current totals and the IFWI, enum, modem, OS and DFU counts without changing
    // them.
    emitGlobal();
    emit flashIFWIFailure(m_iIfwiFailures);
    emit flashAdbEnumFailure(m_iEnumFailures);
    emit flashModemFailure(m_iModemFailures);
    emit flashOsFailure(m_iOsFailures);
    emit flashDfuFailure(m_iDfuFailures);
}
