// Hands a text and a display time to the window's notifier display and goes
// on at once.
#pragma once

#include <FlashCommand.h>

class NotifierToolFlashCommand : public FlashCommand
{
    Q_OBJECT
public:
    static QString toolId() { return QStringLiteral("notifier"); }
    static QString toolName() { return QStringLiteral("Notifier"); }

    // Takes ownership of the common data.
    NotifierToolFlashCommand(FlashCommandData* p_pkData, const QString& p_sSource,
                             unsigned long long p_ullDurationMs);
    NotifierToolFlashCommand(const NotifierToolFlashCommand& other);
    ~NotifierToolFlashCommand() override;

    static FlashCommand* createNotifierToolCommand(const FlashVersion& p_kVersion,
                                                   const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    // "Notify " and the source, a long source cut after the word that
    // reaches past its 20th character.
    QString getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const override;
    QString getLogCommand(const FlashConfiguration& p_kConfig) const override;
    FlashTypes::CommandType getType() const override;
    bool isMandatory() const override;
    unsigned long long getTimeout() const override;
    CommandParameterSet getParameterKeys() const override;
    JsonObject toJson() const override;
    QString getToolId() const override;
    QString getToolParameters() const override;
    QSharedPointer<FlashCommand> clone() const override;
    int performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                       const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                       QString& p_sMessage) const override;
    JsonObjectList getJsonEditorInterfaceImpl() const override;

    const QString& getSource() const { return source; }
    unsigned long long getDuration() const { return duration; }

private:
    QString source;
    unsigned long long duration;
};
