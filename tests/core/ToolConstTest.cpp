/*
 * Tests ToolConst and its options file. It covers where the settings files lie, what Init() writes
 * and loads for a fresh HOME, and how present, malformed and old keys are read. It also covers
 * that each setter writes its key at once and updates memory, and which stored values Init()
 * leaves unloaded. The state is process-wide: the options file under the test HOME, the static
 * members of ToolConst and FMConst, and the MessageHandler level. The fixture therefore clears the
 * settings folder and resets the level around every test.
 */
#include "ToolConst.h"
#include "FMConst.h"
#include "MessageHandler.h"

#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Every test starts without a settings folder in the test HOME.
class ToolConstTest : public ::testing::Test
{
protected:
    // With the folder gone, Init() finds no options file and writes every default; the level is
    // reset because Init() and several tests change it.
    void SetUp() override
    {
        QDir(flasherFolder()).removeRecursively();
        MessageHandler::instance()->setLogLevel(LOG_INFO);
    }
    // Clears again so the next test, in this file or elsewhere, does not see this test's options
    // file or level.
    void TearDown() override
    {
        QDir(flasherFolder()).removeRecursively();
        MessageHandler::instance()->setLogLevel(LOG_INFO);
    }

    // Every default path checked below lies under this folder in HOME.
    static QString flasherFolder() { return QDir::homePath() + QStringLiteral("/.flasher"); }

    // Installs a fixture as the options file.
    static void installOptions(const QString& fixtureName)
    {
        // QFile::copy does not overwrite an existing file, so this relies on SetUp having removed
        // the folder.
        ASSERT_TRUE(QDir().mkpath(flasherFolder()));
        ASSERT_TRUE(QFile::copy(vqtest::fixture(QStringLiteral("core/") + fixtureName),
                                ToolConst::defaultOptionName()));
        // Gives the owner write access, because Init() writes missing keys back into the copied
        // fixture.
        QFile::setPermissions(ToolConst::defaultOptionName(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Reads the stored value through a new QSettings, so checks see what the code under test wrote
    // for the options file.
    static QVariant optionValue(const QString& key)
    {
        return QSettings(ToolConst::defaultOptionName(), QSettings::IniFormat).value(key);
    }
};

} // namespace

TEST_F(ToolConstTest, OptionsFileLiesInTheSettingsFolder)
{
    // All five names are fixed under the settings folder, whatever the options file holds.
    EXPECT_EQ(ToolConst::defaultOptionName(), flasherFolder() + QStringLiteral("/.vorteqlite.opt"));
    EXPECT_EQ(ToolConst::defaultConfigCacheDirName(), flasherFolder() + QStringLiteral("/.configs"));
    EXPECT_EQ(ToolConst::defaultDownloadDirName(), flasherFolder() + QStringLiteral("/.download"));
    EXPECT_EQ(ToolConst::defaultConfName(), flasherFolder() + QStringLiteral("/.config.ini"));
    EXPECT_EQ(ToolConst::defaultUserCommandTemplatesDirectory(),
              flasherFolder() + QStringLiteral("/templates"));
}

TEST_F(ToolConstTest, FreshInitWritesEveryKeyWithItsDefault)
{
    // The level starts at DEBUG so that finding LOG_INFO after Init() proves Init() applied the
    // written default of "3".
    MessageHandler::instance()->setLogLevel(LOG_DEBUG);
    // These three keys are only read when present, and a fresh file lacks them; giving them values
    // different from what a reading would set lets the checks at the end show Init() left them
    // alone.
    FMConst::bLatin1ComparisonForFastbootEnabled = false;
    FMConst::SCAN_ON_PLUG_DELAY = 500;
    FMConst::SCAN_ON_UNPLUG_DELAY = 100;

    ToolConst::Init();

    const QString folder = flasherFolder();
    // The expected thread count goes through uint8_t, matching how ToolConst stores it; a count of
    // 300 would read as 44.
    const int threads = static_cast<uint8_t>(QThread::idealThreadCount());
    // std::map keeps the keys sorted, like the sorted allKeys below, so the comparison demands
    // exactly these keys. It also shows a fresh Init() writes neither DefaultVariantSelection nor
    // AutoReloadEditorTabSettings.
    const std::map<QString, QString> expected = {
        { "LOGLEVEL", "3" },
        { "defaultDirForCustomPanel", folder + "/.download" },
        { "StrOptCacheDir", folder + "/.configs" },
        { "StrOptDownloadDir", folder + "/.download" },
        { "OVERRIDE_GP_FLAG", "false" },
        { "GP_FLAG", "0x80000045" },
        { "AutoReloadLocalTabSettings", "false" },
        { "DisplaySystrayNotification", "true" },
        { "DisplayDocumentationPopup", "true" },
        { "LatestBackupFile", "" },
        { "LatestFactoryBackupDir", "" },
        { "LatestZIPFileInLocal", "none" },
        { "LatestXmlFileInLocal", "none" },
        { "LatestFlashConfigInLocal", "none" },
        { "ALWAYS_UNZIP_FLAG", "true" },
        { "REMOVE_UNZIPPED_DIR_FLAG", "false" },
        { "REMOVE_HISTORY_FLAG", "true" },
        { "REMOVE_HISTORY_ASK", "true" },
        { "REMOVE_HISTORY_AGE", "14" },
        { "SCAN_USB_DEVICES_ON_PLUG", "true" },
        { "FlashLogResultEnabled", "false" },
        { "FlashLogDirectory", folder + "/.log" },
        { "FlashLogResultFileName", "${year}-${month}/${day}/${serial}_${24h}-${minute}-${second}.xml" },
        { "FlashLogResultContent", FMConst::defaultFlashLogResultContent },
        { "FlashLogResultAppendFile", "false" },
        { "FlashLogAllFile", "false" },
        { "FlashLogAllFileName", "${year}-${month}/${day}/${24h}-${minute}-${second}.log" },
        { "DownloadThreadQuantity", QString::number(threads) },
        { "USB_MAP_FILE", "" },
        { "USB_MAP_ENABLED", "false" },
        { "FORCE_FASTBOOT_SPARSING", "false" },
        { "FASTBOOT_SPARSING_SIZE", "100" },
        { "FORCE_FASTBOOT_VENDOR_ID", "false" },
        { "FASTBOOT_VENDOR_ID", "0x8087" },
        { "COMMAND_DELAY", "0" },
        { "TOOL_BEHAVIOR", "1" },
        { "UserCommandsTemplateFolder", folder + "/templates" },
    };

    QSettings file(ToolConst::defaultOptionName(), QSettings::IniFormat);
    QStringList keys = file.allKeys();
    keys.sort();
    QStringList expectedKeys;
    for (const auto& entry : expected) {
        expectedKeys << entry.first;
    }
    // One list compare catches both a missing and an extra key.
    EXPECT_EQ(keys, expectedKeys);
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.first.toStdString());
        // Values are compared as text, so booleans must be stored as "true" or "false" and the GP
        // flag and vendor ID as hexadecimal text.
        EXPECT_EQ(file.value(entry.first).toString(), entry.second);
    }

    // The members hold the same defaults.
    EXPECT_EQ(MessageHandler::instance()->getLogLevel(), LOG_INFO);
    EXPECT_EQ(ToolConst::defaultCustomPanelDirName, folder + "/.download");
    EXPECT_EQ(ToolConst::onUsingConfigCacheDirName, folder + "/.configs");
    EXPECT_EQ(ToolConst::onUsingDownloadDirName, folder + "/.download");
    EXPECT_EQ(ToolConst::latestArchiveFileInLocal, QStringLiteral("none"));
    EXPECT_TRUE(ToolConst::latestBackupFile.isEmpty());
    EXPECT_FALSE(ToolConst::RELOAD_LOCAL_TAB_SETTINGS);
    EXPECT_TRUE(ToolConst::DISPLAY_DOCUMENTATION_POPUP);
    // The member holds the same 8-bit count as the file.
    EXPECT_EQ(ToolConst::parallelDownloads_, threads);
    EXPECT_EQ(ToolConst::TOOL_BEHAVIOR, 1);
    EXPECT_EQ(ToolConst::getUserCommandTemplatesDirectory(), folder + "/templates");
    EXPECT_EQ(FMConst::USER_GP_FLAG, QStringLiteral("0x80000045"));
    EXPECT_TRUE(FMConst::ALWAYS_UNZIP_FLAG);
    // History age defaults to 14.
    EXPECT_EQ(FMConst::REMOVE_HISTORY_AGE, 14u);
    EXPECT_TRUE(ToolConst::isScanOnPlugEnabled());
    EXPECT_EQ(FMConst::logDirectory_, folder + "/.log");
    EXPECT_EQ(FMConst::flashLogResultContent_, FMConst::defaultFlashLogResultContent);
    EXPECT_FALSE(FMConst::USB_MAP_ENABLED);
    EXPECT_EQ(FMConst::FASTBOOT_SPARSING_SIZE, 100);
    EXPECT_EQ(FMConst::FASTBOOT_VENDOR_ID, QStringLiteral("0x8087"));
    EXPECT_EQ(FMConst::COMMAND_DELAY, 0u);
    // Keys that are only read when present keep their values.
    EXPECT_FALSE(FMConst::bLatin1ComparisonForFastbootEnabled);
    EXPECT_EQ(FMConst::SCAN_ON_PLUG_DELAY, 500u);
    EXPECT_EQ(FMConst::SCAN_ON_UNPLUG_DELAY, 100u);
}

TEST_F(ToolConstTest, PresentAndMalformedKeys)
{
    installOptions(QStringLiteral("options-edge-cases.opt"));

    ToolConst::Init();

    // A text that is no number gives level 0; nothing is range-checked.
    EXPECT_EQ(MessageHandler::instance()->getLogLevel(), LOG_FATAL);
    EXPECT_EQ(FMConst::FASTBOOT_SPARSING_SIZE, 0);
    // The largest 32-bit unsigned value is kept as read, not replaced by the default of 14.
    EXPECT_EQ(FMConst::REMOVE_HISTORY_AGE, 4294967295u);
    // A present empty value is an empty text, not the default.
    EXPECT_TRUE(ToolConst::onUsingDownloadDirName.isEmpty());
    EXPECT_EQ(optionValue(QStringLiteral("StrOptDownloadDir")).toString(), QString());
    // 300 cut to 8 bits.
    EXPECT_EQ(ToolConst::parallelDownloads_, 44);
    // Ten billion is above 2^32 and reads back whole, so this delay is held in more than 32 bits.
    EXPECT_EQ(FMConst::COMMAND_DELAY, 10000000000ULL);
    // Keys read only when present take the file's values here.
    EXPECT_EQ(FMConst::SCAN_ON_PLUG_DELAY, 750u);
    EXPECT_EQ(FMConst::SCAN_ON_UNPLUG_DELAY, 250u);
    EXPECT_TRUE(FMConst::bLatin1ComparisonForFastbootEnabled);
    // Enabled without a file: off in memory, while the file keeps its key
    // and gains an empty map file.
    EXPECT_FALSE(FMConst::USB_MAP_ENABLED);
    // The stored key stays true, while memory shows the map off.
    EXPECT_TRUE(optionValue(QStringLiteral("USB_MAP_ENABLED")).toBool());
    EXPECT_TRUE(QSettings(ToolConst::defaultOptionName(), QSettings::IniFormat).contains("USB_MAP_FILE"));
    EXPECT_EQ(optionValue(QStringLiteral("USB_MAP_FILE")).toString(), QString());
    // Old keys are left alone; absent keys were added.
    EXPECT_EQ(optionValue(QStringLiteral("ADB")).toString(), QStringLiteral("C:/old/adb.exe"));
    EXPECT_EQ(optionValue(QStringLiteral("GP_FLAG")).toString(), QStringLiteral("0x80000045"));
    // The malformed level text is not rewritten, though it was read as 0.
    EXPECT_EQ(optionValue(QStringLiteral("LOGLEVEL")).toString(), QStringLiteral("abc"));
}

// With both keys set, the map stays enabled and takes the stored path. The test does not create
// that file, so Init() here needs only the key.
TEST_F(ToolConstTest, UsbMapStaysEnabledWithAFile)
{
    ASSERT_TRUE(QDir().mkpath(flasherFolder()));
    {
        // The inner scope ends the QSettings, whose destructor writes the values to disk before
        // Init() reads them.
        QSettings file(ToolConst::defaultOptionName(), QSettings::IniFormat);
        file.setValue(QStringLiteral("USB_MAP_ENABLED"), true);
        file.setValue(QStringLiteral("USB_MAP_FILE"), QStringLiteral("/tmp/map.ini"));
    }
    ToolConst::Init();
    EXPECT_TRUE(FMConst::USB_MAP_ENABLED);
    EXPECT_EQ(FMConst::USB_MAP_FILE, QStringLiteral("/tmp/map.ini"));
}

// Each case calls one setter, then reads its keys back from the file and checks memory. The cases
// run in order within one test, so files and members keep earlier cases' changes.
TEST_F(ToolConstTest, SettersWriteTheirKeysAtOnce)
{
    // memory returns true when the in-memory state is what the setter should leave.
    struct Case
    {
        const char* name;
        std::function<void()> set;
        std::map<QString, QString> written;
        std::function<bool()> memory;
    };
    const std::vector<Case> cases = {
        { "history",
          [] { ToolConst::setRemoveHistoryEnabled(false); },
          { { "REMOVE_HISTORY_FLAG", "false" } },
          [] { return !FMConst::REMOVE_HISTORY_FLAG; } },
        { "history question",
          [] { ToolConst::setRemoveHistoryQuestionEnabled(false); },
          { { "REMOVE_HISTORY_ASK", "false" } },
          [] { return !FMConst::REMOVE_HISTORY_ASK; } },
        { "systray",
          [] { ToolConst::setDisplaySystrayNotificationEnabled(false); },
          { { "DisplaySystrayNotification", "false" } },
          [] { return !ToolConst::DISPLAY_SYSTRAY_NOTIFICATION; } },
        { "documentation",
          [] { ToolConst::setDisplayDocumentationPopupEnabled(false); },
          { { "DisplayDocumentationPopup", "false" } },
          [] { return !ToolConst::DISPLAY_DOCUMENTATION_POPUP; } },
        { "editor",
          [] { ToolConst::setReloadFlashEditorContextEnabled(false); },
          { { "AutoReloadEditorTabSettings", "false" } },
          [] { return !ToolConst::RELOAD_EDITOR_TAB_SETTINGS; } },
        { "templates",
          [] { ToolConst::setUserCommandTemplatesDirectory(QStringLiteral("/t")); },
          { { "UserCommandsTemplateFolder", "/t" } },
          [] { return ToolConst::getUserCommandTemplatesDirectory() == QStringLiteral("/t"); } },
        { "variant",
          [] { ToolConst::setDefaultVariant(QStringLiteral("user")); },
          { { "DefaultVariantSelection", "user" } },
          [] { return ToolConst::defaultVariant() == QStringLiteral("user"); } },
        { "custom panel",
          [] { ToolConst::setDefaultDirForCustomPanel(QStringLiteral("/panel")); },
          { { "defaultDirForCustomPanel", "/panel" } },
          [] { return ToolConst::defaultCustomPanelDirName != QStringLiteral("/panel"); } },
        { "latest selection",
          [] {
              // One call writes three keys: archive, flash file and config.
              ToolConst::setLatestSelectedFileInLocal(QStringLiteral("a.zip"), QStringLiteral("f.json"),
                                                      QStringLiteral("cfg"));
          },
          { { "LatestZIPFileInLocal", "a.zip" },
            { "LatestXmlFileInLocal", "f.json" },
            { "LatestFlashConfigInLocal", "cfg" } },
          [] { return ToolConst::latestFlashConfigInLocal == QStringLiteral("cfg"); } },
        { "factory backup",
          [] { ToolConst::setLatestFactoryBackupDir(QStringLiteral("/b")); },
          { { "LatestFactoryBackupDir", "/b" } },
          [] { return ToolConst::latestFactoryBackupDir == "/b"; } },
        { "backup",
          [] { ToolConst::setLatestBackupFile(QStringLiteral("/b.tar")); },
          { { "LatestBackupFile", "/b.tar" } },
          [] { return ToolConst::latestBackupFile == "/b.tar"; } },
        { "application log",
          [] { ToolConst::setApplicationLog(true, QStringLiteral("${day}.log")); },
          { { "FlashLogAllFile", "true" }, { "FlashLogAllFileName", "${day}.log" } },
          [] {
              // Both the flag and the name pattern must change.
              return FMConst::applicationLogEnabled_
                  && FMConst::applicationLogFileNamePattern_ == "${day}.log";
          } },
        { "result append",
          [] { ToolConst::setFlashLogResultAppend(true); },
          { { "FlashLogResultAppendFile", "true" } },
          [] { return FMConst::flashLogResultAppend_; } },
        { "result content",
          [] { ToolConst::setFlashLogResultContent(QStringLiteral("<X/>")); },
          { { "FlashLogResultContent", "<X/>" } },
          [] { return FMConst::flashLogResultContent_ == "<X/>"; } },
        { "result name",
          [] { ToolConst::setFlashLogResultFileNamePattern(QStringLiteral("r.xml")); },
          { { "FlashLogResultFileName", "r.xml" } },
          [] { return FMConst::flashLogResultFileNamePattern_ == "r.xml"; } },
        { "log folder",
          [] { ToolConst::setLogDirectory(QStringLiteral("/logs")); },
          { { "FlashLogDirectory", "/logs" } },
          [] { return FMConst::logDirectory_ == "/logs"; } },
        { "result enabled",
          [] { ToolConst::setFlashLogResultEnabled(true); },
          { { "FlashLogResultEnabled", "true" } },
          [] { return FMConst::flashLogResultEnabled_; } },
        { "downloads",
          [] { ToolConst::setParallelDownloads(3); },
          { { "DownloadThreadQuantity", "3" } },
          [] { return ToolConst::parallelDownloads_ == 3; } },
        // The running log keeps its level until the next load.
        { "log level",
          [] { ToolConst::setDefaultLogLevel(5); },
          { { "LOGLEVEL", "5" } },
          [] { return MessageHandler::instance()->getLogLevel() == LOG_INFO; } },
        { "scan on plug",
          [] { ToolConst::setScanOnPlugEnabled(false); },
          { { "SCAN_USB_DEVICES_ON_PLUG", "false" } },
          [] { return !ToolConst::isScanOnPlugEnabled(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        for (const auto& key : c.written) {
            SCOPED_TRACE(key.first.toStdString());
            // Compared as text, so a boolean setter must store "true" or "false".
            EXPECT_EQ(optionValue(key.first).toString(), key.second);
        }
        // Checked after the file, as some setters change the file but not memory.
        EXPECT_TRUE(c.memory());
    }
}

TEST_F(ToolConstTest, DefaultLogLevelAppliesAtTheNextInit)
{
    // The new level is stored, but the running level stays LOG_INFO.
    ToolConst::setDefaultLogLevel(5);
    EXPECT_EQ(MessageHandler::instance()->getLogLevel(), LOG_INFO);
    ToolConst::Init();
    // Init() reads the stored 5 and the running level becomes LOG_TRACE.
    EXPECT_EQ(MessageHandler::instance()->getLogLevel(), LOG_TRACE);
}

TEST_F(ToolConstTest, DefaultVariantIsNotLoaded)
{
    ToolConst::setDefaultVariant(QStringLiteral("userdebug"));
    // The setter stores the variant, yet Init() never reads this key back.
    EXPECT_EQ(optionValue(QStringLiteral("DefaultVariantSelection")).toString(), QStringLiteral("userdebug"));
    // As after a restart: the member starts at "*" and Init() leaves it.
    ToolConst::ms_sDefaultVariantSelection = ToolConst::defaultDefaultVariantSelection;
    ToolConst::Init();
    EXPECT_EQ(ToolConst::defaultVariant(), QStringLiteral("*"));
}

TEST_F(ToolConstTest, DownloadDirIsMadeAbsolute)
{
    // A relative name is resolved against the current directory, and the absolute result is what
    // gets stored.
    ToolConst::setDownloadDir(QStringLiteral("downloads"));
    EXPECT_EQ(ToolConst::onUsingDownloadDirName,
              QDir::current().absoluteFilePath(QStringLiteral("downloads")));
    EXPECT_EQ(optionValue(QStringLiteral("StrOptDownloadDir")).toString(), ToolConst::onUsingDownloadDirName);

    ToolConst::setDownloadDir(QString());
    // An empty name gives the current directory itself.
    EXPECT_EQ(ToolConst::onUsingDownloadDirName, QDir::currentPath());

    ToolConst::setDownloadDir(QStringLiteral("/srv/images"));
    // An absolute path is kept as given.
    EXPECT_EQ(ToolConst::onUsingDownloadDirName, QStringLiteral("/srv/images"));
}

TEST_F(ToolConstTest, HelpUrl)
{
    EXPECT_EQ(ToolConst::getHelpURL(), QStringLiteral("Vorteq_Lite_User_Guide.pdf"));
    // A second call gives the same name as the first.
    EXPECT_EQ(ToolConst::getHelpURL(), QStringLiteral("Vorteq_Lite_User_Guide.pdf"));
}
