// The USB port map file, and the check that no value the programs never
// write is read as an object.
#include "FuzzSupport.h"

#include "UsbPortMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    // The map is only read, never written back: every input runs.
    fuzz::checkSettingsText(text);
    const QString path = fuzz::workFolder() + QStringLiteral("/usb-map.ini");
    fuzz::writeSettingsFile(path, text);
    UsbPortMap map;
    if (map.loadConfigFile(path)) {
        map.getUsb2Port(QStringLiteral("1-2.1"));
    }
    fuzz::releaseSettingsFile(path);
    fuzz::settle();
    return 0;
}
