// Runs the fastboot tool against the device being flashed: the fastboot
// options of the settings first, then the device's serial, then the
// command's arguments. Success needs "OKAY" in the error output, except for
// the commands reboot, devices and getvar.
#pragma once

#include "ShellFlashCommand.h"

class FastbootFlashCommand : public ShellFlashCommand
{
    Q_OBJECT
public:
    static QString toolId() { return QStringLiteral("fastboot"); }
    static QString toolName() { return QStringLiteral("Fastboot"); }

    // Captures the error output.
    explicit FastbootFlashCommand(ShellFlashCommandData* p_pkData);
    FastbootFlashCommand(const FastbootFlashCommand& other);
    ~FastbootFlashCommand() override;

    static FlashCommand* createFastbootCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    // Modem for the modem-loading script, "flash radio" or a modem_nvm
    // argument (configured arguments, case-insensitive); Fastboot otherwise.
    FlashTypes::CommandType getType() const override;
    QSharedPointer<FlashCommand> clone() const override;
    // "-s" and the serial on USB, "-s" and "tcp:" with the address over the
    // network, then the fixed options in front. False without a device, on
    // another port, or with an empty serial (which would reach whichever
    // device fastboot finds alone).
    bool deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                  QStringList& p_kArguments) const override;
    // "-i" and the vendor id, "-S" and the sparse size, as the settings force them.
    bool specificParameters(QStringList& p_kArguments) const override;
    bool isSuccess(ShellProcess* p_pkProcess, const QString& p_sProgram,
                   const QStringList& p_kArguments) const override;
    // fastboot ends a refused command with a line that only says it failed;
    // the device's reason is on the line before it.
    QString getFailureReason(ShellProcess* p_pkProcess) const override;
};
