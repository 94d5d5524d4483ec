// The parameter editor: the option table and its configurations, the add,
// edit and remove dialogs (answered by timers), the kinds, the built
// parameter with the configurations' choices, and the marks of missing and
// empty files read through the delegate's style callback.

#include "GuiTestSupport.h"

#include <FileBrowserDelegate.h>
#include <FileBrowserWidget.h>
#include <FlashConfiguration.h>
#include <FlashFileManager.h>
#include <FlashParameter.h>
#include <FlashParameterValue.h>
#include <FlashParameterValueString.h>
#include <ParameterEditor.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using StyleFunction = void (FileBrowserDelegate::*)(QStyleOptionViewItem*, const QModelIndex&) const;

// Reaches the delegate's own style set-up, which ends with the style callback.
struct DelegateProbe : FileBrowserDelegate
{
    // The struct exists only to name the protected initStyleOption from a derived class; no object
    // of it is ever created. The member pointer is applied to the real delegate with ->*, so that
    // delegate's override runs.
    static StyleFunction initStyle() { return &DelegateProbe::initStyleOption; }
};

// Builds a disabled configuration with no parameters of its own. Its only content is a choice of
// p_sChoice for the parameter p_sParameter.
QSharedPointer<FlashConfiguration> makeConfiguration(const QString& p_sId, const QString& p_sName,
                                                     const QString& p_sParameter, const QString& p_sChoice)
{
    std::map<QString, QString> choices;
    // A null choice leaves no entry at all. An empty but non-null string is kept as a choice of
    // the option whose key is empty.
    if (!p_sChoice.isNull()) {
        choices[p_sParameter] = p_sChoice;
    }
    return QSharedPointer<FlashConfiguration>(new FlashConfiguration(
        DeviceState::Pos, FlashConfiguration::Disabled, p_sId, p_sName, QString(), QString(), QString(),
        false, std::map<QString, QSharedPointer<FlashParameter>>(), choices));
}

// Each option key k gets the value "value-k" and the description "Description k". For the empty
// key these are "value-" and "Description ".
QSharedPointer<FlashParameter> stringParameter(const QString& p_sKey, const QStringList& p_kOptions)
{
    std::map<QString, FlashParameterValueString*> options;
    for (const QString& option : p_kOptions) {
        options[option] = new FlashParameterValueString(option, QStringLiteral("value-") + option,
                                                        QStringLiteral("Description ") + option);
    }
    return QSharedPointer<FlashParameter>(
        new FlashParameter(p_sKey, QStringLiteral("Name of ") + p_sKey, options));
}

class ParameterEditorTest : public ::testing::Test
{
protected:
    // A missing child adds a non-fatal failure that names the object, and null is still returned.
    template <class T> static T* child(const QWidget& p_kParent, const char* p_pcName)
    {
        T* found = p_kParent.findChild<T*>(QString::fromLatin1(p_pcName));
        EXPECT_NE(found, nullptr) << p_pcName;
        return found;
    }
    static QTableView* view(const ParameterEditor& p_kEditor)
    {
        return child<QTableView>(p_kEditor, "m_pkOptionView");
    }
    // Reads the display text of one column for every row, in the model's row order.
    static QStringList column(const ParameterEditor& p_kEditor, int p_iColumn)
    {
        QStringList texts;
        const QAbstractItemModel* model = view(p_kEditor)->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            texts << model->index(row, p_iColumn).data().toString();
        }
        return texts;
    }
    // Clears the selection first, then selects each given row in full through its column 0 index.
    static void selectRows(const ParameterEditor& p_kEditor, const std::vector<int>& p_kRows)
    {
        QTableView* table = view(p_kEditor);
        table->clearSelection();
        for (int row : p_kRows) {
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Fills the option dialog's id, value and description, then clicks the button.
    static guitest::ModalAnswerer::Action fill(const QString& p_sId, const QString& p_sValue,
                                               const QString& p_sButton, QStringList* p_pkChecked = nullptr)
    {
        // The returned action runs on the modal dialog when the answerer sees it. Its captures are
        // taken by value, so the list behind p_pkChecked must outlive the dialog.
        return [=](QWidget* p_pkDialog) {
            if (p_pkChecked != nullptr) {
                // The ticks are read before any field changes, so they record which configurations
                // the dialog ticked when it opened. Each checkbox is named after a configuration
                // id.
                p_pkChecked->clear();
                for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
                    if (box->isChecked()) {
                        *p_pkChecked << box->objectName();
                    }
                }
            }
            // The id is only typed when its field is enabled. The edit dialog disables it, so one
            // action serves both the add and the edit dialog.
            if (QLineEdit* id = p_pkDialog->findChild<QLineEdit*>(QStringLiteral("id"));
                id && id->isEnabled()) {
                id->setText(p_sId);
            }
            // In file mode the field named "value" is a file browser; in the other modes it is a
            // line edit.
            if (FileBrowserWidget* browser
                = p_pkDialog->findChild<FileBrowserWidget*>(QStringLiteral("value"))) {
                browser->setFile(p_sValue);
            } else if (QLineEdit* value = p_pkDialog->findChild<QLineEdit*>(QStringLiteral("value"))) {
                value->setText(p_sValue);
            }
            // The description becomes "About " followed by the id, for example "About one".
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("desc"))
                ->setText(QStringLiteral("About ") + p_sId);
            guitest::ModalAnswerer::click(p_pkDialog, p_sButton);
        };
    }

    // Choice i goes to configuration cfgi, named "Config i". For example, {"b", "b", "a"} gives
    // cfg0→b, cfg1→b and cfg2→a. The map orders ids as strings, so from ten configurations on,
    // cfg10 would sort before cfg2.
    std::map<QString, QSharedPointer<FlashConfiguration>> configurations(const QString& p_sParameter,
                                                                         const QStringList& p_kChoices)
    {
        std::map<QString, QSharedPointer<FlashConfiguration>> all;
        for (int i = 0; i < p_kChoices.size(); ++i) {
            const QString id = QStringLiteral("cfg%1").arg(i);
            all[id] = makeConfiguration(id, QStringLiteral("Config %1").arg(i), p_sParameter, p_kChoices[i]);
        }
        return all;
    }

    // The folder stays a default-constructed string, and every editor here is built with it.
    QString m_folder;
};

TEST_F(ParameterEditorTest, ANewParameterStartsInFileModeAndTheAddDialogChecksEveryConfiguration)
{
    ParameterEditor editor(m_folder, nullptr);
    EXPECT_TRUE(child<QRadioButton>(editor, "m_pkFileRadio")->isChecked());
    // Both configurations have a null choice, so neither chooses anything and the new parameter
    // has no options.
    editor.setConfigurationList(configurations(QStringLiteral("boot"), { QString(), QString() }));
    EXPECT_EQ(view(editor)->model()->rowCount(), 0);
    EXPECT_EQ(view(editor)->model()->headerData(3, Qt::Horizontal).toString(),
              QStringLiteral("In configurations"));

    QStringList checked;
    guitest::ModalAnswerer answerer;
    // The answer is queued before the click, because the click opens a modal dialog that only the
    // answerer can close.
    answerer.then(
        fill(QStringLiteral("one"), QStringLiteral("/nowhere/one.img"), QStringLiteral("OK"), &checked));
    child<QToolButton>(editor, "m_pkAddButton")->click();
    // The add dialog ticks every configuration when it opens.
    EXPECT_EQ(checked, QStringList({ "cfg0", "cfg1" }));
    EXPECT_EQ(column(editor, 0), QStringList({ "one" }));
    // Column 3 joins the names of the configurations that choose the option, separated by ", ".
    EXPECT_EQ(column(editor, 3), QStringList({ "Config 0, Config 1" }));
}

TEST_F(ParameterEditorTest, AnIdAlreadyInTheTableBringsTheDialogBackAndCancelAddsNothing)
{
    ParameterEditor editor(m_folder, nullptr);
    editor.setParameter(stringParameter(QStringLiteral("boot"), { "a", "b" }));
    editor.setConfigurationList(configurations(QStringLiteral("boot"), { "a" }));
    guitest::ModalAnswerer answerer;
    // The id "a" is already in the table, so OK brings the dialog back. The second answer then
    // cancels it.
    answerer.then(fill(QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("OK")));
    answerer.then(fill(QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("Cancel")));
    child<QToolButton>(editor, "m_pkAddButton")->click();
    // Both dialogs come from the single click.
    EXPECT_EQ(answerer.answered(), 2);
    EXPECT_EQ(column(editor, 0), QStringList({ "a", "b" }));
    // The table is unchanged: "x" was never stored, and "b" keeps its own value.
    EXPECT_EQ(column(editor, 2), QStringList({ "value-a", "value-b" }));
}

TEST_F(ParameterEditorTest, KindsSwitchTheButtonsAndTheBuiltParameter)
{
    struct Case
    {
        const char* radio;
        FlashParameter::Type type;
        // Whether the add and remove buttons are enabled in this kind.
        bool addAndRemove;
    };
    const std::vector<Case> cases = {
        { "m_pkTempFileRadio", FlashParameter::TemporaryFile, false },
        { "m_pkTextRadio", FlashParameter::String, true },
        { "m_pkFileRadio", FlashParameter::File, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        ParameterEditor editor(m_folder, nullptr);
        editor.setParameter(stringParameter(QStringLiteral("boot"), { "", "b" }));
        // cfg0 chooses the single-value option "", cfg1 b, cfg2 nothing.
        editor.setConfigurationList(configurations(QStringLiteral("boot"), { QString(""), "b", QString() }));
        // The map sorts "" before "b", so row 0 is chosen by cfg0 and row 1 by cfg1. cfg2 chooses
        // nothing and appears nowhere.
        EXPECT_EQ(column(editor, 3), QStringList({ "Config 0", "Config 1" }));
        child<QRadioButton>(editor, c.radio)->click();
        // Only the temporary-file kind disables add and remove; edit stays enabled in every kind.
        EXPECT_EQ(child<QToolButton>(editor, "m_pkAddButton")->isEnabled(), c.addAndRemove);
        EXPECT_EQ(child<QToolButton>(editor, "m_pkRemoveButton")->isEnabled(), c.addAndRemove);
        EXPECT_TRUE(child<QToolButton>(editor, "m_pkEditButton")->isEnabled());
        // The typed id becomes the built parameter's id, while the name stays the one it came
        // with.
        child<QLineEdit>(editor, "m_pkId")->setText(QStringLiteral("renamed"));

        QSharedPointer<FlashParameter> built;
        std::map<QString, QString> choices;
        editor.getParameter(built, choices);
        ASSERT_TRUE(built);
        EXPECT_EQ(built->getType(), c.type);
        EXPECT_EQ(built->getId(), QStringLiteral("renamed"));
        EXPECT_EQ(built->getName(), QStringLiteral("Name of boot"));
        ASSERT_EQ(built->getValues().size(), 2u);
        // begin() is the option with the empty key, and its description "Description " shows that
        // an empty key is handled like any other key.
        EXPECT_EQ(built->getValues().begin()->second->getDescription(), QStringLiteral("Description "));
        // One entry per configuration, cfg2 included with a null choice.
        ASSERT_EQ(choices.size(), 3u);
        EXPECT_TRUE(choices["cfg0"].isEmpty());
        // The empty choice stays distinct from no choice.
        EXPECT_FALSE(choices["cfg0"].isNull());
        EXPECT_EQ(choices["cfg1"], QStringLiteral("b"));
        EXPECT_TRUE(choices["cfg2"].isNull());
    }
}

TEST_F(ParameterEditorTest, TheEditDialogWorksInTemporaryFileModeAndMovesTheChoices)
{
    ParameterEditor editor(m_folder, nullptr);
    editor.setParameter(stringParameter(QStringLiteral("boot"), { "a", "b" }));
    editor.setConfigurationList(configurations(QStringLiteral("boot"), { "a", "b" }));
    child<QRadioButton>(editor, "m_pkTempFileRadio")->click();
    // Row 0 is option "a".
    selectRows(editor, { 0 });
    QStringList checked;
    guitest::ModalAnswerer answerer;
    // The configurations ticked when the dialog opens are recorded before every box is ticked.
    answerer.then([&checked](QWidget* p_pkDialog) {
        for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
            if (box->isChecked()) {
                checked << box->objectName();
            }
            box->setChecked(true);
        }
        // The edit dialog does not let the id change.
        EXPECT_FALSE(p_pkDialog->findChild<QLineEdit*>(QStringLiteral("id"))->isEnabled());
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("value"))->setText(QStringLiteral("a.tmp"));
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    child<QToolButton>(editor, "m_pkEditButton")->click();
    EXPECT_EQ(checked, QStringList({ "cfg0" }));
    EXPECT_EQ(column(editor, 2), QStringList({ "a.tmp", "value-b" }));
    // Once ticked, cfg1 moves from "b" to "a", which leaves row "b" with no configuration. A
    // configuration chooses one option at most.
    EXPECT_EQ(column(editor, 3), QStringList({ "Config 0, Config 1", "" }));
}

TEST_F(ParameterEditorTest, UntickingAConfigurationInTheEditDialogClearsOnlyItsChoiceOfThatOption)
{
    ParameterEditor editor(m_folder, nullptr);
    editor.setParameter(stringParameter(QStringLiteral("boot"), { "a", "b" }));
    // cfg0 and cfg1 choose b, cfg2 a.
    editor.setConfigurationList(configurations(QStringLiteral("boot"), { "b", "b", "a" }));
    selectRows(editor, { 1 });
    guitest::ModalAnswerer answerer;
    answerer.then([](QWidget* p_pkDialog) {
        p_pkDialog->findChild<QCheckBox*>(QStringLiteral("cfg1"))->setChecked(false);
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    child<QToolButton>(editor, "m_pkEditButton")->click();
    // Row a is still listed by Config 2, and row b now lists only Config 0.
    EXPECT_EQ(column(editor, 3), QStringList({ "Config 2", "Config 0" }));
    QSharedPointer<FlashParameter> built;
    std::map<QString, QString> choices;
    editor.getParameter(built, choices);
    EXPECT_EQ(choices["cfg0"], QStringLiteral("b"));
    // Unticking removes cfg1's choice entirely instead of moving it, and touches no other
    // configuration.
    EXPECT_TRUE(choices["cfg1"].isNull());
    EXPECT_EQ(choices["cfg2"], QStringLiteral("a"));
}

TEST_F(ParameterEditorTest, RemovingAChosenOptionKeepsTheConfigurationsChoice)
{
    ParameterEditor editor(m_folder, nullptr);
    editor.setParameter(stringParameter(QStringLiteral("boot"), { "a", "b", "c" }));
    editor.setConfigurationList(configurations(QStringLiteral("boot"), { "b" }));
    child<QRadioButton>(editor, "m_pkTextRadio")->click();
    // Rows 0 and 1 are options a and b.
    selectRows(editor, { 0, 1 });
    child<QToolButton>(editor, "m_pkRemoveButton")->click();
    EXPECT_EQ(column(editor, 0), QStringList({ "c" }));
    QSharedPointer<FlashParameter> built;
    std::map<QString, QString> choices;
    editor.getParameter(built, choices);
    // The choice of the removed option b is kept as it was.
    EXPECT_EQ(choices["cfg0"], QStringLiteral("b"));
}

TEST_F(ParameterEditorTest, EditingTheNameCellChangesTheDescription)
{
    ParameterEditor editor(m_folder, nullptr);
    editor.setParameter(stringParameter(QStringLiteral("boot"), { "a", "b" }));
    editor.setConfigurationList(configurations(QStringLiteral("boot"), {}));
    QTableView* table = view(editor);
    auto* delegate = qobject_cast<FileBrowserDelegate*>(table->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // Row 1, column 1 is the description of option b.
    const QModelIndex cell = table->model()->index(1, 1);
    QWidget* cellEditor = delegate->createEditor(table->viewport(), QStyleOptionViewItem(), cell);
    ASSERT_NE(qobject_cast<QLineEdit*>(cellEditor), nullptr);
    qobject_cast<QLineEdit*>(cellEditor)->setText(QStringLiteral("New words"));
    delegate->setModelData(cellEditor, table->model(), cell);
    // The editor was created by hand, so it is deleted here.
    delete cellEditor;
    QSharedPointer<FlashParameter> built;
    std::map<QString, QString> choices;
    editor.getParameter(built, choices);
    EXPECT_EQ(built->getValues().at("b")->getDescription(), QStringLiteral("New words"));
    EXPECT_EQ(column(editor, 1), QStringList({ "Description a", "New words" }));
}

TEST_F(ParameterEditorTest, MissingAndEmptyFilesAreMarkedInFileModeOnly)
{
    QTemporaryDir folder;
    const QString present = folder.filePath(QStringLiteral("present.img"));
    QFile file(present);
    // present.img is created with zero bytes; its expected style below has no marks.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    ParameterEditor editor(m_folder, nullptr);
    editor.setConfigurationList(configurations(QStringLiteral("boot"), {}));
    guitest::ModalAnswerer answerer;
    // Three answers are queued, one for each of the three add clicks that follow.
    answerer.then(fill(QStringLiteral("empty"), QString(), QStringLiteral("OK")));
    answerer.then(fill(QStringLiteral("missing"), folder.filePath(QStringLiteral("missing.img")),
                       QStringLiteral("OK")));
    answerer.then(fill(QStringLiteral("present"), present, QStringLiteral("OK")));
    for (int i = 0; i < 3; ++i) {
        child<QToolButton>(editor, "m_pkAddButton")->click();
    }
    ASSERT_EQ(column(editor, 0), QStringList({ "empty", "missing", "present" }));

    struct Expected
    {
        bool red;
        bool bold;
        bool struck;
    };
    // The option starts from the table's palette and font, then goes through the delegate's style
    // set-up. Red must hold in all three colour groups, and a weight of 75 counts as bold.
    auto styleOf = [&editor](int p_iRow, int p_iColumn) {
        QTableView* table = view(editor);
        auto* delegate = qobject_cast<FileBrowserDelegate*>(table->itemDelegate());
        QStyleOptionViewItem option;
        option.initFrom(table);
        (delegate->*DelegateProbe::initStyle())(&option, table->model()->index(p_iRow, p_iColumn));
        return Expected { option.palette.color(QPalette::Active, QPalette::Text) == QColor(Qt::red)
                              && option.palette.color(QPalette::Inactive, QPalette::Text) == QColor(Qt::red)
                              && option.palette.color(QPalette::Disabled, QPalette::Text) == QColor(Qt::red),
                          option.font.weight() == 75, option.font.strikeOut() };
    };
    // The row with no file is struck through, the missing file is red and bold, and the existing
    // file is plain.
    const std::vector<Expected> fileMode
        = { { false, false, true }, { true, true, false }, { false, false, false } };
    for (int row = 0; row < 3; ++row) {
        // Every column of a row carries the same mark.
        for (int columnIndex = 0; columnIndex < 4; ++columnIndex) {
            // The trace encodes the position, so 21 means row 2, column 1.
            SCOPED_TRACE(row * 10 + columnIndex);
            const Expected got = styleOf(row, columnIndex);
            EXPECT_EQ(got.red, fileMode[row].red);
            EXPECT_EQ(got.bold, fileMode[row].bold);
            EXPECT_EQ(got.struck, fileMode[row].struck);
        }
    }
    // In text mode the values are not file paths, so the value column shows no marks on any row.
    child<QRadioButton>(editor, "m_pkTextRadio")->click();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const Expected got = styleOf(row, 2);
        EXPECT_FALSE(got.red || got.bold || got.struck);
    }
}

} // namespace
