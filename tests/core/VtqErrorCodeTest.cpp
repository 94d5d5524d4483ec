#include "VtqErrorCode.h"

#include "TestUtils.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(VtqErrorCodeTest, AllCodesListedByteForByte)
{
    QFile expected(vqtest::fixture(QStringLiteral("core/error-codes.txt")));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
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
