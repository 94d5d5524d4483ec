/*
 * Checks how FlashVersion parses dot-separated decimal text, prints it and orders it, then checks
 * the library's version and build-date strings. Each table test builds one FlashVersion per row
 * and checks every accessor or operator against that row, so a failing row shows up under its own
 * SCOPED_TRACE label.
 */
#include "FlashVersion.h"
#include "VorteqLib.h"

#include <TestUtils.h>

#include <gtest/gtest.h>

TEST(FlashVersionTest, Parsing)
{
    struct Case
    {
        const char* text;
        bool valid;
        const char* printed;
    };
    // Parts wrap at 65536, so 70000 prints as 4464 (70000 − 65536); leading zeros drop, and any
    // empty or non-digit part makes the whole text invalid, which prints as empty.
    const Case cases[] = {
        { "2.0.1", true, "2.0.1" },    { "2", true, "2" },
        { "02.10", true, "2.10" },     { "65536", true, "0" },
        { "70000.1", true, "4464.1" }, { "", false, "" },
        { "a.b", false, "" },          { "2.", false, "" },
        { ".2", false, "" },           { "2..1", false, "" },
        { "1.x", false, "" },          { "-1", false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FlashVersion version;
        EXPECT_EQ(version.setVersion(QString::fromLatin1(c.text)), c.valid);
        EXPECT_EQ(version.isValid(), c.valid);
        EXPECT_EQ(version.toString(), QString::fromLatin1(c.printed));
        // The conversion to QString must print the same as toString for text given to the
        // constructor.
        EXPECT_EQ(QString(FlashVersion(QString::fromLatin1(c.text))), QString::fromLatin1(c.printed));
    }
}

TEST(FlashVersionTest, SetVersionAppendsAndFailureEmpties)
{
    FlashVersion version(QStringLiteral("2"));
    // A second setVersion appends its parts instead of replacing them, so "2" then "1" gives
    // "2.1".
    EXPECT_TRUE(version.setVersion(QStringLiteral("1")));
    EXPECT_EQ(version.toString(), QStringLiteral("2.1"));
    // A failed parse also clears the parts already held, not only the new ones.
    EXPECT_FALSE(version.setVersion(QStringLiteral("x")));
    EXPECT_FALSE(version.isValid());
    EXPECT_EQ(version.toString(), QString());
}

// Each row compares left with right; the expected sign is -1, 0 or 1.
TEST(FlashVersionTest, Comparison)
{
    struct Case
    {
        const char* left;
        const char* right;
        int sign;
    };
    // Missing trailing parts compare as zero, and empty or invalid text compares like "0", so
    // "2.0" is greater than "abc".
    const Case cases[] = {
        { "2", "2.0", 0 },   { "2", "2.0.0", 0 }, { "2.0.1", "2", 1 },  { "2.10", "2.9", 1 },
        { "3.0", "3.0", 0 }, { "3.1", "3.0", 1 }, { "2.1", "3.0", -1 }, { "1.65535", "2", -1 },
        { "", "0", 0 },      { "", "0.0.0", 0 },  { "", "0.1", -1 },    { "", "", 0 },
        { "2.0", "abc", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const FlashVersion left { QString::fromLatin1(c.left) };
        const QString rightText = QString::fromLatin1(c.right);
        const FlashVersion right { rightText };

        EXPECT_EQ(left == right, c.sign == 0);
        EXPECT_EQ(left != right, c.sign != 0);
        EXPECT_EQ(left < right, c.sign < 0);
        EXPECT_EQ(left <= right, c.sign <= 0);
        EXPECT_EQ(left > right, c.sign > 0);
        EXPECT_EQ(left >= right, c.sign >= 0);

        // The text forms parse the right side as the constructor does.
        EXPECT_EQ(left == rightText, c.sign == 0);
        EXPECT_EQ(left != rightText, c.sign != 0);
        EXPECT_EQ(left < rightText, c.sign < 0);
        EXPECT_EQ(left <= rightText, c.sign <= 0);
        EXPECT_EQ(left > rightText, c.sign > 0);
        EXPECT_EQ(left >= rightText, c.sign >= 0);

        // And the relation is the same seen from the other side.
        EXPECT_EQ(right<left, c.sign> 0);
        EXPECT_EQ(right == left, c.sign == 0);
    }
}

TEST(VorteqLibTest, VersionAndBuildDate)
{
    EXPECT_STREQ(VorteqLib::getVersion(), "5.3.4.1");
    // The C-style functions must return the same text as the class methods.
    EXPECT_STREQ(VorteqLib_getVersion(), VorteqLib::getVersion());
    EXPECT_STREQ(VorteqLib_getBuildDate(), VorteqLib::getBuildDate());
    EXPECT_TRUE(vqtest::isBuildDateText(VorteqLib::getBuildDate())) << VorteqLib::getBuildDate();
}
