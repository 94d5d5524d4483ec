/*
 * Edits the program's options and keeps three places in step: the widgets, the process-wide
 * FMConst and ToolConst values, and the INI options file behind one static QSettings.
 * loadAllOptions fills the widgets from the file and the globals, and it writes a default for each
 * key that is missing. saveAllOptions reads the widgets back, sets the globals, writes the file
 * and applies some settings at once, such as the flash manager's behaviour and the USB port map.
 * The external-tools table mirrors the registry of FlashUtils::m_pkManager; it is written back on
 * save and reset to the four built-in tools on restore.
 */
#include "AppOptions.h"

#include "FileBrowserDelegate.h"
#include "ui_AppOptions.h"

#include <ExternalToolManager.h>
#include <FileManager2.h>
#include <FlashManager.h>
#include <FlashUtils.h>
#include <JsonObject.h>
#include <SingletonException.h>
#include <ToolConst.h>
#include <UsbPortMap.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QThread>
#include <QtDebug>

namespace {

// The ids of the tools the flash commands need by name, with their default
// executables, in the order of a reset table.
struct BuiltInTool
{
    // The registry id, which is also the text shown in the table's name column.
    const char* id;
    // Returns the default executable used when the path cell is empty and when the table is reset.
    const QString& (*defaultPath)();
};
// The rows a reset restores, in this order. These ids cannot be renamed or removed in the table.
const BuiltInTool kBuiltInTools[] = {
    { "fastboot", &FMConst::defaultFastbootCmd },
    { "adb", &FMConst::defaultAdbCmd },
    { "dfuDownloader", &FMConst::defaultDfuDownloaderCmd },
    { "jlinkDownloader", &FMConst::defaultJLinkDownloaderCmd },
};

// A linear search over the four entries; an unknown id gives nullptr.
const BuiltInTool* builtInTool(const QString& p_sId)
{
    for (const BuiltInTool& tool : kBuiltInTools) {
        if (p_sId == QLatin1String(tool.id)) {
            return &tool;
        }
    }
    return nullptr;
}

// Looks of a row of the external-tools table: struck out without a path, red
// and bold when the path is no executable file (a bare program name is looked
// for on PATH, as the registry finds it), amber for a user tool that takes
// the id of a command the system implements itself.
void setExternalToolStyle(QStyleOptionViewItem* p_pkOption, const QModelIndex& p_kIndex)
{
    // Column 1 of the row holds the path, whichever cell is being painted, so both cells of a row
    // look the same.
    const QString path = p_kIndex.sibling(p_kIndex.row(), 1).data(Qt::DisplayRole).toString();
    QColor colour;
    if (path.isEmpty()) {
        p_pkOption->font.setStrikeOut(true);
        return;
    }
    // locateTool resolves a bare name on PATH. An empty result means nothing was found, and it
    // gets the same red as a file that cannot be executed.
    const QString located = FMConst::locateTool(path);
    if (located.isEmpty() || !QFileInfo(located).isExecutable()) {
        colour = Qt::red;
        p_pkOption->font.setWeight(QFont::Bold);
    } else {
        // The amber is skipped without a registry, for built-in ids, and for ids that no internal
        // tool uses; such rows keep the default look.
        const QString id = p_kIndex.sibling(p_kIndex.row(), 0).data(Qt::DisplayRole).toString();
        if (FlashUtils::m_pkManager == nullptr || builtInTool(id) != nullptr
            || !FlashUtils::m_pkManager->getInternalTools().contains(id)) {
            return;
        }
        // Reached only for a user tool whose id is also an internal tool of the manager.
        colour = QColor(253, 184, 19);
    }
    // All three colour groups are set, so the colour holds when the dialog is inactive and on
    // disabled rows.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        p_pkOption->palette.setColor(group, QPalette::Text, colour);
    }
}

// Return or Enter on the table itself (no editor open) edits its current
// cell; without it the key would reach the dialog's default button and save
// the whole dialog. An editor's Return commits it, as the delegate does.
class ReturnEditsCell : public QObject
{
public:
    // The filter is a child of the table, so it is deleted along with it; its caller keeps no
    // pointer.
    explicit ReturnEditsCell(QTableView* p_pkTable)
        : QObject(p_pkTable)
        , m_pkTable(p_pkTable)
    {
        p_pkTable->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* p_pkEvent) override
    {
        // Keys pressed while an editor has focus are not the table's own, so they pass on to the
        // editor.
        if (p_pkEvent->type() != QEvent::KeyPress || !m_pkTable->hasFocus()) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(p_pkEvent);
        // Any modifier except the keypad flag lets the key through, so Shift+Return or Ctrl+Return
        // still reach the dialog.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        // The key is consumed even without a current cell, so a plain Return on the table never
        // closes the dialog.
        if (m_pkTable->currentIndex().isValid()) {
            m_pkTable->edit(m_pkTable->currentIndex());
        }
        return true;
    }

private:
    QTableView* m_pkTable;
};

// The value of a key of the options file; an absent key gets the fallback,
// which is written at once.
QVariant loadKey(QSettings& p_kSettings, const QString& p_sKey, const QVariant& p_kFallback)
{
    // A key that is present is returned as stored, even when its stored value is empty.
    if (p_kSettings.contains(p_sKey)) {
        return p_kSettings.value(p_sKey);
    }
    // The fallback is stored in memory right away; it reaches disk at the next syncSettings.
    p_kSettings.setValue(p_sKey, p_kFallback);
    return p_kFallback;
}

QString absolutePath(const QString& p_sFolder)
{
    return QDir(p_sFolder).absolutePath();
}

// The folder named in the line edit, created with its parents when missing;
// its absolute path.
QString createdFolder(const QString& p_sFolder)
{
    // If the folder cannot be created, the absolute path is still returned and saved.
    QDir().mkpath(p_sFolder);
    return absolutePath(p_sFolder);
}

// The path of a folder with links resolved when it exists.
QString resolvedFolder(const QString& p_sFolder)
{
    // canonicalFilePath is empty for a path that does not exist. Such a path is made absolute and
    // cleaned instead, with "." and ".." removed.
    const QString canonical = QFileInfo(p_sFolder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(absolutePath(p_sFolder)) : canonical;
}

// A GP flag field that holds only the fixed "0x" of its input mask is empty.
bool isEmptyGpFlag(const QString& p_sText)
{
    // The input mask shows its literal "0x" even when no hex digit has been typed.
    return p_sText.isEmpty() || p_sText == QLatin1String("0x");
}

} // namespace

// Refuses an empty path, a root, the home folder itself and any parent of home. Example with home
// "/home/ann": "/home" is refused because "/home/ann" starts with "/home/"; "/home/ann/dl" is
// allowed. An empty line edit resolves to the working folder and is checked as that.
bool AppOptions::refusesToEmpty(const QString& p_sFolder)
{
    const QString folder = resolvedFolder(p_sFolder);
    const QString home = resolvedFolder(QDir::homePath());
    if (folder.isEmpty() || QDir(folder).isRoot()) {
        return true;
    }
    // The added '/' stops "/home/an" from counting as a parent of "/home/ann".
    return home == folder || home.startsWith(folder + QLatin1Char('/'));
}

const QString AppOptions::APPLICATION_LOG_CHANGE_NOTICE
    = QStringLiteral("Changes on application logs settings will take effect on next launch.");
// %1 is the folder text exactly as the user typed it, not its resolved form.
const QString AppOptions::REFUSED_DELETE_MESSAGE = QStringLiteral("Refused to delete %1");
const QString AppOptions::DOWNLOAD_DELETE_SUCCEEDED = QStringLiteral("Delete download directory succeed");
// removeDir may stop partway, which is why the failure texts warn about partial deletion.
const QString AppOptions::DOWNLOAD_DELETE_FAILED
    = QStringLiteral("Delete download directory failed\nSome content may have been deleted");
const QString AppOptions::CONFIGURATION_DELETE_SUCCEEDED
    = QStringLiteral("Delete configuration directory succeed");
const QString AppOptions::CONFIGURATION_DELETE_FAILED
    = QStringLiteral("Delete configuration directory failed\nSome content may have been deleted");
const QString AppOptions::VALID_XML = QStringLiteral("Your log is a valid XML document");
const QString AppOptions::INVALID_XML = QStringLiteral("Your log is NOT a valid XML document");
const QString AppOptions::VALID_JSON = QStringLiteral("Your log is a valid JSon document");
const QString AppOptions::INVALID_JSON = QStringLiteral("Your log is NOT a valid JSon document");
// Executables carry no suffix here; "*" lists every file (the second filter
// is FileBrowserDelegate::ALL_FILES_FILTER, written out: statics of other
// files may not be built yet).
const QString AppOptions::TOOLS_FILTER = QStringLiteral("Tools (*);;All file(*)");

// One settings object for the whole process. Each new dialog replaces it, and the destructor
// deletes it and resets this to null.
QSettings* AppOptions::ms_pkSettings = nullptr;

// The order matters. Settings must exist before the tools table is filled and options are loaded.
// The table must exist before loadAllOptions fills it, and the input masks must be set before the
// loaded text goes into their fields.
AppOptions::AppOptions(FlashManager& p_kFlashManager, QWidget* p_pkParent)
    : QDialog(p_pkParent)
    , m_pkUi(new Ui_AppOptions)
    , m_pkFlashManager(&p_kFlashManager)
{
    m_pkUi->setupUi(this);
    m_sLastFolder = QDir(QDir::homePath()).absoluteFilePath(QStringLiteral(".flasher"));
    // An earlier dialog's settings object, if one is still alive, is deleted here and replaced.
    delete ms_pkSettings;
    ms_pkSettings = new QSettings(ToolConst::defaultOptionName(), QSettings::IniFormat);

    m_pkUi->comboBox_pendingEventResponse->clear();
    // The item data 0, 1 and 2 carries each answer's code; the texts are only what is shown.
    m_pkUi->comboBox_pendingEventResponse->addItem(tr("Ask before flash"), 0);
    m_pkUi->comboBox_pendingEventResponse->addItem(tr("Always flash (Disable check)"), 1);
    m_pkUi->comboBox_pendingEventResponse->addItem(tr("Always cancel flash"), 2);

    setUpToolsTable();

    // A literal "0x" followed by four hex digits, with '_' shown for each one not yet typed.
    // gpFlags below takes eight digits.
    m_pkUi->lineEdit_fastbootVendorID->setInputMask(QStringLiteral("\\0\\xHHHH;_"));
    m_pkUi->gpFlags->setInputMask(QStringLiteral("\\0\\xHHHHHHHH;_"));

    loadAllOptions();

    // Hidden widgets are still loaded and saved; hiding only takes them off the screen.
    for (QWidget* hidden :
         { static_cast<QWidget*>(m_pkUi->checkBox_alwaysUnzipArtifactory),
           static_cast<QWidget*>(m_pkUi->groupBox_configFile),
           static_cast<QWidget*>(m_pkUi->groupBox_cacheManagement),
           static_cast<QWidget*>(m_pkUi->widget_crashinfo),
           static_cast<QWidget*>(m_pkUi->flashLogResultGroup),
           static_cast<QWidget*>(m_pkUi->labelLogSeeDocumentation),
           static_cast<QWidget*>(m_pkUi->groupBox_usbmap),
           static_cast<QWidget*>(m_pkUi->groupBoxStatusServer),
           static_cast<QWidget*>(m_pkUi->checkBox_reloadEditorTabFlashFile),
           static_cast<QWidget*>(m_pkUi->groupBox_autoupdater),
           static_cast<QWidget*>(m_pkUi->widget_group_ethernet), static_cast<QWidget*>(m_pkUi->labelCacheDir),
           static_cast<QWidget*>(m_pkUi->changeCacheDir), static_cast<QWidget*>(m_pkUi->cacheDir),
           static_cast<QWidget*>(m_pkUi->deleteCacheDir), static_cast<QWidget*>(m_pkUi->labelCommandTemplate),
           static_cast<QWidget*>(m_pkUi->m_pkChangeCommandTemplateDir),
           static_cast<QWidget*>(m_pkUi->m_pkCommandTemplateDir) }) {
        hidden->hide();
    }
    m_pkUi->tabOptions->removeTab(m_pkUi->tabOptions->indexOf(m_pkUi->tabPellumDownloader));
    // The pages scroll in a dialog smaller than they are (on a small screen),
    // while OK, Cancel and Restore below them stay in reach.
    auto* pages = new QScrollArea(this);
    pages->setFrameShape(QFrame::NoFrame);
    pages->setWidgetResizable(true);
    // Moves the tabs into a scroll area placed in row 0 across both columns of the grid, where the
    // tabs stood.
    m_pkUi->gridLayout->removeWidget(m_pkUi->tabOptions);
    pages->setWidget(m_pkUi->tabOptions);
    m_pkUi->gridLayout->addWidget(pages, 0, 0, 1, 2);

    // The byte limit is shifted down to whole gigabytes, rounding down.
    m_pkUi->widgetRemoveHistory->setToolTip(
        tr("Cache will be purged only if its size exceed %1 GB").arg(FMConst::MAX_CACHE_SIZE >> 30));
    // The label's own %1 is filled with the number of hardware threads.
    m_pkUi->label_parallelDownloads->setText(
        m_pkUi->label_parallelDownloads->text().arg(QThread::idealThreadCount()));
    m_pkUi->checkBox_usbScanOnPlug->setToolTip(
        tr("Vorteq Lite uses system device events to trigger the usb scans"));
    m_pkUi->labelStatusServerRestartOption->setText(
        QStringLiteral("<img src=\":/icons/icons/alert.png\" width=16 height=16 /> This option requires to "
                       "restart the application"));

    // These four slots are connected by hand. The on_<object>_<signal> slots are connected by name
    // when setupUi runs.
    connect(m_pkUi->m_pkAddTool, &QToolButton::clicked, this, &AppOptions::onAddTool);
    connect(m_pkUi->m_pkRemoveTool, &QToolButton::clicked, this, &AppOptions::onRemoveTool);
    connect(m_pkUi->labelLogSeeDocumentation, &QLabel::linkActivated, this, &AppOptions::showDocumentation);
    connect(m_pkUi->m_pkChangeCommandTemplateDir, &QPushButton::clicked, this,
            &AppOptions::onChangeCommandTemplateDir);
}

// The delegate and model have no parent, so they are deleted here. Deleting the shared settings
// means any later use of ms_pkSettings needs a new dialog first.
AppOptions::~AppOptions()
{
    delete m_pkToolsDelegate;
    delete m_pkUi;
    delete m_pkToolsModel;
    delete ms_pkSettings;
    ms_pkSettings = nullptr;
}

void AppOptions::setFlashManager(FlashManager& p_kFlashManager)
{
    m_pkFlashManager = &p_kFlashManager;
}

void AppOptions::showEvent(QShowEvent* p_pkEvent)
{
    // Each show opens on the first tab, whichever tab was open before.
    m_pkUi->tabOptions->setCurrentIndex(0);
    QDialog::showEvent(p_pkEvent);
}

void AppOptions::accept()
{
    // Saving happens only on OK. Cancel keeps the widgets' edits out of the globals, though the
    // defaults that loading wrote are already in the file.
    saveAllOptions();
    QDialog::accept();
}

void AppOptions::syncSettings()
{
    // A failed write is only logged; the in-memory values stay as they are.
    ms_pkSettings->sync();
    if (ms_pkSettings->status() != QSettings::NoError) {
        getLogHandler()->logMessage(
            Logger::WARNING, QStringLiteral("Cannot write the options file ") + ms_pkSettings->fileName());
    }
}

// ---- Loading, saving, restoring ----

void AppOptions::loadAllOptions()
{
    qDebug() << "loadAllOptions()" << ms_pkSettings->fileName();
    ToolConst::Init();
    // The table comes from the registry, not from the options file.
    fillToolsTable();

    QSettings& settings = *ms_pkSettings;
    Ui_AppOptions& ui = *m_pkUi;
    ui.checkBox_forceSparsing->setChecked(FMConst::FORCE_FASTBOOT_SPARSING);
    ui.spinBox_sparsingSize->setValue(FMConst::FASTBOOT_SPARSING_SIZE);
    ui.checkBox_forceFastbootVendorID->setChecked(FMConst::FORCE_FASTBOOT_VENDOR_ID);
    ui.lineEdit_fastbootVendorID->setText(FMConst::FASTBOOT_VENDOR_ID);
    // The stored delay goes through quint32 before int, the spin box's type.
    ui.spinBox_commandDelay->setValue(static_cast<int>(static_cast<quint32>(FMConst::COMMAND_DELAY)));
    // A missing key gets the absolute default folder, and that value is written into the file.
    ui.cacheDir->setText(loadKey(settings, ToolConst::KEY_CONFIGURATION_DIR,
                                 absolutePath(ToolConst::defaultConfigCacheDirName()))
                             .toString());
    ui.downloadDir->setText(
        loadKey(settings, ToolConst::KEY_DOWNLOAD_DIR, absolutePath(ToolConst::defaultDownloadDirName()))
            .toString());

    ui.checkBoxForceGPFlag->setChecked(loadKey(settings, FMConst::KEY_FORCE_GPFLAG, false).toBool());
    // An empty value counts the same as an absent key: the current USER_GP_FLAG is shown and
    // written.
    const QString gpFlag = settings.value(FMConst::KEY_GPFLAG).toString();
    if (!gpFlag.isEmpty()) {
        ui.gpFlags->setText(gpFlag);
    } else {
        ui.gpFlags->setText(FMConst::USER_GP_FLAG);
        settings.setValue(FMConst::KEY_GPFLAG, FMConst::USER_GP_FLAG);
    }

    // From here on, each global is set from the file and then mirrored into its widget.
    FMConst::ALWAYS_UNZIP_FLAG
        = loadKey(settings, FMConst::KEY_ALWAYS_UNZIP, FMConst::DEFAULT_ALWAYS_UNZIP_FLAG).toBool();
    ui.checkBox_alwaysUnzip->setChecked(FMConst::ALWAYS_UNZIP_FLAG);
    FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY = loadKey(settings, FMConst::KEY_ALWAYS_UNZIP_ARTIFACTORY,
                                                     FMConst::DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY)
                                                 .toBool();
    ui.checkBox_alwaysUnzipArtifactory->setChecked(FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY);
    ToolConst::TOOL_BEHAVIOR = loadKey(settings, ToolConst::KEY_TOOL_BEHAVIOR, 1).toInt();
    ui.checkBox_pollDeviceInfoOnDetection->setChecked(ToolConst::TOOL_BEHAVIOR != 0);
    FMConst::REMOVE_UNZIPPED_DIR_FLAG
        = loadKey(settings, FMConst::KEY_REMOVE_UNZIPPED_DIR, FMConst::DEFAULT_REMOVE_UNZIPPED_DIR_FLAG)
              .toBool();
    ui.checkBox_removeUnzippedDirs->setChecked(FMConst::REMOVE_UNZIPPED_DIR_FLAG);
    FMConst::REMOVE_HISTORY_FLAG
        = loadKey(settings, FMConst::KEY_REMOVE_HISTORY_FLAG, FMConst::DEFAULT_REMOVE_HISTORY_FLAG).toBool();
    ui.checkBox_removeHistory->setChecked(FMConst::REMOVE_HISTORY_FLAG);
    // The age and ask controls are usable only while history removal is on.
    ui.checkBox_removeHistoryAsk->setEnabled(FMConst::REMOVE_HISTORY_FLAG);
    ui.spinBox_removeHistoryAge->setEnabled(FMConst::REMOVE_HISTORY_FLAG);
    FMConst::REMOVE_HISTORY_ASK
        = loadKey(settings, FMConst::KEY_REMOVE_HISTORY_ASK, FMConst::DEFAULT_REMOVE_HISTORY_ASK).toBool();
    ui.checkBox_removeHistoryAsk->setChecked(FMConst::REMOVE_HISTORY_ASK);
    FMConst::REMOVE_HISTORY_AGE = loadKey(settings, FMConst::KEY_REMOVE_HISTORY_AGE,
                                          static_cast<uint>(FMConst::DEFAULT_REMOVE_HISTORY_AGE))
                                      .toUInt();
    ui.spinBox_removeHistoryAge->setValue(static_cast<int>(FMConst::REMOVE_HISTORY_AGE));
    ToolConst::RELOAD_LOCAL_TAB_SETTINGS = loadKey(settings, ToolConst::KEY_RELOAD_LOCAL_TAB_SETTING,
                                                   ToolConst::DEFAULT_RELOAD_LOCAL_TAB_SETTINGS)
                                               .toBool();
    ui.checkBox_reloadLocalTabFlashFile->setChecked(ToolConst::RELOAD_LOCAL_TAB_SETTINGS);
    ToolConst::RELOAD_EDITOR_TAB_SETTINGS = loadKey(settings, ToolConst::KEY_RELOAD_EDITOR_TAB_SETTING,
                                                    ToolConst::DEFAULT_RELOAD_EDITOR_TAB_SETTINGS)
                                                .toBool();
    ui.checkBox_reloadEditorTabFlashFile->setChecked(ToolConst::RELOAD_EDITOR_TAB_SETTINGS);
    ToolConst::DISPLAY_SYSTRAY_NOTIFICATION = loadKey(settings, ToolConst::KEY_DISPLAY_SYSTRAY_NOTIFICATION,
                                                      ToolConst::DEFAULT_DISPLAY_SYSTRAY_NOTIFICATION)
                                                  .toBool();
    ui.checkBox_displaySystrayNotification->setChecked(ToolConst::DISPLAY_SYSTRAY_NOTIFICATION);
    ToolConst::DISPLAY_DOCUMENTATION_POPUP = loadKey(settings, ToolConst::KEY_DISPLAY_DOCUMENTATION_POPUP,
                                                     ToolConst::DEFAULT_DISPLAY_DOCUMENTATION_POPUP)
                                                 .toBool();
    ui.checkBox_displayDocumentationPopup->setChecked(ToolConst::DISPLAY_DOCUMENTATION_POPUP);

    // These come from the globals, not from this file's keys.
    ui.checkBox_usbScanOnPlug->setChecked(ToolConst::isScanOnPlugEnabled());
    ui.lineEdit_usbmap->setText(FMConst::USB_MAP_FILE);
    ui.groupBox_usbmap->setChecked(FMConst::USB_MAP_ENABLED);
    refreshLogWidgets();
    ui.m_pkCommandTemplateDir->setText(ToolConst::getUserCommandTemplatesDirectory());
    // Writes to disk every fallback that loadKey stored above.
    syncSettings();
}

void AppOptions::refreshLogWidgets()
{
    Ui_AppOptions& ui = *m_pkUi;
    ui.flashLogResultGroup->setChecked(FMConst::flashLogResultEnabled_);
    // Paths are shown with native separators; saveAllOptions converts them back before comparing
    // or storing.
    ui.lineEditLogDirectory->setText(QDir::toNativeSeparators(FMConst::logDirectory_));
    ui.lineEditFlashLogResultPattern->setText(
        QDir::toNativeSeparators(FMConst::flashLogResultFileNamePattern_));
    ui.textEditFlashLogResultContent->setPlainText(FMConst::flashLogResultContent_);
    ui.checkBoxFlashLogResultAppend->setChecked(FMConst::flashLogResultAppend_);
    ui.applicationLogGroup->setChecked(FMConst::applicationLogEnabled_);
    ui.lineEditApplicationLogPattern->setText(
        QDir::toNativeSeparators(FMConst::applicationLogFileNamePattern_));
}

void AppOptions::saveAllOptions()
{
    qDebug() << "saveAllOptions()" << ms_pkSettings->fileName();
    QSettings& settings = *ms_pkSettings;
    Ui_AppOptions& ui = *m_pkUi;

    // Each folder is created before its path is kept, so the stored path names a folder that was
    // asked to exist.
    ToolConst::onUsingConfigCacheDirName = createdFolder(ui.cacheDir->text());
    settings.setValue(ToolConst::KEY_CONFIGURATION_DIR, ToolConst::onUsingConfigCacheDirName);
    ToolConst::onUsingDownloadDirName = createdFolder(ui.downloadDir->text());
    settings.setValue(ToolConst::KEY_DOWNLOAD_DIR, ToolConst::onUsingDownloadDirName);

    // The old fastboot and adb keys are removed only after the registry holds those tools.
    // fillToolsTable falls back on them when the registry lacks either one.
    saveToolsTable();
    settings.remove(FMConst::KEY_FASTBOOT);
    settings.remove(FMConst::KEY_ADB);

    settings.setValue(FMConst::KEY_FORCE_FASTBOOT_SPARSING, ui.checkBox_forceSparsing->isChecked());
    settings.setValue(FMConst::KEY_FASTBOOT_SPARSING_SIZE, ui.spinBox_sparsingSize->value());
    settings.setValue(FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID, ui.checkBox_forceFastbootVendorID->isChecked());
    settings.setValue(FMConst::KEY_FASTBOOT_VENDOR_ID, ui.lineEdit_fastbootVendorID->text());
    settings.setValue(FMConst::KEY_COMMAND_DELAY, ui.spinBox_commandDelay->value());

    // An empty flag field is replaced by the default, in the widget too, so the text shown is the
    // one saved.
    if (isEmptyGpFlag(ui.gpFlags->text())) {
        ui.gpFlags->setText(FMConst::DEFAULT_GP_FLAG);
    }
    FMConst::USER_GP_FLAG = ui.gpFlags->text();
    settings.setValue(FMConst::KEY_FORCE_GPFLAG, ui.checkBoxForceGPFlag->isChecked());
    settings.setValue(FMConst::KEY_GPFLAG, FMConst::USER_GP_FLAG);

    FMConst::ALWAYS_UNZIP_FLAG = ui.checkBox_alwaysUnzip->isChecked();
    settings.setValue(FMConst::KEY_ALWAYS_UNZIP, FMConst::ALWAYS_UNZIP_FLAG);
    ToolConst::TOOL_BEHAVIOR = ui.checkBox_pollDeviceInfoOnDetection->isChecked() ? 1 : 0;
    // The behaviour reaches the flash manager at once, without waiting for a restart.
    m_pkFlashManager->setFlashManagerBehavior(
        ToolConst::TOOL_BEHAVIOR != 0 ? FMConst::FM_BEHAVIOR_POLL_DEVICE_INFO : FMConst::FM_BEHAVIOR_NO_POLL);
    settings.setValue(ToolConst::KEY_TOOL_BEHAVIOR, ToolConst::TOOL_BEHAVIOR);
    ToolConst::RELOAD_LOCAL_TAB_SETTINGS = ui.checkBox_reloadLocalTabFlashFile->isChecked();
    settings.setValue(ToolConst::KEY_RELOAD_LOCAL_TAB_SETTING, ToolConst::RELOAD_LOCAL_TAB_SETTINGS);
    ToolConst::RELOAD_EDITOR_TAB_SETTINGS = ui.checkBox_reloadEditorTabFlashFile->isChecked();
    settings.setValue(ToolConst::KEY_RELOAD_EDITOR_TAB_SETTING, ToolConst::RELOAD_EDITOR_TAB_SETTINGS);
    ToolConst::DISPLAY_SYSTRAY_NOTIFICATION = ui.checkBox_displaySystrayNotification->isChecked();
    settings.setValue(ToolConst::KEY_DISPLAY_SYSTRAY_NOTIFICATION, ToolConst::DISPLAY_SYSTRAY_NOTIFICATION);
    ToolConst::DISPLAY_DOCUMENTATION_POPUP = ui.checkBox_displayDocumentationPopup->isChecked();
    settings.setValue(ToolConst::KEY_DISPLAY_DOCUMENTATION_POPUP, ToolConst::DISPLAY_DOCUMENTATION_POPUP);
    FMConst::REMOVE_UNZIPPED_DIR_FLAG = ui.checkBox_removeUnzippedDirs->isChecked();
    settings.setValue(FMConst::KEY_REMOVE_UNZIPPED_DIR, FMConst::REMOVE_UNZIPPED_DIR_FLAG);

    FMConst::USB_MAP_ENABLED = ui.groupBox_usbmap->isChecked();
    FMConst::USB_MAP_FILE = ui.lineEdit_usbmap->text();
    settings.setValue(FMConst::KEY_USB_MAP_ENABLED, FMConst::USB_MAP_ENABLED);
    settings.setValue(FMConst::KEY_USB_MAP_FILE, FMConst::USB_MAP_FILE);
    // The file is synced before the USB map is loaded, so the map's outcome below changes only the
    // in-memory flag.
    syncSettings();
    try {
        if (FMConst::USB_MAP_ENABLED) {
            // A map file that fails to load turns the map off for this session.
            if (!UsbPortMap::instance()->loadConfigFile(FMConst::USB_MAP_FILE)) {
                FMConst::USB_MAP_ENABLED = false;
            }
        } else {
            UsbPortMap::instance()->clear();
        }
    } catch (const SingletonException& exception) {
        FMConst::USB_MAP_ENABLED = false;
        getLogHandler()->logMessage(
            Logger::WARNING, QStringLiteral("No USB port map: ") + QString::fromLatin1(exception.what()));
    }

    ToolConst::setScanOnPlugEnabled(ui.checkBox_usbScanOnPlug->isChecked());

    const QString logFolder = QDir::fromNativeSeparators(ui.lineEditLogDirectory->text());
    const QString applicationPattern = QDir::fromNativeSeparators(ui.lineEditApplicationLogPattern->text());
    // The comparison runs before the setters below, against the values still in effect. Any change
    // to the application log group, the log folder or the log pattern triggers the notice.
    if (ui.applicationLogGroup->isChecked() != FMConst::applicationLogEnabled_
        || logFolder != FMConst::logDirectory_
        || applicationPattern != FMConst::applicationLogFileNamePattern_) {
        getLogHandler()->logMessage(Logger::WARNING, APPLICATION_LOG_CHANGE_NOTICE);
        showMessage(QMessageBox::Information, APPLICATION_LOG_CHANGE_NOTICE);
    }

    ToolConst::setFlashLogResultEnabled(ui.flashLogResultGroup->isChecked());
    ToolConst::setLogDirectory(logFolder);
    ToolConst::setFlashLogResultFileNamePattern(
        QDir::fromNativeSeparators(ui.lineEditFlashLogResultPattern->text()));
    ToolConst::setFlashLogResultContent(ui.textEditFlashLogResultContent->toPlainText());
    // A partly checked box counts as on.
    ToolConst::setFlashLogResultAppend(ui.checkBoxFlashLogResultAppend->checkState() != Qt::Unchecked);
    ToolConst::setApplicationLog(ui.applicationLogGroup->isChecked(), applicationPattern);
    ToolConst::setUserCommandTemplatesDirectory(ui.m_pkCommandTemplateDir->text());

    // Runs after every setter, so that Init sees the new values.
    ToolConst::Init();
}

void AppOptions::restoreAllOptions()
{
    QSettings& settings = *ms_pkSettings;
    Ui_AppOptions& ui = *m_pkUi;
    // saveAllOptions may show a message box, which runs an event loop; keeping the button disabled
    // stops a second restore from starting meanwhile.
    ui.buttonRestore->setEnabled(false);

    // Only the widget is changed here; saveAllOptions at the end writes it to the file.
    ui.checkBoxForceGPFlag->setChecked(false);
    FMConst::ALWAYS_UNZIP_FLAG = FMConst::DEFAULT_ALWAYS_UNZIP_FLAG;
    settings.setValue(FMConst::KEY_ALWAYS_UNZIP, FMConst::ALWAYS_UNZIP_FLAG);
    ui.checkBox_alwaysUnzip->setChecked(FMConst::ALWAYS_UNZIP_FLAG);
    FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY = FMConst::DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY;
    settings.setValue(FMConst::KEY_ALWAYS_UNZIP_ARTIFACTORY, FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY);
    ui.checkBox_alwaysUnzipArtifactory->setChecked(FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY);
    FMConst::REMOVE_UNZIPPED_DIR_FLAG = FMConst::DEFAULT_REMOVE_UNZIPPED_DIR_FLAG;
    settings.setValue(FMConst::KEY_REMOVE_UNZIPPED_DIR, FMConst::REMOVE_UNZIPPED_DIR_FLAG);
    ui.checkBox_removeUnzippedDirs->setChecked(FMConst::REMOVE_UNZIPPED_DIR_FLAG);
    ToolConst::TOOL_BEHAVIOR = 1;
    settings.setValue(ToolConst::KEY_TOOL_BEHAVIOR, ToolConst::TOOL_BEHAVIOR);
    ui.checkBox_pollDeviceInfoOnDetection->setChecked(true);
    ToolConst::RELOAD_LOCAL_TAB_SETTINGS = ToolConst::DEFAULT_RELOAD_LOCAL_TAB_SETTINGS;
    settings.setValue(ToolConst::KEY_RELOAD_LOCAL_TAB_SETTING, ToolConst::RELOAD_LOCAL_TAB_SETTINGS);
    ui.checkBox_reloadLocalTabFlashFile->setChecked(ToolConst::RELOAD_LOCAL_TAB_SETTINGS);
    ToolConst::RELOAD_EDITOR_TAB_SETTINGS = ToolConst::DEFAULT_RELOAD_EDITOR_TAB_SETTINGS;
    settings.setValue(ToolConst::KEY_RELOAD_EDITOR_TAB_SETTING, ToolConst::RELOAD_EDITOR_TAB_SETTINGS);
    ui.checkBox_reloadEditorTabFlashFile->setChecked(ToolConst::RELOAD_EDITOR_TAB_SETTINGS);
    ToolConst::DISPLAY_SYSTRAY_NOTIFICATION = ToolConst::DEFAULT_DISPLAY_SYSTRAY_NOTIFICATION;
    settings.setValue(ToolConst::KEY_DISPLAY_SYSTRAY_NOTIFICATION, ToolConst::DISPLAY_SYSTRAY_NOTIFICATION);
    ui.checkBox_displaySystrayNotification->setChecked(ToolConst::DISPLAY_SYSTRAY_NOTIFICATION);
    ToolConst::DISPLAY_DOCUMENTATION_POPUP = ToolConst::DEFAULT_DISPLAY_DOCUMENTATION_POPUP;
    settings.setValue(ToolConst::KEY_DISPLAY_DOCUMENTATION_POPUP, ToolConst::DISPLAY_DOCUMENTATION_POPUP);
    ui.checkBox_displayDocumentationPopup->setChecked(ToolConst::DISPLAY_DOCUMENTATION_POPUP);

    // The default folders are created when saveAllOptions runs.
    ui.downloadDir->setText(absolutePath(ToolConst::defaultDownloadDirName()));
    ui.cacheDir->setText(absolutePath(ToolConst::defaultConfigCacheDirName()));
    // After the reset, saving removes every user tool from the registry and puts the built-in ones
    // back at their defaults.
    resetToolsTable();

    ui.checkBox_forceSparsing->setChecked(FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING);
    ui.spinBox_sparsingSize->setValue(FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE);
    ui.checkBox_forceFastbootVendorID->setChecked(FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID);
    ui.lineEdit_fastbootVendorID->setText(FMConst::DEFAULT_FASTBOOT_VENDOR_ID);
    // The widget and the global are both zeroed, so the save below writes 0 as well.
    ui.spinBox_commandDelay->setValue(0);
    FMConst::COMMAND_DELAY = 0;
    ui.gpFlags->setText(FMConst::DEFAULT_GP_FLAG);
    ToolConst::setScanOnPlugEnabled(FMConst::defaultScanUSBDevicesOnPlug);
    ui.checkBox_usbScanOnPlug->setChecked(FMConst::defaultScanUSBDevicesOnPlug);

    // The log defaults go into the globals first; refreshLogWidgets then copies them into the
    // widgets that saveAllOptions reads back.
    ToolConst::setFlashLogResultAppend(FMConst::defaultFlashLogResultAppend);
    ToolConst::setApplicationLog(FMConst::defaultApplicationLogEnabled,
                                 FMConst::defaultApplicationLogFileNamePattern);
    ToolConst::setFlashLogResultContent(FMConst::defaultFlashLogResultContent);
    ToolConst::setLogDirectory(FMConst::defaultLogDirectory());
    ToolConst::setFlashLogResultEnabled(FMConst::defaultFlashLogResultEnabled);
    ToolConst::setFlashLogResultFileNamePattern(FMConst::defaultFlashLogResultFileNamePattern);
    refreshLogWidgets();

    FMConst::USB_MAP_ENABLED = false;
    FMConst::USB_MAP_FILE.clear();
    settings.setValue(FMConst::KEY_USB_MAP_ENABLED, FMConst::USB_MAP_ENABLED);
    settings.setValue(FMConst::KEY_USB_MAP_FILE, FMConst::USB_MAP_FILE);
    ui.groupBox_usbmap->setChecked(false);
    ui.lineEdit_usbmap->clear();
    ui.m_pkCommandTemplateDir->setText(ToolConst::defaultUserCommandTemplatesDirectory());

    // Writes everything restored above, including the values that were only set on widgets.
    saveAllOptions();
    ui.buttonRestore->setEnabled(true);
}

// ---- Buttons ----

void AppOptions::on_buttonRestore_clicked()
{
    restoreAllOptions();
}

QString AppOptions::selectDir(const QString& p_sTitle, QString p_sStartFolder)
{
    // An empty start folder falls back to the last folder picked in this dialog.
    if (p_sStartFolder.isEmpty()) {
        p_sStartFolder = m_sLastFolder;
    }
    const QString folder
        = QFileDialog::getExistingDirectory(this, p_sTitle, p_sStartFolder, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string and leaves the last folder unchanged.
    if (folder.isEmpty()) {
        return QString();
    }
    // The pick is stored as an absolute path, both for the caller and as the next start folder.
    m_sLastFolder = absolutePath(folder);
    return m_sLastFolder;
}

void AppOptions::on_changeDownloadDir_clicked()
{
    const QString folder = selectDir(tr("Select download directory"), m_pkUi->downloadDir->text());
    if (!folder.isEmpty()) {
        m_pkUi->downloadDir->setText(folder);
    }
}

void AppOptions::on_changeCacheDir_clicked()
{
    const QString folder = selectDir(tr("Select cache directory"), m_pkUi->cacheDir->text());
    if (!folder.isEmpty()) {
        m_pkUi->cacheDir->setText(folder);
    }
}

void AppOptions::onChangeCommandTemplateDir()
{
    const QString folder
        = selectDir(tr("Select command templates directory"), m_pkUi->m_pkCommandTemplateDir->text());
    if (!folder.isEmpty()) {
        m_pkUi->m_pkCommandTemplateDir->setText(folder);
    }
}

void AppOptions::on_browseFlashLogDirectory_clicked()
{
    const QString folder = selectDir(tr("Select flash log directory"), m_pkUi->lineEditLogDirectory->text());
    if (!folder.isEmpty()) {
        m_pkUi->lineEditLogDirectory->setText(folder);
    }
}

void AppOptions::on_pushButton_browse_usbmap_clicked()
{
    // Each time, browsing starts in the home folder, not in the current map file's folder.
    const QString file = QFileDialog::getOpenFileName(this, tr("USB Port Map config file"), QDir::homePath(),
                                                      tr("ini files (*.ini)"));
    if (!file.isEmpty()) {
        m_pkUi->lineEdit_usbmap->setText(file);
    }
}

void AppOptions::showMessage(int p_eIcon, const QString& p_sText)
{
    // The icon comes in as an int and is cast back to the Qt enum.
    QMessageBox box(static_cast<QMessageBox::Icon>(p_eIcon), QCoreApplication::applicationName(), p_sText,
                    QMessageBox::Ok, this);
    box.exec();
}

void AppOptions::emptyFolder(const QString& p_sFolder, const QString& p_sSucceeded, const QString& p_sFailed)
{
    // An options file is outside input: a damaged or edited folder entry must
    // never empty the system or the user's home.
    if (refusesToEmpty(p_sFolder)) {
        // The refusal is both logged and shown, and nothing at all is deleted.
        const QString refused = REFUSED_DELETE_MESSAGE.arg(p_sFolder);
        getLogHandler()->logMessage(Logger::ERROR, refused);
        showMessage(QMessageBox::Critical, refused);
        return;
    }
    // Only the outcome is reported; the folder may be left partly emptied.
    if (FileManager2::removeDir(p_sFolder, false)) {
        showMessage(QMessageBox::Information, p_sSucceeded);
    } else {
        showMessage(QMessageBox::Critical, p_sFailed);
    }
}

void AppOptions::on_deleteDownloadDir_clicked()
{
    emptyFolder(m_pkUi->downloadDir->text(), DOWNLOAD_DELETE_SUCCEEDED, DOWNLOAD_DELETE_FAILED);
}

void AppOptions::on_deleteCacheDir_clicked()
{
    emptyFolder(m_pkUi->cacheDir->text(), CONFIGURATION_DELETE_SUCCEEDED, CONFIGURATION_DELETE_FAILED);
}

void AppOptions::on_checkFlashLogResultXML_clicked()
{
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    // On failure, the parser fills in the message, line and column.
    if (document.setContent(m_pkUi->textEditFlashLogResultContent->toPlainText(), &message, &line, &column)) {
        showMessage(QMessageBox::Information, VALID_XML);
        return;
    }
    if (!message.isEmpty()) {
        // An empty message is left alone, since indexing it would be out of range.
        message[0] = message.at(0).toUpper();
    }
    showMessage(QMessageBox::Critical,
                INVALID_XML + QStringLiteral("\n%3\nLine %1\nColumn %2").arg(line).arg(column).arg(message));
}

void AppOptions::on_checkFlashLogResultJSon_clicked()
{
    QBuffer buffer;
    // The text is encoded with the local 8-bit codec before the JSON reader parses it.
    buffer.setData(m_pkUi->textEditFlashLogResultContent->toPlainText().toLocal8Bit());
    JsonObject document;
    QString error;
    if (document.loadDevice(buffer, &error)) {
        showMessage(QMessageBox::Information, VALID_JSON);
        return;
    }
    if (error.isNull()) {
        // Valid JSON that is no object.
        showMessage(QMessageBox::Critical, INVALID_JSON);
        return;
    }
    // The reader's error reads "<line> : <message>".
    const int separator = error.indexOf(QStringLiteral(" : "));
    const QString line = separator >= 0 ? error.left(separator) : QString();
    const QString text = separator >= 0 ? error.mid(separator + 3) : error;
    // With two arguments, line fills %1 and text fills %2.
    showMessage(QMessageBox::Critical, INVALID_JSON + QStringLiteral("\n%2\nLine %1").arg(line, text));
}

// ---- External tools ----

void AppOptions::setUpToolsTable()
{
    // The model has no parent, so the destructor deletes it.
    m_pkToolsModel = new QStandardItemModel(0, 2);
    m_pkToolsModel->setHorizontalHeaderLabels({ tr("Tool name"), tr("Executable path") });
    QTableView* table = m_pkUi->m_pkExternalToolsTable;
    table->setModel(m_pkToolsModel);
    m_pkToolsDelegate = new FileBrowserDelegate(table);
    // Column 0 is the key and column 1 gets the file browser with the tools filter; every cell is
    // painted through setExternalToolStyle.
    m_pkToolsDelegate->setKeyColumn(0);
    m_pkToolsDelegate->setFileBrowserColumn(1);
    m_pkToolsDelegate->setStyleCallback(&setExternalToolStyle);
    m_pkToolsDelegate->setFileFilters(TOOLS_FILTER);
    table->setItemDelegate(m_pkToolsDelegate);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Whole rows can be selected, several at a time, for onRemoveTool.
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The table owns the filter, so the pointer is not kept.
    new ReturnEditsCell(table);
}

void AppOptions::appendToolRow(const QString& p_sId, const QString& p_sPath)
{
    QStandardItem* name = new QStandardItem(p_sId);
    if (builtInTool(p_sId) != nullptr) {
        // A built-in name cannot be edited. onRemoveTool also keeps rows whose name cannot be
        // edited, so built-in rows cannot be removed either.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    }
    m_pkToolsModel->appendRow({ name, new QStandardItem(p_sPath) });
}

void AppOptions::fillToolsTable()
{
    // The table is cleared first, so without a registry it stays empty.
    m_pkToolsModel->removeRows(0, m_pkToolsModel->rowCount());
    ExternalToolManager* registry = FlashUtils::m_pkManager;
    if (registry == nullptr) {
        return;
    }
    // When the registry lacks fastboot or adb, each is seeded from the old options key, or else
    // from its default executable.
    if (registry->getTool(QStringLiteral("fastboot")).isEmpty()) {
        registry->setTool(
            QStringLiteral("fastboot"),
            ms_pkSettings->value(FMConst::KEY_FASTBOOT, FMConst::defaultFastbootCmd()).toString());
    }
    if (registry->getTool(QStringLiteral("adb")).isEmpty()) {
        registry->setTool(QStringLiteral("adb"),
                          ms_pkSettings->value(FMConst::KEY_ADB, FMConst::defaultAdbCmd()).toString());
    }
    // QMap iterates in key order, so the rows come out sorted by id.
    const QMap<QString, QString> tools = registry->getTools();
    for (auto tool = tools.cbegin(); tool != tools.cend(); ++tool) {
        appendToolRow(tool.key(), tool.value());
    }
}

void AppOptions::saveToolsTable()
{
    QTableView* table = m_pkUi->m_pkExternalToolsTable;
    // An editor still open writes its text into the model.
    const QModelIndex current = table->currentIndex();
    // Moving the current index away and back closes an open editor, which commits its text before
    // the rows are read.
    table->setCurrentIndex(QModelIndex());
    table->setCurrentIndex(current);

    ExternalToolManager* registry = FlashUtils::m_pkManager;
    if (registry == nullptr) {
        return;
    }
    // Starts with every id in the registry; any id still listed after the loop has no row with a
    // path and is removed.
    QStringList stale = registry->getTools().keys();
    for (int row = 0; row < m_pkToolsModel->rowCount(); ++row) {
        const QString id = m_pkToolsModel->index(row, 0).data(Qt::DisplayRole).toString();
        QString path = m_pkToolsModel->index(row, 1).data(Qt::DisplayRole).toString();
        // An empty path on a built-in row falls back to its default. On any other row the row is
        // skipped, so that tool is removed.
        if (path.isEmpty()) {
            if (const BuiltInTool* tool = builtInTool(id)) {
                path = tool->defaultPath();
            }
        }
        if (path.isEmpty()) {
            continue;
        }
        // With duplicate ids, the later row's path wins.
        registry->setTool(id, path);
        stale.removeAll(id);
    }
    for (const QString& id : stale) {
        registry->removeTool(id);
    }
    // The file is written before the tools are registered.
    registry->saveFile(FMConst::defaultExternalToolsSettingsFileName());
    registry->registerTools();
}

void AppOptions::resetToolsTable()
{
    m_pkToolsModel->removeRows(0, m_pkToolsModel->rowCount());
    for (const BuiltInTool& tool : kBuiltInTools) {
        // The four built-in rows, each with its default executable.
        appendToolRow(QLatin1String(tool.id), tool.defaultPath());
    }
}

void AppOptions::onAddTool()
{
    // An empty, editable row, so the name can be typed in.
    m_pkToolsModel->appendRow({ new QStandardItem(), new QStandardItem() });
    const QModelIndex name = m_pkToolsModel->index(m_pkToolsModel->rowCount() - 1, 0);
    m_pkUi->m_pkExternalToolsTable->setCurrentIndex(name);
    m_pkUi->m_pkExternalToolsTable->edit(name);
}

void AppOptions::onRemoveTool()
{
    QList<QPersistentModelIndex> selected;
    // selectedIndexes returns one index per cell, so each selected row shows up twice.
    for (const QModelIndex& index : m_pkUi->m_pkExternalToolsTable->selectionModel()->selectedIndexes()) {
        // Persistent indexes follow rows as earlier rows are removed; a removed row's index
        // becomes invalid.
        selected << QPersistentModelIndex(index);
    }
    for (const QPersistentModelIndex& index : selected) {
        // This skips the second cell of a row that was already removed.
        if (!index.isValid()) {
            continue;
        }
        const QModelIndex name = m_pkToolsModel->index(index.row(), 0);
        // Only rows with an editable name are removed, so the built-in tools stay.
        if (m_pkToolsModel->flags(name) & Qt::ItemIsEditable) {
            m_pkToolsModel->removeRow(index.row());
        }
    }
}
