// The application controller. For now it holds the command-line help text
// that both programs show for "--help" and "-h".
#pragma once

#include <QString>

class Vorteq
{
public:
    // The usage of both programs, with the version and the build date filled
    // in; every line ends with a line feed.
    static const QString help_message;
};
