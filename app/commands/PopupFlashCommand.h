// Shows a text to the operator as an information or warning box, or asks it
// as a question whose negative answer cancels the flash. The window receives
// the request through the runner's signals.
#pragma once

#include <FlashCommand.h>

class PopupFlashCommand : public FlashCommand
{
    Q_OBJECT
public:
    enum PopupLevel
    {
        Info = 0,
        Warn = 1,
        Question = 2
    };

    static QString toolId() { return QStringLiteral("popup"); }
    static QString toolName() { return QStringLiteral("Popup"); }

    // Takes ownership of the common data.
    PopupFlashCommand(FlashCommandData* p_pkData, PopupLevel p_eLevel, const QString& p_sText);
    PopupFlashCommand(const PopupFlashCommand& other);
    ~PopupFlashCommand() override;

    static FlashCommand* createPopupCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();
    // "info", "warn", "question".
    static QString getLevelName(PopupLevel p_eLevel);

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

    PopupLevel getLevel() const { return popupLevel; }
    const QString& getText() const { return popupText; }

private:
    QString popupText;
    PopupLevel popupLevel;
};
