/*
 * Builds and runs the J-Link step: the factory turns a flash-file entry into shell command data,
 * and deviceSpecificParameters puts the probe selection in front of the configured arguments.
 * prepareShellProcess checks the script argument, moves the process into the script's folder and
 * registers a log callback with freshly allocated callback data. terminateShellProcess frees that
 * data and unregisters the callback, so the two hooks must run as a pair for each process.
 * toolVersion runs the commander on its own, apart from any flash, to read the version from its
 * banner.
 */
#include "JLinkFlashCommand.h"

#include "ShellProcess.h"

#include <FlashDevice2.h>
#include <FlashRunner.h>
#include <FlashUtils.h>

#include <QFileInfo>
#include <QRegExp>

namespace {

// Wait bound in milliseconds for the "--version" run in toolVersion.
const int kVersionTimeoutMs = 5000;

} // namespace

JLinkFlashCommand::JLinkFlashCommand(ShellFlashCommandData* p_pkData)
    : ShellFlashCommand(p_pkData)
{
    setCaptureFlags(ShellProcess::CaptureStdMerged);
}

JLinkFlashCommand::JLinkFlashCommand(const JLinkFlashCommand& other) = default;

JLinkFlashCommand::~JLinkFlashCommand() = default;

FlashCommand* JLinkFlashCommand::createJLinkCommand(const FlashVersion& p_kVersion,
                                                    const JsonObject& p_kEntry)
{
    // A null result means the entry was rejected, and then no command is built.
    ShellFlashCommandData* data = getShellCommandData(p_kVersion, p_kEntry, false);
    return data ? new JLinkFlashCommand(data) : nullptr;
}

FlashTypes::CommandType JLinkFlashCommand::getType() const
{
    return FlashTypes::JLink;
}

QSharedPointer<FlashCommand> JLinkFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new JLinkFlashCommand(*this));
}

bool JLinkFlashCommand::deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                                 QStringList& p_kArguments) const
{
    if (!p_kDevice) {
        return false;
    }
    const QString serial = p_kDevice->getSerial();
    if (serial.isEmpty() || p_kDevice->getPort().getConnectionType() != PortNumber::UsbConnection) {
        return false;
    }
    // Prepending keeps the configured script path last, which prepareShellProcess relies on; for
    // example ["run.jlink"] with serial "123" becomes ["-SelectEmuBySN", "123", "run.jlink"].
    p_kArguments = QStringList { QStringLiteral("-SelectEmuBySN"), serial } + p_kArguments;
    return true;
}

bool JLinkFlashCommand::prepareShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                                            const SharedPointer<FlashDevice2>&, ShellProcess* p_pkProcess,
                                            const QStringList& p_kArguments, QString& p_sErrorText) const
{
    if (p_kArguments.isEmpty()) {
        p_sErrorText = QStringLiteral("No script file in JLink command");
        return false;
    }
    // Only the last argument is taken as the script; a relative path is resolved by QFileInfo
    // against the application's current folder.
    const QFileInfo script(p_kArguments.last());
    if (!script.isFile()) {
        p_sErrorText = QStringLiteral("The script parameter in JLink command is not a file");
        return false;
    }
    p_pkProcess->setWorkingDirectory(script.absolutePath());
    // The process holds this allocation as its log client data until terminateShellProcess deletes
    // it, so every successful prepare needs a matching terminate.
    auto* data = new CallbackData(this, &JLinkFlashCommand::logParser, p_kRunner);
    p_pkProcess->registerLogCallback(&CallbackData::passThrought, data);
    return true;
}

bool JLinkFlashCommand::terminateShellProcess(const SharedPointer<FlashRunner>&,
                                              const SharedPointer<FlashDevice2>&, ShellProcess* p_pkProcess,
                                              QString&) const
{
    // The pointer is read back from the process before unregistering, since it is the data
    // registered in prepareShellProcess.
    delete static_cast<CallbackData*>(p_pkProcess->getLogClientData());
    p_pkProcess->unregisterLogCallback();
    return true;
}

void JLinkFlashCommand::logParser(const QString& p_sLine, CallbackData& p_kData) const
{
    const QString line = p_sLine.trimmed();
    // Without a runner the line is dropped rather than logged.
    if (!line.isEmpty() && p_kData.runner) {
        ShellProcess::logLine(*p_kData.runner, Logger::DEBUG, line);
    }
}

QString JLinkFlashCommand::toolVersion()
{
    if (FlashUtils::m_pkManager == nullptr) {
        return QString();
    }
    QString output;
    const int result = FlashUtils::executeExternalCmd(
        toolId(), { QStringLiteral("--version") }, kVersionTimeoutMs, false, nullptr, output, nullptr, false);
    // A result of -1 hands back whatever the call wrote to the output; any other negative result
    // gives an empty string.
    if (result == -1) {
        return output;
    }
    if (result < 0) {
        return QString(QLatin1String(""));
    }
    // The capture is everything between "V" and the help hint; for example the banner "SEGGER
    // J-Link Commander V6.5b ('?' for help)" yields "6.5b".
    QRegExp banner(QStringLiteral("SEGGER J-Link Commander V(.+) \\('\\?' for help\\)"), Qt::CaseSensitive,
                   QRegExp::RegExp2);
    if (banner.indexIn(output) < 0) {
        return QString(QLatin1String(""));
    }
    return banner.cap(1);
}
