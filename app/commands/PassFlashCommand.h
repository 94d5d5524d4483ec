// Does nothing and succeeds; only its common data (description, group,
// precondition) takes effect through the command loop.
#pragma once

#include <FlashCommand.h>

// Every method returns a constant or the base data, and the object holds no state of its own, so a
// clone behaves exactly like the original.
class PassFlashCommand : public FlashCommand
{
    Q_OBJECT
public:
    // The value toJson writes under "tool" and the one the editor's tool field carries.
    static QString toolId() { return QStringLiteral("pass"); }
    static QString toolName() { return QStringLiteral("Pass"); }

    // Takes ownership of the common data.
    explicit PassFlashCommand(FlashCommandData* p_pkData);
    PassFlashCommand(const PassFlashCommand& other);
    ~PassFlashCommand() override;

    static FlashCommand* createPassCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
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
    // All arguments are ignored; the result is fixed.
    int performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                       const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                       QString& p_sMessage) const override;
    JsonObjectList getJsonEditorInterfaceImpl() const override;
};
