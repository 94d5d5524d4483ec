#include <OutsideText.h>

#include <gtest/gtest.h>

namespace {

struct ShownCase
{
    const char* name;
    QString text;
    int bound;
    QString shown;
};

class OutsideTextShown : public ::testing::TestWithParam<ShownCase>
{
};

TEST_P(OutsideTextShown, EscapesControlsAndCutsAtTheBound)
{
    const ShownCase& c = GetParam();
    EXPECT_EQ(OutsideText::forLine(c.text, c.bound).toStdString(), c.shown.toStdString());
}

const QString kEsc = QString(QChar(0x1b));

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTextShown,
    ::testing::Values(ShownCase { "Plain", "Internal Server Error", 300, "Internal Server Error" },
                      ShownCase { "Empty", "", 300, "" },
                      ShownCase { "TerminalEscapes", "Internal " + kEsc + "[31mFAKE" + kEsc + "[0m error \a",
                                  300, "Internal \\x1b[31mFAKE\\x1b[0m error \\x07" },
                      ShownCase { "LineBreaksAndTab", "a\r\nb\tc", 300, "a\\x0d\\x0ab\\x09c" },
                      ShownCase { "DelAndC1", QString("x") + QChar(0x7f) + QChar(0x9b) + "2J", 300,
                                  "x\\x7f\\x9b2J" },
                      ShownCase { "NonAsciiKept", QString::fromUtf8("caf\xc3\xa9 \xe2\x9c\x93"), 300,
                                  QString::fromUtf8("caf\xc3\xa9 \xe2\x9c\x93") },
                      ShownCase { "CutWithCount", "abcdefghij", 4, "abcd [... 6 more characters]" },
                      ShownCase { "ExactlyAtTheBound", "abcd", 4, "abcd" },
                      // An escape that would pass the bound is left out whole.
                      ShownCase { "EscapeNotSplit",
                                  "ab\x1b"
                                  "cd",
                                  5, "ab [... 3 more characters]" },
                      // A character outside the basic plane is never split in two.
                      ShownCase { "SurrogatePairNotSplit", QString::fromUtf8("ab\xf0\x9f\x98\x80"), 3,
                                  "ab [... 2 more characters]" },
                      ShownCase { "ZeroBound", "abc", 0, " [... 3 more characters]" }),
    [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

TEST(OutsideText, HugeHostileTextGivesOneBoundedLine)
{
    QString hostile;
    for (int i = 0; i < 100000; ++i) {
        hostile += QChar(ushort(i % 0xa0));
    }
    const QString shown = OutsideText::forLine(hostile);
    EXPECT_LE(shown.size(), OutsideText::kDefaultBound + 40);
    for (QChar c : shown) {
        EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) << c.unicode();
    }
    EXPECT_TRUE(shown.endsWith(" more characters]")) << shown.toStdString();
}

TEST(OutsideText, BytesAreReadAsUtf8)
{
    EXPECT_EQ(OutsideText::forLine(QByteArray("caf\xc3\xa9\x1b[2J")).toStdString(), "caf\xc3\xa9\\x1b[2J");
    // Invalid UTF-8 becomes the replacement character, never raw bytes.
    EXPECT_EQ(OutsideText::forLine(QByteArray("a\xff")), QString("a") + QChar(0xfffd));
}

} // namespace
