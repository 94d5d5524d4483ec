// The driver installer's configuration file, with every pattern it accepts.
#include "FuzzSupport.h"

#include "Configuration.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::workFolder() + QStringLiteral("/wireseat.json");
    fuzz::writeFile(path, fuzz::bytes(data, size));
    std::vector<DriverEntry> entries;
    loadConfiguration(path.toStdString(), entries, false);
    return 0;
}
