// The control file of the stand-in download library (see trelkdldrapi.h):
// what the downloads of one object do, read when the object is allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TrelkControl
{
public:
    // The outcome of one download.
    struct Result
    {
        enum class Kind
        {
            Ok,
            Fail,
            Throw
        };
        Kind kind = Kind::Ok;
        uint32_t code = 0;
        std::string text;
    };

    // The longest delay a control file may ask for, in ms.
    static constexpr unsigned kMaxDelayMs = 600000;
    // The longest a download waits while it is held, in ms.
    static constexpr unsigned kMaxHoldMs = 60000;

    // The control named by TRELKDLDR_CONTROL; an empty control (nothing
    // scripted) when the variable is unset or empty.
    static TrelkControl fromEnvironment();
    // The control of one file; a file that cannot be read or understood
    // gives a control whose error() says why.
    static TrelkControl fromFile(const std::string& path);
    // The control of the given file content; path only names it in errors.
    static TrelkControl parse(const std::string& content, const std::string& path);

    // Whether a control file was given at all.
    bool isScripted() const { return m_scripted; }
    // Empty, or why the control file cannot be followed.
    const std::string& error() const { return m_error; }

    bool allocNull() const { return m_allocNull; }
    const std::vector<Result>& results() const { return m_results; }
    const std::vector<std::string>& statuses() const { return m_statuses; }
    bool statusThread() const { return m_statusThread; }
    unsigned delayMs() const { return m_delayMs; }
    bool hasVersion() const { return m_hasVersion; }
    const std::string& version() const { return m_version; }
    // Empty when no journal is kept.
    const std::string& journal() const { return m_journal; }
    // The file that holds each download back while it reads "hold"; empty
    // when none is named.
    const std::string& holdFile() const { return m_holdFile; }
    // Whether releasing the object throws, and the exception's text.
    bool deallocThrows() const { return m_deallocThrows; }
    const std::string& deallocText() const { return m_deallocText; }

private:
    bool parseLine(const std::string& line, std::string& problem);

    bool m_scripted = false;
    std::string m_error;
    bool m_allocNull = false;
    std::vector<Result> m_results;
    std::vector<std::string> m_statuses;
    bool m_statusThread = false;
    unsigned m_delayMs = 0;
    bool m_hasVersion = false;
    std::string m_version;
    std::string m_journal;
    std::string m_holdFile;
    bool m_deallocThrows = false;
    std::string m_deallocText;
};
