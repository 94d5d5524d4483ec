/*
 * Gives the device library the program path for one tool id by asking the process's
 * ExternalToolManager on every call, and a null path while none is set.
 */
#include "ExternalDeviceManagerTool.h"

#include "ExternalToolManager.h"
#include "FlashUtils.h"

ExternalDeviceManagerTool::ExternalDeviceManagerTool(const QString& p_sToolId)
    : toolId(p_sToolId)
{
}

ExternalDeviceManagerTool::~ExternalDeviceManagerTool() = default;

QString ExternalDeviceManagerTool::getProgramPath() const
{
    const ExternalToolManager* manager = FlashUtils::m_pkManager;
    return manager == nullptr ? QString() : manager->getTool(toolId);
}
