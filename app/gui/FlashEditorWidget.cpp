/*
 * Edits a loaded flash file in place and registers a clone of the configuration selected in the
 * combo, announcing it with flashFileChanged. Three FlatItemModels show the file's parameters,
 * master command list and configurations; most edits go through tryEdit, which applies the change
 * to a copy that shares the commands, refuses it when any configuration gains a load error it did
 * not have, and only then applies it to the real file. After an edit the page refreshes the models
 * it touched and re-registers through onAutoRegisterConfiguration. Dialogs for commands,
 * parameters, configurations, groups and templates loop until their input passes or they are
 * cancelled. init() must run first: most methods check hasControls() and return while the form is
 * not set up.
 */
#include "FlashEditorWidget.h"

#include "FlashCommandItemModel.h"
#include "FlashConfigurationItemModel.h"
#include "FlashParameterItemModel.h"
#include "FormWidget.h"
#include "ParameterEditor.h"
#include "ui_FlashEditorWidget.h"

#include <CustomEventLoop.h>
#include <DeviceState.h>
#include <FileManager2.h>
#include <FlashConfiguration.h>
#include <FlashGroup.h>
#include <FlashParameter.h>
#include <FlashParameterValueFile.h>
#include <FlashParameterValueString.h>
#include <FlashParameterValueTemporaryFile.h>
#include <FlashVersion.h>
#include <JsonObject.h>
#include <ToolConst.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegExp>
#include <QSignalMapper>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

namespace {

// The role of a template-combo entry that names the template's source in log lines.
const int kTemplateSourceRole = Qt::UserRole + 1;

// The answer to a name left empty, in the configuration and parameter dialogs.
const char* const kMissingName = QT_TRANSLATE_NOOP("FlashEditorWidget", "Missing name value");

// Every dialog and message box of the page takes this as its title.
QString appName()
{
    return QCoreApplication::applicationName();
}

// The selected rows of a view (rows whose every column is selected) as
// indexes of column 0, in ascending order; empty without a selection model.
// They are read from the selection's ranges: the selection model's own list
// walks every range for every row, which a few thousand Ctrl-clicks (one
// range each) make take seconds.
QModelIndexList selectedRows(const QAbstractItemView* p_pkView)
{
    QModelIndexList indexes;
    if (p_pkView == nullptr || p_pkView->selectionModel() == nullptr || p_pkView->model() == nullptr) {
        return indexes;
    }
    const QItemSelectionModel& selection = *p_pkView->selectionModel();
    const QAbstractItemModel& model = *p_pkView->model();
    const int rows = model.rowCount();
    const int columns = model.columnCount();
    // One flag per model row; std::max keeps a negative count from sizing the vector.
    std::vector<bool> selected(static_cast<size_t>(std::max(rows, 0)), false);
    std::vector<int> partial;
    for (const QItemSelectionRange& range : selection.selection()) {
        // Ranges under a parent belong to child rows, which a flat table does not have.
        if (range.parent().isValid()) {
            continue;
        }
        // Clamped to the rows the model has now, so the flag vector is never indexed out of range.
        const int top = std::max(range.top(), 0);
        const int bottom = std::min(range.bottom(), rows - 1);
        // A range from column 0 through the last column selects its rows outright; a narrower one
        // only makes its rows candidates.
        const bool wholeRows = range.left() <= 0 && range.right() >= columns - 1;
        for (int row = top; row <= bottom; ++row) {
            if (wholeRows) {
                selected[static_cast<size_t>(row)] = true;
            } else {
                partial.push_back(row);
            }
        }
    }
    // Rows whose columns are selected by several ranges.
    for (int row : partial) {
        // Only candidates not yet set are asked with isRowSelected, which combines all ranges: row
        // 4 covered by one range over column 0 and another over columns 1 to 2 of a three-column
        // model ends up selected.
        if (!selected[static_cast<size_t>(row)] && selection.isRowSelected(row, QModelIndex())) {
            selected[static_cast<size_t>(row)] = true;
        }
    }
    // Reading the flags in row order gives the ascending order that the callers' row arithmetic
    // relies on.
    for (int row = 0; row < rows; ++row) {
        if (selected[static_cast<size_t>(row)]) {
            indexes << model.index(row, 0);
        }
    }
    return indexes;
}

int selectedRowCount(const QAbstractItemView* p_pkView)
{
    // Counted through selectedRows, so partly selected rows do not count towards enabling the
    // buttons.
    return selectedRows(p_pkView).size();
}

// The selection of whole rows given in ascending order: one range per run of
// consecutive rows, so that selecting and repainting cost by runs, not by
// cells.
QItemSelection rowRuns(const QAbstractItemModel& p_kModel, const std::vector<int>& p_kRows)
{
    QItemSelection selection;
    const int lastColumn = p_kModel.columnCount() - 1;
    size_t first = 0;
    while (first < p_kRows.size()) {
        size_t last = first;
        // Example: rows {2,3,4,7} give two ranges, rows 2 to 4 and row 7, each from column 0 to
        // the last column.
        while (last + 1 < p_kRows.size() && p_kRows[last + 1] == p_kRows[last] + 1) {
            ++last;
        }
        selection.append(QItemSelectionRange(p_kModel.index(p_kRows[first], 0),
                                             p_kModel.index(p_kRows[last], lastColumn)));
        first = last + 1;
    }
    return selection;
}

// Moves the command at row i up until it sits right below the target row t;
// all configurations follow the master list.
void placeBelow(FlashFileManager& p_kFile, unsigned p_uIndex, unsigned p_uTarget)
{
    unsigned index = p_uIndex;
    // Each swap lifts the command one row; the loop stops at row 0 or at target + 1. Example:
    // index 9, target 3 swaps 9 with 8, then 8 with 7, down to 5 with 4, leaving it at row 4. A
    // target at index - 1 or below the command does nothing.
    while (index > 0 && p_uTarget < index - 1) {
        p_kFile.swapCommands(index, index - 1);
        --index;
    }
}

// Replaces every match of the expression whose capture names a key of the
// map; other matches are stepped over. The search goes on after each
// replacement or match.
template <class Replace>
QString replaceMatches(QString p_sText, const QString& p_sPattern, Replace p_kReplace)
{
    // RegExp2 gives greedy quantifiers; the callback sees each match and returns true with the
    // text that replaces it.
    QRegExp expression(p_sPattern, Qt::CaseSensitive, QRegExp::RegExp2);
    int position = 0;
    while ((position = expression.indexIn(p_sText, position)) != -1) {
        QString replacement;
        if (p_kReplace(expression, replacement)) {
            p_sText.replace(position, expression.matchedLength(), replacement);
            // The search resumes after the inserted text, so a replacement is never scanned again:
            // "${a}" renamed to "${a_1}" moves the position past "${a_1}".
            position += replacement.length();
        } else {
            // A match the callback declines is stepped over and left as written.
            position += expression.matchedLength();
        }
    }
    return p_sText;
}

// A value of a template command that converts to text.
bool isTextValue(const QVariant& p_kValue)
{
    // Only these scalar types are read as text by the template substitution; lists, maps and other
    // values of a command field are kept as they are.
    switch (static_cast<QMetaType::Type>(p_kValue.type())) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// Whether a text refers to one of the keys, as a parameter or as the selector
// of another parameter's option.
bool refersToAny(const QString& p_sText, const std::set<QString>& p_kKeys)
{
    // With no keys nothing is parsed and the answer is false.
    if (p_kKeys.empty()) {
        return false;
    }
    FlashCommand::CommandParameterSet references;
    // The text's references are collected with FlashCommand::addParameterKeys; one counts when its
    // key or its option is in the set.
    FlashCommand::addParameterKeys(p_sText, references);
    return std::any_of(
        references.begin(), references.end(), [&p_kKeys](const FlashCommand::CommandParameter& p_kReference) {
            return p_kKeys.count(p_kReference.m_sKey) != 0 || p_kKeys.count(p_kReference.m_sOption) != 0;
        });
}

// The template parameter whose "id" is the key; the last one wins.
JsonObject templateParameter(const JsonObjectList& p_kParameters, const QString& p_sKey)
{
    // Descriptors without a readable string id are skipped; with none matching, a
    // default-constructed JsonObject is returned.
    JsonObject found;
    for (const JsonObject& parameter : p_kParameters) {
        QString id;
        if (parameter.getString(QStringLiteral("id"), id) == JsonObject::CONVERT_OK && id == p_sKey) {
            found = parameter;
        }
    }
    return found;
}

// A parameter of one kind with a single option of that id.
QSharedPointer<FlashParameter> singleOptionParameter(const QString& p_sKind, const QString& p_sKey,
                                                     const QString& p_sOptionId, const QString& p_sValue,
                                                     const QString& p_sLabel)
{
    // The kind picks the option class: "file", "temporary_file", and anything else, including the
    // caller's default "string", a string option. The option id is the template's key while p_sKey
    // may be the renamed one, so the two can differ.
    if (p_sKind == QLatin1String("file")) {
        std::map<QString, FlashParameterValueFile*> options;
        options[p_sOptionId] = new FlashParameterValueFile(p_sOptionId, p_sValue, p_sLabel);
        return QSharedPointer<FlashParameter>(new FlashParameter(p_sKey, p_sLabel, options));
    }
    if (p_sKind == QLatin1String("temporary_file")) {
        std::map<QString, FlashParameterValueTemporaryFile*> options;
        options[p_sOptionId] = new FlashParameterValueTemporaryFile(p_sOptionId, p_sValue, p_sLabel);
        return QSharedPointer<FlashParameter>(new FlashParameter(p_sKey, p_sLabel, options));
    }
    std::map<QString, FlashParameterValueString*> options;
    options[p_sOptionId] = new FlashParameterValueString(p_sOptionId, p_sValue, p_sLabel);
    return QSharedPointer<FlashParameter>(new FlashParameter(p_sKey, p_sLabel, options));
}

// Builds an Ok/Cancel dialog around a widget, titled with the application name.
QDialogButtonBox* wrapInDialog(QDialog* p_pkDialog, QWidget* p_pkBody)
{
    // The body is reparented to the dialog, so it goes with the dialog; the returned button box
    // lets callers add buttons or rewire OK and Cancel.
    QVBoxLayout* layout = new QVBoxLayout(p_pkDialog);
    p_pkBody->setParent(p_pkDialog);
    layout->addWidget(p_pkBody);
    QDialogButtonBox* buttons
        = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, p_pkDialog);
    layout->addWidget(buttons);
    // Accepted and rejected end exec() with QDialog::Accepted and QDialog::Rejected.
    QObject::connect(buttons, &QDialogButtonBox::accepted, p_pkDialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, p_pkDialog, &QDialog::reject);
    return buttons;
}

} // namespace

bool createFormDialog(const JsonObjectList& p_kDescription, QDialog*& p_pkDialog, FormWidget*& p_pkForm,
                      QString* p_psDefaultFolder, QDialogButtonBox** p_ppkButtons)
{
    p_pkForm = new FormWidget(nullptr);
    // When the form refuses the description, the form is deleted and both out pointers are null,
    // so callers need only check the return value.
    if (!p_pkForm->setForm(p_kDescription, p_psDefaultFolder)) {
        delete p_pkForm;
        p_pkForm = nullptr;
        p_pkDialog = nullptr;
        return false;
    }
    // On success the caller owns this parentless dialog, which owns the form through wrapInDialog.
    p_pkDialog = new QDialog(nullptr);
    p_pkDialog->setWindowTitle(appName());
    QDialogButtonBox* buttons = wrapInDialog(p_pkDialog, p_pkForm);
    // The button box is handed out only when asked for.
    if (p_ppkButtons != nullptr) {
        *p_ppkButtons = buttons;
    }
    return true;
}

bool runCommandUi(QSharedPointer<FlashFileManager> p_kFile, QSharedPointer<FlashCommand>& p_kCommand,
                  std::list<CommandEditor::ConfigActivation>& p_kActivations, const CommandCheck& p_kCheck)
{
    // Without a file nothing opens and the caller's command is left as it was.
    if (!p_kFile) {
        return false;
    }
    // A stack dialog: the editor and the hint are its children and go with it when the function
    // returns.
    QDialog dialog;
    CommandEditor* editor = new CommandEditor(nullptr);
    QDialogButtonBox* buttons = wrapInDialog(&dialog, editor);
    editor->show();
    editor->fillCommandGroups(p_kFile->getGroups());
    // attachCommand takes the command (null when adding) and the configuration ticks; a command it
    // cannot edit ends the dialog at once with a warning.
    if (!editor->attachCommand(p_kCommand, p_kActivations)) {
        editor->hide();
        QMessageBox::warning(nullptr, appName(),
                             QCoreApplication::translate(
                                 "FlashEditorWidget", "Selected command is not editable from this interface"),
                             QMessageBox::Ok);
        return false;
    }
    // A command no configuration uses would be written for none and dropped
    // when the file is read again: OK waits for a ticked configuration.
    QLabel* hint
        = new QLabel(QCoreApplication::translate("FlashEditorWidget",
                                                 "Tick at least one configuration that uses the command."),
                     &dialog);
    // Index 1 of the layout wrapInDialog made puts the hint between the editor and the buttons.
    static_cast<QBoxLayout*>(dialog.layout())->insertWidget(1, hint);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // OK is enabled only while some configuration box is checked, and the hint shows otherwise;
    // run on every toggle and once now for the starting ticks.
    const auto followBoxes = [editor, hint, ok] {
        const QList<QCheckBox*>& boxes = editor->configurationBoxes();
        const bool ticked = std::any_of(boxes.begin(), boxes.end(),
                                        [](const QCheckBox* p_pkBox) { return p_pkBox->isChecked(); });
        ok->setEnabled(ticked);
        hint->setVisible(!ticked);
    };
    for (QCheckBox* box : editor->configurationBoxes()) {
        // The hint is the connection's context, so the connections end with the dialog's children.
        QObject::connect(box, &QCheckBox::toggled, hint, followBoxes);
    }
    followBoxes();
    dialog.setWindowTitle(appName());
    dialog.setMinimumSize(350, 400);
    // Each accepted round reads the editor; a refused check shows its reason and exec() reopens
    // the dialog with the input kept. Cancel returns false with p_kCommand and p_kActivations
    // unchanged.
    while (dialog.exec() == QDialog::Accepted) {
        QSharedPointer<FlashCommand> command;
        // Filled on a copy, so the caller's ticks change only once the check passes.
        std::list<CommandEditor::ConfigActivation> activations = p_kActivations;
        editor->getCommand(command, activations);
        // A null command from the editor resets the caller's command and returns false.
        if (!command) {
            p_kCommand.reset();
            return false;
        }
        // A null text from the check means the command passes; without a check every command
        // passes.
        const QString problem = p_kCheck ? p_kCheck(command, activations) : QString();
        if (problem.isNull()) {
            p_kCommand = command;
            p_kActivations = activations;
            return true;
        }
        QMessageBox::critical(&dialog, appName(), problem, QMessageBox::Ok);
    }
    return false;
}

// ---- Construction ----

FlashEditorWidget::FlashEditorWidget(QWidget* p_pkParent)
    : QWidget(p_pkParent)
    , FlashTab()
    , m_pUi(new Ui_FlashEditorWidget())
    , m_pParameterModel(new FlashParameterItemModel())
    , m_pCommandModel(new FlashCommandItemModel())
    , m_pConfigurationModel(new FlashConfigurationItemModel())
    , m_bLoading(false)
    , m_bReloaded(false)
    , m_bModified(false)
{
}

// The models are created without a Qt parent, so they are deleted here by hand.
FlashEditorWidget::~FlashEditorWidget()
{
    delete m_pUi;
    m_pRegisteredConfiguration.reset();
    m_pFlashFile.reset();
    delete m_pParameterModel;
    delete m_pCommandModel;
    delete m_pConfigurationModel;
}

bool FlashEditorWidget::hasControls() const
{
    // new Ui_FlashEditorWidget() value-initializes the form's pointers to null until setupUi fills
    // them, so a null command view means init() has not run.
    return m_pUi->m_pkCommandView != nullptr;
}

void FlashEditorWidget::init()
{
    // The form is set up only on the first call; every call resets the user template folder.
    if (!hasControls()) {
        m_pUi->setupUi(this);
        m_pUi->m_pkParameterView->setModel(m_pParameterModel);
        m_pUi->m_pkCommandView->setModel(m_pCommandModel);
        m_pUi->m_pkConfigurationCombo->setModel(m_pConfigurationModel);
        m_pUi->m_pkParameterView->horizontalHeader()->setStretchLastSection(true);
        m_pUi->m_pkCommandView->horizontalHeader()->setStretchLastSection(true);
        m_pUi->m_pkParameterView->verticalHeader()->hide();
        m_pUi->m_pkCommandView->verticalHeader()->hide();

        // Each start-state entry stores its DeviceState as int user data; onConfigurationChange
        // finds it with findData and onStartStateChange reads it back.
        const std::pair<DeviceState, const char*> states[] = {
            { DeviceState::DnxFw, "DNX FW" },
            { DeviceState::DnxOs, "DNX OS" },
            { DeviceState::Pos, "Provisioning OS" },
            { DeviceState::Mos, "Main OS" },
        };
        for (const auto& state : states) {
            m_pUi->m_pkStartStateCombo->addItem(QString::fromLatin1(state.second),
                                                static_cast<int>(state.first));
        }
        // No entry is current until a configuration is shown.
        m_pUi->m_pkStartStateCombo->setCurrentIndex(-1);

        // Each button's clicked signal runs the handler paired with it.
        const std::pair<QAbstractButton*, void (FlashEditorWidget::*)()> buttons[] = {
            { m_pUi->m_pkEditParameterButton, &FlashEditorWidget::onEditParameter },
            { m_pUi->m_pkAddParameterButton, &FlashEditorWidget::onAddParameter },
            { m_pUi->m_pkRemoveParameterButton, &FlashEditorWidget::onRemoveParameter },
            { m_pUi->m_pkRemoveCommandButton, &FlashEditorWidget::onRemoveCommand },
            { m_pUi->m_pkCommandUpButton, &FlashEditorWidget::onCommandUp },
            { m_pUi->m_pkEditCommandButton, &FlashEditorWidget::onEditCommand },
            { m_pUi->m_pkCommandDownButton, &FlashEditorWidget::onCommandDown },
            { m_pUi->m_pkAddCommandButton, &FlashEditorWidget::onAddCommand },
            { m_pUi->m_pkAddTemplateButton, &FlashEditorWidget::onAddTemplateCommand },
            { m_pUi->m_pkResetFileButton, &FlashEditorWidget::onResetFile },
            { m_pUi->m_pkGeneralControl3, &FlashEditorWidget::onAddConfiguration },
            { m_pUi->m_pkConfigurationControl2, &FlashEditorWidget::onRemoveConfiguration },
            { m_pUi->m_pkConfigurationControl3, &FlashEditorWidget::onMakeConfigurationDefault },
            { m_pUi->m_pkGroupsButton, &FlashEditorWidget::onChangeFlashGroups },
        };
        for (const auto& button : buttons) {
            connect(button.first, &QAbstractButton::clicked, this, button.second);
        }
        connect(m_pUi->m_pkConfigurationCombo, QOverload<int>::of(&QComboBox::activated), this,
                &FlashEditorWidget::onConfigurationChange);
        connect(m_pUi->m_pkStartStateCombo, QOverload<int>::of(&QComboBox::activated), this,
                &FlashEditorWidget::onStartStateChange);
        // A selection changes row by row (thousands of times when a program
        // selects rows one by one): the controls follow once per batch.
        m_kSelectionUpdate.setSingleShot(true);
        m_kSelectionUpdate.setInterval(0);
        connect(&m_kSelectionUpdate, &QTimer::timeout, this, &FlashEditorWidget::updateUiState);
        for (QAbstractItemView* view : { static_cast<QAbstractItemView*>(m_pUi->m_pkParameterView),
                                         static_cast<QAbstractItemView*>(m_pUi->m_pkCommandView) }) {
            // Every change restarts the zero-interval single-shot timer, so updateUiState runs
            // once after the pending selection changes have been handled.
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, &m_kSelectionUpdate,
                    [this] { m_kSelectionUpdate.start(); });
        }
        connect(m_pUi->m_pkAdvancedCheckBox, &QAbstractButton::clicked, this,
                &FlashEditorWidget::setAdvancedUi);

        // The page starts in the simple layout; the advanced check box switches it.
        setAdvancedUi(false);
        updateUiState();
    }
    setUserTemplatesFolder(ToolConst::getUserCommandTemplatesDirectory());
}

// ---- Page interface ----

QSharedPointer<FlashConfiguration> FlashEditorWidget::getCurrentFlashFile() const
{
    // The registered clone, not the configuration being edited: edits reach callers only after
    // onRegisterConfiguration.
    return m_pRegisteredConfiguration;
}

QString FlashEditorWidget::getCurrentFlashFileId() const
{
    if (!m_pRegisteredConfiguration) {
        return QString();
    }
    // Example: label "board.xml", reset from disk and changed since, configuration "Full":
    // "board.xml* [Full]". The star needs both a reset and a later change.
    return m_sFileLabel + (m_bReloaded && m_bModified ? QStringLiteral("*") : QString())
        + QStringLiteral(" [") + m_pRegisteredConfiguration->getName() + QStringLiteral("]");
}

void FlashEditorWidget::onEnter()
{
    // Entering the page registers the combo's configuration again, so what is reported matches the
    // page.
    onRegisterConfiguration();
}

QWidget* FlashEditorWidget::getWidget()
{
    return this;
}

QObject* FlashEditorWidget::getEventMgr()
{
    return this;
}

bool FlashEditorWidget::needDeviceArea()
{
    return true;
}

bool FlashEditorWidget::mainWindowAboutToQuit()
{
    return true;
}

void FlashEditorWidget::mainWindowQuit()
{
    // When the setting asks for it, the ".editor" file of the config cache folder is removed on
    // quit.
    if (ToolConst::RELOAD_EDITOR_TAB_SETTINGS) {
        QFile::remove(QDir(ToolConst::onUsingConfigCacheDirName).absoluteFilePath(QStringLiteral(".editor")));
    }
}

QString FlashEditorWidget::droppedFlashFile(const QDropEvent* p_pkEvent)
{
    if (p_pkEvent == nullptr || p_pkEvent->mimeData() == nullptr || !p_pkEvent->mimeData()->hasUrls()) {
        return QString();
    }
    // The first URL whose local path FileManager2 types as a flash file wins; non-local URLs give
    // an empty path and are skipped, and archives are not taken.
    for (const QUrl& url : p_pkEvent->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && FileManager2::getFileType(path) == FileManager2::FT_FLASH_FILE) {
            return path;
        }
    }
    return QString();
}

bool FlashEditorWidget::allowFileDrop(QDropEvent* p_pkEvent) const
{
    return !droppedFlashFile(p_pkEvent).isEmpty();
}

void FlashEditorWidget::fileDropped(QDropEvent* p_pkEvent)
{
    const QString path = droppedFlashFile(p_pkEvent);
    if (!path.isEmpty()) {
        // Not quiet: a dropped file that fails to load shows an error box.
        loadFile(path, false);
    }
}

void FlashEditorWidget::dragEnterEvent(QDragEnterEvent* p_pkEvent)
{
    if (p_pkEvent == nullptr) {
        return;
    }
    // Drags are accepted only for a flash file, so other drops are refused on entry.
    if (allowFileDrop(p_pkEvent)) {
        p_pkEvent->acceptProposedAction();
    } else {
        p_pkEvent->ignore();
    }
}

void FlashEditorWidget::dropEvent(QDropEvent* p_pkEvent)
{
    if (p_pkEvent == nullptr) {
        return;
    }
    if (allowFileDrop(p_pkEvent)) {
        p_pkEvent->acceptProposedAction();
        fileDropped(p_pkEvent);
    } else {
        p_pkEvent->ignore();
    }
}

// ---- Loading ----

bool FlashEditorWidget::loadFile(const QString& p_sPath, bool p_bQuiet)
{
    if (!hasControls()) {
        return false;
    }
    // A null result leaves the current file, the models and the selection as they were.
    const QSharedPointer<FlashFileManager> file = FlashFileManager::loadFromFile(p_sPath, true);
    if (!file) {
        if (!p_bQuiet) {
            QMessageBox::critical(this, appName(), tr("Failed to load file"), QMessageBox::Ok);
        }
        return false;
    }
    // While set, onAutoRegisterConfiguration returns at once: loading neither marks the file
    // modified nor registers a configuration, which happens at the next onEnter or edit.
    m_bLoading = true;
    m_pFlashFile = file;
    // All three models get the new file before the combo selects from the configuration model.
    m_pParameterModel->setSource(m_pFlashFile);
    m_pCommandModel->setSource(m_pFlashFile);
    m_pConfigurationModel->setSource(m_pFlashFile);
    updateUiState();
    selectConfiguration(m_pFlashFile->getDefaultConfiguration());
    onConfigurationChange();
    m_bLoading = false;
    return true;
}

bool FlashEditorWidget::saveFile(const QString&, bool)
{
    return false;
}

void FlashEditorWidget::setResetFilePath(const QString& p_sPath)
{
    // A null path keeps the reset button disabled and makes onResetFile return at once.
    m_sFilePath = p_sPath;
}

void FlashEditorWidget::onResetFile()
{
    if (m_sFilePath.isNull() || !m_pFlashFile || !hasControls()) {
        return;
    }
    //: %1: File name
    const QString question
        = tr("Do you want to erase all data and reload '%1'?").arg(QDir::toNativeSeparators(m_sFilePath));
    // No is the default button, so Enter keeps the current data.
    if (QMessageBox::question(this, appName(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes) {
        return;
    }
    loadFile(m_sFilePath, false);
    // After the reset the star of getCurrentFlashFileId starts from clean: reset, not yet
    // modified.
    m_bReloaded = true;
    m_bModified = false;
    updateUiState();
}

void FlashEditorWidget::onLoadFile() { }

bool FlashEditorWidget::onSaveFile()
{
    return false;
}

void FlashEditorWidget::onClear() { }

void FlashEditorWidget::onResetDefault() { }

void FlashEditorWidget::onTemplateChanged() { }

void FlashEditorWidget::setUserTemplatesFolder(QString p_sTemplateFolder)
{
    m_sTemplateFolder = p_sTemplateFolder;
    // Every watched folder and file is dropped before the new folder is added, so at most one
    // folder is watched; an empty path watches nothing.
    if (!m_kTemplateWatcher.directories().isEmpty()) {
        m_kTemplateWatcher.removePaths(m_kTemplateWatcher.directories());
    }
    if (!m_kTemplateWatcher.files().isEmpty()) {
        m_kTemplateWatcher.removePaths(m_kTemplateWatcher.files());
    }
    if (!p_sTemplateFolder.isEmpty()) {
        m_kTemplateWatcher.addPath(p_sTemplateFolder);
    }
}

// ---- Registration ----

QSharedPointer<FlashConfiguration> FlashEditorWidget::currentConfiguration() const
{
    if (!hasControls()) {
        return QSharedPointer<FlashConfiguration>();
    }
    // The combo's current row in the configuration model; no current entry (-1) gives a null
    // configuration.
    return m_pConfigurationModel->getConfigurationFromIndex(m_pUi->m_pkConfigurationCombo->currentIndex());
}

void FlashEditorWidget::selectConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    // A configuration not in the model gives an invalid index with row -1, which leaves the combo
    // with no current entry.
    m_pUi->m_pkConfigurationCombo->setCurrentIndex(
        m_pConfigurationModel->getIndexFromConfiguration(p_kConfiguration, 0).row());
}

void FlashEditorWidget::onRegisterConfiguration()
{
    if (!hasControls()) {
        return;
    }
    const QSharedPointer<FlashConfiguration> configuration = currentConfiguration();
    // Cleared first: with no configuration, or one reporting an error, nothing stays registered
    // and flashFileChanged(false) is emitted.
    m_pRegisteredConfiguration.reset();
    if (configuration) {
        const QString error = configuration->getError();
        if (error.isNull()) {
            // A null error text means valid; the registered object is a clone, so later edits
            // change nothing registered until the next registration.
            m_pRegisteredConfiguration = configuration->clone();
            // The details walk every command: built only for a log that takes them.
            if (getLogHandler()->isLoggable(Logger::DEBUG)) {
                getLogHandler()->logMessage(Logger::DEBUG, m_pRegisteredConfiguration->getDetails());
            }
        } else {
            getLogHandler()->logMessage(Logger::ERROR, error);
        }
    }
    emit flashFileChanged(!m_pRegisteredConfiguration.isNull());
    updateUiState();
}

void FlashEditorWidget::onAutoRegisterConfiguration()
{
    if (m_bLoading) {
        return;
    }
    // Every registration through here marks the file as changed since load or reset.
    m_bModified = true;
    onRegisterConfiguration();
}

void FlashEditorWidget::onAutoRegisterConfigurationEnabled(bool p_bEnabled)
{
    // The controls are refreshed in every case; registration only when enabled and not loading.
    updateUiState();
    if (p_bEnabled && !m_bLoading) {
        m_bModified = true;
        onRegisterConfiguration();
    }
}

void FlashEditorWidget::onConfigurationChange()
{
    if (!hasControls()) {
        return;
    }
    const QSharedPointer<FlashConfiguration> configuration = currentConfiguration();
    // Both models get the configuration before registration, so parameters and check marks follow
    // the combo.
    m_pParameterModel->setConfiguration(configuration);
    m_pCommandModel->setConfiguration(configuration);
    if (configuration) {
        QComboBox* states = m_pUi->m_pkStartStateCombo;
        // Signals are blocked while the combo is set from the configuration and the earlier
        // blocking state is restored; findData gives -1 for a state not in the list, leaving no
        // entry current.
        const bool blocked = states->blockSignals(true);
        states->setCurrentIndex(states->findData(static_cast<int>(configuration->getStartState()),
                                                 Qt::UserRole, Qt::MatchExactly));
        states->blockSignals(blocked);
    }
    // Without a current configuration this still clears the registration and emits
    // flashFileChanged(false).
    onAutoRegisterConfiguration();
    // documentationChanged is only emitted for a configuration with documentation; switching to
    // one without it emits nothing.
    if (configuration && configuration->hasDocumentation()) {
        emit documentationChanged();
    }
    updateUiState();
}

// ---- Controls ----

void FlashEditorWidget::updateUiState()
{
    if (!hasControls()) {
        return;
    }
    Ui_FlashEditorWidget& ui = *m_pUi;
    // Each control is enabled from four facts: a file is loaded, a configuration is current, and
    // how many whole rows are selected in the parameter and command views.
    const bool file = !m_pFlashFile.isNull();
    const QSharedPointer<FlashConfiguration> configuration
        = file ? currentConfiguration() : QSharedPointer<FlashConfiguration>();
    const bool current = !configuration.isNull();
    const int parameters = selectedRowCount(ui.m_pkParameterView);
    const int commands = selectedRowCount(ui.m_pkCommandView);
    const int templates = ui.m_pkTemplateCombo->count();

    ui.m_pkParameterView->setEnabled(current);
    ui.m_pkAddParameterButton->setEnabled(current);
    // Remove and move work on any number of selected rows, edit only on exactly one.
    ui.m_pkRemoveParameterButton->setEnabled(current && parameters >= 1);
    ui.m_pkEditParameterButton->setEnabled(current && parameters == 1);
    ui.m_pkCommandView->setEnabled(current);
    // The template combo and its add button need at least one template in the combo.
    ui.m_pkTemplateCombo->setEnabled(current && templates > 0);
    ui.m_pkAddCommandButton->setEnabled(current);
    ui.m_pkAddTemplateButton->setEnabled(current && templates > 0);
    ui.m_pkRemoveCommandButton->setEnabled(current && commands >= 1);
    ui.m_pkEditCommandButton->setEnabled(current && commands == 1);
    ui.m_pkCommandUpButton->setEnabled(current && commands >= 1);
    ui.m_pkCommandDownButton->setEnabled(current && commands >= 1);
    ui.m_pkConfigurationControl1->setEnabled(current);
    // Adding a configuration is always possible: onAddConfiguration creates a file when none is
    // loaded.
    ui.m_pkGeneralControl3->setEnabled(true);
    ui.m_pkConfigurationCombo->setEnabled(current);
    ui.m_pkConfigurationControl3->setEnabled(current);
    ui.m_pkConfigurationControl2->setEnabled(current);
    ui.m_pkConfigurationControl4->setEnabled(current);
    ui.m_pkStartStateCombo->setEnabled(current);
    ui.m_pkConfigurationControl5->setEnabled(current);
    ui.m_pkGeneralControl1->setEnabled(true);
    ui.m_pkFileControl1->setEnabled(file);
    ui.m_pkResetFileButton->setEnabled(file && !m_sFilePath.isNull());
    ui.m_pkGeneralControl2->setEnabled(true);
    ui.m_pkFileControl2->setEnabled(file);
    // hasGroups is only called when a configuration is current; the && stops before a null pointer
    // would be used.
    ui.m_pkGroupsButton->setEnabled(current && configuration->hasGroups());
}

void FlashEditorWidget::setAdvancedUi(bool p_bIsUiAdvanced)
{
    if (!hasControls()) {
        return;
    }
    m_pUi->m_pkAdvancedArea1->setVisible(p_bIsUiAdvanced);
    m_pUi->m_pkEditCommandButton->setVisible(p_bIsUiAdvanced);
    m_pUi->m_pkAddCommandButton->setVisible(p_bIsUiAdvanced);
    m_pUi->m_pkAdvancedArea2->setVisible(p_bIsUiAdvanced);
    // Keeps the check box in step when the layout is switched from code.
    m_pUi->m_pkAdvancedCheckBox->setChecked(p_bIsUiAdvanced);
    // Disconnected every time before connecting, so the double-click connection never exists
    // twice; only the advanced layout edits a command on double-click.
    disconnect(m_pUi->m_pkCommandView, &QAbstractItemView::doubleClicked, this,
               &FlashEditorWidget::onEditCommand);
    if (p_bIsUiAdvanced) {
        connect(m_pUi->m_pkCommandView, &QAbstractItemView::doubleClicked, this,
                &FlashEditorWidget::onEditCommand);
    }
}

// ---- Configurations ----

void FlashEditorWidget::onAddConfiguration()
{
    if (!hasControls()) {
        return;
    }
    JsonObjectList description;
    // Appends one form field and returns it so extra keys can be set on it; the reference is used
    // right away, before the next field is added.
    auto field = [&description](const QString& p_sId, const QString& p_sLabel, const QString& p_sType,
                                const QVariant& p_kValue) -> JsonObject& {
        JsonObject object;
        object.setValue(QStringLiteral("id"), p_sId);
        object.setValue(QStringLiteral("label"), p_sLabel);
        object.setValue(QStringLiteral("type"), p_sType);
        object.setValue(QStringLiteral("value"), p_kValue);
        description.push_back(object);
        return description.back();
    };
    field(QStringLiteral("id"), QStringLiteral("Identifier"), QStringLiteral("text"),
          QString(QLatin1String("")));
    field(QStringLiteral("name"), QStringLiteral("Name"), QStringLiteral("text"), QString(QLatin1String("")));
    // Brief, description and documentation are the only fields marked not required.
    for (const auto& optional :
         { std::make_pair("brief", "Brief"), std::make_pair("description", "Description"),
           std::make_pair("documentation", "Documentation") }) {
        field(QString::fromLatin1(optional.first), QString::fromLatin1(optional.second),
              QStringLiteral("text"), QString(QLatin1String("")))
            .setValue(QStringLiteral("required"), false);
    }
    field(QStringLiteral("hiddenToEndUser"), QStringLiteral("Hidden to end user"), QStringLiteral("checkbox"),
          false);
    QVariantMap states;
    states[QStringLiteral("1")] = QStringLiteral("DNX FW");
    states[QStringLiteral("2")] = QStringLiteral("DNX OS");
    states[QStringLiteral("3")] = QStringLiteral("Provisioning OS");
    states[QStringLiteral("4")] = QStringLiteral("Main OS");
    // The default "3" is the entry labelled Provisioning OS.
    field(QStringLiteral("startState"), QStringLiteral("Initial board state"), QStringLiteral("combobox"),
          QStringLiteral("3"))
        .setValue(QStringLiteral("allowedValues"), states);

    QDialog* rawDialog = nullptr;
    FormWidget* form = nullptr;
    if (!createFormDialog(description, rawDialog, form, nullptr, nullptr)) {
        getLogHandler()->logMessage(Logger::TRACE, "Invalid form description");
        return;
    }
    // The shared pointer deletes the dialog, and the form with it, on every return.
    const QSharedPointer<QDialog> dialog(rawDialog);

    DeviceState startState = DeviceState::NoState;
    QString id;
    QString name;
    QString configurationDescription;
    QString brief;
    QString documentation;
    bool hidden = false;
    // The dialog loops until the answers pass or it is cancelled; an answer that cannot be read
    // ends it without adding anything, logged at TRACE.
    for (;;) {
        if (dialog->exec() != QDialog::Accepted) {
            return;
        }
        const JsonObject answers = form->getFormData();
        auto invalid = [this](const char* p_pcKey) {
            getLogHandler()->logMessage(
                Logger::TRACE, QStringLiteral("Invalid form response for ") + QString::fromLatin1(p_pcKey));
        };
        QVariant state;
        if (answers.getValue(QStringLiteral("startState"), state) != JsonObject::CONVERT_OK) {
            invalid("startState");
            return;
        }
        // The chosen key is converted with toInt() and cast straight to DeviceState.
        startState = static_cast<DeviceState>(state.toInt());
        if (answers.getString(QStringLiteral("id"), id) != JsonObject::CONVERT_OK) {
            invalid("id");
            return;
        }
        if (answers.getString(QStringLiteral("name"), name) != JsonObject::CONVERT_OK) {
            invalid("name");
            return;
        }
        // Optional fields only fail on CONVERT_FAILED: any other result passes, while the required
        // id and name must give CONVERT_OK.
        if (answers.getString(QStringLiteral("description"), configurationDescription)
            == JsonObject::CONVERT_FAILED) {
            invalid("description");
            return;
        }
        if (answers.getString(QStringLiteral("brief"), brief) == JsonObject::CONVERT_FAILED) {
            invalid("brief");
            return;
        }
        if (answers.getString(QStringLiteral("documentation"), documentation) == JsonObject::CONVERT_FAILED) {
            invalid("documentation");
            return;
        }
        if (answers.getBoolean(QStringLiteral("hiddenToEndUser"), hidden) == JsonObject::CONVERT_FAILED) {
            invalid("hiddenToEndUser");
            return;
        }
        QString problem;
        // Checked in order: empty id, id already in the file, empty name; the first failure is
        // shown and the dialog reopens with the answers kept.
        if (id.isEmpty()) {
            //: Add configuration form check
            problem = tr("Missing identifier value");
        } else if (m_pFlashFile && m_pFlashFile->getConfiguration(id)) {
            //: Add configuration form check
            problem = tr("Identifier \"%1\" already exists").arg(id);
        } else if (name.isEmpty()) {
            problem = tr(kMissingName);
        }
        if (problem.isEmpty()) {
            break;
        }
        QMessageBox::critical(dialog.data(), appName(), problem, QMessageBox::Ok);
    }

    // Without a file a new empty FlashFileManager is made and all three models point at it, so a
    // file can be built from scratch.
    if (!m_pFlashFile) {
        m_pFlashFile.reset(new FlashFileManager());
        m_pCommandModel->setSource(m_pFlashFile);
        m_pParameterModel->setSource(m_pFlashFile);
        m_pConfigurationModel->setSource(m_pFlashFile);
    }
    // The new configuration starts Disabled with the file's parameter list and an empty value map,
    // and is added directly rather than through tryEdit.
    const QSharedPointer<FlashConfiguration> configuration(new FlashConfiguration(
        startState, FlashConfiguration::Disabled, id, name, configurationDescription, brief, documentation,
        hidden, m_pFlashFile->getParametersList(), std::map<QString, QString>()));
    configuration->setFlashFileManager(m_pFlashFile);
    m_pFlashFile->addConfiguration(configuration);
    m_pConfigurationModel->onDataChanged();
    m_pParameterModel->onDataChanged();
    // Selecting it and running onConfigurationChange shows and registers it.
    selectConfiguration(configuration);
    onConfigurationChange();
}

void FlashEditorWidget::onRemoveConfiguration()
{
    const QSharedPointer<FlashConfiguration> configuration = currentConfiguration();
    if (!configuration || !m_pFlashFile) {
        return;
    }
    // The default configuration can never be removed.
    if (configuration == m_pFlashFile->getDefaultConfiguration()) {
        QMessageBox::critical(
            this, tr("Remove configuration"),
            tr("Cannot remove the default configuration '%1'.").arg(configuration->getName()),
            QMessageBox::Ok);
        return;
    }
    // The commands only this configuration runs go with it: the file would
    // write them for no configuration, and a reader leaves such commands out.
    const std::vector<unsigned> onlyHere = commandsOnlyIn(*configuration);
    const QString name = configuration->getName();
    QString question = tr("Do you really want to remove the configuration '%1'?").arg(name);
    // Example: two such commands in "Test" add the line "2 commands run only in 'Test' and are
    // removed with it".
    if (onlyHere.size() == 1) {
        question += QLatin1Char('\n') + tr("1 command runs only in '%1' and is removed with it").arg(name);
    } else if (!onlyHere.empty()) {
        question += QLatin1Char('\n')
            + tr("%1 commands run only in '%2' and are removed with it")
                  .arg(QString::number(onlyHere.size()), name);
    }
    // The edit finds the configuration again by id, because it runs on the trial copy first and on
    // the real file after.
    const QString key = configuration->getID();
    const auto remove = [&key, &onlyHere](FlashFileManager& p_kFile) {
        p_kFile.removeConfiguration(p_kFile.getConfiguration(key));
        // Rows go from last to first, so each removal leaves the lower rows still to remove at
        // their numbers.
        for (auto row = onlyHere.rbegin(); row != onlyHere.rend(); ++row) {
            p_kFile.removeCommand(*row);
        }
    };
    // tryEdit only runs after Yes, by the && order; a refusal leaves the file and models as they
    // were.
    if (QMessageBox::question(this, tr("Remove configuration"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No)
            == QMessageBox::Yes
        && tryEdit(remove, this)) {
        m_pConfigurationModel->onDataChanged();
        if (!onlyHere.empty()) {
            m_pCommandModel->onDataChanged();
            // The command rows have shifted, so the old selection would point at other commands.
            m_pUi->m_pkCommandView->selectionModel()->clearSelection();
        }
        selectConfiguration(m_pFlashFile->getDefaultConfiguration());
        onConfigurationChange();
    }
    updateUiState();
}

std::vector<unsigned> FlashEditorWidget::commandsOnlyIn(const FlashConfiguration& p_kConfiguration) const
{
    // Rows of the master list whose command this configuration runs in its slot at that row while
    // no other configuration does; empty slots are skipped, and the result is ascending, as the
    // reverse removal needs.
    std::vector<unsigned> rows;
    const std::vector<QSharedPointer<FlashCommand>>& commands = m_pFlashFile->getCommandList();
    for (unsigned row = 0; row < commands.size(); ++row) {
        const QSharedPointer<FlashCommand>& command = commands[row];
        // The configuration's slot at the row must hold the master list's very object there.
        if (!command || p_kConfiguration.getCommand(row) != command) {
            continue;
        }
        const auto& configurations = m_pFlashFile->getConfigurationsList();
        const bool elsewhere
            = std::any_of(configurations.begin(), configurations.end(),
                          [&](const std::pair<const QString, QSharedPointer<FlashConfiguration>>& p_kEntry) {
                              // The configuration itself is told apart by its address.
                              return p_kEntry.second.data() != &p_kConfiguration
                                  && p_kEntry.second->getCommand(row) == command;
                          });
        if (!elsewhere) {
            rows.push_back(row);
        }
    }
    return rows;
}

void FlashEditorWidget::onMakeConfigurationDefault()
{
    if (!m_pFlashFile) {
        return;
    }
    // Applied directly, not through tryEdit and without re-registering; the list model repaints
    // the bold entry and " [Default]".
    m_pFlashFile->setDefaultConfiguration(currentConfiguration());
    m_pConfigurationModel->onDataChanged();
}

void FlashEditorWidget::onStartStateChange(int p_iIndex)
{
    const QSharedPointer<FlashConfiguration> configuration = currentConfiguration();
    if (!configuration) {
        return;
    }
    // Written straight into the configuration, then registered and marked modified through
    // onAutoRegisterConfiguration.
    configuration->setStartState(
        static_cast<DeviceState>(m_pUi->m_pkStartStateCombo->itemData(p_iIndex, Qt::UserRole).toInt()));
    onAutoRegisterConfiguration();
}

void FlashEditorWidget::onChangeFlashGroups()
{
    const QSharedPointer<FlashConfiguration> configuration = currentConfiguration();
    if (!configuration) {
        return;
    }
    QDialog* rawDialog = nullptr;
    FormWidget* form = nullptr;
    QDialogButtonBox* buttons = nullptr;
    // The form is built from the configuration's group interface.
    if (!FormWidget::createFormDialog(configuration->getJsonGroupInterface(), rawDialog, form, buttons)) {
        getLogHandler()->logMessage(Logger::ERROR,
                                    "Cannot create dialog for group configuration: Invalid form description");
        return;
    }
    const QSharedPointer<QDialog> dialog(rawDialog);
    // Restore Defaults is mapped to the result 2 through the signal mapper, ending exec() with
    // done(2).
    QPushButton* restore = buttons->addButton(QDialogButtonBox::RestoreDefaults);
    QSignalMapper mapper;
    connect(restore, &QAbstractButton::clicked, &mapper, QOverload<>::of(&QSignalMapper::map));
    mapper.setMapping(restore, 2);
    connect(&mapper, &QSignalMapper::mappedInt, dialog.data(), &QDialog::done);
    const QString key = configuration->getID();
    for (;;) {
        const int result = dialog->exec();
        // Accepted: the switches are tried on the copy and applied, or refused and the dialog
        // reopens. Result 2 refills the form from the default group interface and reopens it; any
        // other result leaves the groups unchanged.
        if (result == QDialog::Accepted) {
            // Refused, the dialog comes back with the switches as set.
            const JsonObject answers = form->getFormData();
            const auto switchGroups = [&key, &answers](FlashFileManager& p_kFile) {
                // The answers go to the configuration found by key in whichever file the edit runs
                // on.
                p_kFile.getConfiguration(key)->setJsonGroupInterfaceResult(answers);
            };
            if (tryEdit(switchGroups, dialog.data())) {
                onAutoRegisterConfiguration();
                return;
            }
            continue;
        }
        if (result != 2) {
            return;
        }
        form->setForm(configuration->getJsonGroupDefaultInterface());
    }
}

// ---- Commands ----

namespace {

// Puts the command into the row of every ticked configuration that still
// exists and empties that row in the unticked ones.
void setMemberships(FlashFileManager& p_kFile, unsigned p_uRow,
                    const QSharedPointer<FlashCommand>& p_kCommand,
                    const std::list<CommandEditor::ConfigActivation>& p_kActivations)
{
    // Only configurations named in the activations are touched and ids no longer in the file are
    // skipped. Example: A ticked and B not: A's slot at the row gets the command, B's slot a null
    // pointer.
    for (const CommandEditor::ConfigActivation& activation : p_kActivations) {
        const QSharedPointer<FlashConfiguration> configuration
            = p_kFile.getConfiguration(activation.m_sConfigurationId);
        if (configuration) {
            configuration->setCommand(p_uRow,
                                      activation.m_bActive ? p_kCommand : QSharedPointer<FlashCommand>());
        }
    }
}

// Whether the command references the parameter: by its key, or as the
// selector that picks another parameter's option (${other,key}).
bool usesParameter(const FlashCommand& p_kCommand, const QString& p_sKey)
{
    for (const FlashCommand::CommandParameter& reference : p_kCommand.getParameterKeys()) {
        if (reference.m_sKey == p_sKey || reference.m_sOption == p_sKey) {
            return true;
        }
    }
    return false;
}

// The commands a refusal names at most; the others are counted.
const int kNamedAtMost = 5;

// A command as a refusal names it: its description, else its tool and
// parameters.
QString commandName(const FlashCommand& p_kCommand)
{
    const QString description = p_kCommand.getDescription();
    // Example: a command without description, tool "copy" and parameters "a b", reads 'copy a b'.
    return QLatin1Char('\'')
        + (description.isEmpty() ? p_kCommand.getToolId() + QLatin1Char(' ') + p_kCommand.getToolParameters()
                                 : description)
        + QLatin1Char('\'');
}

// The names of the commands, the first few of them and how many more.
QString commandNames(const std::vector<QSharedPointer<FlashCommand>>& p_kCommands)
{
    QStringList names;
    for (const QSharedPointer<FlashCommand>& command : p_kCommands) {
        // Seven commands give the first five names and " and 2 more"; exactly five give five names
        // and no tail, since the check only runs before a sixth.
        if (names.size() == kNamedAtMost) {
            return names.join(QStringLiteral(", "))
                + QCoreApplication::translate("FlashEditorWidget", " and %1 more")
                      .arg(p_kCommands.size() - size_t(kNamedAtMost));
        }
        names << commandName(*command);
    }
    return names.join(QStringLiteral(", "));
}

// Why removing the rows (ascending) of the file broke the copy it was tried
// on, command by command: one line per removed command that first set a
// variable which commands left after it use before any command left sets it
// again; empty when no removed command is needed so.
QString removedCommandsInUse(const FlashFileManager& p_kFile, const FlashFileManager& p_kTrial,
                             const std::vector<unsigned>& p_kRemoved)
{
    // Each needed command with the commands that use it, in the order found.
    std::vector<std::pair<QSharedPointer<FlashCommand>, std::vector<QSharedPointer<FlashCommand>>>> needed;
    // One entry per needed command, in first-seen order, with each user listed at most once under
    // it.
    const auto note = [&needed](const QSharedPointer<FlashCommand>& p_kCommand,
                                const QSharedPointer<FlashCommand>& p_kUser) {
        auto entry = std::find_if(needed.begin(), needed.end(),
                                  [&p_kCommand](const decltype(needed)::value_type& p_kEntry) {
                                      return p_kEntry.first == p_kCommand;
                                  });
        if (entry == needed.end()) {
            needed.push_back({ p_kCommand, {} });
            entry = needed.end() - 1;
        }
        if (std::find(entry->second.begin(), entry->second.end(), p_kUser) == entry->second.end()) {
            entry->second.push_back(p_kUser);
        }
    };
    // Each configuration of the real file is compared with its namesake in the copy; one the edit
    // removed is skipped.
    for (const auto& entry : p_kFile.getConfigurationsList()) {
        const QSharedPointer<FlashConfiguration> trial = p_kTrial.getConfiguration(entry.first);
        if (!trial) {
            continue;
        }
        // Per slot, indexed like the configuration's commands, the variables that slot's command
        // sets.
        const std::vector<std::set<QString>> setBefore = entry.second->getVariablesSetBySlot();
        std::vector<std::set<QString>> setAfter;
        const std::vector<QSharedPointer<FlashCommand>>& commandsLeft = trial->getCommands();
        for (size_t removed = 0; removed < p_kRemoved.size(); ++removed) {
            const unsigned row = p_kRemoved[removed];
            // Rows past the list, or whose command set nothing, cannot have broken a use.
            if (row >= setBefore.size() || setBefore[row].empty()) {
                continue;
            }
            // The copy's sets are computed once, only when a removed row set something.
            if (setAfter.empty()) {
                setAfter = trial->getVariablesSetBySlot();
            }
            // The commands that came after the row sit from here on in the copy.
            const size_t after = row - removed;
            for (const QString& variable : setBefore[row]) {
                // The scan for a variable stops at the first slot of the copy that sets it again;
                // each command before that which references it, by key or as selector, is a user.
                for (size_t slot = after; slot < commandsLeft.size() && setAfter[slot].count(variable) == 0;
                     ++slot) {
                    if (commandsLeft[slot] && usesParameter(*commandsLeft[slot], variable)) {
                        note(entry.second->getCommand(row), commandsLeft[slot]);
                    }
                }
            }
        }
    }
    QStringList lines;
    for (const auto& command : needed) {
        lines << QCoreApplication::translate("FlashEditorWidget", "The command %1 is used by %2.")
                     .arg(commandName(*command.first), commandNames(command.second));
    }
    return lines.join(QLatin1Char('\n'));
}

// The swaps that move the selected rows one place up (a step of -1, rows
// ascending) or down (+1, rows descending) in the file's list of the given
// size: a block already at the top (bottom) stays, every other row moves.
// The rows' places afterwards go to p_kMoved, in ascending order.
std::vector<std::pair<unsigned, unsigned>> moveSwaps(const std::vector<int>& p_kRows, int p_iStep,
                                                     int p_iCount, std::vector<int>& p_kMoved)
{
    std::vector<std::pair<unsigned, unsigned>> swaps;
    // The first place, seen from the side the rows move to, still free.
    int free = p_iStep < 0 ? 0 : p_iCount - 1;
    for (int row : p_kRows) {
        // A row already at the free place is held against the edge and the free place moves past
        // it. Example, up, 10 rows, rows {0,1,4}: 0 and 1 stay, free becomes 2, row 4 swaps with
        // 3; moved gives {0,1,3}.
        if (row == free) {
            free -= p_iStep;
        } else {
            // Swaps are applied in this order: for rows {3,4} moving up, 3 with 2 and then 4 with
            // 3 lift both and leave the row above them at 4.
            swaps.push_back({ static_cast<unsigned>(row), static_cast<unsigned>(row + p_iStep) });
        }
    }
    p_kMoved.clear();
    for (int row : p_kRows) {
        // A row on the edge side of the final free place stayed, every other row moved one step.
        const bool stays = p_iStep < 0 ? row <= free : row >= free;
        p_kMoved.push_back(stays ? row : row + p_iStep);
    }
    // Rows moving down come in descending order, so the places are reversed to ascending for
    // rowRuns.
    if (p_iStep > 0) {
        std::reverse(p_kMoved.begin(), p_kMoved.end());
    }
    return swaps;
}

} // namespace

void FlashEditorWidget::runCommandEdit(QSharedPointer<FlashCommand> p_kCommand,
                                       std::list<CommandEditor::ConfigActivation> p_kActivations,
                                       const CommandEdit& p_kEdit)
{
    // The dialog's check runs the same edit on a trial copy, so a broken result is refused while
    // the dialog is still open.
    const CommandCheck check = [this, &p_kEdit](const QSharedPointer<FlashCommand>& p_kBuilt,
                                                const std::list<CommandEditor::ConfigActivation>& p_kTicked) {
        return editProblem([&](FlashFileManager& p_kFile) { p_kEdit(p_kFile, p_kBuilt, p_kTicked); });
    };
    // After an accepted dialog the edit runs on the file directly, not through tryEdit: the check
    // has already run it on a copy.
    if (runCommandUi(m_pFlashFile, p_kCommand, p_kActivations, check) && p_kCommand) {
        p_kEdit(*m_pFlashFile, p_kCommand, p_kActivations);
        m_pCommandModel->onDataChanged();
        onAutoRegisterConfiguration();
    }
    updateUiState();
}

void FlashEditorWidget::onAddCommand()
{
    if (!m_pFlashFile || !hasControls()) {
        return;
    }
    std::list<CommandEditor::ConfigActivation> activations;
    for (const auto& entry : m_pFlashFile->getConfigurationsList()) {
        // Every configuration starts ticked.
        activations.push_back({ entry.second->getID(), entry.second->getName(), true });
    }
    // Appends the command for the ticked configurations, right below the
    // last selected row.
    const QModelIndexList selection = selectedRows(m_pUi->m_pkCommandView);
    runCommandEdit(QSharedPointer<FlashCommand>(), activations,
                   [&selection](FlashFileManager& p_kFile, const QSharedPointer<FlashCommand>& p_kCommand,
                                const std::list<CommandEditor::ConfigActivation>& p_kActivations) {
                       // appendCommand gives the new command's row at the end of the master list;
                       // memberships are set at that row before placeBelow moves it.
                       const unsigned index = p_kFile.appendCommand(p_kCommand);
                       setMemberships(p_kFile, index, p_kCommand, p_kActivations);
                       if (!selection.isEmpty()) {
                           // Without a selection the command stays at the end of the list; the
                           // selection is read before the dialog opens, so the trial and the real
                           // edit use the same target.
                           const unsigned target = static_cast<unsigned>(
                               std::max_element(selection.begin(), selection.end(), lessModelIndex)->row());
                           placeBelow(p_kFile, index, target);
                       }
                   });
}

void FlashEditorWidget::onEditCommand()
{
    if (!m_pFlashFile || !hasControls()) {
        return;
    }
    const QModelIndexList selection = selectedRows(m_pUi->m_pkCommandView);
    if (selection.size() != 1) {
        return;
    }
    const QSharedPointer<FlashCommand> command = m_pCommandModel->getCommandFromIndex(selection.first());
    if (!command) {
        return;
    }
    const unsigned row = static_cast<unsigned>(selection.first().row());
    std::list<CommandEditor::ConfigActivation> activations;
    for (const auto& entry : m_pFlashFile->getConfigurationsList()) {
        activations.push_back(
            { entry.second->getID(), entry.second->getName(), entry.second->getCommand(row) == command });
    }
    // The command takes the row's place in the master list and in the
    // ticked configurations.
    runCommandEdit(command, activations,
                   [row](FlashFileManager& p_kFile, const QSharedPointer<FlashCommand>& p_kCommand,
                         const std::list<CommandEditor::ConfigActivation>& p_kActivations) {
                       // The new command object replaces the old one in the master list at the
                       // same row, then each ticked configuration's slot is set and each unticked
                       // one emptied.
                       p_kFile.setCommand(row, p_kCommand);
                       setMemberships(p_kFile, row, p_kCommand, p_kActivations);
                   });
}

void FlashEditorWidget::onRemoveCommand()
{
    if (!m_pFlashFile || !hasControls()) {
        return;
    }
    const QModelIndexList selection = selectedRows(m_pUi->m_pkCommandView);
    if (selection.isEmpty()) {
        return;
    }
    std::vector<unsigned> rows;
    for (const QModelIndex& index : selection) {
        rows.push_back(static_cast<unsigned>(index.row()));
    }
    // Descending, so that the rows still to remove keep their numbers.
    const auto remove = [&rows](FlashFileManager& p_kFile) {
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            p_kFile.removeCommand(*row);
        }
    };
    // Asked only when the copy is refused, to name the removed commands that commands left behind
    // still need.
    const auto inUse = [this, &rows](const FlashFileManager& p_kTrial) {
        return removedCommandsInUse(*m_pFlashFile, p_kTrial, rows);
    };
    if (!tryEdit(remove, this, inUse)) {
        return;
    }
    m_pCommandModel->onDataChanged();
    // The rows have shifted, so the old selection is dropped.
    m_pUi->m_pkCommandView->selectionModel()->clearSelection();
    onAutoRegisterConfiguration();
    updateUiState();
}

void FlashEditorWidget::onCommandUp()
{
    moveCommands(-1);
}

void FlashEditorWidget::onCommandDown()
{
    moveCommands(1);
}

void FlashEditorWidget::moveCommands(int p_iStep)
{
    if (!m_pFlashFile || !hasControls()) {
        return;
    }
    const QModelIndexList selection = selectedRows(m_pUi->m_pkCommandView);
    if (selection.isEmpty()) {
        return;
    }
    // Rows in the order they move: the ones nearest to where they go first.
    std::vector<int> rows;
    for (const QModelIndex& index : selection) {
        rows.push_back(index.row());
    }
    if (p_iStep > 0) {
        std::reverse(rows.begin(), rows.end());
    }
    std::vector<int> moved;
    // The move is worked out against the master list's length.
    const std::vector<std::pair<unsigned, unsigned>> swaps
        = moveSwaps(rows, p_iStep, static_cast<int>(m_pFlashFile->getCommandList().size()), moved);
    const auto move = [&swaps](FlashFileManager& p_kFile) {
        for (const auto& swap : swaps) {
            p_kFile.swapCommands(swap.first, swap.second);
        }
    };
    // A refused move leaves the file and the selection as they were.
    if (!tryEdit(move, this)) {
        return;
    }
    m_pCommandModel->onDataChanged();
    // Cleared first, then selected: a single ClearAndSelect compares every
    // old range with every new one to tell views what changed.
    QItemSelectionModel* selected = m_pUi->m_pkCommandView->selectionModel();
    selected->clearSelection();
    // The moved rows are selected again as runs, so the selection follows the commands.
    selected->select(rowRuns(*m_pCommandModel, moved), QItemSelectionModel::Select);
    onAutoRegisterConfiguration();
    updateUiState();
}

// ---- Parameters ----

void FlashEditorWidget::onAddParameter()
{
    if (!m_pFlashFile || !currentConfiguration()) {
        return;
    }
    // A null parameter opens the editor for a new one.
    runAddOrEditParameterUi(QSharedPointer<FlashParameter>());
}

void FlashEditorWidget::onEditParameter()
{
    if (!m_pFlashFile || !currentConfiguration()) {
        return;
    }
    const QModelIndexList selection = selectedRows(m_pUi->m_pkParameterView);
    if (selection.size() != 1) {
        return;
    }
    runAddOrEditParameterUi(m_pParameterModel->getParameterDataFromIndex(selection.first()));
}

namespace {

// The option ids of the list that a command of the file chooses of the
// parameter with a selector, ${key,selector}: in a configuration that runs
// the command, the value of the selector's option in effect names the
// option. One entry per option in use, in the list's order. An option a
// configuration chooses is the trial's to judge.
QStringList optionsInUse(const FlashFileManager& p_kFile, const QString& p_sKey,
                         const QStringList& p_kOptions)
{
    if (p_kOptions.isEmpty()) {
        return QStringList();
    }
    std::set<QString> chosen;
    const std::vector<QSharedPointer<FlashCommand>>& commands = p_kFile.getCommandList();
    // Each command of the master list with a selector reference to p_sKey is checked in every
    // configuration that runs it.
    for (unsigned row = 0; row < commands.size(); ++row) {
        if (!commands[row]) {
            continue;
        }
        for (const FlashCommand::CommandParameter& reference : commands[row]->getParameterKeys()) {
            // Only references with a selector choose an option of the parameter.
            if (reference.m_sKey != p_sKey || reference.m_sOption.isEmpty()) {
                continue;
            }
            for (const auto& entry : p_kFile.getConfigurationsList()) {
                const FlashConfiguration& configuration = *entry.second;
                const QSharedPointer<FlashParameter> selector
                    = configuration.getParameter(reference.m_sOption);
                // Only configurations that run this row's very command and hold the selector
                // parameter count.
                if (configuration.getCommand(row) != commands[row] || !selector) {
                    continue;
                }
                const QSharedPointer<FlashParameterValue> value
                    = optionInEffect(*selector, QString(), configuration);
                if (value) {
                    // A null value names the option "" (equal texts).
                    chosen.insert(value->getValue());
                }
            }
        }
    }
    QStringList used;
    // The result follows the order of p_kOptions, not of the commands.
    for (const QString& option : p_kOptions) {
        if (chosen.count(option) != 0) {
            used << option;
        }
    }
    return used;
}

// Puts the parameter into the file and every configuration, then gives each
// configuration that still exists the option the editor reported for it.
void applyParameter(FlashFileManager& p_kFile, const QSharedPointer<FlashParameter>& p_kParameter,
                    const std::map<QString, QString>& p_kChoices)
{
    // The parameter is set on the file first, then each configuration's chosen option; ids no
    // longer in the file are skipped.
    p_kFile.setParameter(p_kParameter);
    for (const auto& choice : p_kChoices) {
        const QSharedPointer<FlashConfiguration> configuration = p_kFile.getConfiguration(choice.first);
        if (configuration) {
            configuration->setParameterValue(p_kParameter->getId(), choice.second);
        }
    }
}

// The folder relative file names of the file are taken against: the flash
// file's own, the working folder for a file that was never read.
QString flashFileFolder(const FlashFileManager& p_kFile)
{
    return p_kFile.getPath().isEmpty() ? QDir::currentPath() : QFileInfo(p_kFile.getPath()).absolutePath();
}

} // namespace

QString FlashEditorWidget::parameterProblem(const FlashParameter& p_kParameter) const
{
    const QString id = p_kParameter.getId();
    // Checked in order and the first failure returned: empty name, no option, an option with an
    // empty value or description, an id taken by a variable. A null text means the parameter
    // passes.
    if (p_kParameter.getName().isEmpty()) {
        return tr(kMissingName);
    }
    if (p_kParameter.getValues().empty()) {
        return tr("The parameter '%1' has no value: please add one.").arg(id);
    }
    for (const auto& option : p_kParameter.getValues()) {
        if (option.second->getValue().isEmpty()) {
            return tr("The value '%1' of the parameter '%2' is empty.").arg(option.first, id);
        }
        if (option.second->getDescription().isEmpty()) {
            return tr("The value '%1' of the parameter '%2' has no description.").arg(option.first, id);
        }
    }
    const QSharedPointer<FlashParameter> existing = m_pFlashFile->getParameter(id);
    // An existing parameter of the same id that is not a variable is no problem: the new one
    // replaces it.
    if (existing && existing->getType() == FlashParameter::Variable) {
        return tr("The identifier '%1' is taken by a variable of the flash file.").arg(id);
    }
    return QString();
}

QString FlashEditorWidget::editProblem(const FileEdit& p_kEdit, const RefusalDetail& p_kDetail) const
{
    // No edit changes a command object (an edited command is a new one): the
    // copy shares them.
    const QSharedPointer<FlashFileManager> trial = m_pFlashFile->cloneSharingCommands();
    // The edit runs on the copy; only the configurations' load errors are compared.
    p_kEdit(*trial);
    for (const auto& entry : trial->getConfigurationsList()) {
        const QStringList after = entry.second->getLoadErrors();
        if (after.isEmpty()) {
            continue;
        }
        // Each reason the configuration has now covers one of the same text
        // after the edit.
        const QSharedPointer<FlashConfiguration> current = m_pFlashFile->getConfiguration(entry.first);
        // Example: before ["x","x"], after ["x","x","y"]: each x cancels one of before, y finds
        // none and refuses. A configuration absent from the real file has an empty before list, so
        // any error of it refuses.
        QStringList before = current ? current->getLoadErrors() : QStringList();
        for (const QString& error : after) {
            if (!before.removeOne(error)) {
                QString problem = tr("The configuration '%1' would not be valid any more:\n%2")
                                      .arg(entry.second->getName(), error);
                // The detail is only worked out on a refusal, from the copy.
                const QString detail = p_kDetail ? p_kDetail(*trial) : QString();
                if (!detail.isEmpty()) {
                    problem += QLatin1Char('\n') + detail;
                }
                return problem;
            }
        }
    }
    return QString();
}

bool FlashEditorWidget::tryEdit(const FileEdit& p_kEdit, QWidget* p_pkParent, const RefusalDetail& p_kDetail)
{
    const QString problem = editProblem(p_kEdit, p_kDetail);
    // On refusal the real file is untouched; otherwise the edit runs again on it, so it must act
    // the same on both files.
    if (!problem.isNull()) {
        QMessageBox::critical(p_pkParent, appName(), problem, QMessageBox::Ok);
        return false;
    }
    p_kEdit(*m_pFlashFile);
    return true;
}

void FlashEditorWidget::runAddOrEditParameterUi(const QSharedPointer<FlashParameter>& p_kParameter)
{
    if (!m_pFlashFile) {
        return;
    }
    // A parentless dialog, deleted after the loop whichever way it ends.
    QDialog* dialog = new QDialog(nullptr);
    dialog->setWindowTitle(appName());
    ParameterEditor* editor = new ParameterEditor(m_sDefaultFolder, dialog);
    wrapInDialog(dialog, editor);
    // Relative file names in the editor are taken against the flash file's folder.
    editor->setFileFolder(flashFileFolder(*m_pFlashFile));
    if (p_kParameter) {
        editor->setParameter(p_kParameter);
    }
    editor->setConfigurationList(m_pFlashFile->getConfigurationsList());
    // A refusal that continues reopens the dialog with the input kept; break ends it.
    while (dialog->exec() == QDialog::Accepted) {
        QSharedPointer<FlashParameter> parameter;
        std::map<QString, QString> choices;
        editor->getParameter(parameter, choices);
        // What the file could not hold, or would not read again, brings the
        // dialog back with what was entered.
        const QString problem = parameterProblem(*parameter);
        if (!problem.isNull()) {
            QMessageBox::critical(dialog, appName(), problem, QMessageBox::Ok);
            continue;
        }
        const QString id = parameter->getId();
        // The parameter this one replaces: the one edited, or, when adding
        // over an existing key, the one under that key. Options of it that
        // a command uses must stay.
        const QSharedPointer<FlashParameter> replaced
            = p_kParameter ? p_kParameter : m_pFlashFile->getParameter(id);
        // The option ids of the replaced parameter that the new one lacks.
        QStringList dropped;
        if (replaced) {
            for (const auto& entry : replaced->getValues()) {
                if (parameter->getValues().count(entry.first) == 0) {
                    dropped << entry.first;
                }
            }
        }
        const QStringList used = optionsInUse(*m_pFlashFile, id, dropped);
        // One message box per dropped option still in use.
        for (const QString& option : used) {
            QMessageBox::critical(
                this, appName(),
                tr("The parameter value '%1' is used by at least one command.\nPlease remove or "
                   "edit the related command first.")
                    .arg(option),
                QMessageBox::Ok);
        }
        // Dropping an option in use ends the dialog without applying, unlike the other refusals,
        // which reopen it.
        if (!used.isEmpty()) {
            break;
        }
        const QString broken
            = editProblem([&](FlashFileManager& p_kFile) { applyParameter(p_kFile, parameter, choices); });
        if (!broken.isNull()) {
            QMessageBox::critical(dialog, appName(), broken, QMessageBox::Ok);
            continue;
        }
        // Passed on the copy, so applied to the real file.
        applyParameter(*m_pFlashFile, parameter, choices);
        m_pParameterModel->onDataChanged();
        onAutoRegisterConfiguration();
        break;
    }
    delete dialog;
    updateUiState();
}

void FlashEditorWidget::onRemoveParameter()
{
    if (!m_pFlashFile || !hasControls() || m_pUi->m_pkParameterView->selectionModel() == nullptr) {
        return;
    }
    // Column 0 of each fully selected row, from the selection model's own list.
    const QModelIndexList selection = m_pUi->m_pkParameterView->selectionModel()->selectedRows(0);
    if (selection.isEmpty()) {
        return;
    }
    // auto takes the command list by value, so this is a copy of the pointers.
    const auto commands = m_pFlashFile->getCommandList();
    QStringList keys;
    for (const QModelIndex& index : selection) {
        // Keys are read from column 0's display text.
        keys << index.data().toString();
    }
    bool removed = false;
    for (const QString& key : keys) {
        // A key any command of the master list uses, by key or as selector, is refused with a
        // message while the other keys are still tried.
        const auto user = std::find_if(commands.begin(), commands.end(),
                                       [&key](const QSharedPointer<FlashCommand>& p_kCommand) {
                                           return p_kCommand && usesParameter(*p_kCommand, key);
                                       });
        if (user != commands.end()) {
            QMessageBox::critical(
                this, appName(),
                tr("The parameter '%1' is used by at least one command.\nPlease remove or edit "
                   "the related command first.")
                    .arg(key),
                QMessageBox::Ok);
            continue;
        }
        // A variable's sub-command may use the parameter too: the copy tells.
        const auto remove = [&key](FlashFileManager& p_kFile) {
            // Only when the file removed the key is it cleared in every configuration.
            if (p_kFile.removeParameter(key)) {
                for (const auto& entry : p_kFile.getConfigurationsList()) {
                    entry.second->setParameter(key, QSharedPointer<FlashParameter>());
                }
            }
        };
        // tryEdit is called before the ||, so every key is tried; removed ends true when any key
        // went.
        removed = tryEdit(remove, this) || removed;
    }
    // Nothing removed, nothing changed: the registration stays as it was.
    if (removed) {
        m_pParameterModel->onDataChanged();
        onAutoRegisterConfiguration();
    }
    updateUiState();
}

// ---- Templates ----

void FlashEditorWidget::onAddTemplateCommand()
{
    const QSharedPointer<FlashConfiguration> configuration = currentConfiguration();
    if (!m_pFlashFile || !configuration || m_pUi->m_pkTemplateCombo->currentIndex() < 0) {
        return;
    }
    QComboBox* templates = m_pUi->m_pkTemplateCombo;
    const int entry = templates->currentIndex();
    JsonObject content;
    // The combo's user role holds the template content; content that does not parse ends without a
    // message.
    if (!content.setContent(templates->itemData(entry, Qt::UserRole))) {
        return;
    }
    const QString templateName = templates->itemText(entry);
    const QString templateSource = templates->itemData(entry, kTemplateSourceRole).toString();
    // Logs the template's name at ERROR and its source at TRACE, then shows a box.
    auto invalidTemplate = [&](const QString& p_sKey) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Invalid template ") + templateName);
        getLogHandler()->logMessage(Logger::TRACE,
                                    QStringLiteral("Invalid type for ") + p_sKey
                                        + QStringLiteral(" key in template ") + templateSource);
        QMessageBox::critical(this, appName(), tr("Invalid template %1").arg(templateName), QMessageBox::Ok);
    };
    JsonObjectList parameters;
    // Only CONVERT_FAILED ends it, so a template without parameters or commands goes on with empty
    // lists.
    if (content.getObjectList(QStringLiteral("parameters"), parameters) == JsonObject::CONVERT_FAILED) {
        invalidTemplate(QStringLiteral("parameters"));
        return;
    }
    JsonObjectList commandObjects;
    if (content.getObjectList(QStringLiteral("commands"), commandObjects) == JsonObject::CONVERT_FAILED) {
        invalidTemplate(QStringLiteral("commands"));
        return;
    }

    JsonObject answers;
    std::set<QString> unanswered;
    QMap<QString, QString> renamed;
    QMap<QString, QString> values;
    std::vector<QSharedPointer<FlashParameter>> newParameters;
    // Without parameters there is no form and commands are taken as written.
    if (!parameters.empty()) {
        QDialog* dialog = nullptr;
        FormWidget* form = nullptr;
        QDialogButtonBox* buttons = nullptr;
        if (!createFormDialog(parameters, dialog, form, &m_sDefaultFolder, &buttons) || dialog == nullptr
            || form == nullptr) {
            return;
        }
        // A custom loop replaces exec(): OK maps to 0, Cancel and closing to 1. The button box's
        // own connections are removed first, so OK no longer accepts the dialog before the checks
        // below.
        CustomEventLoop loop(nullptr);
        QSignalMapper mapper;
        connect(&mapper, &QSignalMapper::mappedInt, &loop, QOverload<int>::of(&CustomEventLoop::quit));
        buttons->disconnect();
        QAbstractButton* ok = buttons->button(QDialogButtonBox::Ok);
        QAbstractButton* cancel = buttons->button(QDialogButtonBox::Cancel);
        connect(ok, &QAbstractButton::clicked, &mapper, QOverload<>::of(&QSignalMapper::map));
        connect(cancel, &QAbstractButton::clicked, &mapper, QOverload<>::of(&QSignalMapper::map));
        connect(dialog, &QDialog::rejected, &mapper, QOverload<>::of(&QSignalMapper::map));
        mapper.setMapping(ok, 0);
        mapper.setMapping(cancel, 1);
        mapper.setMapping(dialog, 1);
        dialog->setModal(true);
        for (;;) {
            dialog->show();
            // A nonzero result means cancelled: the dialog is deleted and nothing is added.
            if (loop.exec() != 0) {
                delete dialog;
                return;
            }
            // Missing required fields or files not found show a message and the dialog is shown
            // again with the answers kept.
            if (form->hasRequiredFieldsNotSet()) {
                QMessageBox::critical(dialog, appName(),
                                      QStringLiteral("Some required fields are not set, please fill them!"));
            } else if (form->hasInvalidFiles()) {
                QMessageBox::critical(dialog, appName(),
                                      QStringLiteral("Some specified files are not found"));
            } else {
                break;
            }
        }
        dialog->hide();
        answers = form->getFormData();
        // An optional field left empty is no answer: no parameter is made
        // for it (the file could not hold an option without value), and
        // command fields that refer to it are left out below.
        for (const JsonObject& parameter : parameters) {
            QString id;
            QString text;
            bool required = true;
            // required stays true when the descriptor has no readable flag.
            parameter.getBoolean(QStringLiteral("required"), required);
            if (!required && parameter.getString(QStringLiteral("id"), id) == JsonObject::CONVERT_OK
                && answers.getString(id, text) == JsonObject::CONVERT_OK && text.isEmpty()) {
                answers.removeValue(id);
                unanswered.insert(id);
                // Its answer placeholders still read as the empty answer.
                values[id] = text;
            }
        }
        for (auto it = answers.begin(); it != answers.end(); ++it) {
            const QString key = it.key();
            // The descriptor of the answered field, or an empty object when none has that id.
            const JsonObject descriptor = templateParameter(parameters, key);
            QString text = it.value().toString();
            // A field without a label (a hidden one) names the parameter and
            // its option by its id: a reader refuses an empty name or
            // description.
            QString label;
            if (descriptor.getString(QStringLiteral("label"), label) != JsonObject::CONVERT_OK
                || label.isEmpty()) {
                label = key;
            }
            QString kind = QStringLiteral("string");
            descriptor.getString(QStringLiteral("param_type"), kind);
            if (kind == QLatin1String("file")) {
                // Only file answers get native separators.
                text = QDir::toNativeSeparators(text);
            }
            QString newKey = key;
            int number = 0;
            // Example: key "image" with "image" and "image_1" already in the file becomes
            // "image_2", recorded in renamed so the command fields are rewritten.
            while (m_pFlashFile->getParameter(newKey)) {
                ++number;
                newKey = key + QLatin1Char('_') + QString::number(number);
            }
            if (number > 0) {
                renamed[key] = newKey;
            }
            // The single option keeps the template's key as its id; values under the new key feed
            // the $(...) placeholders.
            newParameters.push_back(singleOptionParameter(kind, newKey, key, text, label));
            values[newKey] = text;
        }
        delete dialog;
    }

    std::vector<QSharedPointer<FlashCommand>> newCommands;
    std::set<QString> usedKeys;
    for (const JsonObject& commandObject : commandObjects) {
        QStringList dependencies;
        commandObject.getStringList(QStringLiteral("dependencies"), dependencies);
        bool skip = false;
        for (const QString& dependency : dependencies) {
            QString answer;
            // A dependency missing, unreadable or empty in the answers leaves the command out;
            // unanswered optional fields were removed above, so their dependents are left out too.
            if (answers.getString(dependency, answer) != JsonObject::CONVERT_OK || answer.isEmpty()) {
                skip = true;
                break;
            }
        }
        if (skip) {
            continue;
        }
        QVariantMap fields = commandObject.toQVariantMap();
        for (auto it = fields.begin(); it != fields.end();) {
            // Non-text fields are kept as they are.
            if (!isTextValue(it.value())) {
                ++it;
                continue;
            }
            // A field that refers to an unanswered optional parameter is dropped from the command
            // whole.
            if (refersToAny(it.value().toString(), unanswered)) {
                it = fields.erase(it);
                continue;
            }
            // The first pass renames references, ${key} or $(key), to the clash-free key:
            // "${image}" becomes "${image_2}"; keys without a rename stay.
            QString text = replaceMatches(it.value().toString(), QStringLiteral("(\\$[{(])([^\\}]+)([})])"),
                                          [&renamed](const QRegExp& p_kMatch, QString& p_sReplacement) {
                                              const auto found = renamed.constFind(p_kMatch.cap(2));
                                              if (found == renamed.constEnd()) {
                                                  return false;
                                              }
                                              p_sReplacement
                                                  = p_kMatch.cap(1) + found.value() + p_kMatch.cap(3);
                                              return true;
                                          });
            // The second pass puts the answers in place of $(key), keyed by the new name:
            // "$(image_2)" becomes the entered text; unknown keys stay as written.
            text = replaceMatches(text, QStringLiteral("\\$\\(([^\\)]+)\\)"),
                                  [&values](const QRegExp& p_kMatch, QString& p_sReplacement) {
                                      const auto found = values.constFind(p_kMatch.cap(1));
                                      if (found == values.constEnd()) {
                                          return false;
                                      }
                                      p_sReplacement = found.value();
                                      return true;
                                  });
            it.value() = text;
            ++it;
        }
        JsonObject built;
        built.setContent(fields);
        const QSharedPointer<FlashCommand> command
            = FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), built);
        if (!command) {
            QString tool;
            built.getString(QStringLiteral("tool"), tool);
            getLogHandler()->logMessage(
                Logger::ERROR, QStringLiteral("Fail to create command '") + tool + QLatin1Char('\''));
            QMessageBox::critical(this, appName(),
                                  tr("Fail to create command '%1'.").arg(tool) + QLatin1Char('\n')
                                      + tr("Check logs for more details."),
                                  QMessageBox::Ok);
            return;
        }
        newCommands.push_back(command);
        // Collects every key and selector the new commands reference.
        for (const FlashCommand::CommandParameter& reference : command->getParameterKeys()) {
            usedKeys.insert(reference.m_sKey);
            if (!reference.m_sOption.isNull()) {
                usedKeys.insert(reference.m_sOption);
            }
        }
    }

    // The new parameters the commands use come with the block: each one as
    // the parameter editor's check takes it, or nothing is added.
    std::vector<QSharedPointer<FlashParameter>> usedParameters;
    for (const QSharedPointer<FlashParameter>& parameter : newParameters) {
        // New parameters no command references are not added.
        if (usedKeys.count(parameter->getId()) == 0) {
            continue;
        }
        // One invalid parameter in use ends the whole block.
        const QString problem = parameterProblem(*parameter);
        if (!problem.isNull()) {
            QMessageBox::critical(this, appName(), problem, QMessageBox::Ok);
            return;
        }
        usedParameters.push_back(parameter);
    }

    // The block goes right below the last selected row, in template order,
    // for the current configuration only.
    const QModelIndexList selection = selectedRows(m_pUi->m_pkCommandView);
    const bool hasTarget = !selection.isEmpty();
    const unsigned firstTarget = hasTarget
        ? static_cast<unsigned>(std::max_element(selection.begin(), selection.end(), lessModelIndex)->row())
        : 0;
    const QString key = configuration->getID();
    // Runs on the copy, then on the file: each command is appended, put into the current
    // configuration's slot only, and placed below the one before it. Example: last selected row 3
    // and three commands land at rows 4, 5 and 6.
    const auto addBlock = [&](FlashFileManager& p_kFile) {
        const QSharedPointer<FlashConfiguration> current = p_kFile.getConfiguration(key);
        unsigned target = firstTarget;
        for (const QSharedPointer<FlashCommand>& command : newCommands) {
            const unsigned index = p_kFile.appendCommand(command);
            current->setCommand(index, command);
            if (hasTarget) {
                placeBelow(p_kFile, index, target);
                ++target;
            }
        }
        // The parameters are set in the same edit, so the trial judges commands and parameters
        // together.
        for (const QSharedPointer<FlashParameter>& parameter : usedParameters) {
            p_kFile.setParameter(parameter);
        }
    };
    // A refusal leaves the file, models and registration as they were.
    if (!tryEdit(addBlock, this)) {
        return;
    }
    m_pCommandModel->onDataChanged();
    m_pParameterModel->onDataChanged();
    onAutoRegisterConfiguration();
    updateUiState();
}
