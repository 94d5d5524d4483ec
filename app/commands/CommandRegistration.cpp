/*
 * Puts each built-in command kind's factory into FlashCommand's registry under its tool id. It
 * also gives the external-tool manager the generic shell-command factory and gives the flash-file
 * manager two constructors for its XML reader. Everything is static, so the registry can map an
 * entry's tool id to the matching create function once initFactories has run.
 */
#include "CommandRegistration.h"

#include "AdbFlashCommand.h"
#include "CatFlashCommand.h"
#include "DFUFlashCommand.h"
#include "FastbootFlashCommand.h"
#include "JLinkFlashCommand.h"
#include "NotifierToolFlashCommand.h"
#include "PassFlashCommand.h"
#include "PopupFlashCommand.h"
#include "SetVariableFlashCommand.h"
#include "ShellFlashCommand.h"
#include "SleepFlashCommand.h"
#include "TrelkFlashCommand.h"
#include "WaitForDeviceFlashCommand.h"

#include <ExternalToolManager.h>
#include <FlashFileManager.h>

namespace {

// A short alias that keeps the registration list at one call per kind.
void add(const QString& p_sToolId, FlashCommand::Factory p_pfFactory)
{
    FlashCommand::addCommandFactory(p_sToolId, p_pfFactory);
}

} // namespace

void CommandRegistration::initFactories()
{
    add(PassFlashCommand::toolId(), &PassFlashCommand::createPassCommand);
    add(SetVariableFlashCommand::toolId(), &SetVariableFlashCommand::createSetVariableCommand);
    add(AdbFlashCommand::toolId(), &AdbFlashCommand::createAdbCommand);
    add(FastbootFlashCommand::toolId(), &FastbootFlashCommand::createFastbootCommand);
    add(PopupFlashCommand::toolId(), &PopupFlashCommand::createPopupCommand);
    add(NotifierToolFlashCommand::toolId(), &NotifierToolFlashCommand::createNotifierToolCommand);
    add(SleepFlashCommand::toolId(), &SleepFlashCommand::createSleepCommand);
    add(WaitForDeviceFlashCommand::toolId(), &WaitForDeviceFlashCommand::createWaitForDeviceCommand);
    add(CatFlashCommand::toolId(), &CatFlashCommand::createCatCommand);
    add(TrelkFlashCommand::toolId(), &TrelkFlashCommand::createTrelkCommand);
    add(DFUFlashCommand::toolId(), &DFUFlashCommand::createDfuCommand);
    add(JLinkFlashCommand::toolId(), &JLinkFlashCommand::createJLinkCommand);

    // The generic shell command is not registered under an id above; it is reached through this
    // factory.
    ExternalToolManager::setShellCommandFactory(&ShellFlashCommand::createShellCommand);

    // The legacy XML reader makes its two commands through these.
    FlashFileManager::setTrelkCommandConstructor(&TrelkFlashCommand::constructTrelkCommand);
    // A lambda, because the wait-for-device constructor cannot be passed by address. It returns a
    // newly allocated command.
    FlashFileManager::setWaitForDeviceCommandConstructor(
        [](DeviceState p_eState, unsigned long long p_ullTimeoutMs, const QString& p_sText) -> FlashCommand* {
            return new WaitForDeviceFlashCommand(p_eState, p_ullTimeoutMs, p_sText);
        });
}
