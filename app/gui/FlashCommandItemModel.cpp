/*
 * Serves a flash file's master command list as a flat, read-only table of three columns: the row
 * number with a check state, the tool id and the tool parameters. setSource swaps the file inside
 * a model reset. setConfiguration and onDataChanged rebuild through fillData, which hands
 * FlatItemModel::refill the new row count with rebuildRows as its callback. m_kRows is a vector of
 * the list's pointers, assigned at each rebuild, so the table only follows changes to the file
 * after one of these calls.
 */
#include "FlashCommandItemModel.h"

#include <FlashCommand.h>
#include <FlashConfiguration.h>
#include <FlashFileManager.h>

#include <QCoreApplication>

#include <algorithm>

namespace {
// Column 0 holds the row number and check mark, column 1 the tool id and column 2 the parameters;
// passed to FlatItemModel as its column count.
const int kColumns = 3;
}

FlashCommandItemModel::FlashCommandItemModel()
    : FlatItemModel(kColumns)
{
}

FlashCommandItemModel::~FlashCommandItemModel()
{
    m_kRows.clear();
    m_pConfiguration.reset();
    m_pFlashFile.reset();
}

QVariant FlashCommandItemModel::data(const QModelIndex& p_kIndex, int p_iRole) const
{
    // Rows or columns outside the current m_kRows and kColumns give an empty QVariant, so m_kRows
    // is never indexed past its end.
    const int row = p_kIndex.row();
    if (row < 0 || row >= static_cast<int>(m_kRows.size()) || p_kIndex.column() < 0
        || p_kIndex.column() >= kColumns) {
        return QVariant();
    }
    const QSharedPointer<FlashCommand>& command = m_kRows[row];
    const bool text = p_iRole == Qt::DisplayRole || p_iRole == Qt::EditRole;
    switch (p_kIndex.column()) {
    case 0:
        if (text) {
            // Row numbers shown are 1-based: row 0 reads 1.
            return row + 1;
        }
        if (p_iRole == Qt::CheckStateRole) {
            // Checked means the configuration's command list holds this very pointer
            // (shared-pointer equality, not equal contents); without a configuration every row is
            // unchecked.
            bool held = false;
            if (m_pConfiguration) {
                const auto& commands = m_pConfiguration->getCommands();
                held = std::find(commands.begin(), commands.end(), command) != commands.end();
            }
            return held ? Qt::Checked : Qt::Unchecked;
        }
        return QVariant();
    case 1:
        // A null command slot shows an empty cell rather than being dereferenced.
        return text && command ? QVariant(command->getToolId()) : QVariant();
    default:
        return text && command ? QVariant(command->getToolParameters()) : QVariant();
    }
}

bool FlashCommandItemModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false;
}

QVariant FlashCommandItemModel::headerData(int p_iSection, Qt::Orientation p_eOrientation, int p_iRole) const
{
    // Only horizontal display headers have text, and column 0 has none.
    if (p_eOrientation != Qt::Horizontal || p_iRole != Qt::DisplayRole) {
        return QVariant();
    }
    if (p_iSection == 1) {
        return QCoreApplication::translate("FlashCommandItemModel", "Tool");
    }
    if (p_iSection == 2) {
        return QCoreApplication::translate("FlashCommandItemModel", "Parameters");
    }
    return QVariant();
}

void FlashCommandItemModel::setSource(const QSharedPointer<FlashFileManager>& p_kFile)
{
    beginResetModel();
    // The same file pointer keeps the chosen configuration and its check marks; a different or
    // null file clears it, and rebuildRows then takes the new file's default.
    if (p_kFile != m_pFlashFile) {
        m_pConfiguration.reset();
    }
    m_pFlashFile = p_kFile;
    rebuildRows();
    endResetModel();
}

void FlashCommandItemModel::setConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    m_pConfiguration = p_kConfiguration;
    fillData();
}

void FlashCommandItemModel::rebuildRows()
{
    if (!m_pFlashFile) {
        m_kRows.clear();
        return;
    }
    // A configuration is only taken here when none is set, so one chosen through setConfiguration
    // survives later rebuilds.
    m_kRows = m_pFlashFile->getCommandList();
    if (!m_pConfiguration) {
        m_pConfiguration = m_pFlashFile->getDefaultConfiguration();
    }
}

void FlashCommandItemModel::fillData()
{
    // The count handed to refill is the size of the same list rebuildRows copies, so it matches
    // rows() after the rebuild; without a file it is 0.
    refill(m_pFlashFile ? static_cast<int>(m_pFlashFile->getCommandList().size()) : 0,
           [this] { rebuildRows(); });
}

void FlashCommandItemModel::onDataChanged()
{
    fillData();
}

QSharedPointer<FlashCommand> FlashCommandItemModel::getCommandFromIndex(int p_iRow) const
{
    if (p_iRow < 0 || p_iRow >= static_cast<int>(m_kRows.size())) {
        return QSharedPointer<FlashCommand>();
    }
    return m_kRows[p_iRow];
}

QSharedPointer<FlashCommand> FlashCommandItemModel::getCommandFromIndex(const QModelIndex& p_kIndex) const
{
    // Only top-level indexes of the three columns map to a command; the row alone decides which.
    if (!p_kIndex.isValid() || p_kIndex.column() > 2 || p_kIndex.parent().isValid()) {
        return QSharedPointer<FlashCommand>();
    }
    return getCommandFromIndex(p_kIndex.row());
}

QModelIndex FlashCommandItemModel::getIndexFromCommand(const QSharedPointer<FlashCommand>& p_kCommand,
                                                       int p_iColumn) const
{
    if (!p_kCommand || p_iColumn < 0 || p_iColumn >= kColumns) {
        return QModelIndex();
    }
    const auto found = std::find(m_kRows.begin(), m_kRows.end(), p_kCommand);
    if (found == m_kRows.end()) {
        return QModelIndex();
    }
    return index(static_cast<int>(found - m_kRows.begin()), p_iColumn);
}

// With std::max_element over selected rows this finds the last selected row, the one new commands
// are placed below.
bool lessModelIndex(const QModelIndex& p_kA, const QModelIndex& p_kB)
{
    return p_kA.row() < p_kB.row();
}

bool greaterModelIndex(const QModelIndex& p_kA, const QModelIndex& p_kB)
{
    return p_kA.row() > p_kB.row();
}
