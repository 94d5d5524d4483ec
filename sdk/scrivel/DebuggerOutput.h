// Where the debug-output hook sends every message it sees: standard error on
// this platform. Tests replace the writer to capture the texts.
#pragma once

#include "scrivel_export.h"

namespace Logger {

using DebuggerOutputWriter = void (*)(const char* text);

// Writes the text and a line end to the current writer.
SCRIVEL_EXPORT void writeDebuggerOutput(const char* text);
// A fatal message: written to standard error in any case, and also to the
// current writer when that is another one.
SCRIVEL_EXPORT void writeFatalDebuggerOutput(const char* text);
// Installs a writer (null restores standard error); returns the previous one.
SCRIVEL_EXPORT DebuggerOutputWriter setDebuggerOutputWriter(DebuggerOutputWriter writer);

} // namespace Logger
