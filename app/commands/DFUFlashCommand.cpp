/*
 * Runs dfu-util for a flash step. The arguments get "--verbose" in front and the device's
 * vendor:product id at the end, and the output is parsed line by line during the run.
 * prepareShellProcess allocates a callback adaptor holding the runner and registers it on the
 * process. logParser turns each progress-bar line into progress and info for the runner.
 * terminateShellProcess frees and unregisters the adaptor, so the two must be paired for each
 * process. toolVersion runs "dfu-util --version" on its own.
 */
#include "DFUFlashCommand.h"

#include "CommandFormFields.h"

#include "ShellProcess.h"

#include <FileManager2.h>
#include <FlashDevice2.h>
#include <FlashRunner.h>
#include <FlashUtils.h>
#include <MessageHandler.h>

#include <QRegExp>

namespace {

using namespace CommandFormFields;

// Time allowed for "dfu-util --version" to answer.
const int kVersionTimeoutMs = 10000;

// A line of dfu-util's progress bar, once the redraws are split into lines.
const QRegExp kProgressLine(QStringLiteral("^Download\\t\\[[\\s=]*\\] ([\\d ]{3})% ([\\d ]*) bytes$"),
                            Qt::CaseSensitive, QRegExp::RegExp);

} // namespace

DFUFlashCommand::DFUFlashCommand(ShellFlashCommandData* p_pkData)
    : ShellFlashCommand(p_pkData)
{
}

DFUFlashCommand::DFUFlashCommand(const DFUFlashCommand& other) = default;

DFUFlashCommand::~DFUFlashCommand() = default;

FlashCommand* DFUFlashCommand::createDfuCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry)
{
    ShellFlashCommandData* data = getShellCommandData(p_kVersion, p_kEntry, false);
    return data ? new DFUFlashCommand(data) : nullptr;
}

JsonObjectList DFUFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = ShellFlashCommand::getJsonEditorInterfaceTemplate();
    setFieldValues(fields, { { QStringLiteral("tool"), toolId() } });
    return fields;
}

FlashTypes::CommandType DFUFlashCommand::getType() const
{
    return FlashTypes::Dfu;
}

QSharedPointer<FlashCommand> DFUFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new DFUFlashCommand(*this));
}

bool DFUFlashCommand::deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                               QStringList& p_kArguments) const
{
    if (!p_kDevice) {
        // Without a device, the run goes ahead without "-d".
        return true;
    }
    const quint16 vendorId = p_kDevice->getVendorId();
    const quint16 productId = p_kDevice->getProductId();
    if (vendorId == 0 || productId == 0) {
        return true;
    }
    // Each id is zero-padded to four lower-case hex digits. For example, vendor 0x483 and product
    // 0xdf11 give "-d" "0483:df11".
    p_kArguments << QStringLiteral("-d")
                 << QStringLiteral("%1:%2")
                        .arg(vendorId, 4, 16, QLatin1Char('0'))
                        .arg(productId, 4, 16, QLatin1Char('0'));
    return true;
}

bool DFUFlashCommand::specificParameters(QStringList& p_kArguments) const
{
    p_kArguments.prepend(QStringLiteral("--verbose"));
    return true;
}

bool DFUFlashCommand::prepareShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                                          const SharedPointer<FlashDevice2>&, ShellProcess* p_pkProcess,
                                          const QStringList&, QString&) const
{
    // Heap-allocated so it outlives this call. It stays reachable as the process's log client
    // data, which terminateShellProcess deletes.
    auto* data = new CallbackData(this, &DFUFlashCommand::logParser, p_kRunner);
    p_pkProcess->registerLogCallback(&CallbackData::passThrought, data);
    return true;
}

bool DFUFlashCommand::terminateShellProcess(const SharedPointer<FlashRunner>&,
                                            const SharedPointer<FlashDevice2>&, ShellProcess* p_pkProcess,
                                            QString&) const
{
    delete static_cast<CallbackData*>(p_pkProcess->getLogClientData());
    // No line may reach the released adaptor.
    p_pkProcess->unregisterLogCallback();
    return true;
}

void DFUFlashCommand::logParser(const QString& p_sLine, CallbackData& p_kData) const
{
    // Lines are trimmed before matching. Without a runner there is nowhere to log or show
    // progress.
    const QString line = p_sLine.trimmed();
    if (line.isEmpty() || !p_kData.runner) {
        return;
    }
    // The outcome is the exit code's; these lines add nothing to the log.
    if (line.contains(QLatin1String("Download done."))
        || line.contains(QLatin1String("Error during download"))) {
        return;
    }
    FlashRunner& runner = *p_kData.runner;
    // A copy, because indexIn stores its captures in the QRegExp and the shared constant must stay
    // unchanged.
    QRegExp expression = kProgressLine;
    // Only a match starting at position 0 counts. Any other line is logged at debug level as it
    // is.
    if (expression.indexIn(line) != 0) {
        ShellProcess::logLine(runner, Logger::DEBUG, line);
        return;
    }
    QString info;
    bool ok = false;
    // The padded percentage is trimmed before parsing. If parsing fails, the progress value and
    // the "Progress" text are left out.
    const unsigned long long percent = expression.cap(1).trimmed().toULongLong(&ok, 10);
    if (ok) {
        runner.setCommandProgression(percent, 100);
        info += QStringLiteral("Progress : ") + QString::number(percent) + QLatin1Char('%');
    }
    // ok is reused for the byte count. For example, info becomes "Progress : 45% => " followed by
    // the readable size.
    const unsigned long long bytes = expression.cap(2).trimmed().toULongLong(&ok, 10);
    if (ok) {
        info += QStringLiteral(" => ") + FileManager2::convertBytesToHumanReadableSize(bytes, 2);
    }
    // The progress info shows the user-friendly command on one line and the progress text on the
    // next.
    runner.setProgressionInfo(getUserFriendlyCommand(p_kData.runner) + QLatin1Char('\n') + info);
    runner.logMessage(Logger::DEBUG, info);
}

QString DFUFlashCommand::toolVersion()
{
    bool ok = false;
    QString output;
    FlashUtils::executeExternalCmd(toolId(), { QStringLiteral("--version") }, kVersionTimeoutMs, false, &ok,
                                   output, nullptr, true);
    if (!ok) {
        logProcess(LOG_TRACE, QStringLiteral("Cannot get DFU Downloader version\n") + output);
        // An empty, non-null string when dfu-util cannot be run.
        return QString(QLatin1String(""));
    }
    // Keeps only the first output line, removes "dfu-util " wherever it appears, then trims.
    QString first = output.section(QLatin1Char('\n'), 0, 0);
    first.remove(QStringLiteral("dfu-util "));
    return first.trimmed();
}
