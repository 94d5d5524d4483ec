/*
 * Holds the single code-to-message table and answers lookups and the full listing from it. The
 * table is a function-local static, built on the first call to table() and shared by every later
 * caller, including the error_str_map reference bound during this file's static initialisation.
 * Each lookup is one map search, and a code with no entry returns the fixed invalid-code text.
 */
#include "VtqErrorCode.h"

const char* const VtqErrorCode::INVALID_ERROR_CODE_STR = "Invalid error code";

const std::map<int, QString>& VtqErrorCode::table()
{
    // C++ runs this initialisation exactly once, even if several threads call table() at the same
    // time.
    static const std::map<int, QString> table = {
        { ERR_NONE, QStringLiteral("No Error") },
        { ERR_INTERNAL, QStringLiteral("Internal Error") },
        { ERR_CLI_INVALID_OPTIONS, QStringLiteral("CLI: Invalid Options") },
        { ERR_CLI_MISSING_ARGUMENTS, QStringLiteral("CLI: Missing Arguments") },
        { ERR_CLI_MISSING_OPTIONS, QStringLiteral("CLI: Missing Options") },
        { ERR_CLI_INVALID_FLASH_FILE, QStringLiteral("CLI: Invalid Flash File") },
        { ERR_CLI_UPDATE_FAILED, QStringLiteral("CLI: Cannot get or install the new version") },
        { ERR_CLI_TIMEOUT, QStringLiteral("CLI: Timeout") },
        { ERR_CLI_OUT_OF_MEMORY, QStringLiteral("CLI: Internal Error, Memory Allocation Failure") },
        { ERR_CLI_INVALID_ARGUMENT, QStringLiteral("CLI: Invalid Argument") },
        { ERR_CLI_UNZIP_FAILED, QStringLiteral("CLI: Unzip failed") },
        { ERR_CLI_DEVICE_DETECTION_TIMEOUT, QStringLiteral("CLI: Device detection timeout") },
        { ERR_FLASH_UNKNOWN, QStringLiteral("Flash Error: Unknown") },
        { ERR_FLASH_IFWI_START_TIMEOUT, QStringLiteral("Flash Error: Timeout to start IFWI flash") },
        { ERR_FLASH_IFWI_FAILED, QStringLiteral("Flash Error: IFWI flash failed") },
        { ERR_FLASH_ANDROID_FAILED,
          QStringLiteral("Flash Error: Android (Fastboot or ADB command) flash failed") },
        { ERR_FLASH_INVALID_DEVICE_STATE, QStringLiteral("Flash Error: Invalid device state") },
        { ERR_FLASH_ENUMERATION_TIMEOUT, QStringLiteral("Flash Error: Timeout to enumerate device in POS") },
        { ERR_FLASH_CANCELLED, QStringLiteral("Flash Cancelled") },
        { ERR_FLASH_DFU_FAILED, QStringLiteral("Flash Error: Failed to flash DFU file") },
        { ERR_FLASH_CONTROLLER, QStringLiteral("Flash Error: Flash failed due to a controller") },
        { ERR_FLASH_INVALID_DEVICE_TYPE, QStringLiteral("Flash Error: Invalid device type") },
    };
    return table;
}

// Binding through table() builds the map first, whatever order other files' statics are
// initialised in.
const std::map<int, QString>& VtqErrorCode::error_str_map = VtqErrorCode::table();

QString VtqErrorCode::getErrorCodeStr(int code)
{
    const std::map<int, QString>& codes = table();
    const auto it = codes.find(code);
    if (it == codes.end()) {
        return QString::fromLatin1(INVALID_ERROR_CODE_STR);
    }
    return it->second;
}

QString VtqErrorCode::getAllErrorCodeStr()
{
    QString text = QStringLiteral("Error codes:\n");
    for (const auto& entry : table()) {
        // Each code is padded to two digits with zeros, so code 7 gives "\t07 : Internal Error \n"
        // while 33 stays "33". Entries come in ascending code order from the map.
        text += QStringLiteral("\t%1 : %2 \n").arg(entry.first, 2, 10, QLatin1Char('0')).arg(entry.second);
    }
    return text;
}
