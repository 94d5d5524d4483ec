/*
 * An item delegate with two configurable columns. createEditor gives the file-browser column a
 * FileBrowserWidget and every other cell the default editor, and setEditorData and setModelData
 * move the path into and out of the chooser. For the key column, setModelData changes the typed
 * text until no other row under the same parent holds it. Both columns start at -1, which matches
 * no real column, so nothing special happens until they are set.
 */
#include "FileBrowserDelegate.h"

#include "FileBrowserWidget.h"

#include <QLayout>
#include <QLineEdit>

const QString FileBrowserDelegate::ALL_FILES_FILTER = QStringLiteral("All file(*)");

FileBrowserDelegate::FileBrowserDelegate(QObject* p_pkParent)
    : QStyledItemDelegate(p_pkParent)
    , m_sFileFilters(ALL_FILES_FILTER)
{
}

void FileBrowserDelegate::setKeyColumn(int p_iColumn)
{
    m_iKeyColumn = p_iColumn;
}

void FileBrowserDelegate::setFileBrowserColumn(int p_iColumn)
{
    m_iFileBrowserColumn = p_iColumn;
}

void FileBrowserDelegate::setFileFilters(const QString& p_sFilters)
{
    m_sFileFilters = p_sFilters;
}

void FileBrowserDelegate::setStyleCallback(StyleCallback p_pfCallback)
{
    m_pfStyleCallback = p_pfCallback;
}

void FileBrowserDelegate::initStyleOption(QStyleOptionViewItem* p_pkOption, const QModelIndex& p_kIndex) const
{
    QStyledItemDelegate::initStyleOption(p_pkOption, p_kIndex);
    if (m_pfStyleCallback != nullptr) {
        m_pfStyleCallback(p_pkOption, p_kIndex);
    }
}

QWidget* FileBrowserDelegate::createEditor(QWidget* p_pkParent, const QStyleOptionViewItem& p_kOption,
                                           const QModelIndex& p_kIndex) const
{
    // An invalid index, an index without a model, or any column other than the file-browser column
    // gets the default editor.
    if (!p_kIndex.isValid() || p_kIndex.model() == nullptr || p_kIndex.column() != m_iFileBrowserColumn) {
        return QStyledItemDelegate::createEditor(p_pkParent, p_kOption, p_kIndex);
    }
    // Parented to p_pkParent, the widget the view passes in for its editors.
    FileBrowserWidget* editor = new FileBrowserWidget(p_pkParent);
    editor->setAutoFillBackground(true);
    editor->setButtonText(QStringLiteral("..."));
    editor->setFileFilters(m_sFileFilters);
    // Spacing 0 joins the line and the "..." button inside the cell.
    editor->layout()->setSpacing(0);
    // The chooser fills the row's height.
    for (QWidget* child : editor->findChildren<QWidget*>()) {
        QSizePolicy policy = child->sizePolicy();
        policy.setVerticalPolicy(QSizePolicy::Expanding);
        child->setSizePolicy(policy);
    }
    return editor;
}

void FileBrowserDelegate::setEditorData(QWidget* p_pkEditor, const QModelIndex& p_kIndex) const
{
    // qobject_cast gives null for any other editor, which then takes the default path.
    if (FileBrowserWidget* chooser = qobject_cast<FileBrowserWidget*>(p_pkEditor)) {
        chooser->setFile(p_kIndex.data(Qt::EditRole).toString());
        return;
    }
    QStyledItemDelegate::setEditorData(p_pkEditor, p_kIndex);
}

void FileBrowserDelegate::setModelData(QWidget* p_pkEditor, QAbstractItemModel* p_pkModel,
                                       const QModelIndex& p_kIndex) const
{
    // A model other than the index's own is ignored: nothing is written and no signal is sent.
    if (p_pkModel == nullptr || p_pkModel != p_kIndex.model()) {
        return;
    }
    QLineEdit* line = qobject_cast<QLineEdit*>(p_pkEditor);
    FileBrowserWidget* chooser = qobject_cast<FileBrowserWidget*>(p_pkEditor);
    if (line != nullptr && p_kIndex.column() == m_iKeyColumn) {
        // The first of "text", "text (1)", "text (2)", ... that no other row holds.
        const QString text = line->text();
        const QModelIndex parent = p_kIndex.parent();
        QString candidate = text;
        int count = 0;
        int row = 0;
        // The scan starts again from row 0 after each clash, because an earlier row may already
        // hold the new candidate. The edited row itself is skipped, so keeping its own text is no
        // clash. Example: other rows hold "a" and "a (1)", and "a" is typed. "a" clashes, so the
        // candidate becomes "a (1)". That clashes too, so it becomes "a (2)". A full pass then
        // finds no clash, and "a (2)" is written.
        while (row < p_pkModel->rowCount(parent)) {
            if (row != p_kIndex.row()
                && p_pkModel->index(row, m_iKeyColumn, parent).data(Qt::DisplayRole).toString()
                    == candidate) {
                ++count;
                candidate = text + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
                row = 0;
                continue;
            }
            ++row;
        }
        // Rows are compared by their display text, but the result is written as edit data.
        p_pkModel->setData(p_kIndex, candidate, Qt::EditRole);
    } else if (chooser != nullptr) {
        // The chooser's line text is written as shown, with the platform's separators that setFile
        // put in.
        p_pkModel->setData(p_kIndex, chooser->getFile(), Qt::EditRole);
    } else {
        QStyledItemDelegate::setModelData(p_pkEditor, p_pkModel, p_kIndex);
    }
    // Sent for all three branches, including the default write.
    emit dataChanged(p_kIndex);
}
