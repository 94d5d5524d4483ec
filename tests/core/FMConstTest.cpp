#include "FMConst.h"
#include "MessageHandler.h"
#include "ToolConst.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

class FMConstRangeTest : public ::testing::Test
{
protected:
    // SetUp asserts that the byte setter accepts the default, so each test starts from a known
    // range. TearDown sets it again even after a failed assertion.
    void SetUp() override { ASSERT_TRUE(FMConst::setDeviceEthernetIpRange(192, 168, 42, 1, 2)); }
    void TearDown() override { FMConst::setDeviceEthernetIpRange(192, 168, 42, 1, 2); }
};

} // namespace

TEST_F(FMConstRangeTest, InitialRangeText)
{
    EXPECT_EQ(FMConst::deviceEthernetIpRange(), QStringLiteral("192.168.42.1-2"));
    // The stored text of the default equals the published defaultDeviceEthernetIpRange constant.
    EXPECT_EQ(FMConst::deviceEthernetIpRange(), FMConst::defaultDeviceEthernetIpRange);
    uint8_t a = 0, b = 0, c = 0, m = 0, mMax = 0;
    // The byte overload reads the stored range back through out-parameters, giving the same five
    // numbers that the text shows as a.b.c.m-mMax.
    FMConst::deviceEthernetIpRange(a, b, c, m, mMax);
    EXPECT_EQ(QStringLiteral("%1.%2.%3.%4-%5").arg(a).arg(b).arg(c).arg(m).arg(mMax),
              QStringLiteral("192.168.42.1-2"));
}

TEST_F(FMConstRangeTest, ParsingAndValidatingRanges)
{
    struct Case
    {
        const char* text;
        const char* stored; // the range afterwards; null when refused
        const char* reason; // the DEBUG message's reason when refused
        const char* logged = nullptr; // the range as the message names it, when not the text
    };
    const Case cases[] = {
        { "10.0.0.7", "10.0.0.7-7", nullptr },
        { "10.5.0.0-0", "10.5.0.0-0", nullptr }, // class A, host part in the second octet
        { "10.0.5.0", "10.0.5.0-0", nullptr },
        { "172.16.3.0-0", "172.16.3.0-0", nullptr },
        { "192.168.1.10-20", "192.168.1.10-20", nullptr },
        { "192.168.1.20-10", "192.168.1.20-10", nullptr }, // lowest and highest are not compared
        { "192.168.1.0-5", nullptr, " (broadcast or network IP detected)" },
        { "192.168.1.1-255", nullptr, " (broadcast or network IP detected)" },
        { "172.16.0.255-254", nullptr, " (broadcast or network IP detected)" },
        // The byte form names the range it refused in the full a.b.c.m-M form.
        { "10.0.0.0", nullptr, " (broadcast or network IP detected)", "10.0.0.0-0" },
        { "224.1.1.1", nullptr, " (invalid A, B or C Class address)", "224.1.1.1-1" },
        { "0.1.1.1", nullptr, " (invalid A, B or C Class address)", "0.1.1.1-1" },
        { "192.168.1", nullptr, " (bad format)" },
        { "192.168.1.1-", nullptr, " (bad format)" },
        { " 192.168.1.1", nullptr, " (bad format)" },
        { "1922.168.1.1", nullptr, " (bad format)" },
        // An octet above 255 is refused rather than wrapped to 8 bits.
        { "300.1.1.1", nullptr, " (bad digit format)" },
        { "10.1.1.1-256", nullptr, " (bad digit format)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(FMConst::setDeviceEthernetIpRange(192, 168, 42, 1, 2));
        // The spy is made after the reset, so it counts only messages from the setter call under
        // test.
        QSignalSpy newLog(MessageHandler::instance(), &MessageHandler::newLog);
        const QString text = QString::fromLatin1(c.text);

        const bool accepted = FMConst::setDeviceEthernetIpRange(text);

        // Acceptance is expected exactly when the case names a stored range.
        EXPECT_EQ(accepted, c.stored != nullptr);
        if (c.stored != nullptr) {
            EXPECT_EQ(FMConst::deviceEthernetIpRange(), QLatin1String(c.stored));
            // An accepted range logs nothing.
            EXPECT_EQ(newLog.count(), 0);
        } else {
            EXPECT_EQ(FMConst::deviceEthernetIpRange(), QStringLiteral("192.168.42.1-2"));
            // Each refusal logs exactly one message. Argument 0 of the signal is its level and
            // argument 2 its text, which names the range and ends with the reason.
            ASSERT_EQ(newLog.count(), 1);
            EXPECT_EQ(newLog.at(0).at(0).value<LOGLEVEL>(), LOG_DEBUG);
            EXPECT_EQ(newLog.at(0).at(2).toString(),
                      QStringLiteral("Invalid IP range ")
                          + (c.logged != nullptr ? QString::fromLatin1(c.logged) : text)
                          + QLatin1String(c.reason));
        }
    }
}

TEST(FMConstTest, DefaultToolsAreAbsoluteAndStable)
{
    // Unary plus turns each capture-less lambda into a plain function pointer, so all three fit
    // one initializer list. Each returns the address of the string its getter hands out.
    for (const QString* (*getter)() : {
             +[]() { return &FMConst::defaultAdbCmd(); },
             +[]() { return &FMConst::defaultFastbootCmd(); },
             +[]() { return &FMConst::defaultDfuDownloaderCmd(); },
         }) {
        const QString first = *getter();
        SCOPED_TRACE(first.toStdString());
        // Each default tool path is absolute.
        EXPECT_TRUE(QFileInfo(first).isAbsolute());
        // A second call must return the same path as the first.
        EXPECT_EQ(*getter(), first);
    }
    EXPECT_TRUE(FMConst::defaultAdbCmd().endsWith(QStringLiteral("/adb")));
    // defaultAdbCmd hands out a reference to the defaultADBCmd_ member itself, as the equal
    // addresses show.
    EXPECT_EQ(&FMConst::defaultAdbCmd(), &FMConst::defaultADBCmd_);
    // Unlike the other three, the J-Link tool default is a bare program name, not an absolute
    // path.
    EXPECT_EQ(FMConst::defaultJLinkDownloaderCmd(), QStringLiteral("JLinkExe"));
}

TEST(FMConstTest, FilesLieInTheSettingsFolderOfHome)
{
    // All three settings paths lie in the hidden .flasher folder under the home path.
    const QString folder = QDir::homePath() + QStringLiteral("/.flasher/");
    EXPECT_EQ(FMConst::defaultLogDirectory(), folder + QStringLiteral(".log"));
    EXPECT_EQ(FMConst::defaultExternalToolsSettingsFileName(), folder + QStringLiteral(".externalTools.opt"));
    EXPECT_EQ(FMConst::signingSettingsFile(), folder + QStringLiteral(".signing"));
}

// Before the settings are loaded, the folders in use already hold their
// defaults, under the HOME the process started with.
TEST(FMConstTest, FoldersHoldTheirDefaultsBeforeTheSettingsAreLoaded)
{
    const QString folder = QDir::homePath() + QStringLiteral("/.flasher/");
    // Reads the static members directly, without calling any loader, to show they already hold
    // their defaults.
    EXPECT_EQ(FMConst::logDirectory_, folder + QStringLiteral(".log"));
    EXPECT_EQ(FMConst::logDirectory_, FMConst::defaultLogDirectory());
    // ToolConst's template and download folders use the same .flasher folder.
    EXPECT_EQ(ToolConst::ms_sUserTemplateFolder, folder + QStringLiteral("templates"));
    EXPECT_EQ(ToolConst::ms_sUserTemplateFolder, ToolConst::defaultUserCommandTemplatesDirectory());
    EXPECT_EQ(ToolConst::defaultCustomPanelDirName, folder + QStringLiteral(".download"));
    EXPECT_EQ(ToolConst::defaultCustomPanelDirName, ToolConst::defaultDownloadDirName());
}

TEST(FMConstTest, ResultTemplateIsNineLines)
{
    // Splitting on newlines gives exactly 9 pieces only if the template has no trailing newline;
    // otherwise last() would be empty instead of </LOG>.
    const QStringList lines = FMConst::defaultFlashLogResultContent.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines.first(), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(lines.at(5), QStringLiteral("<REASON>${reason}</REASON>"));
    EXPECT_EQ(lines.last(), QStringLiteral("</LOG>"));
}

// The time-out to be enumerated of one run, from the environment: a whole
// number of seconds replaces the 180 s, anything else leaves it and says so.
TEST(FMConstTest, EnumerationTimeoutFromTheEnvironment)
{
    struct Case
    {
        const char* name;
        const char* value; // null: the variable is not set
        int seconds;
        bool refused;
    };
    // Only whole numbers from 1 to 86400 seconds are taken, and blanks around them are allowed.
    // Zero, negatives, 86401, a unit suffix and an empty value are refused. An empty value counts
    // as set, so it is refused, unlike a variable that is not set.
    const std::vector<Case> cases = {
        { "not set", nullptr, 180, false },   { "a few seconds", "5", 5, false },
        { "blanks around", " 7 ", 7, false }, { "the largest", "86400", 86400, false },
        { "zero", "0", 180, true },           { "negative", "-3", 180, true },
        { "too large", "86401", 180, true },  { "not a number", "5s", 180, true },
        { "empty", "", 180, true },
    };
    const char* const name = FMConst::ENUMERATION_TIMEOUT_VARIABLE;
    // OS_NO_ENUM is a global, read with load() below, that the test overwrites; it is saved here
    // and restored at the end, so later tests keep the previous time-out.
    const int saved = FMConst::OS_NO_ENUM;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from 180, so a refused case is expected to keep 180 and to say so.
        FMConst::OS_NO_ENUM = 180;
        if (c.value == nullptr) {
            // Not set is made with unsetenv, which differs from the empty-string case that sets
            // the variable to nothing.
            qunsetenv(name);
        } else {
            qputenv(name, c.value);
        }
        // The result is empty when the value was applied or the variable is absent. Otherwise it
        // is a refusal text that starts with NAME=" and ends with the kept seconds.
        const QString refusal = FMConst::applyEnumerationTimeoutVariable();
        EXPECT_EQ(FMConst::OS_NO_ENUM.load(), c.seconds);
        EXPECT_EQ(!refusal.isEmpty(), c.refused) << refusal.toStdString();
        if (c.refused) {
            EXPECT_TRUE(refusal.startsWith(QLatin1String(name) + QStringLiteral("=\"")))
                << refusal.toStdString();
            EXPECT_TRUE(refusal.endsWith(QStringLiteral("stays 180 s"))) << refusal.toStdString();
        }
    }
    // Clears the variable so its last value cannot reach other tests.
    qunsetenv(name);
    FMConst::OS_NO_ENUM = saved;
}
