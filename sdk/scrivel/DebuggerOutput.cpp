/*
 * Sends debug text to one process-wide writer kept in an atomic, standard error by default; fatal
 * text reaches standard error in any case.
 */
#include "DebuggerOutput.h"

#include <atomic>
#include <cstdio>

namespace {

void writeToStandardError(const char* text)
{
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

std::atomic<Logger::DebuggerOutputWriter> g_writer { &writeToStandardError };

} // namespace

namespace Logger {

void writeDebuggerOutput(const char* text)
{
    g_writer.load()(text);
}

void writeFatalDebuggerOutput(const char* text)
{
    const DebuggerOutputWriter writer = g_writer.load();
    // Skipping the default writer here keeps a fatal text from being printed twice.
    if (writer != &writeToStandardError) {
        writer(text);
    }
    writeToStandardError(text);
}

DebuggerOutputWriter setDebuggerOutputWriter(DebuggerOutputWriter writer)
{
    return g_writer.exchange(writer ? writer : &writeToStandardError);
}

} // namespace Logger
