// The options file read at start-up (with the external-tools file it
// names), and the check that no value the programs never write is read as
// an object.
#include "FuzzSupport.h"

#include "FMConst.h"
#include "ToolConst.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    fuzz::checkSettingsText(text);
    const QString path = ToolConst::defaultOptionName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    fuzz::writeSettingsFile(path, text);
    ToolConst::Init();
    fuzz::releaseSettingsFile(path);
    fuzz::releaseSettingsFile(FMConst::defaultExternalToolsSettingsFileName());
    fuzz::settle();
    return 0;
}
