// Waits, with a time-out, until the run's device is seen in a given state,
// for instance after a command made it reboot into another system.
#pragma once

#include <DeviceState.h>
#include <FlashCommand.h>

class WaitForDeviceFlashCommand : public FlashCommand
{
    Q_OBJECT
public:
    static QString toolId() { return QStringLiteral("waitForDevice"); }
    static QString toolName() { return QStringLiteral("Wait for device"); }

    // Takes ownership of the common data; the text is not kept.
    WaitForDeviceFlashCommand(FlashCommandData* p_pkData, DeviceState p_eState,
                              unsigned long long p_ullTimeoutMs, const QString& p_sText);
    // Without common data: an empty description; the text is not kept.
    WaitForDeviceFlashCommand(DeviceState p_eState, unsigned long long p_ullTimeoutMs,
                              const QString& p_sText);
    WaitForDeviceFlashCommand(const WaitForDeviceFlashCommand& other);
    ~WaitForDeviceFlashCommand() override;

    static FlashCommand* createWaitForDeviceCommand(const FlashVersion& p_kVersion,
                                                    const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    QString getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const override;
    QString getLogCommand(const FlashConfiguration& p_kConfig) const override;
    FlashTypes::CommandType getType() const override;
    bool isMandatory() const override;
    unsigned long long getTimeout() const override;
    JsonObject toJson() const override;
    QString getToolId() const override;
    QString getToolParameters() const override;
    QSharedPointer<FlashCommand> clone() const override;
    // 0 when the device is or comes in the state in time, 1 after the
    // time-out, 3 when cancelled.
    int performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                       const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                       QString& p_sMessage) const override;
    JsonObjectList getJsonEditorInterfaceImpl() const override;

    DeviceState getState() const { return state; }

private:
    DeviceState state;
    unsigned long long timeout;
};
