/*
 * Builds a sleep command from a command entry's "duration" in milliseconds and performs it by
 * waiting that long through the runner on a wait condition of its own. Only a wait that runs out
 * counts as success, and the runner's cancel ends it early. The same duration also serves as the
 * command's time-out, its log text and its tool parameters. Its editor fields are the common ones
 * plus the tool and the duration.
 */
#include "SleepFlashCommand.h"

#include "CommandFormFields.h"

#include <FlashRunner.h>
#include <MessageHandler.h>

#include <QWaitCondition>

#include <memory>

namespace {

using namespace CommandFormFields;

const QString kDuration = QStringLiteral("duration");

} // namespace

SleepFlashCommand::SleepFlashCommand(FlashCommandData* p_pkData, unsigned long long p_ullDurationMs)
    : FlashCommand(p_pkData)
    , duration(p_ullDurationMs)
{
}

SleepFlashCommand::SleepFlashCommand(const SleepFlashCommand& other)
    : FlashCommand(other)
    , duration(other.duration)
{
}

SleepFlashCommand::~SleepFlashCommand() = default;

FlashCommand* SleepFlashCommand::createSleepCommand(const FlashVersion& p_kVersion,
                                                    const JsonObject& p_kEntry)
{
    // The common data is parsed first and held in a unique_ptr, so it is freed when the duration
    // is missing or not an unsigned 64-bit number; release() hands it to the command only on
    // success.
    std::unique_ptr<FlashCommandData> data(getCommandData(p_kVersion, p_kEntry));
    if (!data) {
        return nullptr;
    }
    unsigned long long durationMs = 0;
    if (p_kEntry.getUInt64(kDuration, durationMs) != JsonObject::CONVERT_OK) {
        logProcess(LOG_DEBUG, QStringLiteral("Invalid or missing `duration` arg in Sleep command"));
        return nullptr;
    }
    return new SleepFlashCommand(data.release(), durationMs);
}

QString SleepFlashCommand::getLogCommand(const SharedPointer<FlashRunner>&) const
{
    // The milliseconds are shown as seconds with six significant digits: 1500 gives "Sleeping for
    // 1.5 seconds" and 25000 gives "Sleeping for 25 seconds".
    return QStringLiteral("Sleeping for ") + QString::number(double(duration) * 0.001, 'g', 6)
        + QStringLiteral(" seconds");
}

QString SleepFlashCommand::getLogCommand(const FlashConfiguration&) const
{
    // The text needs no runner, so this overload delegates with an empty pointer.
    return getLogCommand(SharedPointer<FlashRunner>());
}

FlashTypes::CommandType SleepFlashCommand::getType() const
{
    return FlashTypes::Sleep;
}

bool SleepFlashCommand::isMandatory() const
{
    return true;
}

unsigned long long SleepFlashCommand::getTimeout() const
{
    return duration;
}

JsonObject SleepFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(kDuration, duration);
    return json;
}

QString SleepFlashCommand::getToolId() const
{
    return toolId();
}

QString SleepFlashCommand::getToolParameters() const
{
    return QString::number(duration) + QStringLiteral(" ms");
}

QSharedPointer<FlashCommand> SleepFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new SleepFlashCommand(*this));
}

int SleepFlashCommand::performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                                      const SharedPointer<FlashDevice2>&, unsigned long long p_ullAttempt,
                                      QString&) const
{
    if (!p_kRunner) {
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return PerformError;
    }
    // Only the first attempt sleeps; any later attempt returns PerformError at once.
    if (p_ullAttempt != 1) {
        return PerformError;
    }
    // Only the runner's cancel wakes this condition.
    QWaitCondition condition;
    // TimedOut means the whole duration passed, which is success; any result other than Cancelled
    // is logged at TRACE and treated as an error.
    switch (p_kRunner->waitForCondition(condition, duration)) {
    case FlashRunner::TimedOut:
        return PerformSuccess;
    case FlashRunner::Cancelled:
        return PerformCancelled;
    default:
        p_kRunner->logMessage(Logger::TRACE, QStringLiteral("Sleep process does not exit with timeout"));
        return PerformError;
    }
}

JsonObjectList SleepFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();
    fields.push_back(toolField(toolId()));
    fields.push_back(millisecondsField(kDuration, QStringLiteral("Duration"), 25000));
    return fields;
}

JsonObjectList SleepFlashCommand::getJsonEditorInterfaceImpl() const
{
    JsonObjectList fields = getJsonEditorInterfaceTemplate();
    // The template is filled with the current duration under the same "duration" key that the
    // factory reads and toJson() writes.
    setFieldValues(fields, { { kDuration, duration } });
    return fields;
}
