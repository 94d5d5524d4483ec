/*
 * Runs the backup dialog. The Android data backup uses "adb backup" and the factory-partition copy
 * uses "adb pull /factory", each in a DialogToolProcess. Both start their process, connect its
 * finished signal to their handler and then block in waitForProcess. That function runs a local
 * event loop until the handler emits the matching ended signal, then re-enables the button and
 * deletes the process. The data backup first checks whether the device keeps
 * DeviceBackupStatus::PROPERTY and, if it does, polls it after adb ends before judging the result.
 * Cancel stops the process and the polling, then closes the dialog.
 */
#include "DialogBackup.h"

#include "BackgroundCall.h"
#include "DialogToolProcess.h"
#include "ui_DialogBackup.h"

#include <ExternalToolManager.h>
#include <FlashUtils.h>
#include <MessageHandler.h>
#include <ToolConst.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QtDebug>

namespace {

// Each probe, status read and adb root or wait-for-device call may take up to 10 s; a process has
// 5 s to start.
const int kProbeTimeoutMs = 10000;
const int kStartTimeoutMs = 5000;

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

const QString DialogBackup::TITLE_SUFFIX = QStringLiteral(" - Device backup");
const QString DialogBackup::FILE_EXISTS_QUESTION
    = QStringLiteral("Backup file already exists.\nOverwrite it?");
const QString DialogBackup::BACKUP_SUCCEEDED = QStringLiteral("Backup completed Successfully");
const QString DialogBackup::BACKUP_FAILED = QStringLiteral("Backup failed");
const QString DialogBackup::CANCELLED_BY_USER = QStringLiteral("Backup cancelled by user");
const QString DialogBackup::FACTORY_RESULT = QStringLiteral("Factory backup finished with result:\n %1");

DialogBackup::DialogBackup(QWidget* p_pkParent)
    : QDialog(p_pkParent)
    , m_pkUi(new Ui_DialogBackup)
{
    getLogHandler()->setPrefix(QStringLiteral("Backup"));
    m_pkUi->setupUi(this);
    m_pkUi->progressBar->hide();
    setWindowTitle(tr("Device backup"));
    // The browse dialog starts in the documents folder until a file or folder is chosen.
    m_sLastFolder = documentsFolder();
}

DialogBackup::~DialogBackup()
{
    deleteProcess();
    delete m_pkUi;
}

void DialogBackup::setDevice(const SharedPointer<FlashDevice2>& p_kDevice)
{
    m_kDevice = p_kDevice;
    m_kStatus.setDevice(p_kDevice);
    getLogHandler()->setPrefix(m_kDevice ? QStringLiteral("Backup ") + m_kDevice->getPort().toString()
                                         : QStringLiteral("Backup"));
    m_pkUi->pushButton_Backup->setEnabled(true);
    m_pkUi->progressBar->hide();
}

void DialogBackup::setBackupFile(const QString& p_sFile)
{
    m_pkUi->lineEdit_filename->setText(p_sFile);
}

void DialogBackup::setFactoryBackupDir(const QString& p_sFolder)
{
    m_pkUi->lineEdit_factorypath->setText(p_sFolder);
}

void DialogBackup::on_pushButton_Browse_clicked()
{
    // The save dialog starts in the last folder, with the file name currently entered.
    const QString start
        = m_sLastFolder + QDir::separator() + QFileInfo(m_pkUi->lineEdit_filename->text()).fileName();
    const QString file = QFileDialog::getSaveFileName(this, tr("Save File"), start, tr("Backup file (*.ab)"));
    if (file.isEmpty()) {
        return;
    }
    const QFileInfo chosen(file);
    m_sLastFolder = chosen.absolutePath();
    m_pkUi->lineEdit_filename->setText(chosen.absoluteFilePath());
}

void DialogBackup::on_pushButton_BrowseFactoryPath_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select a Directory"),
                                                             QDir::currentPath(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        return;
    }
    QDir chosen(folder);
    m_pkUi->lineEdit_factorypath->setText(chosen.absolutePath());
    // The parent of the chosen folder becomes the last folder: choosing /home/u/backups/factory
    // remembers /home/u/backups.
    chosen.cdUp();
    m_sLastFolder = chosen.absolutePath();
}

void DialogBackup::on_pushButton_Backup_clicked()
{
    // Each call blocks in waitForProcess, so the factory copy only starts after the data backup
    // has ended.
    if (m_pkUi->groupBox_androiddata->isChecked()) {
        backupAndroidData();
    }
    if (m_pkUi->groupBox_factory->isChecked()) {
        backupFactoryData();
    }
}

void DialogBackup::on_pushButton_Factory_clicked()
{
    backupFactoryData();
}

// Each refusal re-enables the backup button. p_sAdb is set only when the adb tool is found.
bool DialogBackup::canRun(QString& p_sAdb)
{
    if (!m_kDevice) {
        getLogHandler()->logMessage(Logger::WARNING, QStringLiteral("Invalid device"));
        m_pkUi->pushButton_Backup->setEnabled(true);
        return false;
    }
    if (FlashUtils::m_pkManager == nullptr) {
        getLogHandler()->logMessage(Logger::WARNING, QStringLiteral("Invalid tool manager"));
        m_pkUi->pushButton_Backup->setEnabled(true);
        return false;
    }
    p_sAdb = FlashUtils::m_pkManager->getTool(QStringLiteral("adb"));
    if (p_sAdb.isEmpty()) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("ADB not found"));
        m_pkUi->pushButton_Backup->setEnabled(true);
        return false;
    }
    return true;
}

void DialogBackup::deleteProcess()
{
    if (m_pkProcess != nullptr) {
        m_pkProcess->stop();
        m_pkProcess->close();
        delete m_pkProcess;
        m_pkProcess = nullptr;
    }
}

void DialogBackup::showResult(QMessageBox::Icon p_eIcon, const QString& p_sText)
{
    QMessageBox box(p_eIcon, QCoreApplication::applicationName() + TITLE_SUFFIX, p_sText, QMessageBox::Ok,
                    this);
    box.exec();
}

bool DialogBackup::backupAndroidData()
{
    // Clears a cancel left over from an earlier run; the flag is checked after the probes.
    m_bCancelRequested = false;
    QString adb;
    if (!canRun(adb)) {
        return false;
    }
    if (m_pkUi->lineEdit_filename->text().isEmpty()) {
        m_pkUi->lineEdit_filename->setText(documentsFolder() + QDir::separator()
                                           + QStringLiteral("backup.ab"));
    }
    const QFileInfo file(m_pkUi->lineEdit_filename->text());
    if (file.exists()) {
        QMessageBox question(QMessageBox::Information, QCoreApplication::applicationName() + TITLE_SUFFIX,
                             FILE_EXISTS_QUESTION, QMessageBox::Yes | QMessageBox::Cancel, nullptr);
        question.button(QMessageBox::Yes)->setText(tr("Overwrite"));
        question.setDefaultButton(QMessageBox::Yes);
        question.setEscapeButton(QMessageBox::Cancel);
        // Any answer other than Overwrite, including Escape, ends the backup here.
        if (question.exec() != QMessageBox::Yes) {
            if (m_pkProcess != nullptr) {
                m_pkProcess->stop();
            }
            m_pkUi->progressBar->hide();
            setCursor(Qt::ArrowCursor);
            getLogHandler()->logMessage(Logger::INFO, CANCELLED_BY_USER);
            return false;
        }
        // Removing the old file makes the later size check depend only on what this adb run
        // writes.
        QFile::remove(file.absoluteFilePath());
    }

    // Whether the device keeps the status property: it then reports its own
    // part of the backup there.
    m_pkUi->pushButton_Backup->setEnabled(false);
    // Writes DONE and reads it back. Only a device that keeps the property answers DONE, so an
    // empty answer leaves the flag false.
    m_kStatus.runAdb({ QStringLiteral("shell"), QStringLiteral("setprop"), DeviceBackupStatus::PROPERTY,
                       DeviceBackupStatus::DONE },
                     kProbeTimeoutMs, false);
    m_bStatusPropertyFlag = m_kStatus.read(kProbeTimeoutMs, false) == DeviceBackupStatus::DONE;
    // Cancel may have been pressed while the probe ran.
    if (m_bCancelRequested) {
        m_pkUi->pushButton_Backup->setEnabled(true);
        return false;
    }

    QStringList args { QStringLiteral("-s"), m_kDevice->getPlatformSerial(), QStringLiteral("backup"),
                       QStringLiteral("-f"), file.absoluteFilePath(),        QStringLiteral("-all") };
    args << (m_pkUi->checkBox_apk->isChecked() ? QStringLiteral("-apk") : QStringLiteral("-noapk"));
    args << (m_pkUi->checkBox_shared->isChecked() ? QStringLiteral("-shared") : QStringLiteral("-noshared"));

    // An existing process object is reused here, unlike the factory copy, which always makes a new
    // one.
    if (m_pkProcess == nullptr) {
        m_pkProcess = new DialogToolProcess();
    }
    m_pkProcess->setTimeLimit(0);
    m_pkProcess->setProcessChannelMode(QProcess::MergedChannels);
    getLogHandler()->logMessage(Logger::DEBUG, adb);
    m_pkUi->pushButton_Backup->setEnabled(false);
    m_pkProcess->start(adb, args, QIODevice::ReadWrite);
    qDebug() << "executing " << adb << args;
    connect(m_pkProcess, &ToolProcess::finished, this, &DialogBackup::do_backupAndroidDatafinished);

    // The device asks its user to confirm, so the prompt stays shown while adb waits.
    return waitForProcess(
        adb, &DialogBackup::backupAndroidDatafinished,
        tr("<b> Please press 'Back up my data' on device side to start backup process </b>"),
        QStringLiteral("Backup in progress, please wait ..."));
}

void DialogBackup::do_backupAndroidDatafinished(int p_iExitCode)
{
    qDebug() << "output backup process " << p_iExitCode;
    qDebug() << "check backup prop " << (m_bStatusPropertyFlag ? "true" : "false");

    // Without the property only adb and the file tell the result; with it,
    // the device's own answer must end as "completed".
    static const QString completed = QStringLiteral("completed");
    // Without the property, the device's status counts as completed and only adb and the file
    // decide.
    QString status = completed;
    if (m_bStatusPropertyFlag) {
        QString answer;
        switch (m_kStatus.pollWhileRunning(kProbeTimeoutMs, false, answer)) {
        case DeviceBackupStatus::Answered:
            // After polling ends with a non-running answer, the property is read once more and
            // that reading decides.
            status = m_kStatus.read(kProbeTimeoutMs, false);
            break;
        case DeviceBackupStatus::TimedOut:
            getLogHandler()->logMessage(Logger::WARNING,
                                        QStringLiteral("The device still reports the backup running after "
                                                       "%1 minutes: giving up")
                                            .arg(DeviceBackupStatus::runningLimitMs() / 60000.0));
            // The last answer is kept, so the result only counts as a success if that answer is
            // "completed".
            status = answer;
            break;
        case DeviceBackupStatus::Cancelled:
            status = answer;
            break;
        }
    }
    qDebug() << "check backup prop " << status;

    if (m_pkProcess != nullptr) {
        setCursor(Qt::ArrowCursor);
        m_pkUi->progressBar->setMaximum(100);
        const QString output = QString::fromLocal8Bit(m_pkProcess->readAll()).trimmed();
        if (!output.isEmpty()) {
            getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Backup message: \n") + output);
        }
        // A killed or failing adb may have left a partial file behind. The
        // file is remembered by the absolute path adb was given.
        const QString path = QFileInfo(m_pkUi->lineEdit_filename->text()).absoluteFilePath();
        // All three are needed: a successful adb that left a 0-byte file still counts as a
        // failure.
        const bool succeeded = m_pkProcess->succeeded() && QFileInfo(path).size() > 0 && status == completed;
        if (succeeded) {
            getLogHandler()->logMessage(Logger::INFO,
                                        BACKUP_SUCCEEDED + QStringLiteral(" (") + path + QLatin1Char(')'));
            // The path is recorded for later use by the restore side.
            ToolConst::setLatestBackupFile(path);
            m_pkUi->pushButton_Backup->setEnabled(true);
            showResult(QMessageBox::Information, BACKUP_SUCCEEDED);
        } else {
            getLogHandler()->logMessage(Logger::INFO, BACKUP_FAILED);
            m_pkUi->pushButton_Backup->setEnabled(true);
            showResult(QMessageBox::Warning, BACKUP_FAILED);
        }
        // Disconnected so that a later finished signal from this process object does not run the
        // handler again.
        disconnect(m_pkProcess, &ToolProcess::finished, this, &DialogBackup::do_backupAndroidDatafinished);
        m_pkProcess->stop();
    }

    if (m_bStatusPropertyFlag) {
        // Leaves the property at DONE for the next probe.
        m_kStatus.runAdb({ QStringLiteral("shell"), QStringLiteral("setprop"),
                           DeviceBackupStatus::PROPERTY + QLatin1Char(' ') + DeviceBackupStatus::DONE },
                         kProbeTimeoutMs, false);
    }
    m_pkUi->progressBar->hide();
    // Ends the local event loop in waitForProcess.
    emit backupAndroidDatafinished();
}

bool DialogBackup::backupFactoryData()
{
    m_bCancelRequested = false;
    // The factory copy always starts with a new process object; canRun may still refuse after it
    // is made.
    deleteProcess();
    m_pkProcess = new DialogToolProcess();
    QString adb;
    if (!canRun(adb)) {
        return false;
    }

    m_pkUi->pushButton_Backup->setEnabled(false);
    // Results are not checked: the pull's own outcome decides.
    m_kStatus.runAdb({ QStringLiteral("root") }, kProbeTimeoutMs, true);
    m_kStatus.runAdb({ QStringLiteral("wait-for-device") }, kProbeTimeoutMs, true);
    if (m_bCancelRequested) {
        m_pkUi->pushButton_Backup->setEnabled(true);
        return false;
    }

    if (m_pkUi->lineEdit_factorypath->text().isEmpty()) {
        m_pkUi->lineEdit_factorypath->setText(documentsFolder() + QDir::separator()
                                              + QStringLiteral("factory"));
    }
    const QString folder = m_pkUi->lineEdit_factorypath->text();
    // Creates only the last level of the path, and an existing folder is left as it is.
    QDir().mkdir(folder);

    const QStringList args { QStringLiteral("-s"), m_kDevice->getPlatformSerial(), QStringLiteral("pull"),
                             QStringLiteral("/factory"), folder };
    MessageHandler::instance()->logMessage(LOG_INFO, DialogToolProcess::commandLine(adb, args));

    m_pkProcess->setProcessChannelMode(QProcess::MergedChannels);
    // The copy is bound by the same running limit as the status polling.
    m_pkProcess->setTimeLimit(DeviceBackupStatus::runningLimitMs());
    m_pkProcess->start(adb, args, QIODevice::ReadWrite);
    connect(m_pkProcess, &ToolProcess::finished, this, &DialogBackup::do_backupFactoryDatafinished);

    return waitForProcess(adb, &DialogBackup::backupFactoryDatafinished, QString(),
                          QStringLiteral("Factory backup in progress, please wait ..."));
}

bool DialogBackup::waitForProcess(const QString& p_sAdb, void (DialogBackup::*p_pEnded)(),
                                  const QString& p_sPrompt, const QString& p_sInProgress)
{
    // If the process does not start within 5 s, no loop runs and only the error is logged.
    const bool started = m_pkProcess->waitForStarted(kStartTimeoutMs);
    if (started) {
        if (!p_sPrompt.isEmpty()) {
            m_pkUi->label_info->setText(p_sPrompt);
            m_pkUi->label_info->show();
        }
        getLogHandler()->logMessage(Logger::INFO, p_sInProgress);
        setCursor(Qt::WaitCursor);
        m_pkUi->progressBar->setRange(0, 0);
        m_pkUi->progressBar->show();
        QEventLoop loop;
        // Connected to the member signal passed in, so each backup kind waits for its own
        // handler's signal.
        connect(this, p_pEnded, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Failed to execute ") + p_sAdb);
    }
    // Both the started and the failed path end here and re-enable the button.
    m_pkUi->pushButton_Backup->setEnabled(true);
    m_pkUi->label_info->clear();
    m_pkUi->label_info->hide();
    deleteProcess();
    return started;
}

void DialogBackup::do_backupFactoryDatafinished(int p_iExitCode)
{
    if (m_pkProcess != nullptr) {
        setCursor(Qt::ArrowCursor);
        m_pkUi->progressBar->setMaximum(100);
        const QString output = QString::fromLocal8Bit(m_pkProcess->readAll()).trimmed();
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Factory backup result: \n") + output);
        if (m_pkProcess->timedOut()) {
            getLogHandler()->logMessage(Logger::WARNING,
                                        QStringLiteral("The factory backup was stopped after %1 minutes")
                                            .arg(DeviceBackupStatus::runningLimitMs() / 60000.0));
        }
        const bool succeeded = m_pkProcess->succeeded();
        // Only a complete copy may be offered to the restore dialog.
        if (succeeded) {
            ToolConst::setLatestFactoryBackupDir(m_pkUi->lineEdit_factorypath->text());
        }
        // adb's trimmed output is shown in the result box whatever the outcome.
        showResult(succeeded ? QMessageBox::Information : QMessageBox::Critical, FACTORY_RESULT.arg(output));
        disconnect(m_pkProcess, &ToolProcess::finished, this, &DialogBackup::do_backupFactoryDatafinished);
        m_pkProcess->stop();
    }
    m_pkUi->progressBar->hide();
    getLogHandler()->logMessage(Logger::INFO, QStringLiteral("Factory backup finished"));
    emit backupFactoryDatafinished();
    // The exit code only reaches the debug output; success is judged by succeeded().
    qDebug() << "backup error code " << p_iExitCode;
}

void DialogBackup::on_pushButton_Cancel_clicked()
{
    m_bCancelRequested = true;
    // Ends a status polling in progress, after the read that is running.
    m_kStatus.cancel();
    if (m_pkProcess != nullptr) {
        m_pkProcess->stop();
        getLogHandler()->logMessage(Logger::INFO, CANCELLED_BY_USER);
    }
    m_pkUi->progressBar->hide();
    setCursor(Qt::ArrowCursor);
    close();
}
