/*
 * Builds a read-only three-column table from the file's parameters that are not variables, showing
 * each one's key, name and the value in effect. setSource swaps the file under a full model reset.
 * setConfiguration and onDataChanged refill through the base class's refill, which announces the
 * new row count before rebuildRows replaces the rows. rebuildRows falls back to the file's default
 * configuration while none is set, so a new file shows its default until a configuration is
 * chosen.
 */
#include "FlashParameterItemModel.h"

#include <FlashConfiguration.h>
#include <FlashFileManager.h>
#include <FlashParameter.h>
#include <FlashParameterValue.h>
#include <FlashVariable.h>

#include <QCoreApplication>

namespace {

const int kColumns = 3;

// Variables are left out by this test in both countShownParameters and rebuildRows, so the count
// refill announces equals the rows rebuildRows keeps.
bool isVariable(const QSharedPointer<FlashParameter>& p_kParameter)
{
    return dynamic_cast<const FlashVariable*>(p_kParameter.data()) != nullptr;
}

} // namespace

FlashParameterItemModel::FlashParameterItemModel()
    : FlatItemModel(kColumns)
{
}

FlashParameterItemModel::~FlashParameterItemModel()
{
    m_kRows.clear();
    m_pConfiguration.reset();
    m_pFlashFile.reset();
}

QVariant FlashParameterItemModel::data(const QModelIndex& p_kIndex, int p_iRole) const
{
    const int row = p_kIndex.row();
    // Only the display role and cells inside the held rows and the three columns answer; anything
    // else gives an invalid QVariant, which a view shows as an empty cell.
    if (p_iRole != Qt::DisplayRole || row < 0 || row >= static_cast<int>(m_kRows.size())
        || p_kIndex.column() < 0 || p_kIndex.column() >= kColumns) {
        return QVariant();
    }
    const QSharedPointer<FlashParameter>& parameter = m_kRows[row];
    switch (p_kIndex.column()) {
    case 0:
        return parameter->getId();
    case 1:
        return parameter->getName();
    default: {
        // The parameter's own value wins; only without one is the selected configuration asked by
        // key, and with neither the cell reads "Undefined".
        QSharedPointer<FlashParameterValue> value = parameter->getValue();
        if (!value && m_pConfiguration) {
            value = m_pConfiguration->getParameterValue(parameter->getId());
        }
        return value ? value->getValue() : QStringLiteral("Undefined");
    }
    }
}

bool FlashParameterItemModel::setData(const QModelIndex&, const QVariant&, int)
{
    // Every edit is refused, so views cannot change a parameter through the table; changes go
    // through the editor instead.
    return false;
}

QVariant FlashParameterItemModel::headerData(int p_iSection, Qt::Orientation p_eOrientation,
                                             int p_iRole) const
{
    if (p_eOrientation != Qt::Horizontal || p_iRole != Qt::DisplayRole) {
        return QVariant();
    }
    switch (p_iSection) {
    case 0:
        return QCoreApplication::translate("FlashParameterItemModel", "Key");
    case 1:
        return QCoreApplication::translate("FlashParameterItemModel", "Name");
    case 2:
        return QCoreApplication::translate("FlashParameterItemModel", "Value");
    default:
        return QVariant();
    }
}

void FlashParameterItemModel::setSource(const QSharedPointer<FlashFileManager>& p_kFile)
{
    beginResetModel();
    // A different file drops the configuration, which belonged to the old file; the same file
    // keeps it, so rebuildRows fills in a default only when none is kept.
    if (p_kFile != m_pFlashFile) {
        m_pConfiguration.reset();
    }
    m_pFlashFile = p_kFile;
    rebuildRows();
    endResetModel();
}

void FlashParameterItemModel::setConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    m_pConfiguration = p_kConfiguration;
    // No reset here: refill ends with dataChanged over every cell, which makes the value column
    // show the new configuration's values.
    fillData();
}

int FlashParameterItemModel::countShownParameters() const
{
    int count = 0;
    if (m_pFlashFile) {
        for (const auto& entry : m_pFlashFile->getParametersList()) {
            count += isVariable(entry.second) ? 0 : 1;
        }
    }
    return count;
}

void FlashParameterItemModel::rebuildRows()
{
    m_kRows.clear();
    if (!m_pFlashFile) {
        return;
    }
    const auto& parameters = m_pFlashFile->getParametersList();
    // The full list size is an upper bound, since variables are skipped below.
    m_kRows.reserve(parameters.size());
    for (const auto& entry : parameters) {
        if (!isVariable(entry.second)) {
            m_kRows.push_back(entry.second);
        }
    }
    // If the file has no default configuration either, cells without their own value read
    // "Undefined".
    if (!m_pConfiguration) {
        m_pConfiguration = m_pFlashFile->getDefaultConfiguration();
    }
}

// Views are told of the rows the table will hold, variables already left
// out, so that the rows announced and the rows held agree at every step.
void FlashParameterItemModel::fillData()
{
    refill(countShownParameters(), [this] { rebuildRows(); });
}

void FlashParameterItemModel::onDataChanged()
{
    fillData();
}

QSharedPointer<FlashParameter> FlashParameterItemModel::getParameterDataFromIndex(int p_iRow) const
{
    // An out-of-range row gives a null pointer rather than failing, so callers must check the
    // result.
    if (p_iRow < 0 || p_iRow >= static_cast<int>(m_kRows.size())) {
        return QSharedPointer<FlashParameter>();
    }
    return m_kRows[p_iRow];
}

QSharedPointer<FlashParameter>
FlashParameterItemModel::getParameterDataFromIndex(const QModelIndex& p_kIndex) const
{
    // Child indexes and columns past the third are refused with a null pointer, like rows out of
    // range.
    if (!p_kIndex.isValid() || p_kIndex.column() > 2 || p_kIndex.parent().isValid()) {
        return QSharedPointer<FlashParameter>();
    }
    return getParameterDataFromIndex(p_kIndex.row());
}
