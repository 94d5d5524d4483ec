/*
 * Runs the restore dialog's two restores, each blocking its caller until adb is done. The data
 * restore starts "adb restore" in m_pkProcess and waits in a nested event loop, which the finished
 * handler ends by emitting restoreAndroidDatafinished; when the device keeps the status property,
 * the handler polls it before reporting. The factory restore runs root, wait-for-device and a
 * read-write remount through m_kStatus, pushes the folder in a second process, then remounts
 * read-only. Cancel stops both processes and the status poll.
 */
#include "DialogRestore.h"

#include "DialogToolProcess.h"
#include "ui_DialogRestore.h"

#include <ExternalToolManager.h>
#include <FlashUtils.h>
#include <MessageHandler.h>
#include <ToolConst.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QtDebug>

namespace {

// Timeout of the status-property probe in retoreAndroidData: one setprop and one read-back.
const int kProbeTimeoutMs = 5000;
// Timeout of each adb step of the factory restore, also passed to the status poll after a data
// restore.
const int kCommandTimeoutMs = 10000;
const int kStartTimeoutMs = 5000;
const QString kFactoryPartition = QStringLiteral("/factory");

} // namespace

const QString DialogRestore::TITLE_SUFFIX = QStringLiteral(" - Device restore");
const QString DialogRestore::RESTORE_INITIATED
    = QStringLiteral("Restore initiated,  please press 'Restore my data' on device side to start restore "
                     "process and check your "
                     "device");
const QString DialogRestore::RESTORE_FAILED = QStringLiteral("Restore failed");
const QString DialogRestore::CANCELLED_BY_USER = QStringLiteral("Restore cancelled by user");

DialogRestore::DialogRestore(QWidget* p_pkParent)
    : QDialog(p_pkParent)
    , m_pkUi(new Ui_DialogRestore)
{
    getLogHandler()->setPrefix(QStringLiteral("Restore"));
    m_pkUi->setupUi(this);
    m_pkUi->progressBar->hide();
}

DialogRestore::~DialogRestore()
{
    delete m_pkProcess;
    delete m_pkPushProcess;
    delete m_pkUi;
}

void DialogRestore::setDevice(const SharedPointer<FlashDevice2>& p_kDevice)
{
    m_kDevice = p_kDevice;
    m_kStatus.setDevice(p_kDevice);
    getLogHandler()->setPrefix(m_kDevice ? QStringLiteral("Restore ") + m_kDevice->getPort().toString()
                                         : QStringLiteral("Restore"));
    m_pkUi->progressBar->hide();
    m_pkUi->label_info->hide();

    // A file that no longer exists empties the field and unchecks the data restore, but its folder
    // still seeds m_sLastFolder for Browse.
    const QString file = ToolConst::latestBackupFile;
    if (!file.isEmpty()) {
        const QFileInfo info(file);
        if (info.exists()) {
            m_pkUi->lineEdit_filename->setText(file);
        } else {
            m_pkUi->lineEdit_filename->clear();
            m_pkUi->checkBox_androiddata->setChecked(false);
        }
        m_sLastFolder = info.absolutePath();
    } else {
        m_pkUi->checkBox_androiddata->setChecked(false);
    }

    // An empty factory entry unchecks the factory restore; a missing folder only empties its field
    // and leaves the checkbox unchanged.
    const QString folder = ToolConst::latestFactoryBackupDir;
    if (folder.isEmpty()) {
        m_pkUi->checkBox_factory->setChecked(false);
        return;
    }
    const QFileInfo info(folder);
    if (info.exists()) {
        m_pkUi->lineEdit_factory->setText(folder);
    } else {
        m_pkUi->lineEdit_factory->clear();
    }
    // absolutePath() of a folder is its parent, so for "/data/backups/factory" Browse starts in
    // "/data/backups"; this overrides the folder taken from the backup file above.
    m_sLastFolder = info.absolutePath();
}

void DialogRestore::on_pushButton_Browse_clicked()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Select backup file"), m_sLastFolder,
                                                      tr("Backup File (*.ab)"));
    if (file.isEmpty()) {
        return;
    }
    const QFileInfo chosen(file);
    m_sLastFolder = chosen.absolutePath();
    m_pkUi->lineEdit_filename->setText(chosen.absoluteFilePath());
}

void DialogRestore::on_pushButton_Browse_factory_clicked()
{
    // Starts in the working directory, not m_sLastFolder; the chosen folder's parent then becomes
    // m_sLastFolder for the file browser.
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select a Directory"),
                                                             QDir::currentPath(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        return;
    }
    QDir chosen(folder);
    m_pkUi->lineEdit_factory->setText(chosen.absolutePath());
    chosen.cdUp();
    m_sLastFolder = chosen.absolutePath();
}

void DialogRestore::on_pushButton_restore_clicked()
{
    // Each part is checked and run on its own. The data restore returns only after its nested wait
    // ends, so the factory restore starts after adb restore is done; a missing file only skips its
    // part.
    if (m_pkUi->checkBox_androiddata->isChecked()) {
        const QString file = m_pkUi->lineEdit_filename->text();
        if (!file.isEmpty() && QFileInfo::exists(file)) {
            retoreAndroidData();
        } else {
            getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Restore error, ab file not found"));
        }
    }
    if (m_pkUi->checkBox_factory->isChecked()) {
        const QString folder = m_pkUi->lineEdit_factory->text();
        if (!folder.isEmpty() && QFileInfo::exists(folder)) {
            retoreFactoryData();
        } else {
            getLogHandler()->logMessage(Logger::ERROR,
                                        QStringLiteral("Restore error, factory directory not found"));
        }
    }
    resetProgress();
    close();
}

void DialogRestore::resetProgress()
{
    m_pkUi->progressBar->hide();
    setCursor(Qt::ArrowCursor);
    m_pkUi->progressBar->setMaximum(100);
    m_pkUi->label_info->hide();
}

void DialogRestore::reportFailure(const QString& p_sReason)
{
    // The reason goes only to the log; the box always shows the fixed RESTORE_FAILED text.
    getLogHandler()->logMessage(Logger::ERROR, RESTORE_FAILED + QStringLiteral(": ") + p_sReason);
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName() + TITLE_SUFFIX, RESTORE_FAILED,
                    QMessageBox::Ok, this);
    box.exec();
}

void DialogRestore::retoreAndroidData()
{
    if (!m_kDevice) {
        getLogHandler()->logMessage(Logger::WARNING, QStringLiteral("Invalid device"));
        return;
    }
    const QString file = m_pkUi->lineEdit_filename->text();
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Restore error, invalid file"));
        return;
    }

    // Whether the device keeps the status property: it then reports its own
    // part of the restore there.
    m_kStatus.runAdb({ QStringLiteral("shell"), QStringLiteral("setprop"),
                       DeviceBackupStatus::PROPERTY + QLatin1Char(' ') + DeviceBackupStatus::DONE },
                     kProbeTimeoutMs, false);
    // The flag is set only when the value just written reads back as DONE within kProbeTimeoutMs;
    // otherwise the restore is judged by adb's exit alone.
    m_bStatusPropertyFlag = m_kStatus.read(kProbeTimeoutMs, false) == DeviceBackupStatus::DONE;

    if (FlashUtils::m_pkManager == nullptr) {
        getLogHandler()->logMessage(Logger::WARNING, QStringLiteral("Invalid tool manager"));
        return;
    }
    const QString adb = FlashUtils::m_pkManager->getTool(QStringLiteral("adb"));
    if (adb.isEmpty()) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("ADB not found"));
        return;
    }

    const QStringList args { QStringLiteral("-s"), m_kDevice->getPlatformSerial(), QStringLiteral("restore"),
                             file };
    MessageHandler::instance()->logMessage(LOG_DEBUG, DialogToolProcess::commandLine(adb, args));

    setCursor(Qt::WaitCursor);
    // A range of 0 to 0 turns the bar into a busy indicator; resetProgress undoes it by setting
    // the maximum back to 100.
    m_pkUi->progressBar->setRange(0, 0);
    m_pkUi->progressBar->show();
    m_pkUi->label_info->setText(
        tr("<b> Please press \"Restore my data\" on device side to start restore process </b>"));
    m_pkUi->label_info->show();

    if (m_pkProcess == nullptr) {
        m_pkProcess = new DialogToolProcess();
    }
    // Connected for this run only and removed on a start failure or in the handler, so a reused
    // m_pkProcess never calls the handler twice. Being queued, the handler runs from the nested
    // loop below.
    connect(m_pkProcess, &ToolProcess::finished, this, &DialogRestore::do_restoreAndroidDatafinished,
            Qt::QueuedConnection);
    m_pkProcess->start(adb, args, QIODevice::ReadWrite);

    // On a start failure no loop is entered and restoreAndroidDatafinished is not emitted; the bar
    // stays busy until the caller's resetProgress.
    if (!m_pkProcess->waitForStarted(kStartTimeoutMs)) {
        disconnect(m_pkProcess, &ToolProcess::finished, this, &DialogRestore::do_restoreAndroidDatafinished);
        getLogHandler()->logMessage(Logger::DEBUG,
                                    QStringLiteral("Process TIMEOUT to execute ")
                                        + DialogToolProcess::commandLine(adb, args));
        reportFailure(QStringLiteral("Failed to execute ") + adb);
        return;
    }
    getLogHandler()->logMessage(
        Logger::INFO,
        QStringLiteral(
            "Restore initiated, please press \"Restore my data\" on device side to start restore process"));
    // Blocks until do_restoreAndroidDatafinished emits restoreAndroidDatafinished; the queued quit
    // arrives after that handler, its message box included, has returned.
    QEventLoop loop;
    connect(this, &DialogRestore::restoreAndroidDatafinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
}

void DialogRestore::do_restoreAndroidDatafinished(int p_iExitCode)
{
    QString failure;
    // succeeded() is false for a nonzero code, a kill, a timed-out run or an unfinished process;
    // only a normal exit is named by its code, every other case counts as stopped.
    if (m_pkProcess == nullptr || !m_pkProcess->succeeded()) {
        failure = m_pkProcess != nullptr && m_pkProcess->exitStatus() == QProcess::NormalExit
            ? QStringLiteral("adb ended with exit code %1").arg(p_iExitCode)
            : QStringLiteral("adb was stopped");
    } else if (m_bStatusPropertyFlag) {
        // A good adb exit then depends on the device's own status: DONE or an empty answer counts
        // as success and clears the flag, and any other value X gives the reason 'the device
        // reports "X"'.
        QString answer;
        switch (m_kStatus.pollWhileRunning(kCommandTimeoutMs, true, answer)) {
        case DeviceBackupStatus::Answered:
            if (answer == DeviceBackupStatus::DONE || answer.isEmpty()) {
                m_bStatusPropertyFlag = false;
            } else {
                failure = QStringLiteral("the device reports \"%1\"").arg(answer);
            }
            break;
        case DeviceBackupStatus::TimedOut:
            // The limit is shown in minutes; a limit of 1800000 ms prints 30.
            failure = QStringLiteral("the device still reports the restore running after %1 minutes")
                          .arg(DeviceBackupStatus::runningLimitMs() / 60000.0);
            break;
        case DeviceBackupStatus::Cancelled:
            failure = CANCELLED_BY_USER;
            break;
        }
    }
    if (failure.isEmpty()) {
        QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName() + TITLE_SUFFIX,
                        RESTORE_INITIATED, QMessageBox::Ok, this);
        box.exec();
    } else {
        reportFailure(failure);
    }

    // Disconnected before the signal so that the next run's connect is the only one; resetProgress
    // comes first so the dialog is idle when the waiting caller resumes.
    if (m_pkProcess != nullptr) {
        disconnect(m_pkProcess, &ToolProcess::finished, this, &DialogRestore::do_restoreAndroidDatafinished);
    }
    resetProgress();
    emit restoreAndroidDatafinished();
    qDebug() << "Restore finished with code " << p_iExitCode;
}

void DialogRestore::retoreFactoryData()
{
    if (!m_kDevice) {
        getLogHandler()->logMessage(Logger::WARNING, QStringLiteral("Invalid device"));
        return;
    }
    setCursor(Qt::WaitCursor);
    m_pkUi->progressBar->setRange(0, 0);
    m_pkUi->progressBar->show();

    // A failing step skips the rest; the partition is always made read-only
    // again.
    QString failure;
    // Keeps only the first failure, with its arguments and exit code, e.g. "adb root returned 1";
    // every later call returns at once.
    const auto step = [this, &failure](const QStringList& p_kArgs) {
        if (!failure.isEmpty()) {
            return;
        }
        const int code = m_kStatus.runAdb(p_kArgs, kCommandTimeoutMs, true);
        if (code != 0) {
            failure = QStringLiteral("adb %1 returned %2").arg(p_kArgs.join(QLatin1Char(' '))).arg(code);
        }
    };
    step({ QStringLiteral("root") });
    step({ QStringLiteral("wait-for-device") });
    step({ QStringLiteral("shell"), QStringLiteral("mount"), QStringLiteral("-o"),
           QStringLiteral("remount,rw"), kFactoryPartition });
    if (failure.isEmpty()) {
        const QString adb = FlashUtils::m_pkManager != nullptr
            ? FlashUtils::m_pkManager->getTool(QStringLiteral("adb"))
            : QString();
        if (adb.isEmpty()) {
            failure = QStringLiteral("ADB not found");
        } else if (!pushFactory(adb, m_pkUi->lineEdit_factory->text())) {
            failure = QStringLiteral("adb push %1 %2 failed")
                          .arg(m_pkUi->lineEdit_factory->text(), kFactoryPartition);
        }
    }
    // The earlier failure is set aside and cleared so the read-only remount still runs; it
    // outranks a failing remount, which is reported only when every earlier step succeeded.
    const QString earlier = failure;
    failure.clear();
    step({ QStringLiteral("shell"), QStringLiteral("mount"), QStringLiteral("-o"),
           QStringLiteral("remount,ro"), kFactoryPartition });
    if (!earlier.isEmpty()) {
        failure = earlier;
    }

    // Success shows no box here; only a failure is reported.
    setCursor(Qt::ArrowCursor);
    m_pkUi->progressBar->setMaximum(100);
    m_pkUi->progressBar->hide();
    if (!failure.isEmpty()) {
        reportFailure(failure);
    }
}

bool DialogRestore::pushFactory(const QString& p_sAdb, const QString& p_sFolder)
{
    const QStringList args { QStringLiteral("-s"), m_kDevice->getPlatformSerial(), QStringLiteral("push"),
                             p_sFolder, kFactoryPartition };
    MessageHandler::instance()->logMessage(
        LOG_INFO, QStringLiteral("Executing ") + DialogToolProcess::commandLine(p_sAdb, args));
    // Each push gets a fresh process, deleting the one from the previous push; the last one is
    // kept until the next push or the destructor.
    delete m_pkPushProcess;
    m_pkPushProcess = new DialogToolProcess();
    m_pkPushProcess->setProcessChannelMode(QProcess::MergedChannels);
    // Set before start because the limit timer is armed when the process reports started.
    m_pkPushProcess->setTimeLimit(DeviceBackupStatus::runningLimitMs());
    QEventLoop loop;
    // The loop ends only on finished; Cancel and the running limit both stop adb through stop()
    // rather than quitting the loop themselves.
    connect(m_pkPushProcess, &ToolProcess::finished, &loop, &QEventLoop::quit);
    m_pkPushProcess->start(p_sAdb, args, QIODevice::ReadWrite);
    if (!m_pkPushProcess->waitForStarted(kStartTimeoutMs)) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Failed to execute ") + p_sAdb);
        return false;
    }
    loop.exec();
    const QString output = QString::fromLocal8Bit(m_pkPushProcess->readAll()).trimmed();
    if (!output.isEmpty()) {
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Factory restore result: \n") + output);
    }
    if (m_pkPushProcess->timedOut()) {
        getLogHandler()->logMessage(Logger::WARNING,
                                    QStringLiteral("The factory push was stopped after %1 minutes")
                                        .arg(DeviceBackupStatus::runningLimitMs() / 60000.0));
    }
    return m_pkPushProcess->succeeded();
}

void DialogRestore::on_pushButton_Cancel_clicked()
{
    // cancel() turns a status poll in progress into Cancelled; the process stops act on whichever
    // adb is still running.
    m_kStatus.cancel();
    if (m_pkProcess != nullptr) {
        m_pkProcess->stop();
    }
    if (m_pkPushProcess != nullptr) {
        m_pkPushProcess->stop();
    }
    getLogHandler()->logMessage(Logger::INFO, CANCELLED_BY_USER);
    resetProgress();
    accept();
}

void DialogRestore::do_restoreFactoryDatafinished(int p_iExitCode)
{
    emit restoreFactoryDatafinished();
    qDebug() << "restore factory finished with code " << p_iExitCode;
}
