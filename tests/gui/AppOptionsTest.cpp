// The options dialog over the options file of an empty test HOME: what
// construction, OK, Cancel and Restore leave in the files and in memory, the
// application-log notice, the folder deletion and its refusals, the
// external-tools table and the result-log template checks.

#include "GuiTestSupport.h"

#include <AppOptions.h>
#include <ExternalToolManager.h>
#include <FileBrowserDelegate.h>
#include <FlashCommand.h>
#include <FlashManager.h>
#include <FlashUtils.h>
#include <UsbPortMap.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace {

// The folder the settings files are written to under the test HOME; removing it leaves the dialog
// with no options or external-tools file.
QString flasherFolder()
{
    return QDir::homePath() + QStringLiteral("/.flasher");
}

// A key's text in the options file; a null text when the key is absent.
QString optionText(const QString& p_sKey)
{
    QSettings settings(ToolConst::defaultOptionName(), QSettings::IniFormat);
    // contains() tells an absent key from one stored as empty text. An absent key gives a null
    // QString and "" gives an empty, non-null one, which the expectation tables use to tell the
    // two apart.
    return settings.contains(p_sKey) ? settings.value(p_sKey).toString() : QString();
}

// The group "Tools" of the external-tools file.
std::map<QString, QString> toolsFile()
{
    QSettings settings(FMConst::defaultExternalToolsSettingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Tools"));
    std::map<QString, QString> tools;
    // Takes only the direct keys of the group. A std::map compares equal to the expected tables
    // whatever order the keys were written in.
    for (const QString& key : settings.childKeys()) {
        tools[key] = settings.value(key).toString();
    }
    return tools;
}

template <typename T> T* child(const QWidget& p_kDialog, const char* p_pcName)
{
    T* found = p_kDialog.findChild<T*>(QString::fromLatin1(p_pcName));
    // Reports a missing child by its name as a non-fatal failure and still returns the null
    // pointer to the caller.
    EXPECT_NE(found, nullptr) << p_pcName;
    return found;
}

// Every test starts without settings files and with a registry holding no
// configured tool; the settings in memory are put back to their defaults.
class AppOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removing the folder and emptying the tool registry before each test keeps files and
        // tools left by an earlier test from showing up as options or table rows.
        QDir(flasherFolder()).removeRecursively();
        clearRegistry();
    }
    void TearDown() override
    {
        QDir(flasherFolder()).removeRecursively();
        clearRegistry();
        // The folder is removed again after ToolConst::Init(), so whatever the reset leaves on
        // disk does not reach the next test.
        ToolConst::Init();
        QDir(flasherFolder()).removeRecursively();
    }

    static void clearRegistry()
    {
        // keys() is taken before the loop, so removing tools while walking does not change the
        // list being walked.
        for (const QString& id : FlashUtils::m_pkManager->getTools().keys()) {
            FlashUtils::m_pkManager->removeTool(id);
        }
    }

    static void writeOptions(const std::vector<std::pair<const char*, QString>>& p_kKeys)
    {
        // Creates the folder, then writes each key as text. The settings object writes them out
        // when it goes out of scope, before the dialog reads them.
        QDir().mkpath(flasherFolder());
        QSettings settings(ToolConst::defaultOptionName(), QSettings::IniFormat);
        for (const auto& key : p_kKeys) {
            settings.setValue(QString::fromLatin1(key.first), key.second);
        }
    }

    static void writeTools(const std::vector<std::pair<const char*, QString>>& p_kTools)
    {
        QDir().mkpath(flasherFolder());
        QSettings settings(FMConst::defaultExternalToolsSettingsFileName(), QSettings::IniFormat);
        for (const auto& tool : p_kTools) {
            // Writes each tool under the "Tools" group, which toolsFile reads back.
            settings.setValue(QStringLiteral("Tools/") + QString::fromLatin1(tool.first), tool.second);
        }
    }

    UsbPortMap m_portMap;
    // The dialog under test is built on this manager. The answerer records the texts of the
    // message boxes the dialog opens and clicks the button queued with thenClick, so a modal box
    // cannot stall a test.
    FlashManager m_manager;
    guitest::ModalAnswerer m_answerer;
};

// ---- The options file ----

using Action = std::function<void(AppOptions&)>;

// Accepting and rejecting are named as the OK and Cancel buttons, so the case table reads as the
// user's clicks.
void ok(AppOptions& p_kDialog)
{
    p_kDialog.accept();
}
void cancel(AppOptions& p_kDialog)
{
    p_kDialog.reject();
}

TEST_F(AppOptionsTest, WhatTheDialogLeavesInTheOptionsFile)
{
    // The dialog is expected to store the default download folder as an absolute path; QDir
    // resolves a relative default against the current folder.
    const QString defaultDownloads = QDir(ToolConst::defaultDownloadDirName()).absolutePath();
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, QString>> before;
        Action action;
        // Expected texts; a null text stands for an absent key.
        std::vector<std::pair<const char*, QString>> after;
    } cases[] = {
        { "absent keys are written at construction, also when cancelled",
          {},
          cancel,
          { { "AutoReloadEditorTabSettings", "true" },
            { "ALWAYS_UNZIP_FLAG_ARTIFACTORY", "false" },
            { "OVERRIDE_GP_FLAG", "false" },
            { "GP_FLAG", "0x80000045" },
            { "TOOL_BEHAVIOR", "1" },
            { "StrOptDownloadDir", defaultDownloads } } },
        { "OK writes the widgets and drops the old tool keys",
          { { "FORCE_FASTBOOT_SPARSING", "true" },
            { "COMMAND_DELAY", "250" },
            { "ADB", "/opt/old/adb" },
            { "FASTBOOT", "/opt/old/fastboot" } },
          [](AppOptions& dialog) {
              // Only one box is changed, yet the sparsing and delay keys keep their old values,
              // because OK writes back what the widgets were loaded with. The ADB and FASTBOOT
              // keys are removed from this file.
              child<QCheckBox>(dialog, "checkBox_displaySystrayNotification")->setChecked(false);
              ok(dialog);
          },
          { { "FORCE_FASTBOOT_SPARSING", "true" },
            { "COMMAND_DELAY", "250" },
            { "DisplaySystrayNotification", "false" },
            { "ADB", QString() },
            { "FASTBOOT", QString() } } },
        { "Cancel keeps the file",
          { { "FORCE_FASTBOOT_SPARSING", "true" }, { "ADB", "/opt/old/adb" } },
          [](AppOptions& dialog) {
              // Changing a box and then cancelling must leave the file exactly as written, the old
              // ADB key included.
              child<QCheckBox>(dialog, "checkBox_forceSparsing")->setChecked(false);
              cancel(dialog);
          },
          { { "FORCE_FASTBOOT_SPARSING", "true" }, { "ADB", "/opt/old/adb" } } },
        { "Restore then Cancel leaves the defaults",
          { { "FORCE_FASTBOOT_SPARSING", "true" },
            { "TOOL_BEHAVIOR", "0" },
            { "DisplaySystrayNotification", "false" },
            { "GP_FLAG", "0x12345678" },
            { "OVERRIDE_GP_FLAG", "true" },
            { "StrOptDownloadDir", "/tmp/elsewhere" } },
          [](AppOptions& dialog) {
              // Restore writes the defaults to the file at once: the cancel that follows does not
              // undo them. The expectations include TOOL_BEHAVIOR 1 and OVERRIDE_GP_FLAG false.
              dialog.restoreAllOptions();
              cancel(dialog);
          },
          { { "FORCE_FASTBOOT_SPARSING", "false" },
            { "TOOL_BEHAVIOR", "1" },
            { "DisplaySystrayNotification", "true" },
            { "GP_FLAG", "0x80000045" },
            { "OVERRIDE_GP_FLAG", "false" },
            { "StrOptDownloadDir", defaultDownloads } } },
        { "a stored empty GP flag stays empty", { { "GP_FLAG", "" } }, cancel, { { "GP_FLAG", "" } } },
        { "an untouched empty GP flag becomes the default on OK",
          { { "GP_FLAG", "" } },
          ok,
          { { "GP_FLAG", "0x80000045" } } },
        { "OK saves every visible widget",
          {},
          [this](AppOptions& dialog) {
              // Every visible widget is moved off its default, and each maps to one key below. For
              // example, the unchecked device-polling box gives TOOL_BEHAVIOR 0, and the checked
              // application-log group gives FlashLogAllFile true.
              child<QLineEdit>(dialog, "downloadDir")
                  ->setText(QDir::homePath() + QStringLiteral("/flash-files"));
              child<QCheckBox>(dialog, "checkBox_forceSparsing")->setChecked(true);
              child<QSpinBox>(dialog, "spinBox_sparsingSize")->setValue(500);
              child<QCheckBox>(dialog, "checkBox_forceFastbootVendorID")->setChecked(true);
              child<QLineEdit>(dialog, "lineEdit_fastbootVendorID")->setText(QStringLiteral("0x1234"));
              child<QSpinBox>(dialog, "spinBox_commandDelay")->setValue(250);
              child<QGroupBox>(dialog, "checkBoxForceGPFlag")->setChecked(true);
              child<QLineEdit>(dialog, "gpFlags")->setText(QStringLiteral("0x80000047"));
              child<QCheckBox>(dialog, "checkBox_alwaysUnzip")->setChecked(false);
              child<QCheckBox>(dialog, "checkBox_pollDeviceInfoOnDetection")->setChecked(false);
              child<QCheckBox>(dialog, "checkBox_reloadLocalTabFlashFile")->setChecked(true);
              child<QCheckBox>(dialog, "checkBox_displaySystrayNotification")->setChecked(false);
              child<QCheckBox>(dialog, "checkBox_displayDocumentationPopup")->setChecked(false);
              child<QCheckBox>(dialog, "checkBox_usbScanOnPlug")->setChecked(false);
              child<QLineEdit>(dialog, "lineEditLogDirectory")
                  ->setText(QDir::homePath() + QStringLiteral("/logs"));
              // The application-log group and its pattern are stored as FlashLogAllFile and
              // FlashLogAllFileName; changing them is what makes OK open the notice box answered
              // just below.
              child<QGroupBox>(dialog, "applicationLogGroup")->setChecked(true);
              child<QLineEdit>(dialog, "lineEditApplicationLogPattern")
                  ->setText(QStringLiteral("station.log"));
              // The changed application log is announced.
              m_answerer.thenClick(QStringLiteral("OK"));
              ok(dialog);
          },
          { { "StrOptDownloadDir", QDir::homePath() + QStringLiteral("/flash-files") },
            { "FORCE_FASTBOOT_SPARSING", "true" },
            { "FASTBOOT_SPARSING_SIZE", "500" },
            { "FORCE_FASTBOOT_VENDOR_ID", "true" },
            { "FASTBOOT_VENDOR_ID", "0x1234" },
            { "COMMAND_DELAY", "250" },
            { "OVERRIDE_GP_FLAG", "true" },
            { "GP_FLAG", "0x80000047" },
            { "ALWAYS_UNZIP_FLAG", "false" },
            { "TOOL_BEHAVIOR", "0" },
            { "AutoReloadLocalTabSettings", "true" },
            { "DisplaySystrayNotification", "false" },
            { "DisplayDocumentationPopup", "false" },
            { "SCAN_USB_DEVICES_ON_PLUG", "false" },
            { "FlashLogDirectory", QDir::homePath() + QStringLiteral("/logs") },
            { "FlashLogAllFile", "true" },
            { "FlashLogAllFileName", "station.log" } } },
        { "unchecking the device polling stores 0",
          {},
          [](AppOptions& dialog) {
              // Device polling is stored as TOOL_BEHAVIOR: unchecked gives 0, and the checked
              // default gives 1, as the first case shows.
              child<QCheckBox>(dialog, "checkBox_pollDeviceInfoOnDetection")->setChecked(false);
              ok(dialog);
          },
          { { "TOOL_BEHAVIOR", "0" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder holding only its own keys, so what the previous
        // case's dialog wrote cannot leak into this one.
        QDir(flasherFolder()).removeRecursively();
        writeOptions(c.before);
        {
            // The inner scope destroys the dialog before the file is read back.
            AppOptions dialog(m_manager, nullptr);
            c.action(dialog);
        }
        for (const auto& key : c.after) {
            SCOPED_TRACE(key.first);
            const QString found = optionText(QString::fromLatin1(key.first));
            // Null and empty QStrings compare equal. Checking isNull() separately makes a key
            // stored as "" fail where an absent key is expected, and the other way round.
            EXPECT_EQ(found.isNull(), key.second.isNull());
            EXPECT_EQ(found, key.second);
        }
    }
}

TEST_F(AppOptionsTest, TheEngineFollowsTheSavedSettings)
{
    // With an empty flag stored, construction leaves the in-memory USER_GP_FLAG empty instead of
    // putting the default there, even though this dialog is then cancelled.
    writeOptions({ { "GP_FLAG", "" } });
    {
        AppOptions dialog(m_manager, nullptr);
        EXPECT_TRUE(FMConst::USER_GP_FLAG.isEmpty());
        dialog.reject();
    }
    // The manager is first set to poll, so the NO_POLL checked below can only come from accepting
    // the second dialog.
    m_manager.setFlashManagerBehavior(FMConst::FM_BEHAVIOR_POLL_DEVICE_INFO);
    {
        AppOptions dialog(m_manager, nullptr);
        child<QCheckBox>(dialog, "checkBox_pollDeviceInfoOnDetection")->setChecked(false);
        child<QGroupBox>(dialog, "checkBoxForceGPFlag")->setChecked(true);
        child<QLineEdit>(dialog, "gpFlags")->setText(QStringLiteral("0x80000047"));
        dialog.accept();
    }
    // OK carries the settings into the manager and the global settings, not only into the file.
    EXPECT_EQ(m_manager.getFlashManagerBehavior(), FMConst::FM_BEHAVIOR_NO_POLL);
    EXPECT_EQ(ToolConst::TOOL_BEHAVIOR, 0);
    EXPECT_TRUE(FMConst::FORCE_GP_FLAG);
    EXPECT_EQ(FMConst::USER_GP_FLAG, QStringLiteral("0x80000047"));
}

TEST_F(AppOptionsTest, AChangedLogFolderIsAnnouncedOnce)
{
    const QString folder = QDir::homePath() + QStringLiteral("/logs");
    // One answer is queued for both dialogs. The second OK must open no box, which answered()
    // equal to 1 proves.
    m_answerer.thenClick(QStringLiteral("OK"));
    {
        AppOptions dialog(m_manager, nullptr);
        // Counts the log lines written through this dialog's handler while the dialog lives.
        guitest::LogLines log(dialog.getLogHandler());
        child<QLineEdit>(dialog, "lineEditLogDirectory")->setText(folder);
        dialog.accept();
        EXPECT_EQ(log.count(LOG_WARNING, AppOptions::APPLICATION_LOG_CHANGE_NOTICE), 1);
    }
    {
        // The second dialog loads the saved folder; accepting it unchanged announces nothing.
        AppOptions dialog(m_manager, nullptr);
        EXPECT_EQ(child<QLineEdit>(dialog, "lineEditLogDirectory")->text(), folder);
        dialog.accept();
    }
    EXPECT_EQ(m_answerer.answered(), 1);
    EXPECT_EQ(m_answerer.texts(), QStringList { AppOptions::APPLICATION_LOG_CHANGE_NOTICE });
    EXPECT_EQ(optionText(QStringLiteral("FlashLogDirectory")), folder);
}

TEST_F(AppOptionsTest, TheDialogOpensOnGeneralEachTime)
{
    AppOptions dialog(m_manager, nullptr);
    QTabWidget* tabs = child<QTabWidget>(dialog, "tabOptions");
    EXPECT_EQ(tabs->count(), 5);
    for (int round = 0; round < 2; ++round) {
        // Tab 3 is selected before each show, so the check shows that every showing resets to the
        // first tab, not only the first one.
        tabs->setCurrentIndex(3);
        dialog.show();
        EXPECT_EQ(tabs->currentIndex(), 0);
        dialog.hide();
    }
}

// The form is larger than a small screen (the test screen is 800x600): the
// dialog opens within the screen's available area, its pages scroll, and
// OK, Cancel, Restore and "Delete..." lie on the screen.
TEST_F(AppOptionsTest, TheDialogOpensWithinTheScreenWithItsButtonsInReach)
{
    AppOptions dialog(m_manager, nullptr);
    dialog.show();
    // Lets the window be placed on the screen before its geometry is read.
    QCoreApplication::processEvents();
    const QRect available = dialog.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(dialog.frameGeometry()))
        << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height() << " on "
        << available.width() << "x" << available.height();
    const QRect shown = dialog.geometry();
    for (const QString& text : { QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("Restore"),
                                 QStringLiteral("  Delete...  ") }) {
        SCOPED_TRACE(text.toStdString());
        QAbstractButton* button = guitest::buttonByText(&dialog, text);
        ASSERT_NE(button, nullptr);
        // The button's rectangle is turned into global coordinates so it can be compared with the
        // top-level dialog's geometry.
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(shown.contains(onScreen));
        // Not scrolled out of the pages' view either.
        EXPECT_FALSE(button->visibleRegion().isEmpty());
        // A visible region as large as the button means no part of it is clipped by the scrolling
        // pages.
        EXPECT_EQ(button->visibleRegion().boundingRect().size(), button->size());
    }
}

TEST_F(AppOptionsTest, DeleteEmptiesTheDownloadFolderAndKeepsIt)
{
    const QString downloads = QDir::homePath() + QStringLiteral("/downloads");
    // A nested folder and files at two depths mean emptying must recurse. Each QFile temporary
    // creates an empty file and closes it when destroyed.
    QDir().mkpath(downloads + QStringLiteral("/unpacked/deeper"));
    QFile(downloads + QStringLiteral("/flash.zip")).open(QIODevice::WriteOnly);
    QFile(downloads + QStringLiteral("/unpacked/deeper/flash.json")).open(QIODevice::WriteOnly);
    writeOptions({ { "StrOptDownloadDir", downloads } });
    m_answerer.thenClick(QStringLiteral("OK"));
    AppOptions dialog(m_manager, nullptr);
    child<QToolButton>(dialog, "deleteDownloadDir")->click();
    EXPECT_EQ(m_answerer.texts(), QStringList { AppOptions::DOWNLOAD_DELETE_SUCCEEDED });
    // The folder itself must remain. With Hidden and System the emptiness check also counts
    // dot-files, so a leftover hidden entry fails it.
    EXPECT_TRUE(QFileInfo(downloads).isDir());
    EXPECT_TRUE(
        QDir(downloads).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

// The home folder of these tests is one of their own, two levels down in a
// temporary folder, so that nothing outside it could ever be touched.
class RefusedFolderTest : public AppOptionsTest
{
protected:
    // Builds the tree temporary/users/operator. The real HOME is saved so that TearDown restores
    // it even when a test fails after changing it.
    void SetUp() override
    {
        AppOptionsTest::SetUp();
        // Stops the test when no temporary folder could be created, before any path is derived
        // from it.
        ASSERT_TRUE(m_outer.isValid());
        m_sParent = m_outer.path() + QStringLiteral("/users");
        m_sHome = m_sParent + QStringLiteral("/operator");
        ASSERT_TRUE(QDir().mkpath(m_sHome));
        m_kRealHome = qgetenv("HOME");
    }
    void TearDown() override
    {
        qputenv("HOME", m_kRealHome);
        AppOptionsTest::TearDown();
    }

    QTemporaryDir m_outer;
    QString m_sParent;
    QString m_sHome;
    QByteArray m_kRealHome;
};

// The file-system root is only ever asked about, never clicked on: a
// regression would otherwise empty the machine.
TEST_F(RefusedFolderTest, TheRootTheHomeAndFoldersHoldingItAreRefused)
{
    const QString link = m_outer.path() + QStringLiteral("/home-link");
    // The link sits outside the home folder and points at it, so refusing it requires resolving
    // the link rather than comparing path text.
    ASSERT_TRUE(QFile::link(m_sHome, link));
    const QString downloads = m_sHome + QStringLiteral("/downloads");
    const struct
    {
        const char* name;
        QString folder;
        bool refused;
    } cases[] = {
        { "the file-system root", QStringLiteral("/"), true },
        { "the root reached through \"..\"", m_sHome + QStringLiteral("/..").repeated(20), true },
        { "the home folder", m_sHome, true },
        { "the home folder written with a trailing slash", m_sHome + QStringLiteral("/"), true },
        { "a link to the home folder", link, true },
        { "the folder holding the home folder", m_sParent, true },
        { "a folder in the home folder", downloads, false },
        { "a folder beside the home folder", m_sParent + QStringLiteral("/operator-downloads"), false },
    };
    // HOME is set to the test home before the checks; TearDown restores the real value.
    qputenv("HOME", QFile::encodeName(m_sHome));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The static check is called directly and the delete button is never clicked, so no folder
        // is touched whatever it answers.
        EXPECT_EQ(AppOptions::refusesToEmpty(c.folder), c.refused);
    }
}

TEST_F(RefusedFolderTest, ARefusedFolderKeepsItsFilesAndIsReported)
{
    const QString homeFile = m_sHome + QStringLiteral("/keep.txt");
    const QString parentFile = m_sParent + QStringLiteral("/keep.txt");
    // Puts a file in the home folder and one in its parent. Both must survive every refused
    // deletion below.
    QFile(homeFile).open(QIODevice::WriteOnly);
    QFile(parentFile).open(QIODevice::WriteOnly);
    for (const QString& folder : { m_sHome, m_sParent }) {
        SCOPED_TRACE(folder.toStdString());
        QDir(flasherFolder()).removeRecursively();
        // Each round points the download folder at one refused folder, starting from a fresh
        // options file.
        writeOptions({ { "StrOptDownloadDir", folder } });
        guitest::ModalAnswerer answerer;
        answerer.thenClick(QStringLiteral("OK"));
        const QString refused = AppOptions::REFUSED_DELETE_MESSAGE.arg(folder);
        // HOME is switched to the test home only while the dialog lives, and is put back before
        // the files are checked.
        qputenv("HOME", QFile::encodeName(m_sHome));
        {
            AppOptions dialog(m_manager, nullptr);
            guitest::LogLines log(dialog.getLogHandler());
            child<QToolButton>(dialog, "deleteDownloadDir")->click();
            // The refusal is logged as exactly one ERROR line naming the folder, and the same text
            // is the only box shown.
            EXPECT_EQ(log.count(LOG_ERROR, refused), 1) << log.dump().toStdString();
        }
        qputenv("HOME", m_kRealHome);
        EXPECT_EQ(answerer.texts(), QStringList { refused });
        EXPECT_TRUE(QFile::exists(homeFile));
        EXPECT_TRUE(QFile::exists(parentFile));
    }
}

// ---- The external-tools table ----

QStandardItemModel* toolsModel(const AppOptions& p_kDialog)
{
    // qobject_cast gives null if the table's model is not a QStandardItemModel.
    return qobject_cast<QStandardItemModel*>(child<QTableView>(p_kDialog, "m_pkExternalToolsTable")->model());
}

int rowOf(const AppOptions& p_kDialog, const QString& p_sId)
{
    QStandardItemModel* model = toolsModel(p_kDialog);
    // Scans the first column for the id and returns its row, or -1 when no row holds it.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row, 0)->text() == p_sId) {
            return row;
        }
    }
    return -1;
}

// Adds a row with the button and types its id into the editor that opens.
void addTool(AppOptions& p_kDialog, const QString& p_sId)
{
    QTableView* table = child<QTableView>(p_kDialog, "m_pkExternalToolsTable");
    child<QToolButton>(p_kDialog, "m_pkAddTool")->click();
    // The add button opens an editor on the new row's current cell; the id is typed into that
    // editor and committed with Return.
    QLineEdit* editor = qobject_cast<QLineEdit*>(table->indexWidget(table->currentIndex()));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, p_sId);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits the text on its next event.
    const QModelIndex name = table->currentIndex();
    // Polls until the name cell holds text, since the delegate commits the editor's text only on a
    // later event.
    EXPECT_TRUE(vqtest::waitUntil([&]() { return !name.data().toString().isEmpty(); }));
}

TEST_F(AppOptionsTest, ToolRowsAreStoredOnOk)
{
    // Two user tools are written. Adding "x" again in the table must produce a row named "x (1)".
    writeTools({ { "mytool", QStringLiteral("/bin/true") }, { "x", QStringLiteral("/bin/false") } });
    const QString sh = QStringLiteral("/bin/sh");
    {
        AppOptions dialog(m_manager, nullptr);
        dialog.show();
        QStandardItemModel* model = toolsModel(dialog);
        // A repeated id gets a number; a row without a path is dropped.
        addTool(dialog, QStringLiteral("x"));
        // The path goes straight into the model's second column, without an editor.
        model->setData(model->index(model->rowCount() - 1, 1), sh);
        // This row gets no path: it stays in the table until OK, but it is absent from the file
        // and the registry afterwards.
        addTool(dialog, QStringLiteral("lonely"));
        // A cleared built-in path gets its default; a renamed tool loses its old id.
        model->setData(model->index(rowOf(dialog, QStringLiteral("adb")), 1), QString());
        model->setData(model->index(rowOf(dialog, QStringLiteral("mytool")), 0), QStringLiteral("renamed"));
        EXPECT_EQ(model->item(rowOf(dialog, QStringLiteral("x (1)")), 1)->text(), sh);
        EXPECT_NE(rowOf(dialog, QStringLiteral("lonely")), -1);
        dialog.accept();
    }
    // The four built-ins with their defaults plus the user rows; both the file and the registry
    // must equal this table.
    const std::map<QString, QString> expected = {
        { QStringLiteral("adb"), FMConst::defaultAdbCmd() },
        { QStringLiteral("dfuDownloader"), FMConst::defaultDfuDownloaderCmd() },
        { QStringLiteral("fastboot"), FMConst::defaultFastbootCmd() },
        { QStringLiteral("jlinkDownloader"), FMConst::defaultJLinkDownloaderCmd() },
        { QStringLiteral("renamed"), QStringLiteral("/bin/true") },
        { QStringLiteral("x"), QStringLiteral("/bin/false") },
        { QStringLiteral("x (1)"), sh },
    };
    EXPECT_EQ(toolsFile(), expected);
    const QMap<QString, QString> registry = FlashUtils::m_pkManager->getTools();
    // Converted to std::map so it compares with the same expected table as the file.
    const std::map<QString, QString> registered(registry.toStdMap());
    EXPECT_EQ(registered, expected);
    // The renamed tool's command kind moved with it.
    EXPECT_FALSE(FlashCommand::removeCommandFactory("mytool"));
    EXPECT_TRUE(FlashCommand::removeCommandFactory("renamed"));
}

TEST_F(AppOptionsTest, OnlyUserToolsAreRemovedAndRestoreKeepsTheFourBuiltIns)
{
    writeTools({ { "mytool", QStringLiteral("/bin/true") }, { "other", QStringLiteral("/bin/true") } });
    AppOptions dialog(m_manager, nullptr);
    QTableView* table = child<QTableView>(dialog, "m_pkExternalToolsTable");
    QStandardItemModel* model = toolsModel(dialog);
    // Six rows: the four built-ins plus the two tools written to the file.
    EXPECT_EQ(model->rowCount(), 6);
    // Built-in ids are read-only in the table; user ids can be edited.
    EXPECT_FALSE(model->item(rowOf(dialog, QStringLiteral("adb")), 0)->isEditable());
    EXPECT_TRUE(model->item(rowOf(dialog, QStringLiteral("mytool")), 0)->isEditable());

    table->selectRow(rowOf(dialog, QStringLiteral("adb")));
    // With only a built-in row selected, remove does nothing and the count stays at 6.
    child<QToolButton>(dialog, "m_pkRemoveTool")->click();
    EXPECT_EQ(model->rowCount(), 6);
    table->selectRow(rowOf(dialog, QStringLiteral("adb")));
    table->selectionModel()->select(model->index(rowOf(dialog, QStringLiteral("mytool")), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // With a built-in and a user row selected together, only the user row goes: the count drops
    // from 6 to 5.
    child<QToolButton>(dialog, "m_pkRemoveTool")->click();
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(rowOf(dialog, QStringLiteral("mytool")), -1);
    EXPECT_NE(rowOf(dialog, QStringLiteral("adb")), -1);

    // Restore writes only the four built-ins to the file at once and drops the remaining user row
    // from the table, so 5 rows become 4.
    dialog.restoreAllOptions();
    const std::map<QString, QString> builtIns = {
        { QStringLiteral("adb"), FMConst::defaultAdbCmd() },
        { QStringLiteral("dfuDownloader"), FMConst::defaultDfuDownloaderCmd() },
        { QStringLiteral("fastboot"), FMConst::defaultFastbootCmd() },
        { QStringLiteral("jlinkDownloader"), FMConst::defaultJLinkDownloaderCmd() },
    };
    EXPECT_EQ(toolsFile(), builtIns);
    EXPECT_EQ(model->rowCount(), 4);
}

TEST_F(AppOptionsTest, DoubtfulToolRowsLookDifferent)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString plainFile = folder.filePath(QStringLiteral("not-a-program"));
    QFile(plainFile).open(QIODevice::WriteOnly);
    // The rows cover the four looks: the path that names nothing and the plain non-executable file
    // are red and bold, "sleep" is amber, and the row added with no path is struck out.
    writeTools({ { "sleep", QStringLiteral("/bin/sh") },
                 { "missing", folder.filePath(QStringLiteral("nothing-here")) },
                 { "plain", plainFile },
                 { "mine", QStringLiteral("/bin/sh") } });
    AppOptions dialog(m_manager, nullptr);
    dialog.show();
    QTableView* table = child<QTableView>(dialog, "m_pkExternalToolsTable");
    FileBrowserDelegate* delegate = qobject_cast<FileBrowserDelegate*>(table->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // The test calls the delegate's style callback directly on a fresh option, so no painting is
    // needed.
    ASSERT_NE(delegate->getStyleCallback(), nullptr);
    addTool(dialog, QStringLiteral("empty"));

    enum Look
    {
        Plain,
        StruckOut,
        RedBold,
        Amber
    };
    const struct
    {
        const char* id;
        Look look;
    } cases[] = {
        { "empty", StruckOut }, { "missing", RedBold }, { "plain", RedBold },
        { "sleep", Amber },     { "mine", Plain },      { "adb", Plain },
    };
    // A default-constructed option supplies the standard text colour that plain rows must keep.
    const QStyleOptionViewItem standard;
    const QColor standardText = standard.palette.color(QPalette::Active, QPalette::Text);
    for (const auto& c : cases) {
        for (int column = 0; column < 2; ++column) {
            SCOPED_TRACE(std::string(c.id) + " column " + std::to_string(column));
            const int row = rowOf(dialog, QString::fromLatin1(c.id));
            ASSERT_NE(row, -1);
            // The adb row is checked as plain only where its default command is executable;
            // elsewhere the check is skipped.
            if (c.look == Plain && QString::fromLatin1(c.id) == QStringLiteral("adb")
                && !QFileInfo(FMConst::defaultAdbCmd()).isExecutable()) {
                continue;
            }
            QStyleOptionViewItem option;
            delegate->getStyleCallback()(&option, toolsModel(dialog)->index(row, column));
            EXPECT_EQ(option.font.strikeOut(), c.look == StruckOut);
            EXPECT_EQ(option.font.weight() == QFont::Bold, c.look == RedBold);
            const QColor expected = c.look == RedBold ? QColor(Qt::red)
                : c.look == Amber                     ? QColor(253, 184, 19)
                                                      : standardText;
            // Red and amber rows must use their colour in the active, inactive and disabled
            // groups, so the row keeps its look in an inactive or disabled window.
            for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
                if (c.look == RedBold || c.look == Amber) {
                    EXPECT_EQ(option.palette.color(group, QPalette::Text), expected);
                }
            }
            // Plain and struck-out rows keep the standard active text colour.
            if (c.look == Plain || c.look == StruckOut) {
                EXPECT_EQ(option.palette.color(QPalette::Active, QPalette::Text), standardText);
            }
        }
    }
}

// Keys reach the widget that has the focus, as from a keyboard.
void typeKeys(const QString& p_sText)
{
    for (const QChar& c : p_sText) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // The focus widget is read anew for each key, because the first key opens an editor that
        // takes the focus. toLatin1() turns each character into the key code sent.
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
}

void pressKey(Qt::Key p_eKey)
{
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Sends a key to the widget that has the focus, as a keyboard would.
    QTest::keyClick(QApplication::focusWidget(), p_eKey);
    // The delegate commits an editor's text on its next event.
    QCoreApplication::processEvents();
}

// The tools table takes keys as any table editor does: the first key typed
// on a cell replaces its text, Return commits an editor and stays on its row,
// and Return with no editor open edits the cell instead of pressing OK (which
// saves the whole dialog).
TEST_F(AppOptionsTest, KeysInTheToolsTable)
{
    AppOptions dialog(m_manager, nullptr);
    dialog.show();
    // The window is made active and the test waits for it, so key clicks reach its focus widget.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The tools tab is brought to the front so the table can take the focus.
    child<QTabWidget>(dialog, "tabOptions")->setCurrentWidget(child<QWidget>(dialog, "tabExternalTools"));
    QTableView* table = child<QTableView>(dialog, "m_pkExternalToolsTable");
    QStandardItemModel* model = toolsModel(dialog);
    const int row = rowOf(dialog, QStringLiteral("jlinkDownloader"));
    table->setFocus();
    table->setCurrentIndex(model->index(row, 1));

    // Typed on a cell with no editor open, the first key opens the editor and replaces the text.
    // Return commits "xyz" and leaves the same cell current.
    typeKeys(QStringLiteral("xyz"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(model->index(row, 1).data().toString(), QStringLiteral("xyz"));
    EXPECT_EQ(table->currentIndex(), model->index(row, 1));

    // Return with no editor open must open the cell's editor rather than accept the dialog, which
    // stays visible and unaccepted.
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(table->currentIndex(), model->index(row, 1));
    ASSERT_NE(table->indexWidget(table->currentIndex()), nullptr) << "the cell's editor is open";
    typeKeys(QStringLiteral("/bin/sh"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(model->index(row, 1).data().toString(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(table->currentIndex(), model->index(row, 1));
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
}

// The path of a built-in tool that names nothing is the user's: OK keeps it in
// the file, the row shows it as missing, and a WARNING names it and the
// default the flashes use instead. A bare default the registry finds on PATH
// is not drawn as missing.
TEST_F(AppOptionsTest, ABuiltInToolsPathIsKeptAsTyped)
{
    // A path under HOME that names nothing, typed for a built-in tool.
    const QString typed = QDir::homePath() + QStringLiteral("/no-such-folder/JLinkExe");
    // The expected warning names the tool id, the typed path and the default used instead.
    const QString warning = FMConst::TOOL_FALLBACK_WARNING.arg(QStringLiteral("jlinkDownloader"), typed,
                                                               FMConst::defaultJLinkDownloaderCmd());
    const QByteArray path = qgetenv("PATH");
    // The simulation's J-Link commander stands on PATH.
    qputenv("PATH", QFile::encodeName(vqtest::simDir() + QStringLiteral("/bin:")) + path);
    // Created before the first dialog, so the warning logged on OK is among its lines.
    guitest::LogLines log;
    {
        AppOptions dialog(m_manager, nullptr);
        QStandardItemModel* model = toolsModel(dialog);
        const QModelIndex jlink = model->index(rowOf(dialog, QStringLiteral("jlinkDownloader")), 1);
        EXPECT_EQ(jlink.data().toString(), FMConst::defaultJLinkDownloaderCmd());
        FileBrowserDelegate* delegate = qobject_cast<FileBrowserDelegate*>(
            child<QTableView>(dialog, "m_pkExternalToolsTable")->itemDelegate());
        QStyleOptionViewItem option;
        delegate->getStyleCallback()(&option, jlink);
        // The bare default is found on PATH, so its row is not drawn bold.
        EXPECT_NE(option.font.weight(), int(QFont::Bold)) << "a bare name found on PATH";
        model->setData(jlink, typed);
        dialog.accept();
    }
    // The file and the registry keep the typed text, while getTool resolves the tool to the
    // default found on PATH.
    EXPECT_EQ(toolsFile()[QStringLiteral("jlinkDownloader")], typed);
    EXPECT_EQ(FlashUtils::m_pkManager->getTools().value(QStringLiteral("jlinkDownloader")), typed);
    EXPECT_EQ(FlashUtils::m_pkManager->getTool(QStringLiteral("jlinkDownloader")),
              vqtest::simDir() + QStringLiteral("/bin/JLinkExe"));
    EXPECT_EQ(log.count(LOG_WARNING, warning), 1) << log.dump().toStdString();
    {
        AppOptions dialog(m_manager, nullptr);
        QStandardItemModel* model = toolsModel(dialog);
        const QModelIndex jlink = model->index(rowOf(dialog, QStringLiteral("jlinkDownloader")), 1);
        // The reopened dialog shows the typed path and draws it red and bold as missing.
        EXPECT_EQ(jlink.data().toString(), typed);
        FileBrowserDelegate* delegate = qobject_cast<FileBrowserDelegate*>(
            child<QTableView>(dialog, "m_pkExternalToolsTable")->itemDelegate());
        QStyleOptionViewItem option;
        delegate->getStyleCallback()(&option, jlink);
        EXPECT_EQ(option.font.weight(), int(QFont::Bold));
        EXPECT_EQ(option.palette.color(QPalette::Active, QPalette::Text), QColor(Qt::red));
        dialog.reject();
    }
    qputenv("PATH", path);
}

// ---- The result-log template checks (hidden group) ----

TEST_F(AppOptionsTest, TheTemplateChecksNameTheFirstError)
{
    // Pairs a template and its check button with the exact box text expected; a null box means
    // only the start and end of the text are pinned.
    const struct
    {
        const char* name;
        const char* button;
        QString text;
        QString box;
    } cases[] = {
        { "valid XML", "checkFlashLogResultXML", QStringLiteral("<LOG><RESULT>${status}</RESULT></LOG>"),
          AppOptions::VALID_XML },
        { "broken XML", "checkFlashLogResultXML", QStringLiteral("<LOG>\n<RESULT></LOG>"),
          AppOptions::INVALID_XML + QStringLiteral("\nTag mismatch\nLine 2\nColumn 14") },
        { "a JSON object", "checkFlashLogResultJSon", QStringLiteral("{\"result\": \"${status}\"}"),
          AppOptions::VALID_JSON },
        { "JSON that is no object", "checkFlashLogResultJSon", QStringLiteral("[1, 2]"),
          AppOptions::INVALID_JSON },
        { "broken JSON", "checkFlashLogResultJSon", QStringLiteral("{\n\"result\": }"), QString() },
    };
    AppOptions dialog(m_manager, nullptr);
    // The hidden group of the result-log template, switched on.
    child<QGroupBox>(dialog, "flashLogResultGroup")->setChecked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh answerer per case means texts() holds only this case's box.
        guitest::ModalAnswerer answerer;
        answerer.thenClick(QStringLiteral("OK"));
        child<QTextEdit>(dialog, "textEditFlashLogResultContent")->setPlainText(c.text);
        child<QPushButton>(dialog, c.button)->click();
        // Exactly one box must appear before its text is read with front().
        ASSERT_EQ(answerer.texts().size(), 1);
        if (c.box.isNull()) {
            // For broken JSON the box starts with INVALID_JSON and ends with the error's line
            // number, 2 here; the text between them is not pinned.
            EXPECT_TRUE(answerer.texts().front().startsWith(AppOptions::INVALID_JSON + QLatin1Char('\n')));
            EXPECT_TRUE(answerer.texts().front().endsWith(QStringLiteral("\nLine 2")))
                << answerer.texts().front().toStdString();
        } else {
            EXPECT_EQ(answerer.texts().front(), c.box) << answerer.texts().front().toStdString();
        }
    }
}

} // namespace
