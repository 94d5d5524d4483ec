// The options dialog of the graphical program: the persistent settings of the
// options file ".vorteqlite.opt" (folders, fastboot options, the delay between
// commands, archive and start-up flags, tray and documentation pop-ups, the
// on-plug USB scan, the application log, the GP flag override of the
// firmware-download tool) and the table of external tools of
// ".externalTools.opt". Construction loads every setting, writing the default
// of each absent key at once; OK saves, Cancel keeps what construction and
// Restore wrote. The in-memory settings (ToolConst, FMConst) follow the files.
#pragma once

#include <FMConst.h>
#include <LoggedObject.h>

#include <QDialog>
#include <QString>

class FileBrowserDelegate;
class FlashManager;
class QSettings;
class QShowEvent;
class QStandardItemModel;
class Ui_AppOptions;

class AppOptions : public QDialog, public LoggedObject
{
    Q_OBJECT
public:
    // Texts of the dialog's messages.
    static const QString APPLICATION_LOG_CHANGE_NOTICE;
    static const QString REFUSED_DELETE_MESSAGE;
    static const QString DOWNLOAD_DELETE_SUCCEEDED;
    static const QString DOWNLOAD_DELETE_FAILED;
    static const QString CONFIGURATION_DELETE_SUCCEEDED;
    static const QString CONFIGURATION_DELETE_FAILED;
    static const QString VALID_XML;
    static const QString INVALID_XML;
    static const QString VALID_JSON;
    static const QString INVALID_JSON;
    // The file chooser's filter of the external-tools table.
    static const QString TOOLS_FILTER;

    // Whether the delete buttons refuse to empty the folder: the file-system
    // root, the home folder or a folder that holds it, links resolved.
    static bool refusesToEmpty(const QString& p_sFolder);

    // The options file, open while a dialog exists.
    static QSettings* ms_pkSettings;

    // Builds the dialog and loads every setting; the caller runs exec().
    AppOptions(FlashManager& p_kFlashManager, QWidget* p_pkParent);
    ~AppOptions() override;

    // Replaces the engine told of the device-polling behaviour on save.
    void setFlashManager(FlashManager& p_kFlashManager);

    void loadAllOptions();
    void saveAllOptions();
    // Restores every default, saves at once and keeps the dialog open.
    void restoreAllOptions();

    // The absolute path of a folder chosen in the toolkit's folder dialog, or
    // an empty text when the user cancels. An empty start folder is the last
    // folder; a chosen folder becomes the last folder.
    QString selectDir(const QString& p_sTitle, QString p_sStartFolder);

signals:
    void showDocumentation();
    // Declared for listeners of the GP flag override; nothing emits it.
    void overrideGpFlag(bool p_bOverride, QString p_sGpFlag);

public slots:
    // Saves, then accepts.
    void accept() override;

private slots:
    void on_deleteCacheDir_clicked();
    void on_deleteDownloadDir_clicked();
    void on_changeCacheDir_clicked();
    void on_changeDownloadDir_clicked();
    void on_buttonRestore_clicked();
    void on_browseFlashLogDirectory_clicked();
    void on_checkFlashLogResultXML_clicked();
    void on_checkFlashLogResultJSon_clicked();
    void on_pushButton_browse_usbmap_clicked();
    void onAddTool();
    void onRemoveTool();
    void onChangeCommandTemplateDir();

protected:
    // Every showing starts on the General page.
    void showEvent(QShowEvent* p_pkEvent) override;

private:
    // The external-tools table (its model, delegate and the registry).
    void setUpToolsTable();
    void fillToolsTable();
    void saveToolsTable();
    void resetToolsTable();
    void appendToolRow(const QString& p_sId, const QString& p_sPath);

    // Empties the folder (the folder stays) after refusing the file-system
    // root, the home folder and every folder that holds it.
    void emptyFolder(const QString& p_sFolder, const QString& p_sSucceeded, const QString& p_sFailed);
    // A box titled with the application name and one OK button.
    void showMessage(int p_eIcon, const QString& p_sText);
    // The log widgets from the settings in memory.
    void refreshLogWidgets();
    // Writes the file's pending changes; a failed write is logged.
    void syncSettings();

    Ui_AppOptions* m_pkUi;
    FlashManager* m_pkFlashManager;
    QString m_sLastFolder;
    QStandardItemModel* m_pkToolsModel = nullptr;
    FileBrowserDelegate* m_pkToolsDelegate = nullptr;
};
