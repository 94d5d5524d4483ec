/*
 * Checks the error-code table three ways. The full listing is compared byte for byte with a stored
 * fixture. Single lookups are checked for known and unknown codes. The map's exact key set is
 * checked, and each entry's text must match what getErrorCodeStr returns for that key.
 */
#include "VtqErrorCode.h"

#include "TestUtils.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <vector>

TEST(VtqErrorCodeTest, AllCodesListedByteForByte)
{
    QFile expected(vqtest::fixture(QStringLiteral("core/error-codes.txt")));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    // The file is opened without text mode and compared as UTF-8 bytes, so any change in wording,
    // order, spacing or line endings of the listing fails until the fixture is updated with it.
    EXPECT_EQ(VtqErrorCode::getAllErrorCodeStr().toUtf8(), expected.readAll());
}

TEST(VtqErrorCodeTest, MessageOfOneCode)
{
    struct Case
    {
        int code;
        const char* message;
    };
    const Case cases[] = {
        { 0, "No Error" },
        { 7, "Internal Error" },
        { 17, "CLI: Internal Error, Memory Allocation Failure" },
        { 33, "Flash Error: Android (Fastboot or ADB command) flash failed" },
        { 36, "Flash Cancelled" },
        { 41, "Flash Error: Invalid device type" },
        // Codes without an entry, the result file's 37 and 38 among them.
        { 37, "Invalid error code" },
        { 38, "Invalid error code" },
        { 1, "Invalid error code" },
        { 100, "Invalid error code" },
        { -1, "Invalid error code" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(VtqErrorCode::getErrorCodeStr(c.code), QString::fromUtf8(c.message));
    }
}

TEST(VtqErrorCodeTest, TheTableIsAnOrderedMapOfTwentyTwoCodes)
{
    const std::map<int, QString>& table = VtqErrorCode::error_str_map;
    ASSERT_EQ(table.size(), 22u);
    const std::vector<int> expectedCodes
        = { 0, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 30, 31, 32, 33, 34, 35, 36, 39, 40, 41 };
    std::vector<int> codes;
    for (const auto& entry : table) {
        codes.push_back(entry.first);
        EXPECT_EQ(entry.second, VtqErrorCode::getErrorCodeStr(entry.first));
    }
    // std::map iterates in ascending key order, so the collected codes must equal this sorted list
    // exactly; the gaps, such as 1 to 6, 21 to 29, 37 and 38, are codes that fall back to "Invalid
    // error code".
    EXPECT_EQ(codes, expectedCodes);
}
