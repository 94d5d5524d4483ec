/*
 * Implements the popup step. The factory requires a non-empty "description" and a "type" of info,
 * warn or question. performCommand replaces the parameter references in the text and logs it at
 * WARNING for warn and at INFO otherwise. It then either asks a question through the runner and
 * maps the answer to success or cancellation, or shows a message box and succeeds. getLevelName
 * yields exactly the names the factory accepts, so toJson and the editor fields read back
 * unchanged.
 */
#include "PopupFlashCommand.h"

#include "CommandFormFields.h"

#include <FlashRunner.h>
#include <MessageHandler.h>

#include <memory>

namespace {

using namespace CommandFormFields;

const QString kDescription = QStringLiteral("description");
const QString kType = QStringLiteral("type");

} // namespace

PopupFlashCommand::PopupFlashCommand(FlashCommandData* p_pkData, PopupLevel p_eLevel, const QString& p_sText)
    : FlashCommand(p_pkData)
    , popupText(p_sText)
    , popupLevel(p_eLevel)
{
}

PopupFlashCommand::PopupFlashCommand(const PopupFlashCommand& other)
    : FlashCommand(other)
    , popupText(other.popupText)
    , popupLevel(other.popupLevel)
{
}

PopupFlashCommand::~PopupFlashCommand() = default;

QString PopupFlashCommand::getLevelName(PopupLevel p_eLevel)
{
    switch (p_eLevel) {
    case Warn:
        return QStringLiteral("warn");
    case Question:
        return QStringLiteral("question");
    case Info:
    default:
        return QStringLiteral("info");
    }
}

FlashCommand* PopupFlashCommand::createPopupCommand(const FlashVersion& p_kVersion,
                                                    const JsonObject& p_kEntry)
{
    // The holder frees the common data on each early return; the release at the end hands it to
    // the command.
    std::unique_ptr<FlashCommandData> data(getCommandData(p_kVersion, p_kEntry));
    if (!data) {
        return nullptr;
    }
    QString text;
    switch (p_kEntry.getString(kDescription, text)) {
    case JsonObject::CONVERT_FAILED:
        logProcess(LOG_ERROR, QStringLiteral("Invalid `description` value type in Popup command"));
        return nullptr;
    case JsonObject::CONVERT_MISSING:
        logProcess(LOG_ERROR, QStringLiteral("No key `description` in Popup command"));
        return nullptr;
    case JsonObject::CONVERT_OK:
        break;
    }
    if (text.isEmpty()) {
        logProcess(LOG_ERROR, QStringLiteral("Empty 'description' value in Popup command"));
        return nullptr;
    }
    QVariant type;
    // Only a missing "type" fails here; a value of any other kind falls into the name check below.
    if (p_kEntry.getValue(kType, type) == JsonObject::CONVERT_MISSING) {
        logProcess(LOG_ERROR, QStringLiteral("No key `type` in Popup command"));
        return nullptr;
    }
    PopupLevel level = Info;
    // A value that does not convert becomes an empty name and is rejected; a number such as 1
    // becomes "1", which matches no name and is rejected too.
    const QString name = type.canConvert<QString>() ? type.toString() : QString();
    // The comparison is exact and case-sensitive, so "Warn" or "INFO" is rejected.
    if (name == QLatin1String("info")) {
        level = Info;
    } else if (name == QLatin1String("warn")) {
        level = Warn;
    } else if (name == QLatin1String("question")) {
        level = Question;
    } else {
        logProcess(LOG_ERROR, QStringLiteral("Invalid `type` value type in Popup command"));
        return nullptr;
    }
    return new PopupFlashCommand(data.release(), level, text);
}

QString PopupFlashCommand::getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const
{
    QString head;
    switch (popupLevel) {
    case Warn:
        head = QStringLiteral("Warning message");
        break;
    case Question:
        head = QStringLiteral("Question");
        break;
    case Info:
    default:
        head = QStringLiteral("Info message");
        break;
    }
    // Without a runner the text is shown with its parameter references unreplaced.
    return head + QStringLiteral(": ") + (p_kRunner ? replaceParameters(*p_kRunner, popupText) : popupText);
}

QString PopupFlashCommand::getLogCommand(const FlashConfiguration& p_kConfig) const
{
    QString head;
    switch (popupLevel) {
    case Warn:
        head = QStringLiteral("Warning message: ");
        break;
    case Question:
        head = QStringLiteral("Question: ");
        break;
    case Info:
    default:
        head = QStringLiteral("Info message: ");
        break;
    }
    return head + replaceParameters(p_kConfig, popupText);
}

FlashTypes::CommandType PopupFlashCommand::getType() const
{
    return FlashTypes::Popup;
}

bool PopupFlashCommand::isMandatory() const
{
    return true;
}

unsigned long long PopupFlashCommand::getTimeout() const
{
    return 0xFFFFFFFFFFFFFFFFull;
}

FlashCommand::CommandParameterSet PopupFlashCommand::getParameterKeys() const
{
    CommandParameterSet keys = FlashCommand::getParameterKeys();
    // The text's parameter references are reported, so parameter checks can see them.
    addParameterKeys(popupText, keys);
    return keys;
}

JsonObject PopupFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(kDescription, popupText);
    json.setValue(kType, getLevelName(popupLevel));
    return json;
}

QString PopupFlashCommand::getToolId() const
{
    return toolId();
}

QString PopupFlashCommand::getToolParameters() const
{
    switch (popupLevel) {
    case Warn:
        // The text is shown as written, with its references unreplaced.
        return QStringLiteral("Warning: ") + popupText;
    case Question:
        return QStringLiteral("Question: ") + popupText;
    case Info:
    default:
        return QStringLiteral("Information: ") + popupText;
    }
}

QSharedPointer<FlashCommand> PopupFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new PopupFlashCommand(*this));
}

int PopupFlashCommand::performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                                      const SharedPointer<FlashDevice2>&, unsigned long long p_ullAttempt,
                                      QString& p_sMessage) const
{
    // Only the first attempt runs; every retry returns PerformError, so the operator is never
    // asked twice.
    if (p_ullAttempt != 1) {
        return PerformError;
    }
    if (!p_kRunner) {
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return PerformError;
    }
    // A question is logged at INFO, like an information box.
    const Logger::LogLevel level = popupLevel == Warn ? Logger::WARNING : Logger::INFO;
    bool ok = false;
    const QString text = replaceParameters(*p_kRunner, popupText, &ok, &p_sMessage);
    if (!ok) {
        return PerformError;
    }
    p_kRunner->logMessage(level, text);
    if (popupLevel == Question) {
        bool reply = false;
        // reply starts as false and is read back only through the reference, so the flash is
        // cancelled unless a receiver sets it to true.
        p_kRunner->sendDisplayQuestionSignal(text, reply, QStringLiteral("Continue"),
                                             QStringLiteral("Cancel Flash"));
        return reply ? PerformSuccess : PerformCancelled;
    }
    // These level strings match getLevelName for Info and Warn.
    p_kRunner->sendDisplayMessageBoxSignal(
        popupLevel == Warn ? QStringLiteral("warn") : QStringLiteral("info"), text);
    return PerformSuccess;
}

JsonObjectList PopupFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();
    fields.push_back(toolField(toolId()));
    JsonObject type
        = field(kType, QStringLiteral("combobox"), QStringLiteral("Type"), QStringLiteral("info"));
    // The map's keys are the stored names that the factory accepts; its values are the labels
    // shown in the combobox.
    QVariantMap allowed;
    allowed.insert(QStringLiteral("info"), QStringLiteral("Information"));
    allowed.insert(QStringLiteral("warn"), QStringLiteral("Warning"));
    allowed.insert(QStringLiteral("question"), QStringLiteral("Question"));
    type.setValue(QStringLiteral("allowedValues"), allowed);
    fields.push_back(type);
    return fields;
}

JsonObjectList PopupFlashCommand::getJsonEditorInterfaceImpl() const
{
    JsonObjectList fields = getJsonEditorInterfaceTemplate();
    // The type field receives the stored level's name, the same string toJson writes.
    setFieldValues(fields, { { kDescription, popupText }, { kType, getLevelName(popupLevel) } });
    return fields;
}
