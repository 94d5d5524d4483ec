/*
 * Edits one parameter in two maps: m_kValues maps an option id to its id, value and description,
 * and m_kConfigurations holds each configuration with the option id it chooses. A four-column
 * table model shows the maps. Every change writes the maps first and then calls updateData, which
 * rebuilds the rows from them. Changes come from the add, edit and remove dialogs and from in-cell
 * edits that the delegate reports through onOptionDataChanged. setParameter clears the
 * configurations and sets the key that setConfigurationList reads choices under, so it must come
 * first. getParameter builds a new FlashParameter of the kind the radio buttons choose, with a
 * fresh option object per map entry.
 */
#include "ParameterEditor.h"

#include "FileBrowserDelegate.h"
#include "FileBrowserWidget.h"
#include "FormWidget.h"
#include "ui_ParameterEditor.h"

#include <FlashConfiguration.h>
#include <FlashParameterValue.h>
#include <FlashParameterValueFile.h>
#include <FlashParameterValueString.h>
#include <FlashParameterValueTemporaryFile.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// The value column is shared by the delegate's file-browser setup, in-cell edits and the file
// styling.
const int kValueColumn = 2;

// Option ids compare with null apart from empty: "" is an option of its own,
// null is no choice.
bool sameOption(const QString& p_sA, const QString& p_sB)
{
    // QString's == treats "" and null as equal, so the isNull test keeps them apart:
    // sameOption("", QString()) is false.
    return p_sA.isNull() == p_sB.isNull() && p_sA == p_sB;
}

QStandardItem* readOnlyItem(QStandardItem* p_pkItem)
{
    // The ID and "In configurations" columns are read-only. Column 0 is the key that the edit,
    // remove and in-cell handlers look options up by.
    p_pkItem->setFlags(p_pkItem->flags() & ~Qt::ItemIsEditable);
    return p_pkItem;
}

} // namespace

ParameterEditor::ParameterEditor(QString& p_sDefaultFolder, QWidget* p_pkParent)
    : QWidget(p_pkParent)
    , m_pkUi(new Ui_ParameterEditor())
    , m_pkDelegate(nullptr)
    , m_sDefaultFolder(p_sDefaultFolder)
    , m_pkOptionModel(nullptr)
{
    m_pkUi->setupUi(this);
    m_pkOptionModel = new QStandardItemModel(0, 4, m_pkUi->m_pkOptionView);
    m_pkOptionModel->setHorizontalHeaderLabels(
        { tr("ID"), tr("Name"), tr("Value"), tr("In configurations") });
    m_pkUi->m_pkOptionView->setModel(m_pkOptionModel);

    m_pkDelegate = new FileBrowserDelegate(this);
    m_pkDelegate->setKeyColumn(0);
    m_pkUi->m_pkOptionView->setItemDelegate(m_pkDelegate);
    m_pkUi->m_pkOptionView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pkUi->m_pkOptionView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pkUi->m_pkOptionView->horizontalHeader()->setStretchLastSection(true);

    m_pkUi->m_pkFileRadio->setChecked(true);
    // Called with File checked so that the delegate and buttons are set up before any parameter is
    // given.
    onTypeChanged();

    for (QRadioButton* radio : { m_pkUi->m_pkFileRadio, m_pkUi->m_pkTempFileRadio, m_pkUi->m_pkTextRadio }) {
        connect(radio, &QRadioButton::clicked, this, &ParameterEditor::onTypeChanged);
    }
    connect(m_pkUi->m_pkAddButton, &QToolButton::clicked, this, &ParameterEditor::onAddOption);
    connect(m_pkUi->m_pkEditButton, &QToolButton::clicked, this, &ParameterEditor::onEditOption);
    connect(m_pkUi->m_pkRemoveButton, &QToolButton::clicked, this, &ParameterEditor::onRemoveOptions);
    connect(m_pkDelegate, &FileBrowserDelegate::dataChanged, this, &ParameterEditor::onOptionDataChanged);

    setStyleSheet(QStringLiteral("font : %1px \"%2\";")
                      .arg(qApp->property("FONT_SIZE_GENERAL").toInt())
                      .arg(QFont().family()));
}

ParameterEditor::~ParameterEditor()
{
    delete m_pkUi;
    delete m_pkDelegate;
}

void ParameterEditor::setParameter(const QSharedPointer<FlashParameter>& p_kParameter)
{
    // A null parameter leaves the editor as it is.
    if (!p_kParameter) {
        return;
    }
    m_sParameterKey = p_kParameter->getId();
    for (const auto& entry : p_kParameter->getValues()) {
        // Ids already in the table are kept, so a repeated call adds only new ids and never
        // overwrites edited values.
        if (m_kValues.count(entry.first) == 0) {
            m_kValues[entry.first]
                = Value { entry.first, entry.second->getValue(), entry.second->getDescription() };
        }
    }
    switch (p_kParameter->getType()) {
    case FlashParameter::File:
        m_pkUi->m_pkFileRadio->setChecked(true);
        break;
    case FlashParameter::TemporaryFile:
        m_pkUi->m_pkTempFileRadio->setChecked(true);
        break;
    case FlashParameter::String:
        m_pkUi->m_pkTextRadio->setChecked(true);
        break;
    default:
        break;
    }
    m_pkUi->m_pkId->setText(m_sParameterKey);
    m_pkUi->m_pkName->setText(p_kParameter->getName());
    // The choices were read under the previous key, so setConfigurationList has to be called again
    // after this.
    m_kConfigurations.clear();
    // The delegate and buttons must follow the radio button just checked.
    onTypeChanged();
    updateData();
}

void ParameterEditor::setConfigurationList(
    const std::map<QString, QSharedPointer<FlashConfiguration>>& p_kConfigurations)
{
    m_kConfigurations.clear();
    for (const auto& entry : p_kConfigurations) {
        // Without a key, every configuration starts with the null choice.
        const QString choice
            = m_sParameterKey.isNull() ? QString() : entry.second->getParameterValueId(m_sParameterKey);
        m_kConfigurations[entry.first]
            = ConfigData { entry.second->getID(), entry.second->getName(), choice };
    }
    updateData();
}

void ParameterEditor::getParameter(QSharedPointer<FlashParameter>& p_kParameter,
                                   std::map<QString, QString>& p_kChoices) const
{
    // Key and name come from the line edits, so changes typed there are used.
    const QString key = m_pkUi->m_pkId->text();
    const QString name = m_pkUi->m_pkName->text();
    switch (getType()) {
    case FlashParameter::File:
        p_kParameter.reset(new FlashParameter(key, name, getParameterInternal<FlashParameterValueFile>()));
        break;
    case FlashParameter::TemporaryFile:
        p_kParameter.reset(
            new FlashParameter(key, name, getParameterInternal<FlashParameterValueTemporaryFile>()));
        break;
    // String, and any other type, gives a string parameter.
    default:
        p_kParameter.reset(new FlashParameter(key, name, getParameterInternal<FlashParameterValueString>()));
        break;
    }
    for (const auto& entry : m_kConfigurations) {
        // insert keeps a value p_kChoices already has for that configuration id. A null option id
        // means no choice.
        p_kChoices.insert({ entry.second.m_sId, entry.second.m_sOptionId });
    }
}

namespace {

// One option of the table; a file's path relative to the folder.
template <class Option> Option* makeOption(const ParameterEditor::Value& p_kValue, const QString&)
{
    // Options other than files ignore the folder.
    return new Option(p_kValue.m_sId, p_kValue.m_sValue, p_kValue.m_sDescription);
}

template <>
FlashParameterValueFile* makeOption<FlashParameterValueFile>(const ParameterEditor::Value& p_kValue,
                                                             const QString& p_sFolder)
{
    // A file option also gets the folder, which is null until setFileFolder is called.
    return new FlashParameterValueFile(p_kValue.m_sId, p_sFolder, p_kValue.m_sValue, p_kValue.m_sDescription);
}

} // namespace

template <class Option> std::map<QString, Option*> ParameterEditor::getParameterInternal() const
{
    std::map<QString, Option*> options;
    for (const auto& entry : m_kValues) {
        // One newly allocated option per map entry, keyed by its option id.
        options[entry.first] = makeOption<Option>(entry.second, m_sFileFolder);
    }
    return options;
}

void ParameterEditor::setFileFolder(const QString& p_sFolder)
{
    m_sFileFolder = p_sFolder;
}

FlashParameter::Type ParameterEditor::getType() const
{
    // If no radio button is checked, the result falls through to String.
    if (m_pkUi->m_pkFileRadio->isChecked()) {
        return FlashParameter::File;
    }
    if (m_pkUi->m_pkTempFileRadio->isChecked()) {
        return FlashParameter::TemporaryFile;
    }
    return FlashParameter::String;
}

void ParameterEditor::updateData()
{
    // A configuration that matches an option is taken out of this list, so it is named under at
    // most one row.
    std::vector<ConfigData> unlisted;
    for (const auto& entry : m_kConfigurations) {
        unlisted.push_back(entry.second);
    }
    int row = 0;
    for (const auto& entry : m_kValues) {
        QStringList names;
        for (auto it = unlisted.begin(); it != unlisted.end();) {
            // A null choice matches no row, while "" matches only the option "".
            if (!it->m_sOptionId.isNull() && sameOption(it->m_sOptionId, entry.first)) {
                names << it->m_sName;
                it = unlisted.erase(it);
            } else {
                ++it;
            }
        }
        // Missing rows are appended empty and then filled cell by cell with setItem.
        while (m_pkOptionModel->rowCount() <= row) {
            m_pkOptionModel->appendRow(
                { new QStandardItem(), new QStandardItem(), new QStandardItem(), new QStandardItem() });
        }
        m_pkOptionModel->setItem(row, 0, readOnlyItem(new QStandardItem(entry.second.m_sId)));
        m_pkOptionModel->setItem(row, 1, new QStandardItem(entry.second.m_sDescription));
        m_pkOptionModel->setItem(row, kValueColumn, new QStandardItem(entry.second.m_sValue));
        m_pkOptionModel->setItem(row, 3, readOnlyItem(new QStandardItem(names.join(QStringLiteral(", ")))));
        ++row;
    }
    // Surplus rows are dropped; for example, 5 rows and 3 options remove rows 3 and 4.
    if (m_pkOptionModel->rowCount() > row) {
        m_pkOptionModel->removeRows(row, m_pkOptionModel->rowCount() - row);
    }
}

FormWidget* ParameterEditor::getOptionWidget(const QString& p_sOptionId)
{
    // A new option starts with a null id. Because sameOption(null, null) is true, configurations
    // that choose nothing start checked.
    return getOptionWidget(Value { p_sOptionId, QString(), QString() });
}

FormWidget* ParameterEditor::getOptionWidget(const Value& p_kValue)
{
    QLineEdit* id = new QLineEdit(p_kValue.m_sId);
    id->setObjectName(QStringLiteral("id"));
    QLineEdit* description = new QLineEdit(p_kValue.m_sDescription);
    description->setObjectName(QStringLiteral("desc"));
    QWidget* value = nullptr;
    // Only File mode gets a browser; TemporaryFile and String get a line edit.
    if (getType() == FlashParameter::File) {
        FileBrowserWidget* browser = new FileBrowserWidget(nullptr);
        browser->setWindowType(FileBrowserWidget::Open);
        // The browser gets the address of the editor's shared folder string, not a copy.
        browser->setDefaultFolderHandle(&m_sDefaultFolder);
        browser->setFile(p_kValue.m_sValue);
        value = browser;
    } else {
        value = new QLineEdit(p_kValue.m_sValue);
    }
    // optionValue, lineText and configurationBoxes find the form's fields by these object names.
    value->setObjectName(QStringLiteral("value"));
    QWidget* configs = new QWidget();
    configs->setObjectName(QStringLiteral("configs"));
    QVBoxLayout* layout = new QVBoxLayout(configs);
    for (const auto& entry : m_kConfigurations) {
        QCheckBox* box = new QCheckBox(entry.second.m_sName, configs);
        // The box is named after the configuration's id, which the add and edit handlers use as
        // the key into m_kConfigurations.
        box->setObjectName(entry.second.m_sId);
        box->setChecked(sameOption(entry.second.m_sOptionId, p_kValue.m_sId));
        layout->addWidget(box);
    }
    FormWidget* form = new FormWidget(nullptr);
    form->setForm(RecordList { { QStringLiteral("Value identifier"), id },
                               { QStringLiteral("Description"), description },
                               { QStringLiteral("Value"), value },
                               { QStringLiteral("Used in:"), configs } });
    return form;
}

bool ParameterEditor::runOptionDialog(FormWidget* p_pkForm)
{
    // A form already inside a dialog is shown again in that same dialog, keeping what was typed.
    // This is how onAddOption re-asks after a taken id.
    QDialog* dialog = p_pkForm->parentWidget() ? qobject_cast<QDialog*>(p_pkForm->window()) : nullptr;
    if (dialog == nullptr) {
        dialog = new QDialog();
        QVBoxLayout* layout = new QVBoxLayout(dialog);
        // From here on the dialog owns the form, and deleting the dialog deletes it.
        p_pkForm->setParent(dialog);
        layout->addWidget(p_pkForm);
        QDialogButtonBox* buttons
            = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }
    return dialog->exec() == QDialog::Accepted;
}

namespace {

// The value the option form holds: the browser's path in File mode, else the line's text.
QString optionValue(FormWidget* p_pkForm)
{
    if (FileBrowserWidget* browser = p_pkForm->findChild<FileBrowserWidget*>(QStringLiteral("value"))) {
        return browser->getFile();
    }
    QLineEdit* line = p_pkForm->findChild<QLineEdit*>(QStringLiteral("value"));
    return line != nullptr ? line->text() : QString();
}

QString lineText(FormWidget* p_pkForm, const QString& p_sName)
{
    QLineEdit* line = p_pkForm->findChild<QLineEdit*>(p_sName);
    return line != nullptr ? line->text() : QString();
}

QList<QCheckBox*> configurationBoxes(FormWidget* p_pkForm)
{
    QWidget* configs = p_pkForm->findChild<QWidget*>(QStringLiteral("configs"));
    return configs != nullptr ? configs->findChildren<QCheckBox*>() : QList<QCheckBox*>();
}

} // namespace

void ParameterEditor::onAddOption()
{
    FormWidget* form = getOptionWidget(QString());
    QString id;
    bool accepted = false;
    // The dialog reopens while the entered id is already taken and stops on Cancel. For example,
    // entering "A" when "A" exists shows the form again.
    while ((accepted = runOptionDialog(form))) {
        // An id left empty is the option "", never the null "no choice".
        id = lineText(form, QStringLiteral("id"));
        if (id.isNull()) {
            id = QString(QLatin1String(""));
        }
        if (m_kValues.count(id) == 0) {
            break;
        }
    }
    if (accepted) {
        const QString value = optionValue(form);
        const QString description = lineText(form, QStringLiteral("desc"));
        for (QCheckBox* box : configurationBoxes(form)) {
            if (box->isChecked()) {
                // operator[] creates an entry when no configuration has that key, and the id is
                // then filled from the box name.
                ConfigData& config = m_kConfigurations[box->objectName()];
                if (config.m_sId.isNull()) {
                    config.m_sId = box->objectName();
                }
                // Checking a box moves that configuration to the new option and away from any
                // option it chose before.
                config.m_sOptionId = id;
            }
        }
        m_kValues[id] = Value { id, value, description };
        updateData();
    }
    // Deleting the dialog also deletes the form, whether the dialog ended with OK or Cancel.
    delete form->window();
}

void ParameterEditor::onEditOption()
{
    const QModelIndexList rows = m_pkUi->m_pkOptionView->selectionModel()->selectedRows(0);
    // Editing works only with exactly one selected row, whose column 0 gives the option id.
    if (rows.size() != 1) {
        return;
    }
    const auto found = m_kValues.find(rows.first().data().toString());
    if (found == m_kValues.end()) {
        return;
    }
    Value& option = found->second;
    Value shown = option;
    if (getType() == FlashParameter::File) {
        // A file path is shown with native separators; what the browser returns is stored as it
        // comes.
        shown.m_sValue = QDir::toNativeSeparators(shown.m_sValue);
    }
    FormWidget* form = getOptionWidget(shown);
    if (QLineEdit* id = form->findChild<QLineEdit*>(QStringLiteral("id"))) {
        // The id is locked because it is the map key and the link the configurations choose by.
        id->setEnabled(false);
    }
    if (runOptionDialog(form)) {
        option.m_sValue = optionValue(form);
        option.m_sDescription = lineText(form, QStringLiteral("desc"));
        for (QCheckBox* box : configurationBoxes(form)) {
            ConfigData& config = m_kConfigurations[box->objectName()];
            if (config.m_sId.isNull()) {
                config.m_sId = box->objectName();
            }
            // A cleared box resets only a configuration that chose this option, so choices of
            // other options are kept.
            if (box->isChecked()) {
                config.m_sOptionId = option.m_sId;
            } else if (sameOption(config.m_sOptionId, option.m_sId)) {
                config.m_sOptionId = QString();
            }
        }
        updateData();
    }
    delete form->window();
}

void ParameterEditor::onRemoveOptions()
{
    const QModelIndexList rows = m_pkUi->m_pkOptionView->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) {
        return;
    }
    QStringList ids;
    for (const QModelIndex& row : rows) {
        ids << row.data().toString();
    }
    // Ids are collected before erasing so that no model index is read after the maps change.
    for (const QString& id : ids) {
        m_kValues.erase(id);
    }
    updateData();
}

void ParameterEditor::onTypeChanged()
{
    const FlashParameter::Type type = getType();
    const bool file = type == FlashParameter::File;
    // Only File mode gives the delegate a column for file browsing; -1 names no column.
    m_pkDelegate->setFileBrowserColumn(file ? kValueColumn : -1);
    m_pkDelegate->setStyleCallback(file ? &ParameterEditor::setFileCellStyle : nullptr);
    m_pkUi->m_pkFileRadio->setChecked(file);
    m_pkUi->m_pkTempFileRadio->setChecked(type == FlashParameter::TemporaryFile);
    m_pkUi->m_pkTextRadio->setChecked(type == FlashParameter::String);
    // TemporaryFile mode blocks adding and removing options, but editing them stays possible.
    const bool editable = type != FlashParameter::TemporaryFile;
    m_pkUi->m_pkAddButton->setEnabled(editable);
    m_pkUi->m_pkRemoveButton->setEnabled(editable);
    m_pkUi->m_pkOptionView->setItemDelegate(nullptr);
    // Clearing and then setting the delegate again makes the view attach it anew with its changed
    // column and callback.
    m_pkUi->m_pkOptionView->setItemDelegate(m_pkDelegate);
}

void ParameterEditor::onOptionDataChanged(QModelIndex p_kIndex)
{
    // The row's option is found through column 0. Edits in other columns, or in rows with no
    // matching id, change no map. updateData then rebuilds the table from the maps either way.
    const QString id = p_kIndex.sibling(p_kIndex.row(), 0).data().toString();
    const auto found = m_kValues.find(id);
    if (found != m_kValues.end()) {
        if (p_kIndex.column() == 1) {
            found->second.m_sDescription = p_kIndex.data().toString();
        } else if (p_kIndex.column() == kValueColumn) {
            found->second.m_sValue = p_kIndex.data().toString();
        }
    }
    updateData();
}

void ParameterEditor::setFileCellStyle(QStyleOptionViewItem* p_pkOption, const QModelIndex& p_kIndex)
{
    if (p_pkOption == nullptr || p_kIndex.model() == nullptr || !p_kIndex.isValid()) {
        return;
    }
    // Every cell of a row takes its style from that row's value, so the whole row is marked. For
    // example, "" is struck out, and a path that QFileInfo::exists does not find turns red and
    // bold. A relative path is checked against the working folder.
    const QString value = p_kIndex.sibling(p_kIndex.row(), kValueColumn).data(Qt::DisplayRole).toString();
    if (value.isEmpty()) {
        p_pkOption->font.setStrikeOut(true);
    } else if (!QFileInfo::exists(value)) {
        p_pkOption->palette.setColor(QPalette::Text, Qt::red);
        p_pkOption->font.setWeight(QFont::Bold);
    }
}
