// The Flash page: the operator picks a flash file or a flash-file archive, a
// configuration and its command groups. An archive is unpacked into a folder
// beside it and the flash files found there are listed; the chosen flash file
// is loaded and its configurations offered. The main window flashes the
// configuration the page reports as current.
//
// The compact page, the body of the per-device flash dialog, shows only the
// flash-file and configuration choices with the group and documentation
// buttons, and does not watch the file on disk.
#pragma once

#include "FlashTab.h"

#include <FlashConfiguration.h>
#include <FlashFileManager.h>

#include <QSharedPointer>
#include <QString>
#include <QWidget>

class QFileSystemWatcher;
class QLabel;
class QMessageBox;
class Ui_FlashBasicWidget;

class FlashBasicWidget : public QWidget, public FlashTab
{
    Q_OBJECT
public:
    // The texts of the page's messages.
    static const QString ALREADY_LOADING_MESSAGE;
    static const QString NO_FLASH_FILE_IN_ARCHIVE_MESSAGE;
    static const QString INVALID_GROUP_FORM_MESSAGE;
    // The status of a load that failed: the file, then why when known.
    static const QString LOAD_FAILED_STATUS;
    static const QString NOT_A_FLASH_FILE_REASON;
    static const QString MISSING_FILE_REASON;

    // The full page; nothing is loaded.
    explicit FlashBasicWidget(QWidget* p_pkParent);
    // The compact page when p_bCompact is set, else the full one.
    FlashBasicWidget(bool p_bCompact, QWidget* p_pkParent);
    ~FlashBasicWidget() override;

    // ---- FlashTab ----
    // The current configuration; null when none.
    QSharedPointer<FlashConfiguration> getCurrentFlashFile() const override;
    // The flash file's label and " [" + configuration name + "]"; a null
    // text without a flash file.
    QString getCurrentFlashFileId() const override;
    // Unless a load runs, applies the current configuration again and
    // scrolls the message log's views to their end.
    void onEnter() override;
    // Stops watching the loaded file.
    void mainWindowQuit() override;
    // True when no load runs and a dropped local file is an archive or a
    // flash file.
    bool allowFileDrop(QDropEvent* p_pkEvent) const override;
    // Loads the first dropped archive or flash file, unless a load runs.
    void fileDropped(QDropEvent* p_pkEvent) override;
    QWidget* getWidget() override;
    QObject* getEventMgr() override;
    bool needDeviceArea() override;

    // Loads one flash file (no unpacking) and offers its configurations.
    void loadLocalFlashFile(const QString& p_sPath);
    // Watches the file for changes (full page only).
    void setLocalFileToMonitor(const QString& p_sPath);
    void clearFileSystemWatcher();
    // The success or the error icon.
    static void setIconTrueFalseInLabel(QLabel* p_pkLabel, bool p_bOk);

public slots:
    // When the setting asks for it and the last loaded file still exists,
    // loads it again.
    void reloadLatestFlashFile();
    // Loads a flash file, or unpacks an archive and loads the flash file
    // chosen in it; refused with a WARNING while a load runs.
    void loadLocalFile(const QString& p_sFile);

signals:
    // True when a configuration is current and can be flashed.
    void flashFileChanged(bool p_bIsValid);
    // The current configuration has documentation.
    void documentationChanged();
    // A one-line status of the load.
    void statusText(const QString& p_sText);

protected:
    // Drops on the file line.
    bool eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent) override;

private slots:
    void on_toolButtonReload_clicked();
    void on_toolButtonDocumentation_clicked();
    void on_comboXmlFlashFile_activated(const QString& p_sText);
    void do_localFileChanged(const QString& p_sPath);
    void on_comboBoxCfgs_currentIndexChanged(int p_iIndex);
    void on_browseArchive_clicked(bool p_bChecked);
    void on_toolButton_FlashGroups_clicked();
    void do_flashFileChanged(bool p_bIsValid);

private:
    // Refills the configuration combo and makes the selected configuration current.
    void loadFlashConfigs();
    void setCurrentConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration);
    void setWidgetConfigEnabled(bool p_bEnabled);
    void setAllWidgetEnabled(bool p_bEnabled);
    // Remembers the file line, the flash file's name and the configuration key.
    void rememberSelection() const;
    // The flash files' folder of an archive chosen in the file line.
    QString unpackFolder(const QString& p_sArchive) const;
    void reportMissingFile();
    // Stops the watcher's notices and deletes it once control is back in the
    // event loop: it may be the sender of the notice being handled.
    void dropFileWatcher();

    Ui_FlashBasicWidget* m_pUi;
    QString m_sBrowseFolder;
    QFileSystemWatcher* m_pFileWatcher = nullptr;
    QMessageBox* m_pReloadQuestion = nullptr;
    QSharedPointer<FlashFileManager> m_pFlashFile;
    QSharedPointer<FlashConfiguration> m_pConfiguration;
    bool m_bLoading = false;
    // The reload question is open: further notices of the file are ignored,
    // the answer looks at the file as it is then.
    bool m_bAskingReload = false;
};
