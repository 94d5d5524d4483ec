// trelkburn: one firmware and OS download to a device in the SoC's download
// mode through trelk-dldr-api. The library's status messages go to standard
// output unchanged; the exit code is 0 on success and -1 (255) on any failure.
//
//   trelkburn <device id or -1> <ifwi dnx> <ifwi> <os dnx> <os> <gp flag>
//             <misc dnx or none> <soft fuse or none> <wipe ifwi>
//
// Arguments reach the library byte for byte, as the command line gave them.

#include "trelkdldrapi.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

const char kTimeoutLine[] = "TRELK-STATUS--Detecting Corvane Device - Timeout";

// The number of device-detection attempts the download is told to make; a
// status message that mentions the last of them means detection ran out.
const int kDetectionAttempts = 40;

// Writes text at once, in one piece: the status callback may write from the
// library's own thread while this one writes.
void print(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string asciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Whether an argument is the marker for "no file", in any letter case.
bool isNone(const char* argument)
{
    return asciiLower(argument) == "none";
}

// Whether the wipe flag reads as 1 by standard decimal conversion: leading
// blanks and a sign allowed, stopping at the first non-digit.
bool isWipeEnabled(const char* argument)
{
    return std::strtol(argument, nullptr, 10) == 1;
}

void status(const char* message, void* /*clientData*/)
{
    const std::string text = message ? message : "";
    print(text + "\n");
    const std::string attempt = "attempt #" + std::to_string(kDetectionAttempts);
    if (asciiLower(text).find(attempt) != std::string::npos) {
        print(std::string(kTimeoutLine) + "\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 10) {
        print("trelkburn ERROR: Wrong Parameters \n \n");
        return -1;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    const char* deviceId = argv[1];
    const char* ifwiDnx = argv[2];
    const char* ifwi = argv[3];
    const char* osDnx = argv[4];
    const char* os = argv[5];
    const char* gpFlag = argv[6];
    const char* miscDnx = argv[7];
    const char* softFuse = argv[8];
    const char* wipeIfwi = argv[9];

    // The object lives until the process ends.
    trelkdldrapi* trelk = trelkdldrapi_alloc();
    if (!trelk) {
        print("Failed to allocate trelk handle\n");
        return -1;
    }
    trelk->setStatusCallback(status, nullptr);
    trelk->setDetectionAttempts(kDetectionAttempts);
    trelk->setIntegerOption(1);
    trelk->setIntegerOption2(-1);

    bool success = false;
    try {
        if (!isNone(miscDnx)) {
            print(std::string("Enabling Trelk Misc DnX: ") + miscDnx + "\n");
            trelk->setMiscDnx(true, miscDnx);
        } else {
            print("Disabling Trelk Misc DnX\n");
            trelk->setMiscDnx(false, "");
        }

        if (isWipeEnabled(wipeIfwi)) {
            print("Enabling Trelk wipe out ifwi option\n");
            trelk->setWipeIfwi(true);
        } else {
            print("Disabling Trelk wipe out ifwi option\n");
            trelk->setWipeIfwi(false);
        }

        const bool solo = std::string(deviceId) == "-1";
        print(solo ? "Using Trelk Solo interface (new API)\n" : "Using Trelk MT interface (new API)\n");

        std::string softFusePath;
        if (!isNone(softFuse)) {
            softFusePath = softFuse;
            print("Trelk Soft Fuse (file: " + softFusePath + " )\n");
        } else {
            print("Trelk Soft Fuse not set\n");
        }

        success = solo
            ? trelk->downloadSolo(ifwiDnx, ifwi, osDnx, os, gpFlag, softFusePath.c_str())
            : trelk->downloadMultiTarget(ifwiDnx, ifwi, osDnx, os, gpFlag, deviceId, softFusePath.c_str());
    } catch (const std::exception& exception) {
        print(std::string("trelkburn catches an exception from trelk \n") + exception.what());
        success = false;
    }

    if (success) {
        print("trelkburn exited with success \n");
        return 0;
    }
    trelkdldrapi_error error = {};
    trelk->getLastError(&error);
    error.text[sizeof(error.text) - 1] = '\0';
    print("trelkburn exited with error code " + std::to_string(error.code) + " " + error.text + "\n");
    return -1;
}
