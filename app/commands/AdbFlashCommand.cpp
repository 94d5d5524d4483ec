/*
 * Builds adb commands from flash-file entries through the shared shell-command data, puts the
 * device's address in front of each run's arguments and judges a run from its merged output on top
 * of the base check. The constructor turns on merged capture, which isSuccess later reads.
 */
#include "AdbFlashCommand.h"

#include "CommandFormFields.h"

#include "ShellProcess.h"

#include <DeviceAddress.h>
#include <FlashDevice2.h>

namespace {

using namespace CommandFormFields;

} // namespace

AdbFlashCommand::AdbFlashCommand(ShellFlashCommandData* p_pkData)
    : ShellFlashCommand(p_pkData)
{
    // isSuccess reads getStdMerged. Without this flag it would find no output, so every run the
    // base check accepts would pass.
    setCaptureFlags(ShellProcess::CaptureStdMerged);
}

AdbFlashCommand::AdbFlashCommand(const AdbFlashCommand& other) = default;

AdbFlashCommand::~AdbFlashCommand() = default;

FlashCommand* AdbFlashCommand::createAdbCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry)
{
    // A null result from getShellCommandData gives a null command, so nothing is built for the
    // entry.
    ShellFlashCommandData* data = getShellCommandData(p_kVersion, p_kEntry, false);
    return data ? new AdbFlashCommand(data) : nullptr;
}

JsonObjectList AdbFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = ShellFlashCommand::getJsonEditorInterfaceTemplate();
    // Reuses the shell command's form fields and only presets the value of the field whose id is
    // "tool" to "adb".
    setFieldValues(fields, { { QStringLiteral("tool"), toolId() } });
    return fields;
}

FlashTypes::CommandType AdbFlashCommand::getType() const
{
    return FlashTypes::Adb;
}

QSharedPointer<FlashCommand> AdbFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new AdbFlashCommand(*this));
}

bool AdbFlashCommand::deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                               QStringList& p_kArguments) const
{
    if (!p_kDevice) {
        return false;
    }
    // Uses getPlatformSerial, whereas the fastboot command uses getSerial.
    const QString serial = p_kDevice->getPlatformSerial();
    const PortNumber::ConnectionType connection = p_kDevice->getPort().getConnectionType();
    if (serial.isEmpty() || !DeviceAddress::isToolReachable(connection)) {
        return false;
    }
    // The address goes in front so that it comes before the adb subcommand. For example,
    // ["shell","rm","x"] becomes the address arguments followed by ["shell","rm","x"].
    p_kArguments = DeviceAddress::adb(serial, connection) + p_kArguments;
    return true;
}

bool AdbFlashCommand::isSuccess(ShellProcess* p_pkProcess, const QString& p_sProgram,
                                const QStringList& p_kArguments) const
{
    if (!ShellFlashCommand::isSuccess(p_pkProcess, p_sProgram, p_kArguments)) {
        return false;
    }
    const QByteArray* merged = p_pkProcess->getStdMerged();
    if (merged == nullptr || merged->isEmpty()) {
        return true;
    }
    const int zero = merged->indexOf('\0');
    // Only the text before the first NUL byte is examined. It is read as Latin-1 and lower-cased,
    // so "FAILED" or "Error" also match.
    const QString text = QString::fromLatin1(merged->constData(), zero < 0 ? merged->size() : zero).toLower();
    if (!text.contains(QLatin1String("failed")) && !text.contains(QLatin1String("error"))) {
        return true;
    }
    // Only the first "shell" is considered, and "rm" must follow it directly. Such a run still
    // succeeds when its failure text says the file was already absent.
    const int shell = p_kArguments.indexOf(QStringLiteral("shell"));
    if (shell >= 0 && shell + 1 < p_kArguments.size() && p_kArguments.at(shell + 1) == QLatin1String("rm")) {
        return text.contains(QLatin1String("no such file or directory"));
    }
    // Any other failure word fails the run, even with exit code 0.
    return false;
}
