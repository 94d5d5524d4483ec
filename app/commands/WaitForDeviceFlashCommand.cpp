/*
 * Defines a flash step that waits until the runner's device shows a given state within a time-out.
 * createWaitForDeviceCommand reads the state name and time-out from a JSON entry. toJson and the
 * editor interface write them back under the same two keys. performCommand hands both to the
 * runner's waitForDevice and turns its answer into a Perform code. The copy constructor exists for
 * clone, which gives each user its own command.
 */
#include "WaitForDeviceFlashCommand.h"

#include "CommandFormFields.h"

#include <FlashRunner.h>
#include <FlashTypes.h>
#include <MessageHandler.h>

#include <memory>

namespace {

using namespace CommandFormFields;

// These keys are shared by parsing, toJson and the editor fields, so an entry written by this
// class reads back the same.
const QString kState = QStringLiteral("state");
const QString kTimeout = QStringLiteral("timeout");

} // namespace

WaitForDeviceFlashCommand::WaitForDeviceFlashCommand(FlashCommandData* p_pkData, DeviceState p_eState,
                                                     unsigned long long p_ullTimeoutMs, const QString&)
    : FlashCommand(p_pkData)
    , state(p_eState)
    , timeout(p_ullTimeoutMs)
{
}

WaitForDeviceFlashCommand::WaitForDeviceFlashCommand(DeviceState p_eState, unsigned long long p_ullTimeoutMs,
                                                     const QString& p_sText)
    : WaitForDeviceFlashCommand(nullptr, p_eState, p_ullTimeoutMs, p_sText)
{
}

// The base part is copied by FlashCommand's own copy constructor; only state and timeout are added
// here.
WaitForDeviceFlashCommand::WaitForDeviceFlashCommand(const WaitForDeviceFlashCommand& other)
    : FlashCommand(other)
    , state(other.state)
    , timeout(other.timeout)
{
}

WaitForDeviceFlashCommand::~WaitForDeviceFlashCommand() = default;

FlashCommand* WaitForDeviceFlashCommand::createWaitForDeviceCommand(const FlashVersion& p_kVersion,
                                                                    const JsonObject& p_kEntry)
{
    // The unique_ptr owns the common data until release() below, so every early return frees it.
    std::unique_ptr<FlashCommandData> data(getCommandData(p_kVersion, p_kEntry));
    if (!data) {
        return nullptr;
    }
    // The names of version 3.0 whatever the file's version.
    const std::map<QString, DeviceState> names = FlashTypes::getStateMap(FlashTypes::V3p0);
    QVariant value;
    // A missing key, a failed conversion or a value that is not text all give nullptr instead of a
    // default state.
    if (p_kEntry.getValue(kState, value) != JsonObject::CONVERT_OK || !value.canConvert<QString>()) {
        return nullptr;
    }
    // The state is found only by an exact match of the text against the map's names; an unknown
    // name gives nullptr.
    const auto found = names.find(value.toString());
    if (found == names.end()) {
        return nullptr;
    }
    unsigned long long timeoutMs = 0;
    // The time-out is required here and has no default, unlike the 120000 the editor template
    // offers.
    if (p_kEntry.getUInt64(kTimeout, timeoutMs) != JsonObject::CONVERT_OK) {
        return nullptr;
    }
    bool blockScan = false;
    // The result of getBoolean is not tested: an absent or unreadable "block_scan" leaves it
    // false.
    p_kEntry.getBoolean(QStringLiteral("block_scan"), blockScan);
    if (blockScan) {
        // The device could never be seen again while scanning is blocked.
        logProcess(
            LOG_WARNING,
            toolId()
                + QStringLiteral(
                    " will always time out because the scan is blocked while this command is running"));
        return nullptr;
    }
    // Ownership of the common data passes to the new command; the description text is left empty.
    return new WaitForDeviceFlashCommand(data.release(), found->second, timeoutMs, QString());
}

QString WaitForDeviceFlashCommand::getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const
{
    QString text = QStringLiteral("Wait for device with status ") + FlashTypes::getStateName(state);
    // The port is added only when both the runner and its device exist; otherwise the text matches
    // the configuration overload.
    if (p_kRunner && p_kRunner->getDevice()) {
        text += QStringLiteral(" on port ") + p_kRunner->getDevice()->getPort().toString();
    }
    return text;
}

QString WaitForDeviceFlashCommand::getLogCommand(const FlashConfiguration&) const
{
    return QStringLiteral("Wait for device with status ") + FlashTypes::getStateName(state);
}

FlashTypes::CommandType WaitForDeviceFlashCommand::getType() const
{
    return FlashTypes::DeviceEnumeration;
}

bool WaitForDeviceFlashCommand::isMandatory() const
{
    return true;
}

unsigned long long WaitForDeviceFlashCommand::getTimeout() const
{
    return timeout;
}

JsonObject WaitForDeviceFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(kTimeout, timeout);
    json.setValue(kState, FlashTypes::getStateName(state));
    return json;
}

QString WaitForDeviceFlashCommand::getToolId() const
{
    return toolId();
}

QString WaitForDeviceFlashCommand::getToolParameters() const
{
    return FlashTypes::getStateName(state);
}

QSharedPointer<FlashCommand> WaitForDeviceFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new WaitForDeviceFlashCommand(*this));
}

int WaitForDeviceFlashCommand::performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                                              const SharedPointer<FlashDevice2>&,
                                              unsigned long long p_ullAttempt, QString&) const
{
    if (!p_kRunner) {
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return PerformError;
    }
    // Only the first attempt is accepted, so any retry of this command ends as an error.
    if (p_ullAttempt != 1) {
        p_kRunner->logMessage(Logger::TRACE, QStringLiteral("Bad try count"));
        return PerformError;
    }
    // Done gives success and Cancelled gives cancelled; every other answer, a time-out included,
    // gives PerformError.
    switch (p_kRunner->waitForDevice(state, timeout)) {
    case FlashRunner::Done:
        return PerformSuccess;
    case FlashRunner::Cancelled:
        return PerformCancelled;
    default:
        return PerformError;
    }
}

JsonObjectList WaitForDeviceFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();
    // This expects the base template to be non-empty, with its first field being the one whose
    // default text is set here.
    fields.front().setValue(QStringLiteral("value"), QStringLiteral("Waiting for device"));
    fields.push_back(toolField(toolId(), QStringLiteral("Tool")));
    fields.push_back(timeoutField(kTimeout, 120000));
    JsonObject stateField
        = field(kState, QStringLiteral("combobox"), QStringLiteral("Device state"), QStringLiteral("pos"));
    // The keys are the stored state names and the values are the labels shown; "pos" is the
    // preselected default.
    QVariantMap allowed;
    allowed.insert(QStringLiteral("dnx_fw"), QStringLiteral("DNX FW"));
    allowed.insert(QStringLiteral("dnx_os"), QStringLiteral("DNX OS"));
    allowed.insert(QStringLiteral("pos"), QStringLiteral("Provision OS"));
    allowed.insert(QStringLiteral("tos"), QStringLiteral("Test OS"));
    allowed.insert(QStringLiteral("mos"), QStringLiteral("Main OS"));
    allowed.insert(QStringLiteral("cos"), QStringLiteral("Charger OS"));
    allowed.insert(QStringLiteral("ros"), QStringLiteral("Recovery OS"));
    stateField.setValue(QStringLiteral("allowedValues"), allowed);
    fields.push_back(stateField);
    return fields;
}

JsonObjectList WaitForDeviceFlashCommand::getJsonEditorInterfaceImpl() const
{
    JsonObjectList fields = getJsonEditorInterfaceTemplate();
    // The template is filled with this command's own values, so the editor opens on them and not
    // on the defaults.
    setFieldValues(fields, { { kTimeout, timeout }, { kState, FlashTypes::getStateName(state) } });
    return fields;
}
