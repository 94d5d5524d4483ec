// The file-type check of a file the operator opens: the input is the
// file's content, under each name ending the check looks at.
#include "FuzzSupport.h"

#include "FileManager2.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = fuzz::bytes(data, size);
    for (const char* name : { "/input", "/input.json", "/input.xml", "/input.zop" }) {
        const QString path = fuzz::workFolder() + QLatin1String(name);
        fuzz::writeFile(path, content);
        FileManager2::getFileType(path);
        FileManager2::getExpectedFileTypes(path);
        QFile::remove(path);
    }
    fuzz::settle();
    return 0;
}
