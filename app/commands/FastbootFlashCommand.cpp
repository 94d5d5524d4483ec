/*
 * Runs fastboot for a flash step. The device's serial and connection go in front of the arguments,
 * with the vendor-id and sparse options the constants enable placed before them. Only standard
 * error is captured: isSuccess looks for "OKAY" there, and getFailureReason takes the line before
 * fastboot's closing failure line. getType inspects the stored arguments to label modem-related
 * steps apart from ordinary fastboot ones.
 */
#include "FastbootFlashCommand.h"

#include "CommandFormFields.h"

#include "ShellProcess.h"

#include <DeviceAddress.h>
#include <FMConst.h>
#include <FlashDevice2.h>

namespace {

using namespace CommandFormFields;

} // namespace

FastbootFlashCommand::FastbootFlashCommand(ShellFlashCommandData* p_pkData)
    : ShellFlashCommand(p_pkData)
{
    // isSuccess and getFailureReason read only the error channel, where fastboot writes its
    // status.
    setCaptureFlags(ShellProcess::CaptureStdError);
}

FastbootFlashCommand::FastbootFlashCommand(const FastbootFlashCommand& other) = default;

FastbootFlashCommand::~FastbootFlashCommand() = default;

FlashCommand* FastbootFlashCommand::createFastbootCommand(const FlashVersion& p_kVersion,
                                                          const JsonObject& p_kEntry)
{
    ShellFlashCommandData* data = getShellCommandData(p_kVersion, p_kEntry, false);
    return data ? new FastbootFlashCommand(data) : nullptr;
}

JsonObjectList FastbootFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = ShellFlashCommand::getJsonEditorInterfaceTemplate();
    setFieldValues(fields, { { QStringLiteral("tool"), toolId() } });
    return fields;
}

FlashTypes::CommandType FastbootFlashCommand::getType() const
{
    // Each argument is checked in order, ignoring case. For example, ["flash","RADIO","r.img"] is
    // Modem, and so is any argument containing "modem_nvm".
    const QStringList& args = getShellData().args;
    for (int i = 0; i < args.size(); ++i) {
        const QString argument = args.at(i).toLower();
        if (argument == QLatin1String("loadfw_modem.sh")) {
            return FlashTypes::Modem;
        }
        if (argument == QLatin1String("flash") && i + 1 < args.size()
            && args.at(i + 1).toLower() == QLatin1String("radio")) {
            return FlashTypes::Modem;
        }
        if (argument.contains(QLatin1String("modem_nvm"))) {
            return FlashTypes::Modem;
        }
    }
    return FlashTypes::Fastboot;
}

QSharedPointer<FlashCommand> FastbootFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new FastbootFlashCommand(*this));
}

bool FastbootFlashCommand::specificParameters(QStringList& p_kArguments) const
{
    // The sparse option follows the vendor options only when forced. For example, a size of 256
    // would give "-S" "256M".
    QStringList prefix
        = DeviceAddress::fastbootVendor(FMConst::FORCE_FASTBOOT_VENDOR_ID, FMConst::FASTBOOT_VENDOR_ID);
    if (FMConst::FORCE_FASTBOOT_SPARSING) {
        prefix << QStringLiteral("-S") << QString::number(FMConst::FASTBOOT_SPARSING_SIZE) + QLatin1Char('M');
    }
    p_kArguments = prefix + p_kArguments;
    return true;
}

bool FastbootFlashCommand::deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                                    QStringList& p_kArguments) const
{
    if (!p_kDevice) {
        return false;
    }
    const QString serial = p_kDevice->getSerial();
    const PortNumber::ConnectionType connection = p_kDevice->getPort().getConnectionType();
    if (serial.isEmpty() || !DeviceAddress::isToolReachable(connection)) {
        return false;
    }
    // specificParameters puts its options before the address. The final order is options, address,
    // then the flash file's arguments.
    p_kArguments = DeviceAddress::fastboot(serial, connection) + p_kArguments;
    return specificParameters(p_kArguments);
}

bool FastbootFlashCommand::isSuccess(ShellProcess* p_pkProcess, const QString& p_sProgram,
                                     const QStringList& p_kArguments) const
{
    if (!ShellFlashCommand::isSuccess(p_pkProcess, p_sProgram, p_kArguments)) {
        return false;
    }
    // For these subcommands the base check alone decides. Any argument equal to one of them
    // counts.
    for (const char* word : { "reboot", "devices", "getvar" }) {
        if (p_kArguments.contains(QLatin1String(word))) {
            return true;
        }
    }
    const QByteArray* error = p_pkProcess->getStdError();
    // Every other run also needs "OKAY" somewhere in standard error. With nothing captured, it
    // fails.
    return error != nullptr && error->contains("OKAY");
}

QString FastbootFlashCommand::getFailureReason(ShellProcess* p_pkProcess) const
{
    static const QString closing = QStringLiteral("fastboot: error: Command failed");
    const QStringList& lines = p_pkProcess->getLastErrorLines();
    // When fastboot ends with its generic failure line, the line before it gives the specific
    // reason. For example, ["FAILED (remote: 'x')", closing] yields the first line. Otherwise the
    // base reason is used.
    if (lines.size() >= 2 && lines.last() == closing) {
        return lines.at(lines.size() - 2);
    }
    return ShellFlashCommand::getFailureReason(p_pkProcess);
}
