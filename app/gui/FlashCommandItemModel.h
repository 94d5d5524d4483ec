// The editor's table of a flash file's master command list: row number (with
// a check mark where the selected configuration holds the command), tool id
// and parameters. A read-only view onto the file: the editor page rebuilds it
// after every change it makes.
#pragma once

#include "FlatItemModel.h"

#include <QSharedPointer>

#include <vector>

class FlashCommand;
class FlashConfiguration;
class FlashFileManager;

class FlashCommandItemModel : public FlatItemModel
{
public:
    FlashCommandItemModel();
    ~FlashCommandItemModel() override;

    QVariant data(const QModelIndex& p_kIndex, int p_iRole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& p_kIndex, const QVariant& p_kValue, int p_iRole = Qt::EditRole) override;
    QVariant headerData(int p_iSection, Qt::Orientation p_eOrientation,
                        int p_iRole = Qt::DisplayRole) const override;

    // Shows another file (a new file drops the selected configuration).
    void setSource(const QSharedPointer<FlashFileManager>& p_kFile);
    // The configuration whose commands get the check mark.
    void setConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration);
    // Rebuilds the rows from the file.
    void fillData();
    void onDataChanged();

    QSharedPointer<FlashCommand> getCommandFromIndex(int p_iRow) const;
    QSharedPointer<FlashCommand> getCommandFromIndex(const QModelIndex& p_kIndex) const;
    // The index of the first row holding that very command; invalid when none does.
    QModelIndex getIndexFromCommand(const QSharedPointer<FlashCommand>& p_kCommand, int p_iColumn) const;

protected:
    int rows() const override { return static_cast<int>(m_kRows.size()); }

private:
    void rebuildRows();

    QSharedPointer<FlashFileManager> m_pFlashFile;
    QSharedPointer<FlashConfiguration> m_pConfiguration;
    std::vector<QSharedPointer<FlashCommand>> m_kRows;
};

// Orders model indexes by row; columns and models are not compared.
bool lessModelIndex(const QModelIndex& p_kA, const QModelIndex& p_kB);
bool greaterModelIndex(const QModelIndex& p_kA, const QModelIndex& p_kB);
