/*
 * Parses wireseat's flags in one pass into the option fields, and isValid then judges the result.
 * Parsing stops at the first unknown argument, at --help, or at a --conf-file value starting with
 * two dashes, and marks the options invalid. isValid also demands a conf file unless --list-only
 * was given.
 */
#include "CommandLineOptions.h"

#include <cstdio>
#include <cstring>

void CommandLineOptions::parseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--conf-file") == 0) {
            // A trailing --conf-file is ignored, leaving confFile empty, so isValid rejects the
            // line unless --list-only is set.
            if (i + 1 >= argc) {
                // Last on the line: nothing to take.
                continue;
            }
            const char* file = argv[i + 1];
            // Needs at least two characters: "--verbose" after --conf-file is rejected, while a
            // lone "-" is accepted as a file.
            if (std::strlen(file) > 1 && std::strncmp(file, "--", 2) == 0) {
                std::fprintf(stderr, "'%s' is not a valid file.\n", file);
                valid = false;
                return;
            }
            // When --conf-file appears twice, the later value wins.
            confFile = file;
            // Skips the value just consumed so it is not parsed as a flag.
            ++i;
        } else if (std::strcmp(argument, "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argument, "--license") == 0) {
            license = true;
        } else if (std::strcmp(argument, "--list-only") == 0) {
            listOnly = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            // --help ends parsing as invalid without an error message.
            valid = false;
            return;
        } else {
            std::fprintf(stderr, "arg '%s' unrecognized.\n", argument);
            valid = false;
            return;
        }
    }
}

bool CommandLineOptions::isValid() const
{
    if (!valid) {
        return false;
    }
    // Writes its complaint to standard output, while the parser's errors go to standard error.
    if (confFile.empty() && !listOnly) {
        std::printf("--conf-file is required\n\n");
        return false;
    }
    return true;
}

std::string CommandLineOptions::getConfFile() const
{
    return confFile;
}

void printUsage()
{
    std::printf("wireseat usage : \n"
                "\t--conf-file <file>    => (mandatory) Path of configuration file\n"
                "\t--list-only           => (optionnal) List all devices\n"
                "\t--license             => (optionnal) Show license information\n"
                "\t--help                => (optionnal) Show this help\n"
                "\t--verbose             => (optionnal) Debug mode\n");
}
