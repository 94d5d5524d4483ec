#include "DeviceManagerTool.h"

DeviceManagerTool::DeviceManagerTool() = default;

DeviceManagerTool::~DeviceManagerTool() = default;

int DeviceManagerTool::operator()(const QStringList& arguments, int timeoutMs) const
{
    QString discarded;
    return (*this)(discarded, arguments, timeoutMs);
}
