// The SPID database file, with lookups of the ids a small file names.
#include "FuzzSupport.h"

#include "SpidDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::workFolder() + QStringLiteral("/spid.xml");
    fuzz::writeFile(path, fuzz::bytes(data, size));
    SpidDatabase database(path);
    for (unsigned short id = 0; id < 4; ++id) {
        database.getSpid(id, id, id, id);
        database.getSpid(1, 2, 3, id);
    }
    database.getSpid(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    fuzz::settle();
    return 0;
}
