// The device backup and restore dialogs against a stand-in adb
// (tests/fixtures/tools/backup-adb) registered as the tool "adb": the commands
// they run, the results they report and remember, the status polling that
// keeps the window working and ends at the running limit, and Cancel.

#include "GuiTestSupport.h"

#include <DeviceBackupStatus.h>
#include <DialogBackup.h>
#include <DialogRestore.h>
#include <EngineTestDoubles.h>
#include <ExternalToolManager.h>
#include <FlashUtils.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using StateFiles = std::map<QString, QString>;

// Looks up a child of the dialog by its object name. A missing child is recorded as a non-fatal
// failure that carries the name, and null is still returned to the caller.
template <typename T> T* child(const QWidget& p_kDialog, const char* p_pcName)
{
    T* found = p_kDialog.findChild<T*>(QString::fromLatin1(p_pcName));
    EXPECT_NE(found, nullptr) << p_pcName;
    return found;
}

// Reads a key from the INI settings file that the dialogs persist to. A key that is absent comes
// back as an empty string, so a test can compare it directly with an expected empty value.
QString optionText(const QString& p_sKey)
{
    QSettings settings(ToolConst::defaultOptionName(), QSettings::IniFormat);
    return settings.contains(p_sKey) ? settings.value(p_sKey).toString() : QString();
}

class BackupRestoreTest : public ::testing::Test
{
protected:
    // Each test gets a private copy of the adb fixture in a temporary folder, registered as the
    // tool "adb". The remembered backup file, the factory folder and the ~/.flasher folder are
    // cleared so no earlier test leaks its results into this one.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_sAdb = m_folder.filePath(QStringLiteral("adb"));
        ASSERT_TRUE(QFile::copy(vqtest::fixture(QStringLiteral("tools/backup-adb")), m_sAdb));
        // Owner read, write and execute only, so that the copied fixture can be started as a
        // program.
        QFile::setPermissions(m_sAdb,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // An unregistered tool yields an empty string here, and TearDown uses that emptiness to
        // choose between removing the tool and restoring it.
        m_sPreviousAdb = FlashUtils::m_pkManager->getTools().value(QStringLiteral("adb"));
        FlashUtils::m_pkManager->setTool(QStringLiteral("adb"), m_sAdb);
        QDir(flasherFolder()).removeRecursively();
        ToolConst::latestBackupFile.clear();
        ToolConst::latestFactoryBackupDir.clear();
    }
    void TearDown() override
    {
        // Puts the tool registry back as it was, so later test suites see the adb they had before.
        if (m_sPreviousAdb.isEmpty()) {
            FlashUtils::m_pkManager->removeTool(QStringLiteral("adb"));
        } else {
            FlashUtils::m_pkManager->setTool(QStringLiteral("adb"), m_sPreviousAdb);
        }
        // Zero is what the rows that keep the usual limit pass, so this undoes any shortened limit
        // a test set.
        DeviceBackupStatus::setRunningLimitMs(0);
        QDir(flasherFolder()).removeRecursively();
        ToolConst::latestBackupFile.clear();
        ToolConst::latestFactoryBackupDir.clear();
    }

    // The folder under the home directory that SetUp and TearDown wipe, so the dialogs start
    // without files from earlier runs.
    static QString flasherFolder() { return QDir::homePath() + QStringLiteral("/.flasher"); }

    // An Android device in its main OS on a USB port, serial "S".
    FlashDevice2Ptr device()
    {
        DummyDevice data = enginetest::entry(Mos, QStringLiteral("S"));
        unsigned long long id = 0;
        // Fills id from the port path bytes; the same bytes give the same port in every call.
        PortNumber::getUsbPortID(std::vector<unsigned char> { 1, 2 }, id);
        data.port = PortNumber(id, PortNumber::Usb20);
        // The device keeps a pointer to m_scanner, which lives as long as the fixture and so
        // outlives every dialog a test builds.
        return FlashDevice2Ptr(new FlashDevice2(data, &m_scanner));
    }

    QString path(const QString& p_sName) const { return m_folder.filePath(p_sName); }

    // A fresh state of the stand-in adb: no calls logged, these files set.
    void setState(const StateFiles& p_kFiles)
    {
        // Every file the fixture tool reads or writes is removed first, so a row sees neither the
        // log lines nor the settings of the row before it.
        for (const char* name :
             { "log", "status", "keeps_status", "status_after_backup", "status_after_restore",
               "backup_content", "exit_backup", "exit_restore", "exit_pull", "exit_push", "exit_root",
               "sleep_backup", "sleep_pull", "sleep_push", "getprop_sleep", "ended" }) {
            QFile::remove(path(QString::fromLatin1(name)));
        }
        // An empty text still creates the file, and for switches such as "keeps_status" it is the
        // file's presence that matters.
        for (const auto& file : p_kFiles) {
            QFile out(path(file.first));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.second.toUtf8());
        }
    }

    // The calls of the stand-in adb, one line each.
    QStringList calls() const
    {
        QFile log(path(QStringLiteral("log")));
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        // The log ends each call with a newline; SkipEmptyParts drops the empty piece after the
        // last one.
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Answers a message box with OK after recording its icon and text.
    void answerOk()
    {
        // Queues a handler for the next modal window. The icon and text are recorded only for
        // message boxes, but OK is clicked on any window.
        m_answerer.then([this](QWidget* window) {
            if (QMessageBox* box = qobject_cast<QMessageBox*>(window)) {
                m_kIcons.push_back(box->icon());
                m_kTexts << box->text();
            }
            guitest::ModalAnswerer::click(window, QStringLiteral("OK"));
        });
    }

    // The scanner the devices report to; it must be declared before anything that builds devices
    // from it.
    enginetest::CountingScanner m_scanner;
    QTemporaryDir m_folder;
    QString m_sAdb;
    QString m_sPreviousAdb;
    guitest::ModalAnswerer m_answerer;
    std::vector<QMessageBox::Icon> m_kIcons;
    QStringList m_kTexts;
};

// The call that resets the device's backup status and the call that reads it. These surround every
// data backup and appear in the exact call lists below.
const QString kSetDone = QStringLiteral("-s S shell setprop sys.backup_status done");
const QString kGetStatus = QStringLiteral("-s S shell getprop sys.backup_status");

// ---- Data backup ----

TEST_F(BackupRestoreTest, TheDataBackupRunsAdbBackupAsTheBoxesSay)
{
    const struct
    {
        const char* name;
        bool apk;
        bool shared;
        QString file; // relative names are taken in the current folder
        const char* options;
    } cases[] = {
        { "everything", true, true, path(QStringLiteral("full.ab")), "-apk -shared" },
        { "neither packages nor shared storage", false, false, path(QStringLiteral("small.ab")),
          "-noapk -noshared" },
        { "a relative file name", false, true, QStringLiteral("relative.ab"), "-noapk -shared" },
    };
    // The current folder is moved into the temporary folder, so "relative.ab" resolves there both
    // for the dialog and for the QFileInfo that computes the expected path. It is restored after
    // the loop.
    const QString previousFolder = QDir::currentPath();
    QDir::setCurrent(m_folder.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setState({});
        m_kTexts.clear();
        answerOk();
        DialogBackup dialog(nullptr);
        dialog.setDevice(device());
        dialog.setBackupFile(c.file);
        child<QCheckBox>(dialog, "checkBox_apk")->setChecked(c.apk);
        child<QCheckBox>(dialog, "checkBox_shared")->setChecked(c.shared);
        // The click runs the whole backup before returning, including the answered result box, so
        // the checks below see its end state.
        child<QPushButton>(dialog, "pushButton_Backup")->click();

        const QString absolute = QFileInfo(c.file).absoluteFilePath();
        // The expected order is reset status, read status, then the backup with the absolute path,
        // "-all" and the options picked by the two check boxes.
        EXPECT_EQ(calls(),
                  QStringList({ kSetDone, kGetStatus,
                                QStringLiteral("-s S backup -f ") + absolute + QStringLiteral(" -all ")
                                    + QString::fromLatin1(c.options) }));
        EXPECT_EQ(m_kTexts, QStringList { DialogBackup::BACKUP_SUCCEEDED });
        // The file is remembered both in memory and in the settings file, so the restore dialog
        // can offer it later.
        EXPECT_EQ(ToolConst::latestBackupFile, absolute);
        EXPECT_EQ(optionText(QStringLiteral("LatestBackupFile")), absolute);
        // The button is enabled again once the backup ends.
        EXPECT_TRUE(child<QPushButton>(dialog, "pushButton_Backup")->isEnabled());
    }
    QDir::setCurrent(previousFolder);
}

TEST_F(BackupRestoreTest, TheDataBackupSucceedsOnlyWithAFileAdbAndTheDeviceAgreeOn)
{
    const struct
    {
        const char* name;
        StateFiles state;
        bool succeeds;
    } cases[] = {
        { "adb writes the file", {}, true },
        { "a file of 0 bytes", { { "backup_content", "" } }, false },
        { "adb fails after writing", { { "exit_backup", "1" } }, false },
        { "the device reports completed",
          { { "keeps_status", "" }, { "status_after_backup", "completed" } },
          true },
        { "the device reports an error",
          { { "keeps_status", "" }, { "status_after_backup", "error" } },
          false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setState(c.state);
        m_kTexts.clear();
        m_kIcons.clear();
        ToolConst::latestBackupFile.clear();
        const QString file = path(QStringLiteral("backup.ab"));
        QFile::remove(file);
        answerOk();
        DialogBackup dialog(nullptr);
        dialog.setDevice(device());
        dialog.setBackupFile(file);
        // True means the backup was attempted rather than cancelled. Success or failure is
        // reported only through the box checked below.
        EXPECT_TRUE(dialog.backupAndroidData());
        ASSERT_EQ(m_kTexts.size(), 1);
        EXPECT_EQ(m_kTexts.front(),
                  c.succeeds ? DialogBackup::BACKUP_SUCCEEDED : DialogBackup::BACKUP_FAILED);
        EXPECT_EQ(m_kIcons.front(), c.succeeds ? QMessageBox::Information : QMessageBox::Warning);
        // A failed backup leaves the remembered file empty rather than pointing at a bad file.
        EXPECT_EQ(ToolConst::latestBackupFile, c.succeeds ? file : QString());
        if (c.state.count(QStringLiteral("keeps_status"))) {
            // The device's status was polled, read once more and reset.
            const QStringList all = calls();
            // The first three calls are the reset, the first read and the backup. Only the rows
            // with a status file poll after the backup.
            EXPECT_EQ(all.mid(3), QStringList({ kGetStatus, kGetStatus, kSetDone }));
        }
    }
}

TEST_F(BackupRestoreTest, AnExistingFileIsDeletedBeforeAdbOrKeptWithoutAnyAdb)
{
    const QString file = path(QStringLiteral("existing.ab"));
    for (const char* answer : { "Cancel", "Overwrite" }) {
        SCOPED_TRACE(answer);
        setState({});
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old backup");
        old.close();
        DialogBackup dialog(nullptr);
        guitest::LogLines dialogLog(dialog.getLogHandler());
        dialog.setDevice(device());
        dialog.setBackupFile(file);
        // This answer goes to the file-exists question. The OK queued next goes to the result box
        // that follows an overwrite.
        m_answerer.thenClick(QString::fromLatin1(answer));
        const bool overwrite = QByteArray(answer) == "Overwrite";
        if (overwrite) {
            answerOk();
        }
        EXPECT_EQ(dialog.backupAndroidData(), overwrite);
        EXPECT_EQ(m_answerer.texts().last(), DialogBackup::FILE_EXISTS_QUESTION);
        if (overwrite) {
            // Three calls, the same as a backup with no file in the way.
            EXPECT_EQ(calls().size(), 3);
            // The fixture tool never saw the old file, which shows the dialog deleted it before
            // running adb.
            EXPECT_FALSE(calls().join(QLatin1Char('\n')).contains(QStringLiteral("file exists")));
            EXPECT_EQ(m_kTexts.last(), DialogBackup::BACKUP_SUCCEEDED);
        } else {
            EXPECT_TRUE(calls().isEmpty());
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), QByteArray("old backup"));
            old.close();
            // Cancel leaves the old backup's bytes untouched and logs the cancellation exactly
            // once.
            EXPECT_EQ(dialogLog.count(LOG_INFO, DialogBackup::CANCELLED_BY_USER), 1);
        }
    }
}

// The device keeps answering "running": the dialog reads it off the graphical
// thread, whose timers keep firing meanwhile, and gives up at the limit.
TEST_F(BackupRestoreTest, AStatusStuckAtRunningFailsAtTheLimitWhileTheWindowKeepsWorking)
{
    // The status stays "running" after the backup, and each read of it is delayed, so the polling
    // loop runs several slow reads.
    setState({ { "keeps_status", "" }, { "status_after_backup", "running" }, { "getprop_sleep", "0.3" } });
    // With every read slow, a limit of 1500 ms ends the polling after a few reads instead of
    // letting it wait without end.
    DeviceBackupStatus::setRunningLimitMs(1500);
    int ticksDuringReads = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&]() {
        // The file "busy" exists only while the fixture tool is answering a read. Ticks counted
        // then prove the graphical thread's event loop ran during the reads.
        if (QFile::exists(path(QStringLiteral("busy")))) {
            ++ticksDuringReads;
        }
    });
    ticker.start(5);
    answerOk();
    DialogBackup dialog(nullptr);
    guitest::LogLines log(dialog.getLogHandler());
    dialog.setDevice(device());
    dialog.setBackupFile(path(QStringLiteral("stuck.ab")));
    EXPECT_TRUE(dialog.backupAndroidData());

    EXPECT_EQ(m_kTexts, QStringList { DialogBackup::BACKUP_FAILED });
    EXPECT_GT(ticksDuringReads, 0);
    EXPECT_EQ(
        log.countStartingWith(LOG_WARNING, QStringLiteral("The device still reports the backup running")), 1);
    // Read while running until the limit had passed, then reset.
    QStringList all = calls();
    // At least five calls: reset, read, backup, one read after the backup, and the final reset.
    ASSERT_GE(all.size(), 5);
    EXPECT_EQ(all.takeLast(), kSetDone);
    // Once the trailing reset is taken off, everything after the first three calls must be a
    // status read.
    for (const QString& read : all.mid(3)) {
        EXPECT_EQ(read, kGetStatus);
    }
    EXPECT_TRUE(ToolConst::latestBackupFile.isEmpty());
}

TEST_F(BackupRestoreTest, CancelStopsARunningBackupAndClosesTheDialog)
{
    // The backup sleeps long enough that Cancel is always clicked while it is still running.
    setState({ { "sleep_backup", "30" } });
    DialogBackup dialog(nullptr);
    guitest::LogLines log(dialog.getLogHandler());
    dialog.setDevice(device());
    dialog.setBackupFile(path(QStringLiteral("cancelled.ab")));
    dialog.show();
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&]() {
        // Three logged calls mean the backup command itself has started, so Cancel hits the
        // running transfer rather than the status steps before it.
        if (calls().size() == 3) {
            canceller.stop();
            child<QPushButton>(dialog, "pushButton_Cancel")->click();
        }
    });
    canceller.start(10);
    answerOk();
    // A cancelled backup still returns true, shows the failure box and logs the cancellation.
    EXPECT_TRUE(dialog.backupAndroidData());
    EXPECT_EQ(m_kTexts, QStringList { DialogBackup::BACKUP_FAILED });
    EXPECT_EQ(log.count(LOG_INFO, DialogBackup::CANCELLED_BY_USER), 1);
    // Cancel also hides the dialog and leaves its result as rejected.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// ---- Factory backup ----

TEST_F(BackupRestoreTest, TheFactoryFolderIsRememberedOnlyAfterAGoodPull)
{
    const QString folder = path(QStringLiteral("factory"));
    const struct
    {
        const char* name;
        StateFiles state;
        bool succeeds;
        // The transfer's limit: only the row about the limit shortens it, so
        // that a slow start of the tool on a busy machine fails no other row;
        // it is still long enough for the tool to start and record its call.
        qint64 limitMs;
    } cases[] = {
        { "a good pull", {}, true, 0 },
        { "a failing pull", { { "exit_pull", "1" } }, false, 0 },
        { "a pull still running at the limit", { { "sleep_pull", "30" } }, false, 3000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero keeps the usual limit. Only the slow-pull row sets 3000 ms.
        DeviceBackupStatus::setRunningLimitMs(c.limitMs);
        setState(c.state);
        m_kTexts.clear();
        m_kIcons.clear();
        // An earlier folder is set first, so a failing row can show that it is kept.
        ToolConst::setLatestFactoryBackupDir(QStringLiteral("/earlier/factory"));
        answerOk();
        DialogBackup dialog(nullptr);
        dialog.setDevice(device());
        dialog.setFactoryBackupDir(folder);
        // Only the factory group is checked, so no data backup calls appear in the log.
        child<QGroupBox>(dialog, "groupBox_androiddata")->setChecked(false);
        child<QGroupBox>(dialog, "groupBox_factory")->setChecked(true);
        child<QPushButton>(dialog, "pushButton_Backup")->click();

        // Root, wait and pull appear in every row, so a failing or overlong pull still ran after
        // the two steps before it.
        EXPECT_EQ(calls(),
                  QStringList({ QStringLiteral("-s S root"), QStringLiteral("-s S wait-for-device"),
                                QStringLiteral("-s S pull /factory ") + folder }));
        ASSERT_EQ(m_kTexts.size(), 1);
        EXPECT_TRUE(m_kTexts.front().startsWith(QStringLiteral("Factory backup finished with result:\n")));
        // A factory failure uses the critical icon, where a failed data backup uses a warning.
        EXPECT_EQ(m_kIcons.front(), c.succeeds ? QMessageBox::Information : QMessageBox::Critical);
        const QString remembered = c.succeeds ? folder : QStringLiteral("/earlier/factory");
        EXPECT_EQ(ToolConst::latestFactoryBackupDir, remembered);
        EXPECT_EQ(optionText(QStringLiteral("LatestFactoryBackupDir")), remembered);
    }
}

// ---- Restore ----

TEST_F(BackupRestoreTest, TheRestoreDialogOffersTheLastBackup)
{
    const QString file = path(QStringLiteral("last.ab"));
    // The offered file and folder must exist. The "both are gone" row names paths that were never
    // created.
    QFile(file).open(QIODevice::WriteOnly);
    const QString folder = path(QStringLiteral("last-factory"));
    QDir().mkpath(folder);
    const struct
    {
        const char* name;
        QString latestFile;
        QString latestFolder;
        QString shownFile;
        bool dataChecked;
        QString shownFolder;
    } cases[] = {
        { "both exist", file, folder, file, true, folder },
        { "both are gone", path(QStringLiteral("gone.ab")), path(QStringLiteral("gone")), QString(), false,
          QString() },
        { "nothing was backed up", QString(), QString(), QString(), false, QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The remembered values are set directly, leaving the settings file untouched.
        ToolConst::latestBackupFile = c.latestFile;
        ToolConst::latestFactoryBackupDir = c.latestFolder;
        DialogRestore dialog(nullptr);
        dialog.setDevice(device());
        EXPECT_EQ(child<QLineEdit>(dialog, "lineEdit_filename")->text(), c.shownFile);
        // The data box is checked only when a file is shown. The factory box starts unchecked even
        // when a folder is shown.
        EXPECT_EQ(child<QCheckBox>(dialog, "checkBox_androiddata")->isChecked(), c.dataChecked);
        EXPECT_EQ(child<QLineEdit>(dialog, "lineEdit_factory")->text(), c.shownFolder);
        EXPECT_FALSE(child<QCheckBox>(dialog, "checkBox_factory")->isChecked());
    }
}

TEST_F(BackupRestoreTest, ADataRestoreReportsWhatAdbAndTheDeviceSay)
{
    const QString file = path(QStringLiteral("data.ab"));
    QFile(file).open(QIODevice::WriteOnly);
    const struct
    {
        const char* name;
        StateFiles state;
        bool succeeds;
    } cases[] = {
        { "a device without the status", {}, true },
        { "a device that reports done", { { "keeps_status", "" } }, true },
        { "adb fails", { { "exit_restore", "1" } }, false },
        { "the device reports an error",
          { { "keeps_status", "" }, { "status_after_restore", "error" } },
          false },
        { "the device stays running",
          { { "keeps_status", "" }, { "status_after_restore", "running" } },
          false },
    };
    // A 1 ms limit makes the "stays running" row give up at once. The other rows never report
    // running after the restore.
    DeviceBackupStatus::setRunningLimitMs(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setState(c.state);
        m_kTexts.clear();
        m_kIcons.clear();
        // The restore takes its file from the remembered backup, which the dialog shows when it
        // opens.
        ToolConst::latestBackupFile = file;
        answerOk();
        DialogRestore dialog(nullptr);
        guitest::LogLines log(dialog.getLogHandler());
        dialog.setDevice(device());
        // Shown first, so the isVisible check below proves the dialog closed itself.
        dialog.show();
        child<QPushButton>(dialog, "pushButton_restore")->click();

        // Only containment is checked, because the status calls around the restore differ from row
        // to row.
        EXPECT_TRUE(calls().contains(QStringLiteral("-s S restore ") + file));
        ASSERT_EQ(m_kTexts.size(), 1);
        EXPECT_EQ(m_kTexts.front(),
                  c.succeeds ? DialogRestore::RESTORE_INITIATED : DialogRestore::RESTORE_FAILED);
        EXPECT_EQ(m_kIcons.front(), c.succeeds ? QMessageBox::Information : QMessageBox::Warning);
        // A failure is also logged as an error that starts with the failure text; a success logs
        // none.
        EXPECT_EQ(log.countStartingWith(LOG_ERROR, DialogRestore::RESTORE_FAILED), c.succeeds ? 0 : 1);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(BackupRestoreTest, TheFactoryRestoreRunsItsCommandsInOrderAndAlwaysEndsReadOnly)
{
    const QString folder = path(QStringLiteral("saved-factory"));
    QDir().mkpath(folder);
    const QString root = QStringLiteral("-s S root");
    const QString wait = QStringLiteral("-s S wait-for-device");
    const QString writable = QStringLiteral("-s S shell mount -o remount,rw /factory");
    const QString push = QStringLiteral("-s S push ") + folder + QStringLiteral(" /factory");
    const QString readOnly = QStringLiteral("-s S shell mount -o remount,ro /factory");
    const struct
    {
        const char* name;
        StateFiles state;
        QStringList commands;
        bool succeeds;
        // The push's limit: only the row about the limit shortens it, so that
        // a slow start of the tool on a busy machine fails no other row; it is
        // still long enough for the tool to start and record its call.
        qint64 limitMs;
    } cases[] = {
        { "every command succeeds", {}, { root, wait, writable, push, readOnly }, true, 0 },
        { "root fails", { { "exit_root", "1" } }, { root, readOnly }, false, 0 },
        { "the push fails", { { "exit_push", "1" } }, { root, wait, writable, push, readOnly }, false, 0 },
        { "the push runs past the limit",
          { { "sleep_push", "30" } },
          { root, wait, writable, push, readOnly },
          false,
          3000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBackupStatus::setRunningLimitMs(c.limitMs);
        setState(c.state);
        m_kTexts.clear();
        ToolConst::latestBackupFile.clear();
        ToolConst::latestFactoryBackupDir = folder;
        // Only failing rows show a box. A successful factory restore shows none, which leaves
        // m_kTexts empty.
        if (!c.succeeds) {
            answerOk();
        }
        DialogRestore dialog(nullptr);
        dialog.setDevice(device());
        child<QCheckBox>(dialog, "checkBox_factory")->setChecked(true);
        child<QPushButton>(dialog, "pushButton_restore")->click();

        EXPECT_EQ(calls(), c.commands);
        EXPECT_EQ(m_kTexts, c.succeeds ? QStringList() : QStringList { DialogRestore::RESTORE_FAILED });
    }
    // Every queued answer was used, so each failing row showed exactly the box it was given.
    EXPECT_TRUE(m_answerer.done());
}

// A factory folder may take longer to push than an adb command may run.
TEST_F(BackupRestoreTest, AFactoryPushRunsToItsEndWithinTheLimit)
{
    const QString folder = path(QStringLiteral("large-factory"));
    QDir().mkpath(folder);
    // The push is held back longer than a plain adb command may run, while the limit stays at its
    // usual value.
    setState({ { "sleep_push", "11" } });
    ToolConst::latestFactoryBackupDir = folder;
    DialogRestore dialog(nullptr);
    dialog.setDevice(device());
    child<QCheckBox>(dialog, "checkBox_factory")->setChecked(true);
    // A "Restore failed" box would be answered, and counted.
    m_answerer.thenClick(QStringLiteral("OK"));
    child<QPushButton>(dialog, "pushButton_restore")->click();

    // The file "ended" lists each command that ran to its end. Push is among them, so the push was
    // not stopped early, and the last shell call is the remount back to read-only.
    QFile ended(path(QStringLiteral("ended")));
    ASSERT_TRUE(ended.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(ended.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({ QStringLiteral("root"), QStringLiteral("wait-for-device"),
                            QStringLiteral("shell"), QStringLiteral("push"), QStringLiteral("shell") }));
    EXPECT_EQ(m_answerer.answered(), 0);
}

} // namespace
