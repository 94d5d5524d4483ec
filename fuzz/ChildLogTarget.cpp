// The reader of a child process's log lines, fed the input in two chunks
// of its standard output and once whole on its standard error.
#include "FuzzSupport.h"

#include "LogConsoleHandler.h"

#include <QProcess>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QProcess s_kProcess;
    const QByteArray input = fuzz::bytes(data, size);
    LogConsoleHandler reader(s_kProcess, Logger::TRACE, QStringLiteral("child"), QStringLiteral("CHILD"));
    QString carryOver;
    const int half = input.size() / 2;
    reader.handleChunk(input.left(half), carryOver);
    reader.handleChunk(input.mid(half), carryOver);
    QString otherCarryOver;
    reader.handleChunk(input, otherCarryOver);
    reader.setRawMode(true, Logger::INFO, Logger::WARNING);
    reader.handleChunk(input, otherCarryOver);
    fuzz::settle();
    return 0;
}
