// The form in which one command of a flash file is created or edited: the
// kind of command, its fields (built from the kind's form description), its
// group and the configurations that use it. The caller runs it inside its own
// dialog and asks for the built command once the dialog is accepted.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <list>
#include <map>

class FlashCommand;
class FlashGroup;
class FormWidget;
class QCheckBox;
class Ui_CommandEditor;

class CommandEditor : public QWidget
{
    Q_OBJECT
public:
    // One configuration's check box: the box's object name is the id, its text the name.
    struct ConfigActivation
    {
        QString m_sConfigurationId;
        QString m_sConfigurationName;
        bool m_bActive;
    };

    explicit CommandEditor(QWidget* p_pkParent);
    ~CommandEditor() override;

    // The group list: "none" first, then the groups by key.
    void fillCommandGroups(const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups);
    // Loads the command (when not null) and builds one check box per
    // configuration; false, with nothing changed, when the command's kind has
    // no form in the tool list (its form would build another kind).
    bool attachCommand(const QSharedPointer<FlashCommand>& p_kCommand,
                       const std::list<ConfigActivation>& p_kActivations);
    // Builds a new command from the form (null, after a message box, when the
    // command registry refuses it) and reports the check boxes' states. The
    // attached command's fields that the form does not show are kept.
    void getCommand(QSharedPointer<FlashCommand>& p_kCommand, std::list<ConfigActivation>& p_kActivations);

    // The form of the selected kind; for tests.
    FormWidget* formWidget() const { return m_pkFormWidget; }
    // The check boxes of the configurations, in the order of the activations.
    const QList<QCheckBox*>& configurationBoxes() const { return m_kConfigBoxes; }

private slots:
    void onToolChanged(int p_iIndex);

private:
    FormWidget* m_pkFormWidget;
    Ui_CommandEditor* m_pkUi;
    // The command attached last; null for a new one.
    QSharedPointer<FlashCommand> m_kAttached;
    // The check boxes of the configurations attached last; earlier ones are
    // only scheduled for deletion and must not be read again.
    QList<QCheckBox*> m_kConfigBoxes;
};
