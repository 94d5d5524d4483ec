// The generated forms of the options, about, backup, restore and text viewer
// dialogs: every named object with its class, and the states the forms start
// in and keep.

#include "GuiTestSupport.h"

#include "ui_AboutDialog.h"
#include "ui_AppOptions.h"
#include "ui_DialogBackup.h"
#include "ui_DialogRestore.h"
#include "ui_DialogXml.h"

#include <AppOptions.h>
#include <FlashManager.h>
#include <UsbPortMap.h>

#include <QGroupBox>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A dialog with one of the forms set up on it.
struct Forms
{
    // Constructing a Forms builds five top-level dialogs that are never shown and fills each with
    // its generated form, so every test starts from fresh widgets in their designed states and no
    // test sees another's changes.
    Forms()
    {
        // setupUi creates the form's widgets and layouts as children of the dialog, names them,
        // and gives the dialog its own object name when it has none; the first test checks that
        // dialog name against the form name.
        options.setupUi(&optionsDialog);
        about.setupUi(&aboutDialog);
        backup.setupUi(&backupDialog);
        restore.setupUi(&restoreDialog);
        xml.setupUi(&xmlDialog);
    }

    // Maps a form name from kObjects to the dialog built with that form by comparing it against
    // four names in turn; "DialogXml", like any text not matched earlier, takes the last branch
    // and yields the text viewer dialog.
    QDialog* dialog(const char* form)
    {
        // Wrapping the C string in a QByteArray makes each == below compare contents rather than
        // pointer addresses, so a form name stored anywhere still matches.
        const QByteArray name(form);
        return name == "AppOptions"   ? &optionsDialog
            : name == "AboutDialog"   ? &aboutDialog
            : name == "DialogBackup"  ? &backupDialog
            : name == "DialogRestore" ? &restoreDialog
                                      : &xmlDialog;
    }

    // The dialogs are declared before the Ui structs, so they exist before the constructor body
    // passes them to setupUi; the dialogs own and later delete every widget the forms create.
    QDialog optionsDialog;
    QDialog aboutDialog;
    QDialog backupDialog;
    QDialog restoreDialog;
    QDialog xmlDialog;
    // Each Ui struct holds typed pointers into its dialog's widgets, which the tests use for
    // direct access instead of searching by name.
    Ui_AppOptions options;
    Ui_AboutDialog about;
    Ui_DialogBackup backup;
    Ui_DialogRestore restore;
    Ui_DialogXml xml;
};

// One expected child: form is the dialog's object name and the key for Forms::dialog, name is the
// child's object name, and className is compared with the exact run-time class from the
// meta-object.
struct NamedObject
{
    const char* form;
    const char* name;
    // The most derived class name, so a subclass of the listed class would fail, e.g. a
    // QFormLayout entry is not satisfied by another layout type.
    const char* className;
};

// Every object the forms name, with its class.
const NamedObject kObjects[] = {
    // Options: frame
    { "AppOptions", "gridLayout", "QGridLayout" },
    { "AppOptions", "tabOptions", "QTabWidget" },
    { "AppOptions", "buttonRestore", "QPushButton" },
    { "AppOptions", "buttonBox", "QDialogButtonBox" },
    { "AppOptions", "tabGeneral", "QWidget" },
    { "AppOptions", "tabExternalTools", "QWidget" },
    { "AppOptions", "tabLog", "QWidget" },
    { "AppOptions", "tabAdvanced", "QWidget" },
    { "AppOptions", "tabTrelkDownloader", "QWidget" },
    { "AppOptions", "tabPellumDownloader", "QWidget" },
    // Options: General
    { "AppOptions", "verticalLayout", "QVBoxLayout" },
    { "AppOptions", "groupBox", "QGroupBox" },
    { "AppOptions", "gridLayout_2", "QGridLayout" },
    { "AppOptions", "labelCacheDir", "QLabel" },
    { "AppOptions", "cacheDir", "QLineEdit" },
    { "AppOptions", "changeCacheDir", "QPushButton" },
    { "AppOptions", "deleteCacheDir", "QToolButton" },
    { "AppOptions", "labelDownload", "QLabel" },
    { "AppOptions", "downloadDir", "QLineEdit" },
    { "AppOptions", "changeDownloadDir", "QPushButton" },
    { "AppOptions", "deleteDownloadDir", "QToolButton" },
    { "AppOptions", "labelCommandTemplate", "QLabel" },
    { "AppOptions", "m_pkCommandTemplateDir", "QLineEdit" },
    { "AppOptions", "m_pkChangeCommandTemplateDir", "QPushButton" },
    { "AppOptions", "groupBox_cacheManagement", "QGroupBox" },
    { "AppOptions", "gridLayout_7", "QGridLayout" },
    { "AppOptions", "widget_2", "QWidget" },
    { "AppOptions", "horizontalLayout_5", "QHBoxLayout" },
    { "AppOptions", "label_9", "QLabel" },
    { "AppOptions", "spinBox_parallelDownloads", "QSpinBox" },
    { "AppOptions", "label_parallelDownloads", "QLabel" },
    { "AppOptions", "checkBox_removeUnzippedDirs", "QCheckBox" },
    { "AppOptions", "widgetRemoveHistory", "QWidget" },
    { "AppOptions", "horizontalLayout", "QHBoxLayout" },
    { "AppOptions", "checkBox_removeHistory", "QCheckBox" },
    { "AppOptions", "spinBox_removeHistoryAge", "QSpinBox" },
    { "AppOptions", "label_6", "QLabel" },
    { "AppOptions", "checkBox_removeHistoryAsk", "QCheckBox" },
    { "AppOptions", "label_7", "QLabel" },
    { "AppOptions", "lineEdit_defaultVariant", "QLineEdit" },
    { "AppOptions", "groupBox_3", "QGroupBox" },
    { "AppOptions", "gridLayout_6", "QGridLayout" },
    { "AppOptions", "widget_fastboot", "QWidget" },
    { "AppOptions", "gridLayout_12", "QGridLayout" },
    { "AppOptions", "checkBox_forceSparsing", "QCheckBox" },
    { "AppOptions", "spinBox_sparsingSize", "QSpinBox" },
    { "AppOptions", "checkBox_forceFastbootVendorID", "QCheckBox" },
    { "AppOptions", "lineEdit_fastbootVendorID", "QLineEdit" },
    { "AppOptions", "widget_cmdDelay", "QWidget" },
    { "AppOptions", "horizontalLayout_3", "QHBoxLayout" },
    { "AppOptions", "label_commandDelay", "QLabel" },
    { "AppOptions", "spinBox_commandDelay", "QSpinBox" },
    { "AppOptions", "widget_sparsing_2", "QWidget" },
    { "AppOptions", "horizontalLayout_9", "QHBoxLayout" },
    { "AppOptions", "groupBox_2", "QGroupBox" },
    { "AppOptions", "gridLayout_3", "QGridLayout" },
    { "AppOptions", "checkBox_alwaysUnzip", "QCheckBox" },
    { "AppOptions", "checkBox_reloadLocalTabFlashFile", "QCheckBox" },
    { "AppOptions", "checkBox_displayDocumentationPopup", "QCheckBox" },
    { "AppOptions", "checkBox_displaySystrayNotification", "QCheckBox" },
    { "AppOptions", "checkBox_pollDeviceInfoOnDetection", "QCheckBox" },
    { "AppOptions", "checkBox_reloadEditorTabFlashFile", "QCheckBox" },
    { "AppOptions", "checkBox_alwaysUnzipArtifactory", "QCheckBox" },
    { "AppOptions", "widget_crashinfo", "QWidget" },
    { "AppOptions", "horizontalLayout_6", "QHBoxLayout" },
    { "AppOptions", "label_crashinfo", "QLabel" },
    { "AppOptions", "comboBox_pendingEventResponse", "QComboBox" },
    { "AppOptions", "groupBox_autoupdater", "QGroupBox" },
    { "AppOptions", "formLayout", "QFormLayout" },
    { "AppOptions", "labelRemoteAutoUpdateFile", "QLabel" },
    { "AppOptions", "lineEditRemoteAutoUpdateFile", "QLineEdit" },
    // Options: External tools
    { "AppOptions", "horizontalLayout_2", "QHBoxLayout" },
    { "AppOptions", "m_pkExternalToolsTable", "QTableView" },
    { "AppOptions", "widget_3", "QWidget" },
    { "AppOptions", "verticalLayout_4", "QVBoxLayout" },
    { "AppOptions", "m_pkAddTool", "QToolButton" },
    { "AppOptions", "m_pkRemoveTool", "QToolButton" },
    // Options: Log
    { "AppOptions", "verticalLayout_12", "QVBoxLayout" },
    { "AppOptions", "widget", "QWidget" },
    { "AppOptions", "horizontalLayout_4", "QHBoxLayout" },
    { "AppOptions", "labelFlashLogDirectory", "QLabel" },
    { "AppOptions", "lineEditLogDirectory", "QLineEdit" },
    { "AppOptions", "browseFlashLogDirectory", "QPushButton" },
    { "AppOptions", "applicationLogGroup", "QGroupBox" },
    { "AppOptions", "gridLayout_9", "QGridLayout" },
    { "AppOptions", "labelApplicationLogPattern", "QLabel" },
    { "AppOptions", "lineEditApplicationLogPattern", "QLineEdit" },
    { "AppOptions", "flashLogResultGroup", "QGroupBox" },
    { "AppOptions", "gridLayout_5", "QGridLayout" },
    { "AppOptions", "labelFlashLogPattern", "QLabel" },
    { "AppOptions", "lineEditFlashLogResultPattern", "QLineEdit" },
    { "AppOptions", "checkBoxFlashLogResultAppend", "QCheckBox" },
    { "AppOptions", "labelFlashLogResultContent", "QLabel" },
    { "AppOptions", "textEditFlashLogResultContent", "QTextEdit" },
    { "AppOptions", "checkFlashLogResultXML", "QPushButton" },
    { "AppOptions", "checkFlashLogResultJSon", "QPushButton" },
    { "AppOptions", "labelLogSeeDocumentation", "QLabel" },
    // Options: Advanced
    { "AppOptions", "verticalLayout_2", "QVBoxLayout" },
    { "AppOptions", "groupBox_configFile", "QGroupBox" },
    { "AppOptions", "gridLayout_8", "QGridLayout" },
    { "AppOptions", "labelArtServerUrl", "QLabel" },
    { "AppOptions", "lineEditArtServerUrl", "QLineEdit" },
    { "AppOptions", "labelArtConfigFileUrl", "QLabel" },
    { "AppOptions", "lineEditCustomArtEnvUrl", "QLineEdit" },
    { "AppOptions", "checkBoxArtEnableCacheValidation", "QCheckBox" },
    { "AppOptions", "label_8", "QLabel" },
    { "AppOptions", "groupBox_usbmap", "QGroupBox" },
    { "AppOptions", "horizontalLayout_23", "QHBoxLayout" },
    { "AppOptions", "label_usbmap", "QLabel" },
    { "AppOptions", "lineEdit_usbmap", "QLineEdit" },
    { "AppOptions", "pushButton_browse_usbmap", "QPushButton" },
    { "AppOptions", "groupBox_scan", "QGroupBox" },
    { "AppOptions", "gridLayout_11", "QGridLayout" },
    { "AppOptions", "widget_group_ethernet", "QWidget" },
    { "AppOptions", "horizontalLayout_7", "QHBoxLayout" },
    { "AppOptions", "checkBox_ipScan", "QCheckBox" },
    { "AppOptions", "ipByte1", "QSpinBox" },
    { "AppOptions", "ipByte2", "QSpinBox" },
    { "AppOptions", "ipByte3", "QSpinBox" },
    { "AppOptions", "ipByte4Min", "QSpinBox" },
    { "AppOptions", "label_14", "QLabel" },
    { "AppOptions", "ipByte4Max", "QSpinBox" },
    { "AppOptions", "checkBox_usbScanOnPlug", "QCheckBox" },
    { "AppOptions", "groupBoxStatusServer", "QGroupBox" },
    { "AppOptions", "gridLayout_10", "QGridLayout" },
    { "AppOptions", "label_15", "QLabel" },
    { "AppOptions", "lineEditStatusServerAddress", "QLineEdit" },
    { "AppOptions", "label_17", "QLabel" },
    { "AppOptions", "spinBoxStatusServerPort", "QSpinBox" },
    { "AppOptions", "label_16", "QLabel" },
    { "AppOptions", "spinBoxStatusServerClients", "QSpinBox" },
    { "AppOptions", "labelStatusServerRestartOption", "QLabel" },
    // Options: Trelk Downloader, PELLUM Downloader
    { "AppOptions", "verticalLayout_3", "QVBoxLayout" },
    { "AppOptions", "checkBoxForceGPFlag", "QGroupBox" },
    { "AppOptions", "gridLayout_4", "QGridLayout" },
    { "AppOptions", "label_4", "QLabel" },
    { "AppOptions", "gpFlags", "QLineEdit" },
    { "AppOptions", "label_5", "QLabel" },
    { "AppOptions", "label_3", "QLabel" },
    { "AppOptions", "label", "QLabel" },
    { "AppOptions", "formLayout_2", "QFormLayout" },
    { "AppOptions", "groupBox_4", "QGroupBox" },
    { "AppOptions", "horizontalLayout_8", "QHBoxLayout" },
    { "AppOptions", "label_2", "QLabel" },
    { "AppOptions", "comboBox", "QComboBox" },
    // About box
    { "AboutDialog", "verticalLayout", "QVBoxLayout" },
    { "AboutDialog", "frame", "QFrame" },
    { "AboutDialog", "verticalLayout_3", "QVBoxLayout" },
    { "AboutDialog", "widget_atop", "QWidget" },
    { "AboutDialog", "horizontalLayout_2", "QHBoxLayout" },
    { "AboutDialog", "widget_infos", "QWidget" },
    { "AboutDialog", "verticalLayout_2", "QVBoxLayout" },
    { "AboutDialog", "widget", "QWidget" },
    { "AboutDialog", "verticalLayout_5", "QVBoxLayout" },
    { "AboutDialog", "label_title", "QLabel" },
    { "AboutDialog", "label_copyright", "QLabel" },
    { "AboutDialog", "label_infos_version", "QLabel" },
    { "AboutDialog", "label_bug_report", "QLabel" },
    { "AboutDialog", "label_license", "QLabel" },
    { "AboutDialog", "label_third_party_licenses", "QLabel" },
    { "AboutDialog", "widget_banner", "QWidget" },
    { "AboutDialog", "verticalLayout_4", "QVBoxLayout" },
    { "AboutDialog", "right_banner", "QLabel" },
    { "AboutDialog", "widget_bottom", "QWidget" },
    { "AboutDialog", "horizontalLayout", "QHBoxLayout" },
    { "AboutDialog", "pushButtonClose", "QPushButton" },
    // Backup
    { "DialogBackup", "verticalLayout", "QVBoxLayout" },
    { "DialogBackup", "groupBox_androiddata", "QGroupBox" },
    { "DialogBackup", "verticalLayout_2", "QVBoxLayout" },
    { "DialogBackup", "checkBox_apk", "QCheckBox" },
    { "DialogBackup", "checkBox_shared", "QCheckBox" },
    { "DialogBackup", "widget_2", "QWidget" },
    { "DialogBackup", "horizontalLayout_2", "QHBoxLayout" },
    { "DialogBackup", "label", "QLabel" },
    { "DialogBackup", "lineEdit_filename", "QLineEdit" },
    { "DialogBackup", "pushButton_Browse", "QPushButton" },
    { "DialogBackup", "groupBox_factory", "QGroupBox" },
    { "DialogBackup", "verticalLayout_3", "QVBoxLayout" },
    { "DialogBackup", "widget_3", "QWidget" },
    { "DialogBackup", "horizontalLayout_3", "QHBoxLayout" },
    { "DialogBackup", "label_factory", "QLabel" },
    { "DialogBackup", "lineEdit_factorypath", "QLineEdit" },
    { "DialogBackup", "pushButton_BrowseFactoryPath", "QPushButton" },
    { "DialogBackup", "label_info", "QLabel" },
    { "DialogBackup", "progressBar", "QProgressBar" },
    { "DialogBackup", "widget", "QWidget" },
    { "DialogBackup", "horizontalLayout", "QHBoxLayout" },
    { "DialogBackup", "pushButton_Backup", "QPushButton" },
    { "DialogBackup", "pushButton_Cancel", "QPushButton" },
    // Restore
    { "DialogRestore", "verticalLayout", "QVBoxLayout" },
    { "DialogRestore", "widget_2", "QWidget" },
    { "DialogRestore", "horizontalLayout_2", "QHBoxLayout" },
    { "DialogRestore", "checkBox_androiddata", "QCheckBox" },
    { "DialogRestore", "lineEdit_filename", "QLineEdit" },
    { "DialogRestore", "pushButton_Browse", "QPushButton" },
    { "DialogRestore", "widget_3", "QWidget" },
    { "DialogRestore", "horizontalLayout_3", "QHBoxLayout" },
    { "DialogRestore", "checkBox_factory", "QCheckBox" },
    { "DialogRestore", "lineEdit_factory", "QLineEdit" },
    { "DialogRestore", "pushButton_Browse_factory", "QPushButton" },
    { "DialogRestore", "label_info", "QLabel" },
    { "DialogRestore", "progressBar", "QProgressBar" },
    { "DialogRestore", "widget", "QWidget" },
    { "DialogRestore", "horizontalLayout", "QHBoxLayout" },
    { "DialogRestore", "pushButton_restore", "QPushButton" },
    { "DialogRestore", "pushButton_Cancel", "QPushButton" },
    // Text viewer
    { "DialogXml", "verticalLayout", "QVBoxLayout" },
    { "DialogXml", "groupBox", "QGroupBox" },
    { "DialogXml", "verticalLayout_2", "QVBoxLayout" },
    { "DialogXml", "textEditFlashFile", "QTextEdit" },
    { "DialogXml", "widget", "QWidget" },
    { "DialogXml", "horizontalLayout", "QHBoxLayout" },
    { "DialogXml", "label", "QLabel" },
    { "DialogXml", "lineEdit", "QLineEdit" },
    { "DialogXml", "pushButton_find", "QPushButton" },
};

// Walks kObjects and requires, for each entry, that its dialog carries the form name and holds
// exactly one descendant with that object name and class; layouts are found too because
// findChildren<QObject*> sees every QObject descendant, not only widgets.
TEST(DialogForms, EveryNamedObjectExistsWithItsClass)
{
    Forms forms;
    for (const NamedObject& object : kObjects) {
        // Tags a failure with its entry, e.g. "DialogBackup.progressBar", since the loop alone
        // gives no hint which of the many entries failed.
        SCOPED_TRACE(std::string(object.form) + "." + object.name);
        QDialog* dialog = forms.dialog(object.form);
        EXPECT_EQ(dialog->objectName(), QString::fromLatin1(object.form));
        // findChildren searches recursively by default, so objects nested in tab pages, group
        // boxes and layouts are found; names reused across forms, such as verticalLayout, don't
        // collide because each search stays inside one dialog.
        const QList<QObject*> found = dialog->findChildren<QObject*>(QString::fromLatin1(object.name));
        // ASSERT rather than EXPECT because front() below needs a match; a miss or a duplicate
        // name ends the whole test, not only this entry.
        ASSERT_EQ(found.size(), 1);
        // Exact class check: for example a widget listed as QWidget must be a plain QWidget, not a
        // frame or other subclass.
        EXPECT_STREQ(found.front()->metaObject()->className(), object.className);
    }
}

// Checks the values the five forms hold straight after setupUi, before any application class has
// touched them.
TEST(DialogForms, FormsStartInTheirGivenStates)
{
    Forms forms;
    // The options tab widget holds six pages and opens on the one at index 4, the fifth.
    EXPECT_EQ(forms.options.tabOptions->currentIndex(), 4);
    EXPECT_EQ(forms.options.tabOptions->count(), 6);
    EXPECT_EQ(forms.options.comboBox_pendingEventResponse->currentText(),
              QStringLiteral("Always flash (Disable Check)"));
    // Collects every group box anywhere in the options form, including nested ones, and looks only
    // at those that can be checked.
    const QList<QGroupBox*> groups = forms.optionsDialog.findChildren<QGroupBox*>();
    int checkable = 0;
    for (QGroupBox* group : groups) {
        if (group->isCheckable()) {
            // Names the group box in any failure; the trace is set only inside the branch, so it
            // labels checkable boxes alone.
            SCOPED_TRACE(group->objectName().toStdString());
            ++checkable;
            // Each checkable group box must start checked.
            EXPECT_TRUE(group->isChecked());
        }
    }
    // Exactly six checkable group boxes: a group box gaining or losing its check box changes this
    // count.
    EXPECT_EQ(checkable, 6);
    // The port box starts at its own minimum of 1025, so values below 1025 can't be entered.
    EXPECT_EQ(forms.options.spinBoxStatusServerPort->value(), 1025);
    EXPECT_EQ(forms.options.spinBoxStatusServerPort->minimum(), 1025);
    // QSpinBox shows its special-value text instead of a number when its value equals its minimum;
    // the client box shows "No limit" that way, and the history age box below shows "now" the same
    // way.
    EXPECT_EQ(forms.options.spinBoxStatusServerClients->text(), QStringLiteral("No limit"));
    EXPECT_EQ(forms.options.spinBox_sparsingSize->value(), 100);
    EXPECT_EQ(forms.options.spinBox_removeHistoryAge->text(), QStringLiteral("now"));
    // The remove-history box starts unchecked while its ask box is still enabled: the form's link
    // between them acts only when the check box changes state, which the third test exercises.
    EXPECT_FALSE(forms.options.checkBox_removeHistory->isChecked());
    EXPECT_TRUE(forms.options.checkBox_removeHistoryAsk->isEnabled());

    // The backup and restore forms each have their own progress bar, yet both start alike at 24
    // with their text hidden.
    for (QProgressBar* bar : { forms.backup.progressBar, forms.restore.progressBar }) {
        EXPECT_EQ(bar->value(), 24);
        EXPECT_FALSE(bar->isTextVisible());
    }
    // Backup starts with the Android data group and both of its boxes checked, and the factory
    // group off with its path field and browse button disabled.
    EXPECT_TRUE(forms.backup.groupBox_androiddata->isChecked());
    EXPECT_TRUE(forms.backup.checkBox_apk->isChecked());
    EXPECT_TRUE(forms.backup.checkBox_shared->isChecked());
    EXPECT_FALSE(forms.backup.groupBox_factory->isChecked());
    EXPECT_FALSE(forms.backup.lineEdit_factorypath->isEnabled());
    EXPECT_FALSE(forms.backup.pushButton_BrowseFactoryPath->isEnabled());
    // Restore starts with the Android data box checked and the factory box unchecked, yet unlike
    // the backup form its factory path field is enabled.
    EXPECT_TRUE(forms.restore.checkBox_androiddata->isChecked());
    EXPECT_FALSE(forms.restore.checkBox_factory->isChecked());
    EXPECT_TRUE(forms.restore.lineEdit_factory->isEnabled());
    // Both forms' info labels start with no text.
    EXPECT_TRUE(forms.backup.label_info->text().isEmpty());
    EXPECT_TRUE(forms.restore.label_info->text().isEmpty());
    // The text viewer's editor can't be edited by the user, and its find button names F3, the key
    // the viewer test sends to step to the next match.
    EXPECT_TRUE(forms.xml.textEditFlashFile->isReadOnly());
    EXPECT_EQ(forms.xml.pushButton_find->text(), QStringLiteral("Next (F3)"));
    // Only the restore dialog's title is checked here.
    EXPECT_EQ(forms.restoreDialog.windowTitle(), QStringLiteral("Restore device"));
}

// Exercises the signal-slot links the options form sets up by itself: only setupUi has run, with
// no application class involved.
TEST(DialogForms, TheFormsOwnLinksFollowTheirBoxes)
{
    Forms forms;
    Ui_AppOptions& ui = forms.options;
    // The five spin boxes whose enabled state follows checkBox_ipScan.
    const QList<QSpinBox*> address = { ui.ipByte1, ui.ipByte2, ui.ipByte3, ui.ipByte4Min, ui.ipByte4Max };
    // Unchecking disables all five boxes and checking again enables all five; the streamed message
    // names the box that failed.
    ui.checkBox_ipScan->setChecked(false);
    for (QSpinBox* box : address) {
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
    }
    ui.checkBox_ipScan->setChecked(true);
    for (QSpinBox* box : address) {
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
    }
    // Checked first because setChecked(false) on a box that is already unchecked emits no toggled
    // signal; the round trip makes the link fire, and unchecking then disables both the ask box
    // and the age box.
    ui.checkBox_removeHistory->setChecked(true);
    ui.checkBox_removeHistory->setChecked(false);
    EXPECT_FALSE(ui.checkBox_removeHistoryAsk->isEnabled());
    EXPECT_FALSE(ui.spinBox_removeHistoryAge->isEnabled());

    // A second translation pass must only set texts: the combo boxes keep three and four items
    // rather than gaining more, and the fourth item of comboBox reads "3".
    ui.retranslateUi(&forms.optionsDialog);
    EXPECT_EQ(ui.comboBox_pendingEventResponse->count(), 3);
    EXPECT_EQ(ui.comboBox->count(), 4);
    EXPECT_EQ(ui.comboBox->itemText(3), QStringLiteral("3"));
}

// Builds the real options dialog on a real FlashManager and checks that its restore button resets
// a changed option both on screen and in the saved settings.
TEST(DialogForms, TheRestoreButtonReachesTheOptionsDialog)
{
    // Removes the .flasher folder under the home directory before the test and again after it, so
    // whatever an earlier run left there can't shape this result and this run leaves nothing
    // behind.
    QDir(QDir::homePath() + QStringLiteral("/.flasher")).removeRecursively();
    UsbPortMap portMap;
    // Declared outside the inner scope so it outlives the options dialog built on it.
    FlashManager manager;
    {
        // The inner scope destroys the dialog before the settings are read back below; the null
        // parent makes it a top-level widget.
        AppOptions options(manager, nullptr);
        // Widgets are found by the object names from the generated form, the same names kObjects
        // lists.
        QCheckBox* sparsing = options.findChild<QCheckBox*>(QStringLiteral("checkBox_forceSparsing"));
        // Ticking sparsing first gives the restore button a change to undo.
        sparsing->setChecked(true);
        // A real left mouse click through QTest, so the button's clicked signal takes the same
        // path as a user's click; afterwards the sparsing box must read unchecked.
        QTest::mouseClick(options.findChild<QPushButton*>(QStringLiteral("buttonRestore")), Qt::LeftButton);
        EXPECT_FALSE(sparsing->isChecked());
    }
    // Opens the INI settings file named by ToolConst::defaultOptionName and requires
    // FORCE_FASTBOOT_SPARSING to hold the text "false", so the reset reached the stored settings
    // and not only the check box.
    EXPECT_EQ(QSettings(ToolConst::defaultOptionName(), QSettings::IniFormat)
                  .value(QStringLiteral("FORCE_FASTBOOT_SPARSING"))
                  .toString(),
              QStringLiteral("false"));
    // Second cleanup, so the folder this test may have written does not outlive it.
    QDir(QDir::homePath() + QStringLiteral("/.flasher")).removeRecursively();
}

} // namespace
