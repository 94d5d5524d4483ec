// The external-tools file, loaded into the process's external-tool
// registry as the programs do (a registry of the target's own set as the
// process's, the command kinds registered), and the checks that no value
// the programs never write is read as an object, that the registry holds
// the standard tools and that every user tool became a command kind.
#include "FuzzSupport.h"
#include "ProcessToolRegistry.h"

#include "FMConst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    if (!fuzz::checkSettingsText(text)) {
        // The load writes the file back: past the bound of what the
        // sanitizer's allocator writes back in time.
        return 0;
    }
    const QString path = fuzz::workFolder() + QStringLiteral("/externalTools.opt");
    fuzz::writeSettingsFile(path, text);
    {
        fuzz::ProcessToolRegistry registry;
        FMConst::initExternalTools(path);
        registry.check();
    }
    fuzz::releaseSettingsFile(path);
    fuzz::settle();
    return 0;
}
