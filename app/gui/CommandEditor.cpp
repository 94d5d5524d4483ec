/*
 * Builds the command editor: a combo box of command kinds and a FormWidget that shows the form of
 * the selected kind. Each combo entry holds the kind's form description as a QVariantList under
 * Qt::UserRole and its tool id under kToolIdRole. onToolChanged reloads the FormWidget whenever
 * the selection changes. attachCommand overwrites the matching entry's form with the command's own
 * filled-in form before selecting it. getCommand merges the form's answers into the attached
 * command's JSON and asks FlashCommand to build a new command from that. The configuration check
 * boxes are rebuilt on every attach and read back by getCommand.
 */
#include "CommandEditor.h"

#include "FormWidget.h"
#include "ui_CommandEditor.h"

#include <AdbFlashCommand.h>
#include <DFUFlashCommand.h>
#include <ExternalToolManager.h>
#include <FastbootFlashCommand.h>
#include <FlashCommand.h>
#include <FlashGroup.h>
#include <FlashUtils.h>
#include <FlashVersion.h>
#include <JLinkFlashCommand.h>
#include <JsonObject.h>
#include <JsonObjectList.h>
#include <NotifierToolFlashCommand.h>
#include <PopupFlashCommand.h>
#include <ShellFlashCommand.h>
#include <SleepFlashCommand.h>
#include <TrelkFlashCommand.h>
#include <WaitForDeviceFlashCommand.h>

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QMessageBox>
#include <QSortFilterProxyModel>

namespace {

// The role of a tool-list entry that holds the kind's tool id.
const int kToolIdRole = Qt::UserRole + 1;

// The key that names a command's kind, both as a form field's "id" and as a key in the command's
// JSON.
const QString kToolField = QStringLiteral("tool");

// The first field of a form whose "id" is "tool"; end() when none.
JsonObjectList::iterator toolField(JsonObjectList& p_kForm)
{
    return p_kForm.findFromField(QStringLiteral("id"), kToolField);
}

// The row of the tool list whose entry builds commands of the tool id; -1 when none.
int toolRow(const QComboBox& p_kTools, const QString& p_sToolId)
{
    // Rows are those of the model the combo shows at the time, the sorted proxy once the
    // constructor has ended, so the result fits setItemData and setCurrentIndex.
    for (int row = 0; row < p_kTools.count(); ++row) {
        if (p_kTools.itemData(row, kToolIdRole).toString() == p_sToolId) {
            return row;
        }
    }
    return -1;
}

// The entry a command is built from: the form's answers over the attached
// command's own entry, so that what the form does not show (a precondition, a
// success condition, ...) is kept. When the form builds another kind, only
// the fields every command has are kept.
JsonObject withHiddenFields(const QSharedPointer<FlashCommand>& p_kAttached, const JsonObject& p_kAnswers)
{
    // A new command, with nothing attached, is built from the answers alone.
    if (!p_kAttached) {
        return p_kAnswers;
    }
    QString tool;
    p_kAnswers.getString(kToolField, tool);
    // An attached adb command edited as adb keeps its whole JSON. If the form was switched to
    // another kind, only the base fields are kept; the qualified call skips any override in the
    // subclass.
    JsonObject entry
        = tool == p_kAttached->getToolId() ? p_kAttached->toJson() : p_kAttached->FlashCommand::getJsonBase();
    // The answers overwrite matching keys, and keys found only in the attached entry survive.
    for (auto it = p_kAnswers.begin(); it != p_kAnswers.end(); ++it) {
        entry.setValue(it.key(), it.value());
    }
    return entry;
}

} // namespace

CommandEditor::CommandEditor(QWidget* p_pkParent)
    : QWidget(p_pkParent)
    , m_pkFormWidget(new FormWidget(this))
    , m_pkUi(new Ui_CommandEditor())
{
    m_pkUi->setupUi(this);
    // Row 1 places the kind's fields right after the first row of the designed form.
    m_pkUi->m_pkFormLayout->insertRow(1, m_pkFormWidget);

    QComboBox* tools = m_pkUi->m_pkCommandType;
    auto addTool = [tools](const QString& p_sText, const JsonObjectList& p_kForm, const QString& p_sToolId) {
        tools->addItem(p_sText, p_kForm.toQVariantList());
        // count() - 1 is the entry addItem has just appended, still in the unsorted source model.
        tools->setItemData(tools->count() - 1, p_sToolId, kToolIdRole);
    };
    addTool(AdbFlashCommand::toolName(), AdbFlashCommand::getJsonEditorInterfaceTemplate(),
            AdbFlashCommand::toolId());
    addTool(FastbootFlashCommand::toolName(), FastbootFlashCommand::getJsonEditorInterfaceTemplate(),
            FastbootFlashCommand::toolId());
    addTool(PopupFlashCommand::toolName(), PopupFlashCommand::getJsonEditorInterfaceTemplate(),
            PopupFlashCommand::toolId());
    addTool(NotifierToolFlashCommand::toolName(), NotifierToolFlashCommand::getJsonEditorInterfaceTemplate(),
            NotifierToolFlashCommand::toolId());
    addTool(SleepFlashCommand::toolName(), SleepFlashCommand::getJsonEditorInterfaceTemplate(),
            SleepFlashCommand::toolId());
    addTool(WaitForDeviceFlashCommand::toolName(),
            WaitForDeviceFlashCommand::getJsonEditorInterfaceTemplate(), WaitForDeviceFlashCommand::toolId());
    addTool(TrelkFlashCommand::toolName(), TrelkFlashCommand::getJsonEditorInterfaceTemplate(),
            TrelkFlashCommand::toolId());
    addTool(DFUFlashCommand::toolName(), DFUFlashCommand::getJsonEditorInterfaceTemplate(),
            DFUFlashCommand::toolId());
    // The J-Link kind has no form of its own: the shell form names its tool.
    JsonObjectList shellForm = ShellFlashCommand::getJsonEditorInterfaceTemplate();
    // The J-Link entry is the shell form with its tool field's value replaced by the J-Link id.
    JsonObjectList jlinkForm = shellForm;
    const auto jlinkTool = toolField(jlinkForm);
    if (jlinkTool != jlinkForm.end()) {
        jlinkTool->setValue(QStringLiteral("value"), JLinkFlashCommand::toolId());
    }
    addTool(JLinkFlashCommand::toolName(), jlinkForm, JLinkFlashCommand::toolId());

    // Every external tool runs as a shell command under its own tool id.
    const auto shellTool = toolField(shellForm);
    // Without a tool field in the shell form or without a tool manager, no external tool is
    // listed.
    if (shellTool != shellForm.end() && FlashUtils::m_pkManager != nullptr) {
        const QMap<QString, QString> externalTools = FlashUtils::m_pkManager->getExternalTools();
        for (auto it = externalTools.cbegin(); it != externalTools.cend(); ++it) {
            // The same field is rewritten on each pass. Each entry has already stored its own
            // QVariantList copy, so earlier entries keep their tool id.
            shellTool->setValue(QStringLiteral("value"), it.key());
            addTool(it.key(), shellForm, it.key());
        }
    }

    // Sorts the entries by their shown name in ascending order.
    QSortFilterProxyModel* proxy = new QSortFilterProxyModel(tools);
    proxy->sort(0, Qt::AscendingOrder);
    QAbstractItemModel* source = tools->model();
    // Reparenting the source model to the proxy takes it out of the combo's ownership, so setModel
    // does not delete it, and the proxy keeps it alive.
    source->setParent(proxy);
    proxy->setSourceModel(source);
    tools->setModel(proxy);

    connect(tools, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CommandEditor::onToolChanged);
    // Source row 1 is the fastboot entry, the second one added; this maps it to its sorted row.
    const int fastboot = proxy->mapFromSource(source->index(1, 0)).row();
    // When fastboot is already current, setCurrentIndex would emit nothing, so the form is loaded
    // directly.
    if (tools->currentIndex() == fastboot) {
        onToolChanged(fastboot);
    } else {
        tools->setCurrentIndex(fastboot);
    }

    setStyleSheet(QStringLiteral("font : %1px \"%2\";")
                      .arg(qApp->property("FONT_SIZE_GENERAL").toInt())
                      .arg(QFont().family()));
}

CommandEditor::~CommandEditor()
{
    delete m_pkUi;
}

void CommandEditor::fillCommandGroups(const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups)
{
    QComboBox* groups = m_pkUi->m_pkCommandGroup;
    groups->clear();
    // The "none" entry carries an empty group id, which getCommand then passes to setGroup.
    groups->addItem(QStringLiteral("none"), QString(QLatin1String("")));
    for (const auto& entry : p_kGroups) {
        // std::map iterates in ascending key order, and each entry's data is the group's key.
        groups->addItem(entry.second->getName(), entry.first);
    }
}

bool CommandEditor::attachCommand(const QSharedPointer<FlashCommand>& p_kCommand,
                                  const std::list<ConfigActivation>& p_kActivations)
{
    if (p_kCommand) {
        JsonObjectList form = p_kCommand->getJsonEditorInterface();
        const auto tool = toolField(form);
        // Both early returns happen before m_kAttached or the check boxes change.
        if (tool == form.end()) {
            return false;
        }
        QString toolId;
        tool->getString(QStringLiteral("value"), toolId);
        QComboBox* tools = m_pkUi->m_pkCommandType;
        const int row = toolRow(*tools, toolId);
        if (row < 0) {
            return false;
        }
        // The kind's stored form is replaced by the command's filled form. Later selections of
        // that kind show these values too.
        tools->setItemData(row, form.toQVariantList(), Qt::UserRole);
        // Going through -1 makes currentIndexChanged fire even when the row is already current; -1
        // clears the form first.
        tools->setCurrentIndex(-1);
        tools->setCurrentIndex(row);
        const int group = m_pkUi->m_pkCommandGroup->findData(p_kCommand->getGroup(), Qt::UserRole,
                                                             Qt::MatchExactly | Qt::MatchCaseSensitive);
        // When the command's group is not listed, the group combo keeps its current selection.
        if (group >= 0) {
            m_pkUi->m_pkCommandGroup->setCurrentIndex(group);
        }
    }
    m_kAttached = p_kCommand;

    for (QCheckBox* box : m_kConfigBoxes) {
        m_pkUi->gridLayout->removeWidget(box);
        box->hide();
        // deleteLater frees each box once control returns to the event loop.
        box->deleteLater();
    }
    m_kConfigBoxes.clear();
    m_pkUi->gridLayout->invalidate();

    int number = 0;
    for (const ConfigActivation& activation : p_kActivations) {
        QCheckBox* box = new QCheckBox(activation.m_sConfigurationName, m_pkUi->m_pkConfigsGroup);
        box->setObjectName(activation.m_sConfigurationId);
        box->setChecked(activation.m_bActive);
        // Three boxes per row: the fifth activation (number 4) goes to row 1, column 1.
        m_pkUi->gridLayout->addWidget(box, number / 3, number % 3);
        m_kConfigBoxes.append(box);
        ++number;
    }
    return true;
}

void CommandEditor::getCommand(QSharedPointer<FlashCommand>& p_kCommand,
                               std::list<ConfigActivation>& p_kActivations)
{
    const JsonObject data = withHiddenFields(m_kAttached, m_pkFormWidget->getFormData());
    // Every command is built as format version 3.0.
    p_kCommand = FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), data);
    if (!p_kCommand) {
        QString tool;
        data.getString(kToolField, tool);
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                              tr("Fail to create command '%1'.").arg(tool) + QLatin1Char('\n')
                                  + tr("Check logs for more details."),
                              QMessageBox::Ok);
        // On failure the activations are left as they were given.
        return;
    }
    p_kActivations.clear();
    for (QCheckBox* box : m_kConfigBoxes) {
        p_kActivations.push_back({ box->objectName(), box->text(), box->isChecked() });
    }
    // The group's key, or an empty string for "none".
    p_kCommand->setGroup(m_pkUi->m_pkCommandGroup->currentData(Qt::UserRole).toString());
}

void CommandEditor::onToolChanged(int p_iIndex)
{
    QComboBox* tools = m_pkUi->m_pkCommandType;
    // -1 comes from attachCommand's reset or from an empty combo.
    if (p_iIndex < 0 || p_iIndex >= tools->count()) {
        m_pkFormWidget->clearForm();
        return;
    }
    const JsonObjectList form = JsonObjectList::fromQVariant(tools->itemData(p_iIndex, Qt::UserRole));
    if (!m_pkFormWidget->setForm(form)) {
        m_pkFormWidget->clearForm();
    }
}
