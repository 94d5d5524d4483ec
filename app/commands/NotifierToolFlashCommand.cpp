/*
 * Implements the notifier step. The factory requires a non-empty "source" text and an integer
 * "duration" in milliseconds. performCommand replaces the parameter references in the source with
 * the runner's values and passes the text and the duration to the runner's notifier signal; it
 * returns success without waiting on the display. The same two keys feed toJson and the editor
 * fields, so a saved entry reads back through the factory unchanged.
 */
#include "NotifierToolFlashCommand.h"

#include "CommandFormFields.h"

#include <FlashRunner.h>
#include <MessageHandler.h>

#include <QRegExp>

#include <memory>

namespace {

using namespace CommandFormFields;

// Keys shared by the factory, toJson and the editor fields; changing one changes the flash-file
// format.
const QString kSource = QStringLiteral("source");
const QString kDuration = QStringLiteral("duration");

// "Notify " and the source; a source of more than 23 characters is cut
// after the run of non-blank characters that follows its first 20.
QString notifyText(const QString& p_sSource)
{
    QString text = p_sSource;
    if (text.size() > 23) {
        // Example: "Flashing bootloader partition now" has 33 characters, and its 21st character
        // "p" starts a run of non-blanks, so the result is "Notify Flashing bootloader
        // partition...". When the 21st character is a blank the pattern fails, and the source is
        // kept whole.
        QRegExp head(QStringLiteral("^(.{20}[\\S]+)"), Qt::CaseSensitive, QRegExp::RegExp2);
        if (head.indexIn(text) >= 0) {
            text = head.cap(1) + QStringLiteral("...");
        }
    }
    return QStringLiteral("Notify ") + text;
}

} // namespace

NotifierToolFlashCommand::NotifierToolFlashCommand(FlashCommandData* p_pkData, const QString& p_sSource,
                                                   unsigned long long p_ullDurationMs)
    : FlashCommand(p_pkData)
    , source(p_sSource)
    , duration(p_ullDurationMs)
{
}

NotifierToolFlashCommand::NotifierToolFlashCommand(const NotifierToolFlashCommand& other)
    : FlashCommand(other)
    , source(other.source)
    , duration(other.duration)
{
}

NotifierToolFlashCommand::~NotifierToolFlashCommand() = default;

FlashCommand* NotifierToolFlashCommand::createNotifierToolCommand(const FlashVersion& p_kVersion,
                                                                  const JsonObject& p_kEntry)
{
    // The holder frees the common data on each early return; the release at the end hands
    // ownership to the command.
    std::unique_ptr<FlashCommandData> data(getCommandData(p_kVersion, p_kEntry));
    if (!data) {
        return nullptr;
    }
    QString text;
    switch (p_kEntry.getString(kSource, text)) {
    case JsonObject::CONVERT_FAILED:
        logProcess(LOG_ERROR, QStringLiteral("Invalid 'source' value type in Notifier command"));
        return nullptr;
    case JsonObject::CONVERT_MISSING:
        logProcess(LOG_ERROR, QStringLiteral("No key 'source' in Notifier command"));
        return nullptr;
    case JsonObject::CONVERT_OK:
        break;
    }
    if (text.isEmpty()) {
        logProcess(LOG_ERROR, QStringLiteral("Empty 'source' value in Notifier command"));
        return nullptr;
    }
    unsigned long long durationMs = 0;
    // A missing or non-integer duration rejects the entry, but it is logged only at debug level,
    // unlike the source errors.
    if (p_kEntry.getUInt64(kDuration, durationMs) != JsonObject::CONVERT_OK) {
        logProcess(LOG_DEBUG, QStringLiteral("Invalid or missing 'duration' arg in Notifier command"));
        return nullptr;
    }
    return new NotifierToolFlashCommand(data.release(), text, durationMs);
}

QString NotifierToolFlashCommand::getLogCommand(const FlashConfiguration&) const
{
    return notifyText(source);
}

QString NotifierToolFlashCommand::getLogCommand(const SharedPointer<FlashRunner>&) const
{
    // The same text as before the run: the source is shown as written.
    return notifyText(source);
}

FlashTypes::CommandType NotifierToolFlashCommand::getType() const
{
    return FlashTypes::Notifier;
}

bool NotifierToolFlashCommand::isMandatory() const
{
    return true;
}

unsigned long long NotifierToolFlashCommand::getTimeout() const
{
    return 0xFFFFFFFFFFFFFFFFull;
}

FlashCommand::CommandParameterSet NotifierToolFlashCommand::getParameterKeys() const
{
    CommandParameterSet keys = FlashCommand::getParameterKeys();
    // The source's parameter references are reported, so parameter checks can see them.
    addParameterKeys(source, keys);
    return keys;
}

JsonObject NotifierToolFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(kSource, source);
    json.setValue(kDuration, duration);
    return json;
}

QString NotifierToolFlashCommand::getToolId() const
{
    return toolId();
}

QString NotifierToolFlashCommand::getToolParameters() const
{
    // The source is quoted as written, with its references unreplaced.
    return QLatin1Char('"') + source + QLatin1Char('"');
}

QSharedPointer<FlashCommand> NotifierToolFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new NotifierToolFlashCommand(*this));
}

int NotifierToolFlashCommand::performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                                             const SharedPointer<FlashDevice2>&,
                                             unsigned long long p_ullAttempt, QString& p_sMessage) const
{
    // Only the first attempt runs; every retry returns PerformError, so the notice is never sent
    // twice.
    if (p_ullAttempt != 1) {
        return PerformError;
    }
    if (!p_kRunner) {
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return PerformError;
    }
    bool ok = false;
    // On a failed replacement nothing is sent, and p_sMessage is handed over for the reason.
    const QString text = replaceParameters(*p_kRunner, source, &ok, &p_sMessage);
    if (!ok) {
        return PerformError;
    }
    p_kRunner->sendDisplayNotifierToolSignal(text, duration);
    return PerformSuccess;
}

JsonObjectList NotifierToolFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();
    fields.push_back(toolField(toolId()));
    fields.push_back(
        field(kSource, QStringLiteral("text"), QStringLiteral("Source"), QString(QLatin1String(""))));
    // The editor offers 10000 ms as the duration of a new entry.
    fields.push_back(millisecondsField(kDuration, QStringLiteral("Duration"), 10000));
    return fields;
}

JsonObjectList NotifierToolFlashCommand::getJsonEditorInterfaceImpl() const
{
    JsonObjectList fields = getJsonEditorInterfaceTemplate();
    // Fills the template with the stored values under the same keys toJson writes.
    setFieldValues(fields, { { kSource, source }, { kDuration, duration } });
    return fields;
}
