// Runs the adb tool against the device being flashed, addressed by the
// serial it had in its operating system. Success: exit code 0 and output
// that mentions neither "failed" nor "error", except that removing through
// the device's shell a file that is already gone succeeds.
#pragma once

#include "ShellFlashCommand.h"

class AdbFlashCommand : public ShellFlashCommand
{
    Q_OBJECT
public:
    static QString toolId() { return QStringLiteral("adb"); }
    static QString toolName() { return QStringLiteral("ADB"); }

    // Captures both channels, merged in arrival order.
    explicit AdbFlashCommand(ShellFlashCommandData* p_pkData);
    AdbFlashCommand(const AdbFlashCommand& other);
    ~AdbFlashCommand() override;

    static FlashCommand* createAdbCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    FlashTypes::CommandType getType() const override;
    QSharedPointer<FlashCommand> clone() const override;
    // "-s" and the platform serial (":5555" appended once over the network).
    // False without a device, on another port, or with an empty platform
    // serial (adb would pick whichever device it finds alone).
    bool deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                  QStringList& p_kArguments) const override;
    bool isSuccess(ShellProcess* p_pkProcess, const QString& p_sProgram,
                   const QStringList& p_kArguments) const override;
};
