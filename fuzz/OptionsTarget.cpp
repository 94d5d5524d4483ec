// The options file read at start-up, with the external-tools file it names
// loaded into the process's external-tool registry as the programs do (a
// registry of the target's own set as the process's, the command kinds
// registered), and the checks that no value the programs never write is
// read as an object and that the registry holds the standard tools.
#include "FuzzSupport.h"
#include "ProcessToolRegistry.h"

#include "FMConst.h"
#include "ToolConst.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    if (!fuzz::checkSettingsText(text)) {
        // The load writes the file back: past the bound of what the
        // sanitizer's allocator writes back in time.
        return 0;
    }
    const QString path = ToolConst::defaultOptionName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    fuzz::writeSettingsFile(path, text);
    {
        fuzz::ProcessToolRegistry registry;
        ToolConst::Init();
        registry.check();
    }
    fuzz::releaseSettingsFile(path);
    fuzz::releaseSettingsFile(FMConst::defaultExternalToolsSettingsFileName());
    fuzz::settle();
    return 0;
}
