// Pauses the run for a fixed time; cancelling the flash ends the pause.
#pragma once

#include <FlashCommand.h>

class SleepFlashCommand : public FlashCommand
{
    Q_OBJECT
public:
    static QString toolId() { return QStringLiteral("sleep"); }
    static QString toolName() { return QStringLiteral("Sleep"); }

    // Takes ownership of the common data.
    SleepFlashCommand(FlashCommandData* p_pkData, unsigned long long p_ullDurationMs);
    SleepFlashCommand(const SleepFlashCommand& other);
    ~SleepFlashCommand() override;

    static FlashCommand* createSleepCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    // "Sleeping for <seconds> seconds".
    QString getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const override;
    QString getLogCommand(const FlashConfiguration& p_kConfig) const override;
    FlashTypes::CommandType getType() const override;
    bool isMandatory() const override;
    unsigned long long getTimeout() const override;
    JsonObject toJson() const override;
    QString getToolId() const override;
    QString getToolParameters() const override;
    QSharedPointer<FlashCommand> clone() const override;
    // Waits the whole duration: 0 after it, 3 when cancelled. Durations of
    // 2^32 ms and more wait too (the runner clamps, never wraps).
    int performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                       const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                       QString& p_sMessage) const override;
    JsonObjectList getJsonEditorInterfaceImpl() const override;

    unsigned long long getDuration() const { return duration; }

private:
    unsigned long long duration;
};
