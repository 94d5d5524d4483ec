// The editor's list of a flash file's configurations, in key order: the name
// with the command count, the default one marked " [Default]" and bold, the
// configuration id in the user role.
#pragma once

#include "FlatItemModel.h"

#include <QSharedPointer>

#include <vector>

class FlashConfiguration;
class FlashFileManager;

class FlashConfigurationItemModel : public FlatItemModel
{
public:
    FlashConfigurationItemModel();
    ~FlashConfigurationItemModel() override;

    QVariant data(const QModelIndex& p_kIndex, int p_iRole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& p_kIndex, const QVariant& p_kValue, int p_iRole = Qt::EditRole) override;
    QVariant headerData(int p_iSection, Qt::Orientation p_eOrientation,
                        int p_iRole = Qt::DisplayRole) const override;

    void setSource(const QSharedPointer<FlashFileManager>& p_kFile);
    void fillData();
    void onDataChanged();

    QSharedPointer<FlashConfiguration> getConfigurationFromIndex(int p_iRow) const;
    QSharedPointer<FlashConfiguration> getConfigurationFromIndex(const QModelIndex& p_kIndex) const;
    // The index (row, 0) of that very configuration; invalid for another column or when absent.
    QModelIndex getIndexFromConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration,
                                          int p_iColumn) const;

protected:
    int rows() const override { return static_cast<int>(m_kRows.size()); }

private:
    void rebuildRows();

    QSharedPointer<FlashFileManager> m_pFlashFile;
    std::vector<QSharedPointer<FlashConfiguration>> m_kRows;
};
