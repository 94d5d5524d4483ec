/*
 * Lists a flash file's configurations in one read-only column, one row per configuration pointer
 * taken from the file's configuration map in its iteration order. The label, the bold font and the
 * id in Qt::UserRole are computed in data() on each request, so a new default shows once views
 * repaint after onDataChanged. setSource resets the whole model, while fillData and onDataChanged
 * hand FlatItemModel::refill the new count with rebuildRows as its callback.
 */
#include "FlashConfigurationItemModel.h"

#include <FlashConfiguration.h>
#include <FlashFileManager.h>

#include <QFont>

#include <algorithm>

FlashConfigurationItemModel::FlashConfigurationItemModel()
    : FlatItemModel(1)
{
}

FlashConfigurationItemModel::~FlashConfigurationItemModel()
{
    m_kRows.clear();
    m_pFlashFile.reset();
}

QVariant FlashConfigurationItemModel::data(const QModelIndex& p_kIndex, int p_iRole) const
{
    const int row = p_kIndex.row();
    // Only column 0 exists; other columns and rows outside m_kRows give an empty QVariant.
    if (row < 0 || row >= static_cast<int>(m_kRows.size()) || p_kIndex.column() != 0) {
        return QVariant();
    }
    const QSharedPointer<FlashConfiguration>& configuration = m_kRows[row];
    // The default is recognised by pointer identity with the file's default configuration; without
    // a file no row is the default.
    const bool isDefault = m_pFlashFile && configuration == m_pFlashFile->getDefaultConfiguration();
    switch (p_iRole) {
    case Qt::DisplayRole: {
        const unsigned count = configuration->getCommandsCount();
        // The singular is used below 2: a configuration "Full" with 0 or 1 command reads "Full [0
        // command]" or "Full [1 command]", with 3 "Full [3 commands]", followed by " [Default]"
        // when it is the default.
        QString label = configuration->getName() + QStringLiteral(" [") + QString::number(count)
            + (count < 2 ? QStringLiteral(" command]") : QStringLiteral(" commands]"));
        if (isDefault) {
            label += QStringLiteral(" [Default]");
        }
        return label;
    }
    case Qt::FontRole:
        if (isDefault) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return QVariant();
    case Qt::UserRole:
        return configuration->getID();
    default:
        return QVariant();
    }
}

// No cell can be edited through the model: every call returns false.
bool FlashConfigurationItemModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false;
}

// No header has text in any section or orientation.
QVariant FlashConfigurationItemModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

void FlashConfigurationItemModel::setSource(const QSharedPointer<FlashFileManager>& p_kFile)
{
    beginResetModel();
    m_pFlashFile = p_kFile;
    rebuildRows();
    endResetModel();
}

void FlashConfigurationItemModel::rebuildRows()
{
    // Cleared before the null check, so a null file leaves the list empty.
    m_kRows.clear();
    if (!m_pFlashFile) {
        return;
    }
    const auto& configurations = m_pFlashFile->getConfigurationsList();
    // One row per map entry, in the map's iteration order.
    m_kRows.reserve(configurations.size());
    for (const auto& entry : configurations) {
        m_kRows.push_back(entry.second);
    }
}

void FlashConfigurationItemModel::fillData()
{
    refill(m_pFlashFile ? static_cast<int>(m_pFlashFile->getConfigurationsList().size()) : 0,
           [this] { rebuildRows(); });
}

void FlashConfigurationItemModel::onDataChanged()
{
    fillData();
}

QSharedPointer<FlashConfiguration> FlashConfigurationItemModel::getConfigurationFromIndex(int p_iRow) const
{
    if (p_iRow < 0 || p_iRow >= static_cast<int>(m_kRows.size())) {
        return QSharedPointer<FlashConfiguration>();
    }
    return m_kRows[p_iRow];
}

QSharedPointer<FlashConfiguration>
FlashConfigurationItemModel::getConfigurationFromIndex(const QModelIndex& p_kIndex) const
{
    if (!p_kIndex.isValid() || p_kIndex.parent().isValid() || p_kIndex.column() != 0) {
        return QSharedPointer<FlashConfiguration>();
    }
    return getConfigurationFromIndex(p_kIndex.row());
}

QModelIndex FlashConfigurationItemModel::getIndexFromConfiguration(
    const QSharedPointer<FlashConfiguration>& p_kConfiguration, int p_iColumn) const
{
    if (!p_kConfiguration || p_iColumn != 0) {
        return QModelIndex();
    }
    const auto found = std::find(m_kRows.begin(), m_kRows.end(), p_kConfiguration);
    if (found == m_kRows.end()) {
        return QModelIndex();
    }
    return index(static_cast<int>(found - m_kRows.begin()), 0);
}
