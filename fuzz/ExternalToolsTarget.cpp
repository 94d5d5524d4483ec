// The external-tools file, loaded into the process's external-tool
// registry as the programs do, and the check that no value the programs
// never write is read as an object.
#include "FuzzSupport.h"

#include "ExternalToolManager.h"
#include "FMConst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ExternalToolManager* const s_pkRegistry = new ExternalToolManager(fuzz::workFolder());
    (void)s_pkRegistry;
    const QByteArray text = fuzz::bytes(data, size);
    fuzz::checkSettingsText(text);
    const QString path = fuzz::workFolder() + QStringLiteral("/externalTools.opt");
    fuzz::writeSettingsFile(path, text);
    FMConst::initExternalTools(path);
    fuzz::releaseSettingsFile(path);
    fuzz::settle();
    return 0;
}
