#include "FlatItemModel.h"

FlatItemModel::FlatItemModel(int p_iColumns)
    : m_iColumns(p_iColumns)
{
}

QModelIndex FlatItemModel::index(int p_iRow, int p_iColumn, const QModelIndex& p_kParent) const
{
    if (p_kParent.isValid() || p_iRow < 0 || p_iRow >= rows() || p_iColumn < 0 || p_iColumn >= m_iColumns) {
        return QModelIndex();
    }
    return createIndex(p_iRow, p_iColumn);
}

QModelIndex FlatItemModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int FlatItemModel::rowCount(const QModelIndex& p_kParent) const
{
    return p_kParent.isValid() ? 0 : rows();
}

int FlatItemModel::columnCount(const QModelIndex& p_kParent) const
{
    return p_kParent.isValid() ? 0 : m_iColumns;
}

bool FlatItemModel::hasChildren(const QModelIndex& p_kParent) const
{
    return !p_kParent.isValid() && rows() > 0;
}
