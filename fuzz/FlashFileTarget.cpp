// The flash-file readers (JSON and legacy XML) with the real command kinds.
// A file that loads is written as a 3.0 document and read back: the copy
// must load and write the same document again.
#include "FuzzSupport.h"

#include "CommandRegistration.h"
#include "FlashFileManager.h"

#include <QBuffer>

namespace {

QByteArray written(const FlashFileManager& p_kManager)
{
    QByteArray text;
    QBuffer buffer(&text);
    if (!buffer.open(QIODevice::WriteOnly) || !p_kManager.toJson(QStringLiteral(VQ_FUZZ_FLASH_DIR), buffer)) {
        fuzz::fail("a loaded flash file could not be written");
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = (CommandRegistration::initFactories(), true);
    (void)registered;
    const QString folder = QStringLiteral(VQ_FUZZ_FLASH_DIR);
    for (const bool check : { false, true }) {
        const QSharedPointer<FlashFileManager> manager
            = FlashFileManager::loadFromMemory(folder, fuzz::bytes(data, size), check);
        if (!manager) {
            continue;
        }
        const QByteArray first = written(*manager);
        const QSharedPointer<FlashFileManager> copy = FlashFileManager::loadFromMemory(folder, first, check);
        if (!copy) {
            fuzz::fail("a written flash file did not load again");
        }
        if (written(*copy) != first) {
            fuzz::fail("a written flash file read back wrote another document");
        }
    }
    fuzz::settle();
    return 0;
}
