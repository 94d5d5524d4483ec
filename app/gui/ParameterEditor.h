// The body of the dialog in which one parameter of a flash file is created
// or edited: key, name, kind and the table of its options, each with the
// configurations that choose it. The caller runs it inside its own OK/Cancel
// dialog and takes back a new parameter and the configurations' choices.
#pragma once

#include "FlashParameter.h"

#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <map>

class FileBrowserDelegate;
class FlashConfiguration;
class FormWidget;
class QModelIndex;
class QStandardItemModel;
class QStyleOptionViewItem;
class Ui_ParameterEditor;

class ParameterEditor : public QWidget
{
    Q_OBJECT
public:
    // One option: id, value (a path, a file name or a text) and description.
    struct Value
    {
        QString m_sId;
        QString m_sValue;
        QString m_sDescription;
    };

    // One configuration and the option of this parameter it chooses. A null
    // choice is none; the empty id "" is the single-value form's option.
    struct ConfigData
    {
        QString m_sId;
        QString m_sName;
        QString m_sOptionId;
    };

    // The folder string is shared with every file browser the editor makes.
    ParameterEditor(QString& p_sDefaultFolder, QWidget* p_pkParent);
    ~ParameterEditor() override;

    void setParameter(const QSharedPointer<FlashParameter>& p_kParameter);
    // The folder a relative path of a file option is taken against (the flash
    // file's); the working folder until it is set.
    void setFileFolder(const QString& p_sFolder);
    void setConfigurationList(const std::map<QString, QSharedPointer<FlashConfiguration>>& p_kConfigurations);
    // A new parameter of the chosen kind with the table's options, and each
    // configuration's choice (null for none).
    void getParameter(QSharedPointer<FlashParameter>& p_kParameter,
                      std::map<QString, QString>& p_kChoices) const;

    // Marks the rows of the option table whose file is missing (red, bold) or
    // empty (struck out).
    static void setFileCellStyle(QStyleOptionViewItem* p_pkOption, const QModelIndex& p_kIndex);

private slots:
    void onAddOption();
    void onEditOption();
    void onRemoveOptions();
    void onTypeChanged();
    void onOptionDataChanged(QModelIndex p_kIndex);

private:
    FlashParameter::Type getType() const;
    void updateData();
    FormWidget* getOptionWidget(const QString& p_sOptionId);
    FormWidget* getOptionWidget(const Value& p_kValue);
    // Runs the option form in an OK/Cancel dialog; true on OK.
    bool runOptionDialog(FormWidget* p_pkForm);
    template <class Option> std::map<QString, Option*> getParameterInternal() const;

    Ui_ParameterEditor* m_pkUi;
    FileBrowserDelegate* m_pkDelegate;
    std::map<QString, Value> m_kValues;
    QString m_sParameterKey;
    std::map<QString, ConfigData> m_kConfigurations;
    QString& m_sDefaultFolder;
    QStandardItemModel* m_pkOptionModel;
    QString m_sFileFolder;
};
