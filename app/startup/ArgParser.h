// The command line of a console flashing run, parsed into an Options record.
//
// The parser is the C library's getopt_long over a fixed table of long
// options and the short options "-h", "-d", "-t", "-z", "-f", "-l", "-x" and
// "-c": unambiguous abbreviations, "=" forms and the permutation of words
// that are not options work as getopt_long does them. It prints nothing
// itself; every error and warning goes to the message log, and the result
// says whether the run goes on (0), stops with success (1) or ends with an
// error code.
//
// Main thread only, before the event loop runs: the parser uses getopt_long's
// process-wide state, which it resets at the start of every parse.
#pragma once

#include <JsonObject.h>

#include <QMap>
#include <QString>
#include <QtGlobal>

class ArgParser
{
public:
    // The parsed console command line, owned by the console driver.
    class Options
    {
    public:
        Options();
        ~Options();

        // False (with an ERROR) when a product id comes without a vendor id
        // or when the flash file given does not exist.
        bool isValid() const;

        // Flash file or archive; "none" in clean-eMMC mode.
        QString flashFile;
        // The flash file to take inside an archive.
        QString xmlFilename;
        QString configuration;
        // Group key to enabled (true) or disabled (false).
        QMap<QString, bool> groups;
        // Parameter key to value.
        QMap<QString, QString> parameterValues;
        quint16 vid;
        quint16 pid;
        QString osSerial;
        QString socSerial;
        QString fwDnx;
        QString fwImage;
        // 0: attached devices are not rebooted.
        int reboot;
        // Null until "--fru-value" gives one, which counts even when empty.
        QString fruValue;
        // Minutes, exactly as given (0 and negative numbers included).
        int timeout;
        // Milliseconds, exactly as given; all ones arms no detection timer.
        quint64 deviceDetectionTimeout;
        // Where the build-information file goes; empty writes none.
        QString buildInfoOutput;
        bool skipFlash : 1;
        bool testFlashFile : 1;
        bool deamon : 1;
        bool alwaysUnzip : 1;
        bool cleanEmmc : 1;
        bool debugLog : 1;
        // 0 to 5.
        int deviceManagerLogLevel;
        // The content of a JSON flash file given with -f, read whole to tell
        // its kind; empty for any other file. The load takes it instead of
        // reading the file again.
        JsonObject flashFileDocument;
    };

    ArgParser() = delete;

    // Resets and fills options from the command line. Returns 0 (go on),
    // 1 (stop with success: help shown or no flash file given), 11, 12, 13 or
    // 18; parsing stops at the first failing option.
    static int generateTask(int argc, char** argv, Options& options);
    // Sets the message log's level from a number in C notation ("0x" hex,
    // leading "0" octal), clamped to 0..5 with a WARNING; false, changing
    // nothing, when the text is not a number.
    static bool setLogLevel(const char* text);
    // Not implemented: returns 15 and does nothing else.
    static int getUpdate(bool, bool, QString, Options&);
};
