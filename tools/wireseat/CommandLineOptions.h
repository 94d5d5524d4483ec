// The command line of the USB driver installer.
#pragma once

#include <string>

class CommandLineOptions
{
public:
    // Examines every argument after the program's name, from the first on;
    // the first bad one ends the examination.
    void parseCommandLine(int argc, const char* const* argv);

    // Whether the command line allows a run: no bad argument and either a
    // configuration file or "--list-only". Without either, writes
    // "--conf-file is required" to standard output.
    bool isValid() const;

    std::string getConfFile() const;

    bool verbose = false;
    bool license = false;
    bool listOnly = false;
    bool valid = true;
    std::string confFile;
};

// Writes the usage text to standard output.
void printUsage();
