// An item delegate for table views: one chosen column is edited with a
// FileBrowserWidget, the texts of another column are kept unique among the
// rows by appending " (N)", and the owner can restyle every cell through a
// callback.
#pragma once

#include <QString>
#include <QStyledItemDelegate>

class FileBrowserDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Called for every cell after the default style set-up.
    using StyleCallback = void (*)(QStyleOptionViewItem*, const QModelIndex&);

    // The file filter a chooser lists last: every file. "*.*" would match
    // only names with a dot here.
    static const QString ALL_FILES_FILTER;

    // No key or file-browser column, no callback, the filter ALL_FILES_FILTER.
    explicit FileBrowserDelegate(QObject* p_pkParent);

    void setFileFilters(const QString& p_sFilters);
    void setStyleCallback(StyleCallback p_pfCallback);
    StyleCallback getStyleCallback() const { return m_pfStyleCallback; }

    QWidget* createEditor(QWidget* p_pkParent, const QStyleOptionViewItem& p_kOption,
                          const QModelIndex& p_kIndex) const override;
    void setEditorData(QWidget* p_pkEditor, const QModelIndex& p_kIndex) const override;
    void setModelData(QWidget* p_pkEditor, QAbstractItemModel* p_pkModel,
                      const QModelIndex& p_kIndex) const override;

public slots:
    // -1 for none.
    void setKeyColumn(int p_iColumn);
    void setFileBrowserColumn(int p_iColumn);

signals:
    // Once after every edit the delegate wrote into the model.
    void dataChanged(QModelIndex p_kIndex) const;

protected:
    void initStyleOption(QStyleOptionViewItem* p_pkOption, const QModelIndex& p_kIndex) const override;

private:
    int m_iFileBrowserColumn = -1;
    int m_iKeyColumn = -1;
    StyleCallback m_pfStyleCallback = nullptr;
    QString m_sFileFilters;
};
