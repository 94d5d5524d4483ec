// The editor page: holds one flash file in memory, shows its configurations,
// parameters and commands through the three editor item models, lets a user
// edit them and add blocks of commands from command templates, and answers
// the main window with a validated copy of the current configuration.
//
// The constructor builds no controls: the page's form is built by the first
// init(), and until then every operation that needs a control does nothing.
#pragma once

#include "CommandEditor.h"
#include "FlashTab.h"

#include <FlashCommand.h>
#include <FlashFileManager.h>
#include <JsonObjectList.h>

#include <QFileSystemWatcher>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <list>
#include <map>
#include <vector>

class FlashCommandItemModel;
class FlashConfigurationItemModel;
class FlashParameter;
class FlashParameterItemModel;
class FormWidget;
class QDialog;
class QDialogButtonBox;
class QDragEnterEvent;
class QDropEvent;
class Ui_FlashEditorWidget;

// A dialog (no parent, titled with the application name) holding a form built
// from the description and an Ok/Cancel box; nothing is shown. False, with
// both references null, when the form widget refuses the description.
bool createFormDialog(const JsonObjectList& p_kDescription, QDialog*& p_pkDialog, FormWidget*& p_pkForm,
                      QString* p_psDefaultFolder, QDialogButtonBox** p_ppkButtons);

// Why the file cannot take the command the editor built with these
// memberships; null when it can.
using CommandCheck = std::function<QString(const QSharedPointer<FlashCommand>&,
                                           const std::list<CommandEditor::ConfigActivation>&)>;

// Runs the command editor on the command (null for a new one) and the
// configurations' memberships; true when the user accepted and a command came
// back, which then replaces p_kCommand. A command the check refuses brings
// the dialog back with what was entered, after a box with the reason.
bool runCommandUi(QSharedPointer<FlashFileManager> p_kFile, QSharedPointer<FlashCommand>& p_kCommand,
                  std::list<CommandEditor::ConfigActivation>& p_kActivations,
                  const CommandCheck& p_kCheck = nullptr);

class FlashEditorWidget : public QWidget, public FlashTab
{
    Q_OBJECT
public:
    explicit FlashEditorWidget(QWidget* p_pkParent);
    ~FlashEditorWidget() override;

    QSharedPointer<FlashConfiguration> getCurrentFlashFile() const override;
    QString getCurrentFlashFileId() const override;
    void onEnter() override;
    QWidget* getWidget() override;
    QObject* getEventMgr() override;
    bool needDeviceArea() override;
    bool allowFileDrop(QDropEvent* p_pkEvent) const override;
    void fileDropped(QDropEvent* p_pkEvent) override;
    bool mainWindowAboutToQuit() override;
    void mainWindowQuit() override;

    // Loads a flash file into the page; false (after a message box unless
    // quiet) when it cannot be loaded, the page then keeps what it held.
    bool loadFile(const QString& p_sPath, bool p_bQuiet);
    // Does nothing: edits reach a file only through the file's writer.
    bool saveFile(const QString& p_sPath, bool p_bFlag);
    // Adds (null) or edits a parameter through the parameter editor.
    void runAddOrEditParameterUi(const QSharedPointer<FlashParameter>& p_kParameter);

    // Test seam: the path the reset reloads. Nothing in the programs sets it.
    void setResetFilePath(const QString& p_sPath);
    // The flash file the page holds; null before a load or a first configuration.
    QSharedPointer<FlashFileManager> getFlashFile() const { return m_pFlashFile; }
    // The page's form; its pointers are null until the first init().
    Ui_FlashEditorWidget* ui() const { return m_pUi; }

signals:
    void flashFileChanged(bool p_bIsValid);
    void documentationChanged();

public slots:
    void onTemplateChanged();
    void setUserTemplatesFolder(QString p_sTemplateFolder);
    void onRegisterConfiguration();
    void init();

private slots:
    void onAddConfiguration();
    void onRemoveConfiguration();
    void onMakeConfigurationDefault();
    void onStartStateChange(int p_iIndex);
    void onAddParameter();
    void onRemoveParameter();
    void onEditParameter();
    void onAddCommand();
    void onAddTemplateCommand();
    void onRemoveCommand();
    void onEditCommand();
    void onCommandUp();
    void onCommandDown();
    void onLoadFile();
    bool onSaveFile();
    void onResetFile();
    void onClear();
    void onResetDefault();
    void onAutoRegisterConfiguration();
    void onAutoRegisterConfigurationEnabled(bool p_bEnabled);
    void onConfigurationChange();
    void updateUiState();
    void setAdvancedUi(bool p_bIsUiAdvanced);
    void onChangeFlashGroups();

protected:
    void dragEnterEvent(QDragEnterEvent* p_pkEvent) override;
    void dropEvent(QDropEvent* p_pkEvent) override;

private:
    bool hasControls() const;
    QSharedPointer<FlashConfiguration> currentConfiguration() const;
    // Why the file cannot hold the parameter the editor built (no name, no
    // option, an option without value or description, the key of a
    // variable); null when it can.
    QString parameterProblem(const FlashParameter& p_kParameter) const;
    // An edit of the file, run on the page's file or on a copy of it.
    using FileEdit = std::function<void(FlashFileManager&)>;
    // What a refusal says beyond the reader's reason, given the copy the
    // edit broke; empty for nothing.
    using RefusalDetail = std::function<QString(const FlashFileManager&)>;
    // The edit tried on a copy of the file: the first reason a reader would
    // refuse a configuration that the edit adds to those it has now, as the
    // refusal's box shows it (with the detail); null when the edit adds
    // none. So a configuration that is refused already lets no further
    // reason in. Every operation that changes the file goes through it.
    QString editProblem(const FileEdit& p_kEdit, const RefusalDetail& p_kDetail = nullptr) const;
    // Runs the edit on the page's file when editProblem finds nothing and
    // answers true; else shows the refusal in a box on the parent and leaves
    // the file as it was.
    bool tryEdit(const FileEdit& p_kEdit, QWidget* p_pkParent, const RefusalDetail& p_kDetail = nullptr);
    // An edit of the file with the command the editor built and the
    // memberships ticked; run on the page's file or on a copy.
    using CommandEdit = std::function<void(FlashFileManager&, const QSharedPointer<FlashCommand>&,
                                           const std::list<CommandEditor::ConfigActivation>&)>;
    // Runs the command editor on the command (null for a new one); what the
    // user accepts goes through the edit, once it added no reason for a
    // reader to refuse a configuration (else the editor comes back).
    void runCommandEdit(QSharedPointer<FlashCommand> p_kCommand,
                        std::list<CommandEditor::ConfigActivation> p_kActivations,
                        const CommandEdit& p_kEdit);
    // The rows of the master list whose command runs in the configuration
    // and in no other one, in ascending order.
    std::vector<unsigned> commandsOnlyIn(const FlashConfiguration& p_kConfiguration) const;
    // Moves the selected commands one row up (-1) or down (+1) once the
    // file's checks allow it; then refills the command table, selects the
    // moved rows, registers and updates the controls.
    void moveCommands(int p_iStep);
    void selectConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration);
    // The first local path of the drop that names a flash file; empty when none does.
    static QString droppedFlashFile(const QDropEvent* p_pkEvent);

    Ui_FlashEditorWidget* m_pUi;
    FlashParameterItemModel* m_pParameterModel;
    FlashCommandItemModel* m_pCommandModel;
    FlashConfigurationItemModel* m_pConfigurationModel;
    QSharedPointer<FlashFileManager> m_pFlashFile;
    QSharedPointer<FlashConfiguration> m_pRegisteredConfiguration;
    QString m_sFilePath;
    QString m_sDefaultFolder;
    QString m_sTemplateFolder;
    QString m_sFileLabel;
    QFileSystemWatcher m_kTemplateWatcher;
    // Updates the controls once per batch of selection changes.
    QTimer m_kSelectionUpdate;
    bool m_bLoading : 1;
    bool m_bReloaded : 1;
    bool m_bModified : 1;
};
