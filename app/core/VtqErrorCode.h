// The error codes of the system with their fixed messages. The codes are the
// exit codes of both programs and the error numbers of the per-flash result
// file. The table is fixed at build time.
#pragma once

#include <QString>

#include <map>

class VtqErrorCode
{
public:
    enum VtqErrorCodeEnum
    {
        ERR_NONE = 0,
        ERR_INTERNAL = 7,
        ERR_CLI_INVALID_OPTIONS = 11,
        ERR_CLI_MISSING_ARGUMENTS = 12,
        ERR_CLI_MISSING_OPTIONS = 13,
        ERR_CLI_INVALID_FLASH_FILE = 14,
        ERR_CLI_UPDATE_FAILED = 15,
        ERR_CLI_TIMEOUT = 16,
        ERR_CLI_OUT_OF_MEMORY = 17,
        ERR_CLI_INVALID_ARGUMENT = 18,
        ERR_CLI_UNZIP_FAILED = 19,
        ERR_CLI_DEVICE_DETECTION_TIMEOUT = 20,
        ERR_FLASH_UNKNOWN = 30,
        ERR_FLASH_IFWI_START_TIMEOUT = 31,
        ERR_FLASH_IFWI_FAILED = 32,
        ERR_FLASH_ANDROID_FAILED = 33,
        ERR_FLASH_INVALID_DEVICE_STATE = 34,
        ERR_FLASH_ENUMERATION_TIMEOUT = 35,
        ERR_FLASH_CANCELLED = 36,
        ERR_FLASH_DFU_FAILED = 39,
        ERR_FLASH_CONTROLLER = 40,
        ERR_FLASH_INVALID_DEVICE_TYPE = 41
    };

    VtqErrorCode() = delete;

    // The message of the code; "Invalid error code" for a code without one.
    static QString getErrorCodeStr(int code);
    // "Error codes:\n" and one line "\t<code> : <message> \n" per code in
    // ascending order, the code at least two digits wide with leading zeros.
    static QString getAllErrorCodeStr();

    // The text of a code that has no entry.
    static const char* const INVALID_ERROR_CODE_STR;

    // The code table, ordered by code; filled before main() runs and never
    // changed afterwards.
    static const std::map<int, QString>& error_str_map;

private:
    // The table behind error_str_map, built on first use so that the
    // functions above also work from other files' static initialisation.
    static const std::map<int, QString>& table();
};
