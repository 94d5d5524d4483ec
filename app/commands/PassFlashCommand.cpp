/*
 * Implements the pass step. The factory needs only the common data, each run returns success at
 * once without touching its arguments, and the serialized form holds just the base fields and the
 * "pass" tool id.
 */
#include "PassFlashCommand.h"

#include "CommandFormFields.h"

namespace {

using namespace CommandFormFields;

} // namespace

PassFlashCommand::PassFlashCommand(FlashCommandData* p_pkData)
    : FlashCommand(p_pkData)
{
}

PassFlashCommand::PassFlashCommand(const PassFlashCommand& other)
    : FlashCommand(other)
{
}

PassFlashCommand::~PassFlashCommand() = default;

FlashCommand* PassFlashCommand::createPassCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry)
{
    // Null when the common data is rejected; no command is built then.
    FlashCommandData* data = getCommandData(p_kVersion, p_kEntry);
    return data ? new PassFlashCommand(data) : nullptr;
}

QString PassFlashCommand::getLogCommand(const SharedPointer<FlashRunner>&) const
{
    return QStringLiteral("Pass");
}

QString PassFlashCommand::getLogCommand(const FlashConfiguration&) const
{
    return QStringLiteral("Pass");
}

FlashTypes::CommandType PassFlashCommand::getType() const
{
    return FlashTypes::Internal;
}

bool PassFlashCommand::isMandatory() const
{
    return true;
}

unsigned long long PassFlashCommand::getTimeout() const
{
    // The largest 64-bit value is returned as the timeout.
    return 0xFFFFFFFFFFFFFFFFull;
}

JsonObject PassFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    return json;
}

QString PassFlashCommand::getToolId() const
{
    return toolId();
}

QString PassFlashCommand::getToolParameters() const
{
    // There are no tool parameters to show.
    return QString();
}

QSharedPointer<FlashCommand> PassFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new PassFlashCommand(*this));
}

int PassFlashCommand::performCommand(const SharedPointer<FlashRunner>&, const SharedPointer<FlashDevice2>&,
                                     unsigned long long, QString&) const
{
    // Success on every attempt, with or without a runner or device.
    return PerformSuccess;
}

JsonObjectList PassFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();
    fields.push_back(toolField(toolId()));
    return fields;
}

JsonObjectList PassFlashCommand::getJsonEditorInterfaceImpl() const
{
    // There are no fields of its own to fill, so the template is returned as is.
    return getJsonEditorInterfaceTemplate();
}
