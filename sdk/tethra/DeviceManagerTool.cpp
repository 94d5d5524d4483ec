/*
 * Gives the tool base its out-of-line members; the run without output calls the subclass's full
 * run and throws the output away.
 */
#include "DeviceManagerTool.h"

// Definition without an initializer, which the language needs when the in-class constant is
// odr-used.
const int DeviceManagerTool::kKeptOutputBytes;

DeviceManagerTool::DeviceManagerTool() = default;

DeviceManagerTool::~DeviceManagerTool() = default;

int DeviceManagerTool::operator()(const QStringList& arguments, int timeoutMs) const
{
    QString discarded;
    return (*this)(discarded, arguments, timeoutMs);
}
