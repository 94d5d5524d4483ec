// What the fuzz targets share: one entry point per target (the libFuzzer
// interface), the process set-up done once, and the checks a target makes
// beyond "does not crash".
//
// Each target is built in two ways: with libFuzzer and both sanitizers when
// the build is configured with VQ_FUZZ (fuzz/run.sh runs one), and in the
// normal build as a plain program that runs the target once over every file
// of the folders and files it is given (ctest runs each over its corpus).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fuzz {

// The input as bytes.
inline QByteArray bytes(const uint8_t* p_pData, size_t p_uSize)
{
    return QByteArray(reinterpret_cast<const char*>(p_pData), int(p_uSize));
}

// A folder of this process for the files a target writes; it lasts until
// the process ends.
QString workFolder();

// Writes the bytes to the file, replacing it.
void writeFile(const QString& p_sPath, const QByteArray& p_kData);

// Writes the bytes to a settings file, replacing it, with a modification
// time no earlier input gave it. The toolkit's settings class keeps what it
// read of a file by name and reads the file again only when its size or
// modification time changed: so each input is read, under the same name
// every time, and what the class keeps is replaced rather than added to.
void writeSettingsFile(const QString& p_sPath, const QByteArray& p_kData);

// Empties the settings file and has the toolkit's settings class read it
// once more, so that it keeps nothing of the file. What it kept of an input
// would otherwise outlive the input: the fuzzer takes an input that leaves
// memory allocated for a possible leak, runs it again and searches the whole
// heap, which cost more than the input itself.
void releaseSettingsFile(const QString& p_sPath);

// Stops the process with the message on standard error: a finding.
[[noreturn]] void fail(const char* p_pWhat);

// Delivers what the input left queued (log lines, deferred deletions), so
// that memory stays flat over millions of inputs.
void settle();

// The check of every settings file target: once the lines the programs
// never write are dropped, the toolkit reads every value of the text as text.
// Returns whether a settings load may write the text back within the
// fuzzer's time limit: always in the plain build; under AddressSanitizer only
// when no value is a list of more than maxWrittenListElements() elements.
//
// The toolkit's INI writer sets the capacity of its buffer to the exact size
// it needs before each element of a list, so the buffer moves once per
// element. The release allocator grows a large block in place; the
// sanitizer's allocator never does, and copies the whole buffer each time: a
// 120 KB list of 20,000 elements written back took a minute under it, 80 ms
// without it. The load of a program writes the file back whenever it adds a
// missing default, which almost every input lacks.
bool checkSettingsText(const QByteArray& p_kText);
int maxWrittenListElements();

} // namespace fuzz
