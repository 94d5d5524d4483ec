/*
 * Answers index, parent and count queries for a flat table whose row count comes from the
 * subclass's rows(); each index has an invalid parent, and any request outside the rows or columns
 * gets an invalid index.
 */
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

void FlatItemModel::refill(int p_iAfter, const std::function<void()>& p_kRebuild)
{
    const int before = rows();
    if (p_iAfter < before) {
        beginRemoveRows(QModelIndex(), p_iAfter, before - 1);
    } else if (p_iAfter > before) {
        beginInsertRows(QModelIndex(), before, p_iAfter - 1);
    }
    p_kRebuild();
    if (p_iAfter < before) {
        endRemoveRows();
    } else if (p_iAfter > before) {
        endInsertRows();
    }
    if (p_iAfter > 0) {
        emit dataChanged(index(0, 0), index(p_iAfter - 1, m_iColumns - 1));
    }
}
