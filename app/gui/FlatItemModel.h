// A model of rows without children and a fixed number of columns: the part the
// editor's item models share. A subclass tells how many rows it holds.
#pragma once

#include <QAbstractItemModel>

#include <functional>

class FlatItemModel : public QAbstractItemModel
{
public:
    explicit FlatItemModel(int p_iColumns);

    QModelIndex index(int p_iRow, int p_iColumn, const QModelIndex& p_kParent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& p_kIndex) const override;
    int rowCount(const QModelIndex& p_kParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& p_kParent = QModelIndex()) const override;
    // No row has children; the root has its rows, as views and model checks expect.
    bool hasChildren(const QModelIndex& p_kParent = QModelIndex()) const override;

protected:
    virtual int rows() const = 0;
    // Rebuilds the rows held, telling views of the rows removed or inserted
    // so that the rows announced and the rows held agree at every step, then
    // of every cell's change. p_iAfter is the count the rebuild leaves.
    void refill(int p_iAfter, const std::function<void()>& p_kRebuild);

private:
    const int m_iColumns;
};
