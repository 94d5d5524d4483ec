// The journal of the stand-in download library: one line per call, the
// operation's name and its arguments separated by tabs.
#pragma once

#include <string>
#include <vector>

class TrelkJournal
{
public:
    // Appends one line to the journal at path; nothing when path is empty.
    // A backslash, tab, line feed or carriage return inside a field is
    // written as \\, \t, \n or \r, so that every call stays one line; every
    // other byte is written as it came. Lines of several objects and
    // processes never mix: each is one append.
    static void write(const std::string& path, const std::vector<std::string>& fields);

    // The text of a field as it appears in the journal.
    static std::string escaped(const std::string& field);
};
