/*
 * Creates chains of folders and replaces files atomically. A file is written to a hidden temporary
 * file beside it, made readable, flushed to disk and renamed over the target, so readers see
 * either the old or the whole new content.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace wdi {

namespace {

    bool writeAll(int fd, const std::string& content, int& error)
    {
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = errno;
                return false;
            }
            done += static_cast<size_t>(written);
        }
        return true;
    }

} // namespace

bool FileSystem::makeFolders(const std::string& path, std::string& failedPath, int& error)
{
    // Each prefix that ends before a slash, then the whole path.
    std::vector<std::string> prefixes;
    // The search starts at index 1 so that an absolute path gives no empty prefix. For "/a/b" the
    // prefixes are "/a", then "/a/b".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        prefixes.push_back(path.substr(0, slash));
    }
    prefixes.push_back(path);
    for (const std::string& prefix : prefixes) {
        // Doubled slashes give prefixes ending in a slash, such as "/a/" from "/a//b". They name a
        // folder already handled, so they are skipped.
        if (prefix.empty() || prefix.back() == '/') {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0777) == 0) {
            continue;
        }
        const int mkdirError = errno;
        struct stat info
        {
        };
        // A failed mkdir is fine when a folder is there, whether it existed before or was created
        // meanwhile. A non-folder with that name is reported as ENOTDIR.
        if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        failedPath = prefix;
        error = mkdirError == EEXIST ? ENOTDIR : mkdirError;
        return false;
    }
    return true;
}

bool FileSystem::writeFile(const std::string& path, const std::string& content, int& error)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/etc/x.rules" this is "/etc/.x.rules.XXXXXX". Being in the same folder keeps the rename
    // on one file system.
    std::string temporary = folder + '.' + name + ".XXXXXX";
    const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool written = writeAll(fd, content, error);
    // mkostemp creates the file with mode 0600, so the rights are widened explicitly.
    if (written && ::fchmod(fd, 0644) != 0) {
        error = errno;
        written = false;
    }
    // The content reaches the disk before the rename makes it visible under the final name.
    if (written && ::fsync(fd) != 0) {
        error = errno;
        written = false;
    }
    // A close error counts only when nothing failed earlier, so the first error number is the one
    // reported.
    if (::close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        written = false;
    }
    if (!written) {
        ::unlink(temporary.c_str());
    }
    return written;
}

} // namespace wdi
