// Computes the value of a variable parameter for the running flash: runs the
// variable's sub-command, picks the wanted part of its output with the
// variable's filter, evaluates the variable's computed value as a script and
// stores the result in the run, where later ${key} references find it. A
// command that is not mandatory stores its default value when that fails.
#pragma once

#include <FlashCommand.h>

#include <QVariant>

class SetVariableFlashCommand : public FlashCommand
{
    Q_OBJECT
public:
    static QString toolId() { return QStringLiteral("setVariable"); }
    static QString toolName() { return QStringLiteral("Set variable"); }

    // Takes ownership of the common data; the description is not kept (the
    // common data holds it).
    SetVariableFlashCommand(FlashCommandData* p_pkData, const QString& p_sDescription,
                            const QString& p_sVariable, const QVariant& p_kDefaultValue, bool p_bMandatory);
    SetVariableFlashCommand(const SetVariableFlashCommand& other);
    ~SetVariableFlashCommand() override;

    static FlashCommand* createSetVariableCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    QString getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const override;
    QString getLogCommand(const FlashConfiguration& p_kConfig) const override;
    FlashTypes::CommandType getType() const override;
    bool isMandatory() const override;
    unsigned long long getTimeout() const override;
    // The precondition's references and the variable itself.
    CommandParameterSet getParameterKeys() const override;
    // Checks the precondition and the variable with its sub-command, and
    // records the variable as defined; in a walk for every problem a setter
    // with a problem defines it too, as broken.
    void checkCommand(const FlashConfiguration& p_kConfig, ParameterCheck& p_kCheck) const override;
    JsonObject toJson() const override;
    QString getToolId() const override;
    QString getToolParameters() const override;
    QSharedPointer<FlashCommand> clone() const override;
    int performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                       const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                       QString& p_sMessage) const override;
    JsonObjectList getJsonEditorInterfaceImpl() const override;

    const QString& getVariable() const { return variable; }
    const QVariant& getDefaultValue() const { return defaultValue; }

private:
    QString variable;
    QVariant defaultValue;
    bool mandatory : 1;
};
