// The few file operations of the driver-installation library.
#pragma once

#include <string>

namespace wdi {

class FileSystem
{
public:
    // Creates the folder and every missing parent. Returns false with the
    // error number and the folder that failed in failedPath.
    static bool makeFolders(const std::string& path, std::string& failedPath, int& error);

    // Writes content as the whole file at path, readable by everyone: through
    // a hidden temporary file in the same folder that is renamed into place,
    // so the file is never seen half written. Returns false with the error
    // number; nothing is left behind then.
    static bool writeFile(const std::string& path, const std::string& content, int& error);
};

} // namespace wdi
