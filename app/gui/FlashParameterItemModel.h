// The editor's table of a flash file's declared parameters (variables left
// out), in key order: key, name, and the value the selected configuration
// uses ("Undefined" when it uses none).
#pragma once

#include "FlatItemModel.h"

#include <QSharedPointer>

#include <vector>

class FlashConfiguration;
class FlashFileManager;
class FlashParameter;

class FlashParameterItemModel : public FlatItemModel
{
public:
    FlashParameterItemModel();
    ~FlashParameterItemModel() override;

    QVariant data(const QModelIndex& p_kIndex, int p_iRole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& p_kIndex, const QVariant& p_kValue, int p_iRole = Qt::EditRole) override;
    QVariant headerData(int p_iSection, Qt::Orientation p_eOrientation,
                        int p_iRole = Qt::DisplayRole) const override;

    void setSource(const QSharedPointer<FlashFileManager>& p_kFile);
    void setConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration);
    void fillData();
    void onDataChanged();

    QSharedPointer<FlashParameter> getParameterDataFromIndex(int p_iRow) const;
    QSharedPointer<FlashParameter> getParameterDataFromIndex(const QModelIndex& p_kIndex) const;

protected:
    int rows() const override { return static_cast<int>(m_kRows.size()); }

private:
    // The declared parameters of the file that are not variables.
    int countShownParameters() const;
    void rebuildRows();

    QSharedPointer<FlashFileManager> m_pFlashFile;
    QSharedPointer<FlashConfiguration> m_pConfiguration;
    std::vector<QSharedPointer<FlashParameter>> m_kRows;
};
