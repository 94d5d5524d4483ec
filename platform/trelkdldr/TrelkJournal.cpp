/*
 * Turns one call into a line of tab-separated, escaped fields and appends it by opening, writing
 * and closing the journal for each line. Failures are reported on standard error and never stop
 * the caller.
 */
#include "TrelkJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Because a backslash is doubled, a real tab (written as \t) stays distinct from a field that
// holds a backslash followed by t (written as \\t).
std::string TrelkJournal::escaped(const std::string& field)
{
    std::string text;
    text.reserve(field.size());
    for (char c : field) {
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        default:
            text += c;
        }
    }
    return text;
}

void TrelkJournal::write(const std::string& path, const std::vector<std::string>& fields)
{
    if (path.empty()) {
        return;
    }
    std::string line;
    // An empty field list still writes a line, holding only the newline.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += '\t';
        }
        line += escaped(fields[i]);
    }
    line += '\n';

    // The library has no log of its own: a journal that cannot be written is
    // said on standard error, so that a test looking for its lines knows why.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // An unopenable journal loses only this line; the next call tries again.
    if (fd < 0) {
        std::fprintf(stderr, "trelk-dldr-api: cannot open journal %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return;
    }
    ssize_t written;
    // Only EINTR is retried. A partial write is not continued and is reported as a short write.
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "trelk-dldr-api: cannot write journal %s: %s\n", path.c_str(),
                     written < 0 ? std::strerror(errno) : "short write");
    }
    // A failing close is reported too, since data can be lost at that point.
    if (::close(fd) != 0) {
        std::fprintf(stderr, "trelk-dldr-api: cannot write journal %s: %s\n", path.c_str(),
                     std::strerror(errno));
    }
}
