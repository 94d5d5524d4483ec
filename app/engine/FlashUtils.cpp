/*
 * Runs outside tools by id, resolving each id to a program path through the process-wide tool
 * registry and handing the run to Utils::executeCmd. The adb and fastboot forms only add a prefix
 * to the argument list, then call the generic runner. Their device forms check the device's state
 * and serial before anything runs, and build the "-s" selector for the device's port. After every
 * run, a process the caller supplied is ended, so none outlives the call.
 */
#include "FlashUtils.h"

#include "ExternalToolManager.h"

#include <Device.h>
#include <DeviceAddress.h>
#include <FMConst.h>
#include <ToolProcess.h>
#include <Utils.h>

namespace {

const QString kAdbToolId = QStringLiteral("adb");
const QString kFastbootToolId = QStringLiteral("fastboot");
// A caller's process still running after a time-out is killed and reaped,
// with its group, so no child outlives the run that started it.
void killIfRunning(ToolProcess* p_pkProcess)
{
    // A null process means executeCmd ran its own, so there is nothing of the caller's to end
    // here.
    if (p_pkProcess != nullptr) {
        ToolProcess::end(*p_pkProcess);
    }
}

} // namespace

ExternalToolManager* FlashUtils::m_pkManager = nullptr;

int FlashUtils::executeExternalCmd(const QString& p_sToolId, const QStringList& p_kArgs, int p_iTimeoutMs,
                                   bool p_bVerbose, bool* p_pbOk, QString& p_sOutput,
                                   ToolProcess* p_pkProcess, bool p_bLogFailures)
{
    // Set to false before any early return, so a missing registry or tool path reads as a failed
    // run through ok as well as through -1.
    if (p_pbOk != nullptr) {
        *p_pbOk = false;
    }
    const ExternalToolManager* manager = m_pkManager;
    if (manager == nullptr) {
        return -1;
    }
    // An id that the registry does not know yields an empty path; it is reported as -1 and nothing
    // is started.
    const QString path = manager->getTool(p_sToolId);
    if (path.isEmpty()) {
        return -1;
    }
    const int result = Utils::executeCmd(path, p_kArgs, p_iTimeoutMs, p_bVerbose, p_pbOk, p_sOutput,
                                         p_pkProcess, p_bLogFailures);
    // Runs after every executeCmd call, whatever it returned, so the caller's process is ended on
    // success as well as after a time-out.
    killIfRunning(p_pkProcess);
    return result;
}

int FlashUtils::executeAdbCmd(const QStringList& p_kArgs, int p_iTimeoutMs, bool p_bVerbose, bool* p_pbOk,
                              QString& p_sOutput, ToolProcess* p_pkProcess)
{
    return executeExternalCmd(kAdbToolId, p_kArgs, p_iTimeoutMs, p_bVerbose, p_pbOk, p_sOutput, p_pkProcess,
                              true);
}

int FlashUtils::executeFastbootCmd(const QStringList& p_kArgs, int p_iTimeoutMs, bool p_bVerbose,
                                   bool* p_pbOk, QString& p_sOutput, ToolProcess* p_pkProcess)
{
    // The vendor prefix is added here, so every fastboot run, whether it has a device selector or
    // not, goes through fastbootArguments.
    return executeExternalCmd(kFastbootToolId, fastbootArguments(p_kArgs), p_iTimeoutMs, p_bVerbose, p_pbOk,
                              p_sOutput, p_pkProcess, true);
}

QStringList FlashUtils::fastbootArguments(const QStringList& p_kArgs)
{
    // The vendor arguments come first, so a device selector added by the device form ends up after
    // them, followed by the caller's arguments.
    return DeviceAddress::fastbootVendor(FMConst::FORCE_FASTBOOT_VENDOR_ID, FMConst::FASTBOOT_VENDOR_ID)
        + p_kArgs;
}

int FlashUtils::executeAdbCmd(const Device* p_pkDevice, const QStringList& p_kArgs, int p_iTimeoutMs,
                              bool p_bVerbose, bool* p_pbOk, QString& p_sOutput, ToolProcess* p_pkProcess)
{
    if (p_pkDevice == nullptr) {
        return executeAdbCmd(p_kArgs, p_iTimeoutMs, p_bVerbose, p_pbOk, p_sOutput, p_pkProcess);
    }
    const DeviceState state = p_pkDevice->getState();
    // adb is only used for Mos and Cos. Any other state returns before the runner is reached,
    // which leaves ok and output as the caller set them.
    if (state != Mos && state != Cos) {
        return -1;
    }
    const QString serial = p_pkDevice->getSerial();
    // "-s" with an empty serial would reach whichever device is alone.
    if (serial.isEmpty()) {
        return -1;
    }
    // The selector goes in front of the caller's arguments, so adb sees the device choice before
    // its command.
    return executeAdbCmd(DeviceAddress::adb(serial, p_pkDevice->getPort().getConnectionType()) + p_kArgs,
                         p_iTimeoutMs, p_bVerbose, p_pbOk, p_sOutput, p_pkProcess);
}

int FlashUtils::executeAdbCmd(const Device* p_pkDevice, const QStringList& p_kArgs, int p_iTimeoutMs,
                              QString& p_sOutput)
{
    return executeAdbCmd(p_pkDevice, p_kArgs, p_iTimeoutMs, false, nullptr, p_sOutput, nullptr);
}

int FlashUtils::executeFastbootCmd(const Device* p_pkDevice, const QStringList& p_kArgs, int p_iTimeoutMs,
                                   bool p_bVerbose, bool* p_pbOk, QString& p_sOutput,
                                   ToolProcess* p_pkProcess)
{
    if (p_pkDevice == nullptr) {
        return executeFastbootCmd(p_kArgs, p_iTimeoutMs, p_bVerbose, p_pbOk, p_sOutput, p_pkProcess);
    }
    const DeviceState state = p_pkDevice->getState();
    // fastboot is only used for Pos and Tos, which mirrors the adb form's state check.
    if (state != Pos && state != Tos) {
        return -1;
    }
    const QString serial = p_pkDevice->getSerial();
    // Even without a selector, a device form must name a device: an empty
    // serial would reach whichever device is alone.
    if (serial.isEmpty()) {
        return -1;
    }
    // A port the tool cannot be pointed at gets no selector.
    const PortNumber::ConnectionType connection = p_pkDevice->getPort().getConnectionType();
    // For example, a device on a connection type that isToolReachable rejects is still run, but
    // with only the vendor prefix and the caller's arguments.
    const QStringList selector = DeviceAddress::isToolReachable(connection)
        ? DeviceAddress::fastboot(serial, connection)
        : QStringList();
    return executeFastbootCmd(selector + p_kArgs, p_iTimeoutMs, p_bVerbose, p_pbOk, p_sOutput, p_pkProcess);
}

int FlashUtils::executeFastbootCmd(const Device* p_pkDevice, const QStringList& p_kArgs, int p_iTimeoutMs,
                                   QString& p_sOutput)
{
    return executeFastbootCmd(p_pkDevice, p_kArgs, p_iTimeoutMs, false, nullptr, p_sOutput, nullptr);
}
