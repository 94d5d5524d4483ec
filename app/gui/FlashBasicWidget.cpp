/*
 * Loads a local flash file or archive, lists the flash files an archive holds and the
 * configurations of the loaded file, and reports the chosen configuration to its owner.
 * loadLocalFile starts every new load; m_bLoading guards it, and it unpacks an archive beside
 * itself. loadLocalFlashFile then parses one flash file, and loadFlashConfigs fills the
 * configuration combo. m_pConfiguration changes only in setCurrentConfiguration, which also emits
 * flashFileChanged. In the full form, the archive line takes drops and a watcher offers a reload
 * when the file changes on disk; the compact form hides those controls.
 */
#include "FlashBasicWidget.h"

#include "DocumentationLink.h"
#include "FormWidget.h"

#include "ui_FlashBasicWidget.h"

#include <FMConst.h>
#include <FileManager2.h>
#include <MessageHandler.h>
#include <ToolConst.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QtDebug>

#include <memory>

const QString FlashBasicWidget::ALREADY_LOADING_MESSAGE
    = QStringLiteral("Another file is already loading. Ignore this new load");
const QString FlashBasicWidget::NO_FLASH_FILE_IN_ARCHIVE_MESSAGE
    = QStringLiteral("There is no flash file in the archive");
const QString FlashBasicWidget::INVALID_GROUP_FORM_MESSAGE
    = QStringLiteral("Cannot create dialog for group configuration: Invalid form description");
const QString FlashBasicWidget::LOAD_FAILED_STATUS = QStringLiteral("Failed to load %1");
const QString FlashBasicWidget::NOT_A_FLASH_FILE_REASON
    = QStringLiteral("not a valid flash file or flash archive");
const QString FlashBasicWidget::MISSING_FILE_REASON = QStringLiteral("the file does not exist");

namespace {

const QString kFlashJson = QStringLiteral("flash.json");
const QString kFlashXml = QStringLiteral("flash.xml");
// The result code of the Restore Defaults button in the groups dialog, distinct from QDialog's
// Rejected (0) and Accepted (1).
const int kRestoreDefaults = 2;

// "*.*" would match only names with a dot here.
const QString kBrowseFilters
    = QStringLiteral("Flash File (*.json *.xml *.zip *.tgz *.tar.gz);;Flash config file (*.json *.xml);;"
                     "Flash archive file (*.zip *.tgz *.tar.gz);;All file(*)");

// The local path of a dropped URL when it names an archive or a flash file;
// empty otherwise.
QString droppedFlashFile(const QUrl& p_kUrl)
{
    // toLocalFile gives an empty path for any non-file URL, such as a dropped web link, so it is
    // refused.
    const QString path = p_kUrl.toLocalFile();
    if (path.isEmpty()) {
        return QString();
    }
    const FileManager2::FileType type = FileManager2::getFileType(path);
    // Only what FileManager2 types as an archive or a flash file passes.
    return type == FileManager2::FT_ARCHIVE || type == FileManager2::FT_FLASH_FILE ? path : QString();
}

QString fileMissingText(const QString& p_sFile)
{
    return QStringLiteral("File %1 does not exist anymore").arg(p_sFile);
}

} // namespace

// The one-argument form builds the full page.
FlashBasicWidget::FlashBasicWidget(QWidget* p_pkParent)
    : FlashBasicWidget(false, p_pkParent)
{
}

FlashBasicWidget::FlashBasicWidget(bool p_bCompact, QWidget* p_pkParent)
    : QWidget(p_pkParent)
    , m_pUi(new Ui_FlashBasicWidget)
{
    m_pUi->setupUi(this);
    connect(this, &FlashBasicWidget::flashFileChanged, this, &FlashBasicWidget::do_flashFileChanged);
    m_pUi->comboBoxCfgs->setEnabled(false);
    m_pUi->comboBoxCfgs->clear();
    // Browsing starts in the download folder until a file has been loaded.
    m_sBrowseFolder = ToolConst::onUsingDownloadDirName;
    m_pUi->widgetProgressBar->hide();
    m_pUi->toolButtonDocumentation->hide();

    if (!p_bCompact) {
        m_pUi->browseArchive->setStyleSheet(m_pUi->browseArchive->styleSheet()
                                            + ToolConst::StylePushButtonCorvaneBlue);
        m_pUi->txtArchive->setAcceptDrops(true);
        // Drags and drops on the archive line are handled in eventFilter.
        m_pUi->txtArchive->installEventFilter(this);
        // Only the full form creates this question, and the watcher code does nothing without it.
        // It is built once and reused by do_localFileChanged; Escape answers No.
        m_pReloadQuestion = new QMessageBox(
            QMessageBox::Warning, QCoreApplication::applicationName(),
            tr("Flash file in local tab has changed on disk since it was loaded.\nDo you want to reload it?"),
            QMessageBox::Yes | QMessageBox::No, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        m_pReloadQuestion->setDefaultButton(QMessageBox::Yes);
        m_pReloadQuestion->setEscapeButton(QMessageBox::No);
    } else {
        m_pUi->txtArchive->hide();
        m_pUi->browseArchive->hide();
        m_pUi->progressBarLabel->hide();
        m_pUi->txtArchive->setAcceptDrops(false);
        m_pUi->toolButtonReload->hide();
        m_pUi->checkArchive->hide();
        m_pUi->label_iconCorvane->hide();
        // Shrinks the page to the controls that are still shown.
        adjustSize();
    }
}

FlashBasicWidget::~FlashBasicWidget()
{
    // The toolkit's debug output, which the programs route into their log.
    qDebug("destructor flashBasicWidget");
    m_pFlashFile.reset();
    delete m_pFileWatcher;
    m_pFileWatcher = nullptr;
    delete m_pUi;
    m_pConfiguration.reset();
}

// ---- Loading ----

QString FlashBasicWidget::unpackFolder(const QString& p_sArchive) const
{
    // The folder beside the archive, named after its base name as FileManager2 computes it.
    // on_comboXmlFlashFile_activated uses the same function, so its paths match the ones built
    // here.
    return FileManager2::getFileFolder(p_sArchive)
        .filePath(FileManager2::getFileBaseName(QFileInfo(p_sArchive).fileName()));
}

void FlashBasicWidget::loadLocalFile(const QString& p_sFile)
{
    // A second load is logged and dropped, not queued. The processEvents below can deliver a drop,
    // a click or a watcher signal while this one runs.
    if (m_bLoading) {
        getLogHandler()->logMessage(Logger::WARNING, ALREADY_LOADING_MESSAGE);
        return;
    }
    m_bLoading = true;
    m_pConfiguration.reset();

    const QString absolute = QFileInfo(p_sFile).absoluteFilePath();
    // Browsing then starts in the folder of the file being loaded.
    m_sBrowseFolder = QFileInfo(absolute).absolutePath();
    m_pUi->txtArchive->setText(QDir::toNativeSeparators(absolute));

    m_pFlashFile.reset();
    // Listeners, such as FlashBasicDialog's start button, see no usable file during the load.
    // loadFlashConfigs below sends the same through setCurrentConfiguration.
    emit flashFileChanged(false);
    emit statusText(QStringLiteral("Loading ") + QFileInfo(absolute).fileName()
                    + QStringLiteral(", please wait ..."));

    m_pUi->widgetProgressBar->show();
    m_pUi->comboXmlFlashFile->clear();
    // With no flash file, this empties and disables the configuration combo and clears
    // m_pConfiguration.
    loadFlashConfigs();
    m_pUi->comboBoxCfgs->setEnabled(false);
    m_pUi->browseArchive->setEnabled(false);
    m_pUi->comboXmlFlashFile->setEnabled(false);
    m_pUi->toolButtonReload->setEnabled(false);
    // The disabled controls and the busy indicator are painted before the work.
    QCoreApplication::processEvents();

    QString path = absolute;
    const FileManager2::FileType type = FileManager2::getFileType(absolute);
    if (type == FileManager2::FT_ARCHIVE) {
        const QString folder = unpackFolder(absolute);
        // If unpacking fails, or the archive holds no flash file, path stays the archive itself
        // and is passed to loadLocalFlashFile unchanged.
        if (FileManager2::unzipArchiveWithEvents(absolute, folder, FMConst::ALWAYS_UNZIP_FLAG)) {
            const QStringList names = FileManager2::getFiles(folder, FileManager2::FT_FLASH_FILE);
            if (names.isEmpty()) {
                getLogHandler()->logMessage(Logger::ERROR, NO_FLASH_FILE_IN_ARCHIVE_MESSAGE);
            } else {
                getLogHandler()->logMessage(Logger::DEBUG,
                                            QStringLiteral("List of flash files in ")
                                                + QFileInfo(absolute).fileName() + QStringLiteral(" = {")
                                                + names.join(QStringLiteral(", ")) + QStringLiteral("}"));
                QComboBox* combo = m_pUi->comboXmlFlashFile;
                for (const QString& name : names) {
                    combo->addItem(name, folder + QDir::separator() + name);
                }
                // The order of choice is the remembered file name, then flash.json, then
                // flash.xml; otherwise the first item added stays current. Example: with the names
                // "a.xml" and "flash.xml" and nothing remembered, flash.json is not found, and
                // flash.xml at index 1 is selected.
                int selected = combo->findText(ToolConst::latestXmlFileInLocal,
                                               Qt::MatchExactly | Qt::MatchCaseSensitive);
                // Searching stops at the first name found, so a later preference never overrides
                // an earlier one.
                for (const QString& preferred : { kFlashJson, kFlashXml }) {
                    if (selected < 0) {
                        selected = combo->findText(preferred, Qt::MatchExactly | Qt::MatchCaseSensitive);
                    }
                }
                if (selected >= 0) {
                    combo->setCurrentIndex(selected);
                }
                // Built the same way as the item data, so it is the path of the selected entry.
                path = folder + QDir::separator() + combo->currentText();
            }
        }
    } else if (type == FileManager2::FT_FLASH_FILE) {
        m_pUi->comboXmlFlashFile->addItem(QFileInfo(absolute).fileName(), absolute);
        // The line holds the same absolute path with the platform's separators.
        path = m_pUi->txtArchive->text();
    } else {
        // Anything else ends the load here, including a path that no longer exists.
        getLogHandler()->logMessage(Logger::ERROR,
                                    QStringLiteral("'") + m_pUi->txtArchive->text() + QStringLiteral("' is ")
                                        + NOT_A_FLASH_FILE_REASON);
        // The load ends here: the status line says so instead of "please wait".
        emit statusText(LOAD_FAILED_STATUS.arg(m_pUi->txtArchive->text()) + QStringLiteral(": ")
                        + (QFileInfo::exists(absolute) ? NOT_A_FLASH_FILE_REASON : MISSING_FILE_REASON));
        m_pUi->comboXmlFlashFile->clear();
        m_pFlashFile.reset();
        loadFlashConfigs();
        setIconTrueFalseInLabel(m_pUi->checkArchive, false);
        setAllWidgetEnabled(true);
        m_pUi->widgetProgressBar->hide();
        // The flag is cleared only after the controls are restored, on this early exit as well.
        m_bLoading = false;
        return;
    }

    m_pUi->widgetProgressBar->hide();
    loadLocalFlashFile(path);
    // Runs whether or not the flash file loaded; the flag is cleared last, as on the early exit.
    setAllWidgetEnabled(true);
    m_bLoading = false;
}

void FlashBasicWidget::loadLocalFlashFile(const QString& p_sPath)
{
    m_pFlashFile = FlashFileManager::loadFromFile(p_sPath, true);
    // Fills the configuration combo and sets m_pConfiguration from its current entry.
    loadFlashConfigs();
    const QString shown = QDir::toNativeSeparators(p_sPath);
    if (m_pFlashFile) {
        // Runs after loadFlashConfigs, so it stores the configuration that was just selected.
        rememberSelection();
        // The path shown in the status text; getCurrentFlashFileId repeats it.
        m_pFlashFile->setFileInfo(shown);
        // The details walk every command: built only for a log that takes them.
        if (m_pConfiguration && getLogHandler()->isLoggable(Logger::DEBUG)) {
            getLogHandler()->logMessage(Logger::DEBUG, m_pConfiguration->getDetails());
        }
        // The line's file is watched, which for an archive is the archive, not the unpacked flash
        // file.
        setLocalFileToMonitor(m_pUi->txtArchive->text());
        const QString text = QStringLiteral("Flash file ") + shown + QStringLiteral(" [")
            + (m_pConfiguration ? m_pConfiguration->getName() : QString()) + QStringLiteral("] loaded");
        emit statusText(text);
        getLogHandler()->logMessage(Logger::INFO, text);
    } else {
        m_pUi->comboBoxCfgs->setEnabled(false);
        // After a failure, the file combo stays usable when it has entries, so another flash file
        // of the archive can be tried.
        m_pUi->comboXmlFlashFile->setEnabled(m_pUi->comboXmlFlashFile->count() > 0);
        const QString text = LOAD_FAILED_STATUS.arg(shown);
        emit statusText(text);
        getLogHandler()->logMessage(Logger::ERROR, text);
    }
    setIconTrueFalseInLabel(m_pUi->checkArchive, !m_pFlashFile.isNull());
}

void FlashBasicWidget::on_comboXmlFlashFile_activated(const QString& p_sText)
{
    if (p_sText.isEmpty()) {
        return;
    }
    const QString line = QFileInfo(m_pUi->txtArchive->text()).absoluteFilePath();
    // For an archive, the chosen name in its unpack folder; for a single flash file, the line
    // itself, as loadLocalFile built it.
    const QString path = FileManager2::getFileType(line) == FileManager2::FT_ARCHIVE
        ? unpackFolder(line) + QDir::separator() + p_sText
        : m_pUi->txtArchive->text();
    loadLocalFlashFile(path);
}

void FlashBasicWidget::on_browseArchive_clicked(bool)
{
    // Opens at the loaded file when there is one, else at the last browse folder.
    const QString start = m_pUi->txtArchive->text().isEmpty() ? m_sBrowseFolder : m_pUi->txtArchive->text();
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Select flash file"), start, kBrowseFilters);
    if (!chosen.isEmpty()) {
        loadLocalFile(chosen);
    }
}

void FlashBasicWidget::reportMissingFile()
{
    const QString text = fileMissingText(m_pUi->txtArchive->text());
    getLogHandler()->logMessage(Logger::ERROR, text);
    QMessageBox::critical(this, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

void FlashBasicWidget::on_toolButtonReload_clicked()
{
    const QString line = m_pUi->txtArchive->text();
    if (line.isEmpty()) {
        return;
    }
    // A missing file is reported in a message box and the log instead of being loaded.
    if (QFileInfo::exists(line)) {
        loadLocalFile(QFileInfo(line).absoluteFilePath());
    } else {
        reportMissingFile();
    }
}

void FlashBasicWidget::reloadLatestFlashFile()
{
    const QFileInfo latest(ToolConst::latestArchiveFileInLocal);
    // Needs both the setting and an existing remembered archive; otherwise nothing is loaded.
    if (ToolConst::RELOAD_LOCAL_TAB_SETTINGS && latest.exists()) {
        loadLocalFile(latest.absoluteFilePath());
    }
}

void FlashBasicWidget::rememberSelection() const
{
    // Stores the configuration's key, the item data, not its displayed name.
    ToolConst::setLatestSelectedFileInLocal(m_pUi->txtArchive->text(),
                                            m_pUi->comboXmlFlashFile->currentText(),
                                            m_pUi->comboBoxCfgs->currentData().toString());
}

void FlashBasicWidget::setIconTrueFalseInLabel(QLabel* p_pkLabel, bool p_bOk)
{
    p_pkLabel->setPixmap(QPixmap(p_bOk ? QStringLiteral(":/icons/icons/weather-clear.png")
                                       : QStringLiteral(":/icons/icons/error.png")));
}

void FlashBasicWidget::setAllWidgetEnabled(bool p_bEnabled)
{
    m_pUi->browseArchive->setEnabled(p_bEnabled);
    m_pUi->comboXmlFlashFile->setEnabled(p_bEnabled);
    m_pUi->toolButtonReload->setEnabled(p_bEnabled);
    // The file combo stays disabled while it is empty, even when the controls are enabled.
    if (m_pUi->comboXmlFlashFile->count() == 0) {
        m_pUi->comboXmlFlashFile->setEnabled(false);
    }
}

// ---- Drops ----

bool FlashBasicWidget::allowFileDrop(QDropEvent* p_pkEvent) const
{
    // No drop is taken during a load, or when the data carries no URLs.
    if (p_pkEvent == nullptr || m_bLoading || p_pkEvent->mimeData() == nullptr
        || !p_pkEvent->mimeData()->hasUrls()) {
        return false;
    }
    // One usable URL among several is enough.
    for (const QUrl& url : p_pkEvent->mimeData()->urls()) {
        if (!droppedFlashFile(url).isEmpty()) {
            return true;
        }
    }
    return false;
}

void FlashBasicWidget::fileDropped(QDropEvent* p_pkEvent)
{
    if (p_pkEvent == nullptr || m_bLoading || p_pkEvent->mimeData() == nullptr) {
        return;
    }
    // Only the first usable URL is loaded; the rest are ignored.
    for (const QUrl& url : p_pkEvent->mimeData()->urls()) {
        const QString path = droppedFlashFile(url);
        if (!path.isEmpty()) {
            loadLocalFile(path);
            return;
        }
    }
}

bool FlashBasicWidget::eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent)
{
    const QEvent::Type type = p_pkEvent->type();
    if (p_pkWatched != m_pUi->txtArchive
        || (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)) {
        return QWidget::eventFilter(p_pkWatched, p_pkEvent);
    }
    // The drag-enter, drag-move and drop events are all QDropEvent objects in Qt, so the cast
    // holds for the three types let through.
    QDropEvent* drop = static_cast<QDropEvent*>(p_pkEvent);
    const bool allowed = allowFileDrop(drop);
    if (allowed) {
        drop->acceptProposedAction();
    } else {
        // A refused drag is accepted with no action. Returning true consumes it in both cases, so
        // the line edit never inserts the dropped text itself.
        drop->setDropAction(Qt::IgnoreAction);
        drop->accept();
    }
    // A load starts only on the drop itself, never while dragging.
    if (type == QEvent::Drop && allowed) {
        fileDropped(drop);
    }
    return true;
}

// ---- Watching the loaded file ----

void FlashBasicWidget::setLocalFileToMonitor(const QString& p_sPath)
{
    if (m_pReloadQuestion == nullptr) {
        return;
    }
    // Only one watcher exists at a time.
    dropFileWatcher();
    getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Monitoring ") + p_sPath);
    // It has no parent; dropFileWatcher or the destructor frees it.
    m_pFileWatcher = new QFileSystemWatcher();
    // The absolute path matches the path that do_localFileChanged compares against.
    m_pFileWatcher->addPath(QFileInfo(p_sPath).absoluteFilePath());
    connect(m_pFileWatcher, &QFileSystemWatcher::fileChanged, this, &FlashBasicWidget::do_localFileChanged);
}

void FlashBasicWidget::dropFileWatcher()
{
    if (m_pFileWatcher != nullptr) {
        // Disconnected first, so no further signal reaches this widget. It is deleted later
        // because this can run inside its own fileChanged signal, through do_localFileChanged, a
        // reload, loadLocalFile and setLocalFileToMonitor.
        m_pFileWatcher->disconnect(this);
        m_pFileWatcher->deleteLater();
        m_pFileWatcher = nullptr;
    }
}

void FlashBasicWidget::clearFileSystemWatcher()
{
    dropFileWatcher();
}

void FlashBasicWidget::mainWindowQuit()
{
    clearFileSystemWatcher();
}

void FlashBasicWidget::do_localFileChanged(const QString& p_sPath)
{
    // Ignored while the page is hidden, while a load runs, while the question is already open, or
    // for any other path than the loaded one.
    if (m_pReloadQuestion == nullptr || !isVisible() || m_bLoading || m_bAskingReload
        || p_sPath != QFileInfo(m_pUi->txtArchive->text()).absoluteFilePath()) {
        return;
    }
    getLogHandler()->logMessage(
        Logger::WARNING,
        QStringLiteral("Flash file %1 has changed on disk since it was loaded").arg(p_sPath));
    m_bAskingReload = true;
    // exec runs a nested event loop, and the flag keeps further change signals from opening a
    // second question.
    const int answer = m_pReloadQuestion->exec();
    m_bAskingReload = false;
    if (answer == QMessageBox::Yes) {
        on_toolButtonReload_clicked();
    } else if (!QFileInfo::exists(m_pUi->txtArchive->text())) {
        reportMissingFile();
        clearFileSystemWatcher();
    }
}

// ---- Configurations ----

void FlashBasicWidget::loadFlashConfigs()
{
    QComboBox* combo = m_pUi->comboBoxCfgs;
    QSharedPointer<FlashConfiguration> current;
    {
        // Blocking the combo's signals keeps clear and addItem from calling
        // on_comboBoxCfgs_currentIndexChanged for each step. The blocker ends with this block, and
        // setCurrentConfiguration reports the result once.
        const QSignalBlocker blocker(combo);
        combo->clear();
        if (!m_pFlashFile) {
            combo->setEnabled(false);
        } else {
            const QSharedPointer<FlashConfiguration> defaultConfiguration
                = m_pFlashFile->getDefaultConfiguration();
            QStringList keys;
            int defaultRow = -1;
            QString defaultBrief;
            for (const auto& entry : m_pFlashFile->getConfigurationsList()) {
                const QSharedPointer<FlashConfiguration>& configuration = entry.second;
                const bool isDefault = configuration == defaultConfiguration;
                // Configurations hidden from the end user are left out, except the default, which
                // is always listed.
                if (configuration->isHiddenToEndUser()) {
                    if (!isDefault) {
                        getLogHandler()->logMessage(
                            Logger::DEBUG,
                            QStringLiteral("Configuration \"%1\" ignored").arg(configuration->getName()));
                        continue;
                    }
                    getLogHandler()->logMessage(
                        Logger::DEBUG,
                        QStringLiteral("\"hiddenToEndUser\" flag is ignored on default configuration"));
                }
                // Each entry shows the name, keeps its key as item data, and has its brief as
                // tooltip.
                combo->addItem(configuration->getName(), entry.first);
                combo->setItemData(combo->count() - 1, configuration->getBrief(), Qt::ToolTipRole);
                keys << entry.first;
                if (isDefault) {
                    defaultRow = combo->count() - 1;
                    defaultBrief = configuration->getBrief();
                }
            }
            // With fewer than two entries there is nothing to choose, so the combo stays disabled;
            // a single entry is current because it was the first added.
            if (combo->count() < 2) {
                combo->setEnabled(false);
            } else {
                const QString& remembered = ToolConst::latestFlashConfigInLocal;
                // The remembered key is used only when it is among the listed keys. Otherwise the
                // default row is used, and a defaultRow of -1 leaves no entry current.
                if (!remembered.isEmpty() && keys.contains(remembered)) {
                    const int row = combo->findData(remembered);
                    combo->setCurrentIndex(row);
                    combo->setToolTip(combo->itemData(row, Qt::ToolTipRole).toString());
                } else {
                    combo->setCurrentIndex(defaultRow);
                    combo->setToolTip(defaultBrief);
                }
                combo->setEnabled(true);
            }
            if (combo->count() > 0) {
                current = m_pFlashFile->getConfiguration(combo->currentData().toString());
            }
            if (combo->count() >= 2) {
                m_pUi->toolButton_FlashGroups->setEnabled(current && current->hasGroups());
            }
        }
    }
    setCurrentConfiguration(current);
}

void FlashBasicWidget::setCurrentConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    m_pConfiguration = p_kConfiguration;
    // Emitted on every call, even when the configuration has not changed.
    emit flashFileChanged(!m_pConfiguration.isNull());
    if (p_kConfiguration && p_kConfiguration->hasDocumentation()) {
        emit documentationChanged();
    }
}

void FlashBasicWidget::on_comboBoxCfgs_currentIndexChanged(int p_iIndex)
{
    if (!m_pFlashFile) {
        return;
    }
    // An index of -1 gives an invalid key and so a null configuration, which is reported as no
    // usable file.
    const QVariant key = m_pUi->comboBoxCfgs->itemData(p_iIndex);
    const QSharedPointer<FlashConfiguration> configuration = key.isValid()
        ? m_pFlashFile->getConfiguration(key.toString())
        : QSharedPointer<FlashConfiguration>();
    if (configuration) {
        if (getLogHandler()->isLoggable(Logger::DEBUG)) {
            getLogHandler()->logMessage(Logger::DEBUG, configuration->getDetails());
        }
        // The file info becomes the selected file's item data, the path built when the file combo
        // was filled.
        const QString path = m_pUi->comboXmlFlashFile->currentData().toString();
        m_pFlashFile->setFileInfo(path);
        m_pUi->comboBoxCfgs->setToolTip(configuration->getBrief());
        const QString text = QStringLiteral("Flash file ") + path + QStringLiteral(" [")
            + configuration->getName() + QStringLiteral("]") + QStringLiteral(" loaded");
        emit statusText(text);
        getLogHandler()->logMessage(Logger::INFO, text);
        m_pUi->toolButton_FlashGroups->setEnabled(configuration->hasGroups());
    }
    setCurrentConfiguration(configuration);
    // Every change of configuration is remembered for the next load.
    rememberSelection();
}

void FlashBasicWidget::setWidgetConfigEnabled(bool p_bEnabled)
{
    m_pUi->comboBoxCfgs->setEnabled(p_bEnabled);
    if (p_bEnabled && m_pConfiguration) {
        m_pUi->toolButton_FlashGroups->setEnabled(m_pConfiguration->hasGroups());
    }
}

void FlashBasicWidget::on_toolButton_FlashGroups_clicked()
{
    if (!m_pConfiguration || !m_pConfiguration->hasGroups()) {
        return;
    }
    QDialog* dialog = nullptr;
    FormWidget* form = nullptr;
    QDialogButtonBox* buttons = nullptr;
    if (!FormWidget::createFormDialog(m_pConfiguration->getJsonGroupInterface(), dialog, form, buttons)) {
        getLogHandler()->logMessage(Logger::ERROR, INVALID_GROUP_FORM_MESSAGE);
        return;
    }
    // The holder deletes the dialog on every way out of this function.
    const std::unique_ptr<QDialog> holder(dialog);
    QPushButton* restore = buttons->addButton(QDialogButtonBox::RestoreDefaults);
    // done ends exec with kRestoreDefaults instead of a plain result.
    connect(restore, &QPushButton::clicked, dialog, [dialog] { dialog->done(kRestoreDefaults); });

    // OK applies the form; Restore Defaults refills it and shows the dialog again; any other
    // result, such as Cancel, leaves the configuration as it was.
    for (;;) {
        const int result = dialog->exec();
        if (result == QDialog::Accepted) {
            break;
        }
        if (result != kRestoreDefaults) {
            return;
        }
        // Restore Defaults only refills the form; OK applies it.
        form->setForm(m_pConfiguration->getJsonGroupDefaultInterface());
    }
    m_pConfiguration->setJsonGroupInterfaceResult(form->getFormData());
    if (getLogHandler()->isLoggable(Logger::DEBUG)) {
        getLogHandler()->logMessage(Logger::DEBUG, m_pConfiguration->getDetails());
    }
    // Re-sent so that listeners pick up the changed group settings.
    emit flashFileChanged(!m_pFlashFile.isNull());
}

void FlashBasicWidget::on_toolButtonDocumentation_clicked()
{
    if (m_pConfiguration && m_pConfiguration->hasDocumentation()) {
        // The link is opened only if DocumentationLink accepts it; a refusal is only logged.
        DocumentationLink::open(m_pConfiguration->getDocumentation(), *getLogHandler());
    }
}

void FlashBasicWidget::do_flashFileChanged(bool p_bIsValid)
{
    // The button shows only for a usable configuration that has documentation.
    m_pUi->toolButtonDocumentation->setVisible(p_bIsValid && m_pConfiguration
                                               && m_pConfiguration->hasDocumentation());
}

// ---- Page interface ----

QSharedPointer<FlashConfiguration> FlashBasicWidget::getCurrentFlashFile() const
{
    return m_pConfiguration;
}

QString FlashBasicWidget::getCurrentFlashFileId() const
{
    if (!m_pFlashFile) {
        return QString();
    }
    // Example: file info "C:\d\flash.json" and configuration "Default" give "C:\d\flash.json
    // [Default]".
    return m_pFlashFile->getFileInfo() + QStringLiteral(" [") + m_pUi->comboBoxCfgs->currentText()
        + QStringLiteral("]");
}

void FlashBasicWidget::onEnter()
{
    // Entering the page during a load does nothing. Otherwise the current entry is applied again,
    // which sends the status and flashFileChanged and remembers the selection.
    if (m_bLoading) {
        return;
    }
    on_comboBoxCfgs_currentIndexChanged(m_pUi->comboBoxCfgs->currentIndex());
    // Pending events are handled before the message views are scrolled to their ends.
    QCoreApplication::processEvents();
    MessageHandler::instance()->scrollTextEditsToBottom();
}

QWidget* FlashBasicWidget::getWidget()
{
    return this;
}

QObject* FlashBasicWidget::getEventMgr()
{
    return this;
}

bool FlashBasicWidget::needDeviceArea()
{
    return true;
}
