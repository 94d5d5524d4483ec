// The editor page's operations on configurations, commands and parameters,
// with the forms and boxes answered by timers.

#include "FlashEditorTestSupport.h"
#include "LiveAllocations.h"

#include <FileBrowserWidget.h>
#include <FlashGroup.h>
#include <FlashParameterValue.h>
#include <FlashParameterValueString.h>
#include <FlashVersion.h>
#include <FormWidget.h>
#include <JsonObject.h>

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace {

using editortest::EditorPageTest;
using editortest::LoadedEditorTest;

// Fills named line edits and picks combo texts of a dialog, then clicks a button.
guitest::ModalAnswerer::Action answerForm(const std::vector<std::pair<QString, QString>>& p_kFields,
                                          const QString& p_sButton)
{
    // The action copies the field list and the button text, so it stays usable after answerForm
    // returns and runs later when the dialog is shown. Each field name is looked up first as a
    // line edit, then as a combo box, then as a file browser, and the first match takes the value.
    // The button is pressed only after every field has been handled.
    return [p_kFields, p_sButton](QWidget* p_pkDialog) {
        for (const auto& field : p_kFields) {
            if (QLineEdit* line = p_pkDialog->findChild<QLineEdit*>(field.first)) {
                line->setText(field.second);
            } else if (QComboBox* combo = p_pkDialog->findChild<QComboBox*>(field.first)) {
                combo->setCurrentText(field.second);
            } else if (FileBrowserWidget* browser = p_pkDialog->findChild<FileBrowserWidget*>(field.first)) {
                browser->setFile(field.second);
            } else {
                // ADD_FAILURE is non-fatal, so an unknown field name fails the test but the loop
                // goes on and the button below is still pressed.
                ADD_FAILURE() << "no field " << field.first.toStdString();
            }
        }
        guitest::ModalAnswerer::click(p_pkDialog, p_sButton);
    };
}

// Fixture for operations on a loaded file: m_file is the page's flash file and m_page the editor
// page. The helpers read configurations and command descriptions back from the file, not from the
// views.
class EditorOperationsTest : public LoadedEditorTest
{
protected:
    // The key must be Latin-1. Later tests check the result with EXPECT_FALSE after a removal, so
    // they rely on a null pointer for a key the file no longer holds.
    QSharedPointer<FlashConfiguration> configuration(const char* p_pcKey) const
    {
        return m_file->getConfiguration(QString::fromLatin1(p_pcKey));
    }
    // Descriptions of the master command list, in file order, through describe.
    QStringList master() const { return describe(m_file->getCommandList()); }
    // The configuration's command slots, one per master command. Tests expect "-" where the
    // configuration does not run the command at that index. The configuration is dereferenced
    // without a check, so the key must exist.
    QStringList slotsOf(const char* p_pcKey) const { return describe(configuration(p_pcKey)->getCommands()); }
    // Selects the combo entry whose UserRole data is the key, then calls the change slot directly
    // so the page's current configuration follows the combo before the test goes on.
    void selectConfiguration(const char* p_pcKey)
    {
        QComboBox* combo = ui(m_page).m_pkConfigurationCombo;
        // findData returns -1 for an unknown key, which would leave the combo with no current
        // entry.
        combo->setCurrentIndex(combo->findData(QString::fromLatin1(p_pcKey), Qt::UserRole));
        invoke(m_page, "onConfigurationChange");
    }
    // Builds a minimal version 3.0 command of the "pass" tool from JSON. The tests use it for rows
    // that have no edit form.
    QSharedPointer<FlashCommand> passCommand(const QString& p_sDescription)
    {
        JsonObject object;
        object.setValue(QStringLiteral("tool"), QStringLiteral("pass"));
        object.setValue(QStringLiteral("description"), p_sDescription);
        return FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), object);
    }
};

// ---- Configurations ----

TEST_F(EditorPageTest, AddingAConfigurationWithoutAFileCreatesTheFile)
{
    // The page starts with no file. The answerer's queue runs in order: the form with an empty id
    // and name, the box that refuses it, then the form shown again and filled in.
    FlashEditorWidget page(nullptr);
    page.init();
    guitest::ModalAnswerer answerer;
    QString preselected;
    // Reads the start-state combo on the form's first showing, before anything is typed, to check
    // what is preselected.
    answerer.then([&preselected](QWidget* p_pkDialog) {
        preselected = p_pkDialog->findChild<QComboBox*>(QStringLiteral("startState"))->currentText();
        // The answerForm action is built and applied to the same dialog at once, after the
        // preselection has been read.
        answerForm({ { "id", "" }, { "name", "" } }, QStringLiteral("OK"))(p_pkDialog);
    });
    // OK on the "Missing identifier value" box; the form then comes back for the third action.
    answerer.thenClick(QStringLiteral("OK"));
    // "Main OS" is picked by its combo text; the test expects it to map to DeviceState::Mos.
    answerer.then(answerForm({ { "id", "first" }, { "name", "First" }, { "startState", "Main OS" } },
                             QStringLiteral("OK")));
    invoke(page, "onAddConfiguration");
    EXPECT_EQ(preselected, QStringLiteral("Provisioning OS"));
    // The empty id and name report only the identifier.
    EXPECT_EQ(answerer.texts(), QStringList({ "Missing identifier value" }));
    // The file only exists once a configuration has been added, so the pointer is checked before
    // any use.
    const QSharedPointer<FlashFileManager> file = page.getFlashFile();
    ASSERT_TRUE(file);
    ASSERT_EQ(ui(page).m_pkConfigurationCombo->count(), 1);
    // The first configuration of a new file is shown as the default, and its label counts its
    // commands, here zero.
    EXPECT_EQ(ui(page).m_pkConfigurationCombo->currentText(), QStringLiteral("First [0 command] [Default]"));
    const QSharedPointer<FlashConfiguration> first = file->getConfiguration(QStringLiteral("first"));
    ASSERT_TRUE(first);
    // The test expects the first configuration of a new file to become the default.
    EXPECT_EQ(file->getDefaultConfiguration(), first);
    EXPECT_EQ(first->getStartState(), DeviceState::Mos);
    // A new file has no parameters and no commands, so both views are empty.
    EXPECT_EQ(ui(page).m_pkParameterView->model()->rowCount(), 0);
    EXPECT_EQ(ui(page).m_pkCommandView->model()->rowCount(), 0);
}

// The form is filled with the existing id "full". The box reports the clash, and the form comes
// back still holding that id, where the third action reads it and cancels.
TEST_F(EditorOperationsTest, ATakenIdentifierBringsTheFormBack)
{
    guitest::ModalAnswerer answerer;
    // The id is taken, so this press of OK is refused rather than accepted.
    answerer.then(answerForm({ { "id", "full" }, { "name", "Again" } }, QStringLiteral("OK")));
    answerer.thenClick(QStringLiteral("OK"));
    QString idShownAgain;
    answerer.then([&idShownAgain](QWidget* p_pkDialog) {
        idShownAgain = p_pkDialog->findChild<QLineEdit*>(QStringLiteral("id"))->text();
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("Cancel"));
    });
    invoke(m_page, "onAddConfiguration");
    EXPECT_EQ(answerer.texts(), QStringList({ "Identifier \"full\" already exists" }));
    EXPECT_EQ(idShownAgain, QStringLiteral("full"));
    // Cancelling the form that comes back leaves the fixture's four configurations, and the
    // existing "full" keeps its name "Full".
    EXPECT_EQ(m_file->getConfigurationsList().size(), 4u);
    EXPECT_EQ(configuration("full")->getName(), QStringLiteral("Full"));
}

// After an add, the combo, the page's current configuration and the start-state combo all show the
// new configuration. The default stays on "full".
TEST_F(EditorOperationsTest, AnAddedConfigurationBecomesCurrent)
{
    guitest::ModalAnswerer answerer;
    // An id that sorts last: the new row is not where the current one was.
    answerer.then(answerForm({ { "id", "zulu" }, { "name", "Extra" } }, QStringLiteral("OK")));
    // The form opens once and is accepted, so there is a single action in the queue.
    invoke(m_page, "onAddConfiguration");
    const QSharedPointer<FlashConfiguration> extra = configuration("zulu");
    ASSERT_TRUE(extra);
    EXPECT_EQ(ui(m_page).m_pkConfigurationCombo->currentText(), QStringLiteral("Extra [0 command]"));
    // The page's current configuration is checked by its id, so the check does not depend on the
    // combo's row order.
    EXPECT_EQ(m_page.getCurrentFlashFile()->getID(), QStringLiteral("zulu"));
    EXPECT_EQ(ui(m_page).m_pkStartStateCombo->currentText(), QStringLiteral("Provisioning OS"));
    EXPECT_EQ(m_file->getDefaultConfiguration(), configuration("full"));
}

// The cases run in order on one page, and the last one removes "mini", which the earlier cases
// still need. The default configuration is refused with a box that has only OK. A question
// answered No keeps the configuration, but the controls are still refreshed.
TEST_F(EditorOperationsTest, RemovingConfigurations)
{
    struct Case
    {
        const char* name;
        const char* current;
        QString answer;
        QString text;
        bool removed;
        bool controlsUpdated;
    };
    const std::vector<Case> cases = {
        { "default refused", "full", "OK", "Cannot remove the default configuration 'Full'.", false, false },
        { "question answered No", "mini", "No", "Do you really want to remove the configuration 'Minimal'?",
          false, true },
        { "question answered Yes", "mini", "Yes", "Do you really want to remove the configuration 'Minimal'?",
          true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The template combo is cleared and updateUiState is run, then a template is added without
        // another refresh. The add-template button is therefore enabled afterwards only if
        // onRemoveConfiguration refreshed the controls itself.
        selectConfiguration(c.current);
        // A template entry the controls have not seen yet shows whether they were updated.
        ui(m_page).m_pkTemplateCombo->clear();
        invoke(m_page, "updateUiState");
        ui(m_page).m_pkTemplateCombo->addItem(QStringLiteral("Template"));
        guitest::ModalAnswerer answerer;
        // Each case gets exactly one box, answered with its button.
        answerer.thenClick(c.answer);
        invoke(m_page, "onRemoveConfiguration");
        EXPECT_EQ(answerer.texts(), QStringList({ c.text }));
        // Only the "Yes" case removes "mini"; the other two must leave it in the file.
        EXPECT_EQ(m_file->getConfiguration(QStringLiteral("mini")).isNull(), c.removed);
        EXPECT_EQ(ui(m_page).m_pkAddTemplateButton->isEnabled(), c.controlsUpdated);
    }
    // Once "mini" is gone the page falls back to "full", the default, with its five fixture
    // commands.
    EXPECT_EQ(ui(m_page).m_pkConfigurationCombo->currentText(),
              QStringLiteral("Full [5 commands] [Default]"));
}

// The default mark moves from Full to Two in the combo labels. A second call on the configuration
// that is already the default keeps it as the default.
TEST_F(EditorOperationsTest, MakingTheCurrentConfigurationDefaultMovesTheMark)
{
    selectConfiguration("two");
    invoke(m_page, "onMakeConfigurationDefault");
    EXPECT_EQ(m_file->getDefaultConfiguration(), configuration("two"));
    EXPECT_EQ(ui(m_page).m_pkConfigurationCombo->currentText(), QStringLiteral("Two [2 commands] [Default]"));
    // Entry 0 is Full, which loses its "[Default]" suffix when the mark moves.
    EXPECT_EQ(ui(m_page).m_pkConfigurationCombo->itemText(0), QStringLiteral("Full [5 commands]"));
    invoke(m_page, "onMakeConfigurationDefault");
    EXPECT_EQ(m_file->getDefaultConfiguration(), configuration("two"));
}

// The groups are first set against their defaults: "radio" off and "extra" on. The first dialog
// shows these values. "Restore Defaults" leads to a second showing with the defaults ticked, and
// Cancel there leaves the configuration as it was.
TEST_F(EditorOperationsTest, GroupsRestoreDefaultsThenCancelChangesNothing)
{
    const QSharedPointer<FlashConfiguration> full = configuration("full");
    full->setGroupEnabled(QStringLiteral("extra"), true);
    full->setGroupEnabled(QStringLiteral("radio"), false);
    std::vector<std::pair<bool, bool>> shown;
    // Records (radio, extra) as the dialog shows them; both check boxes must exist in the dialog.
    auto record = [&shown](QWidget* p_pkDialog) {
        shown.push_back({ p_pkDialog->findChild<QCheckBox*>(QStringLiteral("radio"))->isChecked(),
                          p_pkDialog->findChild<QCheckBox*>(QStringLiteral("extra"))->isChecked() });
    };
    guitest::ModalAnswerer answerer;
    answerer.then([&](QWidget* p_pkDialog) {
        record(p_pkDialog);
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("Restore Defaults"));
    });
    answerer.then([&](QWidget* p_pkDialog) {
        record(p_pkDialog);
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("Cancel"));
    });
    invoke(m_page, "onChangeFlashGroups");
    // Exactly two showings: the one before "Restore Defaults" and the one after it.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::make_pair(false, true));
    EXPECT_EQ(shown[1], std::make_pair(true, false));
    EXPECT_FALSE(full->getGroups().at(QStringLiteral("radio")).m_bEnabled);
    EXPECT_TRUE(full->getGroups().at(QStringLiteral("extra")).m_bEnabled);

    // Second round on the same configuration: restore, then OK on the dialog that comes back. This
    // time the defaults are stored: radio on, extra off.
    answerer.then([&](QWidget* p_pkDialog) {
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("Restore Defaults"));
    });
    answerer.thenClick(QStringLiteral("OK"));
    invoke(m_page, "onChangeFlashGroups");
    EXPECT_TRUE(full->getGroups().at(QStringLiteral("radio")).m_bEnabled);
    EXPECT_FALSE(full->getGroups().at(QStringLiteral("extra")).m_bEnabled);
}

// ---- Commands ----

TEST_F(EditorOperationsTest, AnAddedCommandLandsBelowTheLastSelectedRow)
{
    // Appends "Step 5" to "Step 7" to the fixture's five commands, making eight. The change slot
    // is then called so the views show the longer list.
    for (int i = 5; i < 8; ++i) {
        m_file->appendCommand(passCommand(QStringLiteral("Step %1").arg(i)));
    }
    invoke(m_page, "onConfigurationChange");
    struct Case
    {
        const char* name;
        std::vector<int> selected;
        int landsAt;
    };
    // Each case adds one command, so the list grows from 8.
    const std::vector<Case> cases = {
        { "no selection", {}, 8 },
        { "rows 2 and 5", { 2, 5 }, 6 },
        { "last row", { 9 }, 10 },
    };
    // The cases share one file, so each one sees the commands added before it. No selection
    // appends at index 8. With rows 2 and 5 selected the command lands below 5, at 6. By the third
    // case the list has ten rows, so selecting row 9 puts the command at 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectRows(ui(m_page).m_pkCommandView, c.selected);
        // The case name doubles as the new command's description, so indexOf finds exactly this
        // case's command.
        const QString description = QString::fromLatin1(c.name);
        guitest::ModalAnswerer answerer;
        answerer.then([&description](QWidget* p_pkDialog) {
            // Only the "mini" box is unticked, so "full" and "none" must run the new command, as
            // the slot checks below require.
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("args"))->setText(QStringLiteral("\"reboot\""));
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("description"))->setText(description);
            p_pkDialog->findChild<QCheckBox*>(QStringLiteral("mini"))->setChecked(false);
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        });
        invoke(m_page, "onAddCommand");
        // Exactly one dialog must have been answered; no refusal box may follow.
        ASSERT_EQ(answerer.answered(), 1);
        const QStringList all = master();
        EXPECT_EQ(all.indexOf(description), c.landsAt);
        EXPECT_EQ(slotsOf("full").at(c.landsAt), description);
        EXPECT_EQ(slotsOf("none").at(c.landsAt), description);
        // A configuration that does not run the command still gets a slot, marked "-", at the same
        // index, so every slot list stays as long as the master list.
        EXPECT_EQ(slotsOf("mini").at(c.landsAt), QStringLiteral("-"));
        EXPECT_EQ(slotsOf("mini").size(), all.size());
    }
}

// Opens the form of row 1 and records which configurations it shows ticked. It then ticks only
// "mini" and changes the description. The result must be a new command object at the same index,
// and it keeps the fastboot tool.
TEST_F(EditorOperationsTest, EditingACommandMovesItToTheTickedConfigurations)
{
    // Row 1 ("Flash modem") belongs to full and two, not to mini.
    selectRows(ui(m_page).m_pkCommandView, { 1 });
    const QSharedPointer<FlashCommand> before = m_file->getCommandList()[1];
    guitest::ModalAnswerer answerer;
    QStringList ticked;
    answerer.then([&ticked](QWidget* p_pkDialog) {
        for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
            // Only the check boxes inside the configurations group name configurations; other
            // check boxes of the form are skipped.
            if (box->parentWidget()->objectName() == QStringLiteral("m_pkConfigsGroup")) {
                if (box->isChecked()) {
                    ticked << box->objectName();
                }
                // Each box is read before it is changed, so "ticked" holds what the form showed
                // when it opened.
                box->setChecked(box->objectName() == QStringLiteral("mini"));
            }
        }
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("description"))->setText(QStringLiteral("Edited"));
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    invoke(m_page, "onEditCommand");
    EXPECT_EQ(sorted(ticked), QStringList({ "full", "two" }));
    // The edit puts a new object in place of the old one, so the pointers differ.
    EXPECT_NE(m_file->getCommandList()[1], before);
    EXPECT_EQ(master().at(1), QStringLiteral("Edited"));
    EXPECT_EQ(slotsOf("full").at(1), QStringLiteral("-"));
    EXPECT_EQ(slotsOf("two").at(1), QStringLiteral("-"));
    EXPECT_EQ(slotsOf("mini").at(1), QStringLiteral("Edited"));
    EXPECT_EQ(m_file->getCommandList()[1]->getToolId(), QStringLiteral("fastboot"));
}

// OK is pressed on each form without changing anything. Forms rebuild their command, so fastboot
// and adb rows get new objects with the same JSON and group. The pass row gets a box instead and
// keeps its object. In all three cases the slots of "full" and "two" stay as they were.
TEST_F(EditorOperationsTest, EditingACommandUnchangedKeepsItOrRefusesAKindWithoutForm)
{
    // Row 1 is given a group; row 2 is a pass command, which has no form.
    m_file->getCommandList()[1]->setGroup(QStringLiteral("radio"));
    struct Case
    {
        const char* name;
        int row;
        QStringList boxes;
        bool replaced;
    };
    const std::vector<Case> cases = {
        { "fastboot with a group", 1, {}, true },
        { "pass", 2, { "Selected command is not editable from this interface" }, false },
        { "adb with a selector", 3, {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSharedPointer<FlashCommand> before = m_file->getCommandList()[c.row];
        // The command's JSON text is captured before the edit, so it can be compared field for
        // field afterwards.
        const QString json
            = QString::fromUtf8(QJsonDocument::fromVariant(before->toJson().toQVariantMap()).toJson());
        const QStringList fullBefore = slotsOf("full");
        const QStringList twoBefore = slotsOf("two");
        selectRows(ui(m_page).m_pkCommandView, { c.row });
        guitest::ModalAnswerer answerer;
        // The one OK answers the form for editable kinds and the refusal box for the pass row.
        answerer.thenClick(QStringLiteral("OK"));
        invoke(m_page, "onEditCommand");
        EXPECT_EQ(answerer.texts(), c.boxes);
        const QSharedPointer<FlashCommand> after = m_file->getCommandList()[c.row];
        EXPECT_EQ(after != before, c.replaced);
        EXPECT_EQ(QString::fromUtf8(QJsonDocument::fromVariant(after->toJson().toQVariantMap()).toJson()),
                  json);
        // Row 1's group, set above, must survive being rebuilt through the form.
        EXPECT_EQ(after->getGroup(), before->getGroup());
        EXPECT_EQ(slotsOf("full"), fullBefore);
        EXPECT_EQ(slotsOf("two"), twoBefore);
    }
}

// The same check runs when adding and when editing row 1. Unticking every configuration disables
// OK and shows a hint starting with "Tick". Ticking one box enables OK again and hides the hint.
// The dialog is then cancelled, so the command count does not change.
TEST_F(EditorOperationsTest, OkWaitsForATickedConfiguration)
{
    struct Case
    {
        const char* name;
        const char* slot;
        std::vector<int> selected;
    };
    const std::vector<Case> cases = {
        { "adding", "onAddCommand", {} },
        { "editing", "onEditCommand", { 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectRows(ui(m_page).m_pkCommandView, c.selected);
        const size_t count = m_file->getCommandList().size();
        std::vector<bool> okEnabled;
        QStringList hints;
        guitest::ModalAnswerer answerer;
        answerer.then([&](QWidget* p_pkDialog) {
            QList<QCheckBox*> boxes;
            // Only the check boxes whose parent is the configurations group are collected.
            for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
                if (box->parentWidget()->objectName() == QStringLiteral("m_pkConfigsGroup")) {
                    boxes << box;
                }
            }
            QAbstractButton* ok = guitest::buttonByText(p_pkDialog, QStringLiteral("OK"));
            // Pushes OK's enabled state and the text of the visible "Tick" label, or an empty text
            // when there is none.
            auto record = [&] {
                okEnabled.push_back(ok->isEnabled());
                QString hint;
                for (QLabel* label : p_pkDialog->findChildren<QLabel*>()) {
                    if (label->isVisible() && label->text().startsWith(QStringLiteral("Tick"))) {
                        hint = label->text();
                    }
                }
                hints << hint;
            };
            record();
            for (QCheckBox* box : boxes) {
                box->setChecked(false);
            }
            record();
            // Pressing the disabled OK must not close the dialog: it is still there for the next
            // steps, and the final count shows nothing was added.
            ok->click();
            // front() needs at least one configuration box; the loaded fixture has four.
            boxes.front()->setChecked(true);
            record();
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("Cancel"));
        });
        invoke(m_page, c.slot);
        EXPECT_EQ(answerer.answered(), 1);
        EXPECT_EQ(okEnabled, std::vector<bool>({ true, false, true }));
        EXPECT_EQ(hints, QStringList({ "", "Tick at least one configuration that uses the command.", "" }));
        EXPECT_EQ(m_file->getCommandList().size(), count);
    }
}

// Removing rows 1 and 3 keeps rows 0, 2 and 4 in order, both in the master list and in each
// configuration's slots. The selection is cleared and the view has three rows.
TEST_F(EditorOperationsTest, RemovingRowsOneAndThreeKeepsTheOthersInOrder)
{
    const QStringList before = master();
    const QStringList fullBefore = slotsOf("full");
    const QStringList twoBefore = slotsOf("two");
    selectRows(ui(m_page).m_pkCommandView, { 1, 3 });
    invoke(m_page, "onRemoveCommand");
    EXPECT_EQ(master(), QStringList({ before[0], before[2], before[4] }));
    EXPECT_EQ(slotsOf("full"), QStringList({ fullBefore[0], fullBefore[2], fullBefore[4] }));
    EXPECT_EQ(slotsOf("two"), QStringList({ twoBefore[0], twoBefore[2], twoBefore[4] }));
    EXPECT_TRUE(selectedRowNumbers(ui(m_page).m_pkCommandView).isEmpty());
    EXPECT_EQ(ui(m_page).m_pkCommandView->model()->rowCount(), 3);
}

// Selected rows move one step, but a row at the edge stays put, and so does any selected row
// directly behind it. For "up 1, 2 and 4": rows 1 and 2 pass over row 0, giving 1, 2, 0, and row 4
// passes row 3, giving 1, 2, 0, 4, 3. The selection follows to rows 0, 1 and 3.
TEST_F(EditorOperationsTest, MovingRowsUpAndDown)
{
    struct Case
    {
        const char* name;
        const char* slot;
        std::vector<int> selected;
        std::vector<int> order;
        QStringList selectionAfter;
    };
    const std::vector<Case> cases = {
        { "up 0, 1 and 3", "onCommandUp", { 0, 1, 3 }, { 0, 1, 3, 2, 4 }, { "0", "1", "2" } },
        { "down the last row", "onCommandDown", { 4 }, { 0, 1, 2, 3, 4 }, { "4" } },
        { "down 2 and the last", "onCommandDown", { 2, 4 }, { 0, 1, 3, 2, 4 }, { "3", "4" } },
        { "up the first row", "onCommandUp", { 0 }, { 0, 1, 2, 3, 4 }, { "0" } },
        { "down the last two rows", "onCommandDown", { 3, 4 }, { 0, 1, 2, 3, 4 }, { "3", "4" } },
        { "up 1, 2 and 4", "onCommandUp", { 1, 2, 4 }, { 1, 2, 0, 4, 3 }, { "0", "1", "3" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp is called again so each case starts from the freshly loaded file
        // rather than the order the previous case left.
        EditorOperationsTest::SetUp();
        const QStringList before = master();
        const QStringList twoBefore = slotsOf("two");
        selectRows(ui(m_page).m_pkCommandView, c.selected);
        invoke(m_page, c.slot);
        QStringList expected;
        QStringList expectedTwo;
        for (int row : c.order) {
            expected << before[row];
            expectedTwo << twoBefore[row];
        }
        EXPECT_EQ(master(), expected);
        EXPECT_EQ(slotsOf("two"), expectedTwo);
        // selectedRowNumbers gives row numbers as strings, as in selectionAfter.
        EXPECT_EQ(selectedRowNumbers(ui(m_page).m_pkCommandView), c.selectionAfter);
    }
}

// The page with a file whose first command sets the variable token (from a
// sub-command that uses the parameter product) and whose second uses it, in
// every configuration.
class VariableSetterTest : public EditorPageTest
{
protected:
    // Loads the variable-setter fixture into the page's own m_page and enters the page. The tests
    // call this again to reload before each case.
    void SetUp() override
    {
        EditorPageTest::SetUp();
        m_page.init();
        // ASSERT_TRUE inside SetUp returns from SetUp only. A failed load is still recorded as a
        // failure of the test.
        ASSERT_TRUE(m_page.loadFile(copy("editor-variable-setter.json"), true));
        m_page.onEnter();
    }

    FlashEditorWidget m_page { nullptr };
};

// What the page shows of the commands: the rows' texts and the selected rows.
QStringList commandRows(QAbstractItemView* p_pkView)
{
    // One string per row: columns 1 and 2 joined by a space, plus " *" when the row is selected.
    // Comparing snapshots checks both the texts and the selection.
    QStringList rows;
    const QAbstractItemModel& model = *p_pkView->model();
    for (int row = 0; row < model.rowCount(); ++row) {
        rows << model.index(row, 1).data().toString() + QLatin1Char(' ')
                + model.index(row, 2).data().toString()
                + (p_pkView->selectionModel()->isRowSelected(row, QModelIndex()) ? QStringLiteral(" *")
                                                                                 : QString());
    }
    return rows;
}

// Every operation that changes the order or the set of commands, or takes a
// parameter away, is tried on a copy first: one that would leave a
// configuration the reader refuses is refused with the reader's text, and
// neither the file nor the page changes.
TEST_F(VariableSetterTest, OperationsThatBreakAVariableSetterAreRefusedWithTheReadersText)
{
    // The template uses a variable that no command sets. It goes into the template combo for every
    // case, but only the onAddTemplateCommand case uses it.
    JsonObject unsetVariable;
    ASSERT_TRUE(
        unsetVariable.loadFile(guitest::guiFixture(QStringLiteral("template-using-an-unset-variable.json"))));
    // Every refusal begins with this line and then carries the reader's own error text.
    const QString broken = QStringLiteral("The configuration 'Full' would not be valid any more:\n");
    const QString tokenUnset
        = broken + "The variable 'token' value is not defined when first used in configuration 'full'.";
    // Command rows 0 and 1 are the setter and the user of "token". Moving the user up or the
    // setter down would put the use first. Removing the setter also reports that its user depends
    // on it. Parameter row 0 is "product", which only the setter's sub-command uses.
    const struct
    {
        const char* name;
        std::vector<int> commandRows;
        std::vector<int> parameterRows;
        const char* slot;
        QString refusal;
    } cases[] = {
        { "Up on the user", { 1 }, {}, "onCommandUp", tokenUnset },
        { "Down on the setter", { 0 }, {}, "onCommandDown", tokenUnset },
        { "Remove of the setter",
          { 0 },
          {},
          "onRemoveCommand",
          tokenUnset + "\nThe command 'Set token' is used by 'Flash boot'." },
        { "a template whose command uses a variable no command sets",
          {},
          {},
          "onAddTemplateCommand",
          broken + "The variable 'spare' value is not defined when first used in configuration 'full'." },
        { "Remove of the parameter only the sub-command of token uses",
          {},
          { 0 },
          "onRemoveParameter",
          broken + "Parameter 'product' not found." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is reloaded for each case, so no case sees another's edits.
        VariableSetterTest::SetUp();
        QComboBox* templates = ui(m_page).m_pkTemplateCombo;
        templates->clear();
        templates->addItem(QStringLiteral("Flash spare"), unsetVariable.toQVariantMap());
        templates->setCurrentIndex(0);
        selectRows(ui(m_page).m_pkCommandView, c.commandRows);
        selectRows(ui(m_page).m_pkParameterView, c.parameterRows);
        // The written bytes, the row snapshot, the current configuration pointer and a spy on
        // flashFileChanged capture everything that a refused operation must leave untouched.
        const QByteArray before = written(*m_page.getFlashFile(), m_folder.path());
        const QStringList shown = commandRows(ui(m_page).m_pkCommandView);
        const QSharedPointer<FlashConfiguration> registered = m_page.getCurrentFlashFile();
        ASSERT_TRUE(registered);
        QSignalSpy changed(&m_page, &FlashEditorWidget::flashFileChanged);

        guitest::ModalAnswerer answerer;
        // A single OK answers the refusal box. done() checks below that no queued action was left
        // unused.
        answerer.thenClick(QStringLiteral("OK"));
        invoke(m_page, c.slot);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(answerer.texts(), QStringList({ c.refusal }));
        EXPECT_EQ(written(*m_page.getFlashFile(), m_folder.path()).toStdString(), before.toStdString());
        EXPECT_EQ(commandRows(ui(m_page).m_pkCommandView), shown);
        EXPECT_EQ(m_page.getCurrentFlashFile(), registered);
        EXPECT_EQ(changed.count(), 0);
    }
}

// ---- Parameters ----

// Answers the parameter editor: removes the rows whose option ids are listed,
// then presses OK.
guitest::ModalAnswerer::Action dropOptions(const QStringList& p_kOptions)
{
    // Clears the table's selection first, so only the listed option ids, matched against column 0,
    // are selected when Remove is clicked. OK is pressed after the removal.
    return [p_kOptions](QWidget* p_pkDialog) {
        QTableView* table = p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"));
        table->clearSelection();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (p_kOptions.contains(table->model()->index(row, 0).data().toString())) {
                table->selectionModel()->select(table->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkRemoveButton"))->click();
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    };
}

// Text of the box that refuses to drop a parameter option a command still uses.
QString inUseOption(const char* p_pcOption)
{
    return QStringLiteral(
               "The parameter value '%1' is used by at least one command.\nPlease remove or edit the "
               "related command first.")
        .arg(QString::fromLatin1(p_pcOption));
}

// Text of the refusal for an edit that would leave the named configuration unreadable, followed by
// the reader's error. This overload takes a Latin-1 error.
QString brokenConfiguration(const char* p_pcName, const char* p_pcError)
{
    return QStringLiteral("The configuration '%1' would not be valid any more:\n%2")
        .arg(QString::fromLatin1(p_pcName), QString::fromLatin1(p_pcError));
}

// Same text, for an error already held as a QString, such as one containing a native path.
QString brokenConfiguration(const char* p_pcName, const QString& p_sError)
{
    return QStringLiteral("The configuration '%1' would not be valid any more:\n%2")
        .arg(QString::fromLatin1(p_pcName), p_sError);
}

// Text of the box shown for each selected parameter that a command still uses when removing
// parameters.
QString inUseParameter(const char* p_pcKey)
{
    return QStringLiteral(
               "The parameter '%1' is used by at least one command.\nPlease remove or edit the related "
               "command first.")
        .arg(QString::fromLatin1(p_pcKey));
}

// Answers the parameter editor's option dialog that the next click opens:
// ticks or unticks the named configurations, then presses OK.
void answerOptionDialog(const QStringList& p_kTick, const QStringList& p_kUntick)
{
    // The zero-delay timer must be queued before the click that opens the option dialog. It fires
    // inside that dialog's modal loop and finds the dialog as the active modal widget. ASSERT_NE
    // returns from the lambda only, so without a modal the test fails and nothing is pressed.
    QTimer::singleShot(0, [p_kTick, p_kUntick] {
        QWidget* option = QApplication::activeModalWidget();
        ASSERT_NE(option, nullptr);
        for (const QString& name : p_kTick) {
            option->findChild<QCheckBox*>(name)->setChecked(true);
        }
        for (const QString& name : p_kUntick) {
            option->findChild<QCheckBox*>(name)->setChecked(false);
        }
        guitest::ModalAnswerer::click(option, QStringLiteral("OK"));
    });
}

// The cases reload the fixture and drop options of "boot" from its editor. Dropping options that
// commands name reports one box per option. Dropping "a", which "mini" chooses, breaks Minimal and
// brings the dialog back. Once "mini" has been switched to "c", dropping "a" goes through.
TEST_F(EditorOperationsTest, EditingAParameterKeepsTheOptionsCommandsAndConfigurationsUse)
{
    // Row 3 pushes ${boot,b} in Full, where the selector b names option b. A
    // command of Two pushing ${boot,pick}, whose selector pick names option
    // c, is added for the second case. full chooses b, mini a and two c.
    struct Case
    {
        const char* name;
        QStringList dropped;
        bool extraCommand;
        // Ticks mini under option c first.
        bool miniToC;
        QStringList boxes;
        bool changed;
    };
    const QString miniBroken = brokenConfiguration("Minimal", "Invalid parameter value 'a' for boot");
    const std::vector<Case> cases = {
        { "b in use", { "b" }, false, false, { inUseOption("b") }, false },
        { "b and c in use", { "b", "c" }, true, false, { inUseOption("b"), inUseOption("c") }, false },
        { "a chosen by mini", { "a" }, false, false, { miniBroken }, false },
        { "a once mini chose c", { "a" }, false, true, {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorOperationsTest::SetUp();
        if (c.extraCommand) {
            // "pick" is a single-value parameter: its one value is stored under an empty id and
            // holds "c". This makes ${boot,pick} select option c of boot.
            std::map<QString, FlashParameterValueString*> pick;
            pick[QString()]
                = new FlashParameterValueString(QString(), QStringLiteral("c"), QStringLiteral("C"));
            m_file->setParameter(QSharedPointer<FlashParameter>(
                new FlashParameter(QStringLiteral("pick"), QStringLiteral("Pick"), pick)));
            JsonObject object;
            object.loadMemory(
                R"({"tool": "adb", "args": "push ${boot,pick} /data", "description": "Push C", "timeout": 1000, "retry": 1})");
            const QSharedPointer<FlashCommand> pushC
                = FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), object);
            // appendCommand gives the index of the new master command, and "two" runs the command
            // at that index.
            configuration("two")->setCommand(m_file->appendCommand(pushC), pushC);
        }
        const QSharedPointer<FlashParameter> before = m_file->getParameter(QStringLiteral("boot"));
        selectRows(ui(m_page).m_pkParameterView, { 1 });
        guitest::ModalAnswerer answerer;
        answerer.then([&c](QWidget* p_pkDialog) {
            if (c.miniToC) {
                QTableView* table = p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"));
                // Row 2 of the option table is option c. The option dialog's answer is queued
                // before Edit is clicked, so Edit opens it with "mini" about to be ticked.
                table->selectRow(2);
                answerOptionDialog({ "mini" }, {});
                p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkEditButton"))->click();
            }
            dropOptions(c.dropped)(p_pkDialog);
        });
        // One OK is queued per expected box. For Minimal's refusal, the dialog that comes back is
        // also answered: it must still show the two options left after the drop, and it is
        // cancelled.
        for (const QString& box : c.boxes) {
            answerer.thenClick(QStringLiteral("OK"));
            if (box == miniBroken) {
                // The dialog comes back with what was entered.
                answerer.then([](QWidget* p_pkDialog) {
                    QTableView* table = p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"));
                    EXPECT_EQ(table->model()->rowCount(), 2);
                    guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("Cancel"));
                });
            }
        }
        invoke(m_page, "onEditParameter");
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(answerer.texts(), c.boxes);
        const QSharedPointer<FlashParameter> after = m_file->getParameter(QStringLiteral("boot"));
        // A refused edit keeps the old parameter object; an accepted one replaces it.
        EXPECT_EQ(after != before, c.changed);
        if (c.changed) {
            // After the accepted edit, "boot" keeps b and c. Every configuration points at the new
            // object and reports no error, and the choices of full and mini follow the new state.
            EXPECT_EQ(after->getValues().count(QStringLiteral("a")), 0u);
            EXPECT_EQ(after->getValues().size(), 2u);
            for (const auto& entry : m_file->getConfigurationsList()) {
                EXPECT_EQ(entry.second->getParameter(QStringLiteral("boot")), after)
                    << entry.first.toStdString();
                EXPECT_TRUE(entry.second->getError().isNull()) << entry.first.toStdString();
            }
            EXPECT_EQ(configuration("mini")->getParameterValueId(QStringLiteral("boot")),
                      QStringLiteral("c"));
            EXPECT_EQ(configuration("full")->getParameterValueId(QStringLiteral("boot")),
                      QStringLiteral("b"));
        } else {
            EXPECT_EQ(configuration("mini")->getParameterValueId(QStringLiteral("boot")),
                      QStringLiteral("a"));
        }
    }
}

// Answers the parameter editor of a new parameter: key, name and kind, then
// one option per (id, value, description), then OK.
guitest::ModalAnswerer::Action newParameter(const QString& p_sKey, const QString& p_sName,
                                            const char* p_pcRadio,
                                            const std::vector<std::array<QString, 3>>& p_kOptions)
{
    // The action fills the key and the name, and clicks the radio of the kind before any option is
    // added. For each option, a timer is queued and then Add is clicked, so the timer answers the
    // option dialog that Add opens. A file parameter's dialog offers a file browser named "value";
    // other kinds offer a line edit.
    return [=](QWidget* p_pkDialog) {
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkId"))->setText(p_sKey);
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkName"))->setText(p_sName);
        p_pkDialog->findChild<QRadioButton*>(QString::fromLatin1(p_pcRadio))->click();
        for (const auto& option : p_kOptions) {
            QTimer::singleShot(0, [option] {
                QWidget* dialog = QApplication::activeModalWidget();
                ASSERT_NE(dialog, nullptr);
                dialog->findChild<QLineEdit*>(QStringLiteral("id"))->setText(option[0]);
                if (FileBrowserWidget* browser
                    = dialog->findChild<FileBrowserWidget*>(QStringLiteral("value"))) {
                    browser->setFile(option[1]);
                } else {
                    dialog->findChild<QLineEdit*>(QStringLiteral("value"))->setText(option[1]);
                }
                dialog->findChild<QLineEdit*>(QStringLiteral("desc"))->setText(option[2]);
                guitest::ModalAnswerer::click(dialog, QStringLiteral("OK"));
            });
            p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkAddButton"))->click();
        }
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    };
}

// A new parameter whose key already exists goes through the same checks as an edit of that
// parameter. The three cases differ only in the key and in the single option's value.
TEST_F(EditorOperationsTest, AddingOverAnExistingKeyRunsTheEditsChecksFirst)
{
    struct Case
    {
        const char* name;
        const char* key;
        const char* value;
        QStringList boxes;
        // The dialog comes back after the box, and is cancelled.
        bool again;
        bool replaced;
    };
    // A new "boot" with one option a would drop b, which row 3 uses. The
    // selector b of row 3's ${boot,b} may be replaced by one that still names
    // an option of boot, not by one that names none.
    const std::vector<Case> cases = {
        { "boot in use", "boot", "new-a", { inUseOption("b") }, false, false },
        { "b naming no option of boot",
          "b",
          "new-a",
          { brokenConfiguration(
              "Full", "A value for the parameter 'boot' must be specified in configuration 'full'.") },
          true,
          false },
        { "b naming option c of boot", "b", "c", {}, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The existing object is taken so the test can tell whether the add replaced it.
        const QSharedPointer<FlashParameter> before = m_file->getParameter(QString::fromLatin1(c.key));
        guitest::ModalAnswerer answerer;
        answerer.then(newParameter(QString::fromLatin1(c.key), QStringLiteral("New"), "m_pkTextRadio",
                                   { { "a", QString::fromLatin1(c.value), "New A" } }));
        // One OK per expected box. In the case marked "again", the dialog that comes back after
        // the box is cancelled.
        for (int i = 0; i < c.boxes.size(); ++i) {
            answerer.thenClick(QStringLiteral("OK"));
        }
        if (c.again) {
            answerer.thenClick(QStringLiteral("Cancel"));
        }
        invoke(m_page, "onAddParameter");
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(answerer.texts(), c.boxes);
        const QSharedPointer<FlashParameter> after = m_file->getParameter(QString::fromLatin1(c.key));
        // Only the last case replaces the parameter: "b" valued "c" still names an option of boot.
        // It is then shared by every configuration, and no configuration reports an error.
        EXPECT_EQ(after != before, c.replaced);
        if (c.replaced) {
            EXPECT_EQ(after->getName(), QStringLiteral("New"));
            for (const auto& entry : m_file->getConfigurationsList()) {
                EXPECT_EQ(entry.second->getParameter(QString::fromLatin1(c.key)), after);
                EXPECT_TRUE(entry.second->getError().isNull()) << entry.first.toStdString();
            }
        }
    }
}

// Removing command row 1 leaves no command that names "modem". Then parameter rows 0, 1 and 2 are
// selected and removed.
TEST_F(EditorOperationsTest, RemovingParametersSkipsTheOnesInUse)
{
    // Rows b, boot and modem; without row 1 nothing names modem, while rows 0
    // and 3 use boot and row 3 uses b to select boot's option: ${boot,b}.
    selectRows(ui(m_page).m_pkCommandView, { 1 });
    invoke(m_page, "onRemoveCommand");
    selectRows(ui(m_page).m_pkParameterView, { 0, 1, 2 });
    guitest::ModalAnswerer answerer;
    // Two OKs, one for the in-use box of "b" and one for "boot", shown in that order.
    answerer.thenClick(QStringLiteral("OK"));
    answerer.thenClick(QStringLiteral("OK"));
    invoke(m_page, "onRemoveParameter");
    EXPECT_EQ(answerer.texts(), QStringList({ inUseParameter("b"), inUseParameter("boot") }));
    // "modem" is removed from the file and from every configuration, while the parameters in use
    // stay in both.
    EXPECT_TRUE(m_file->getParameter(QStringLiteral("modem")).isNull());
    for (const auto& entry : m_file->getConfigurationsList()) {
        EXPECT_TRUE(entry.second->getParameter(QStringLiteral("modem")).isNull());
    }
    for (const char* key : { "b", "boot" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(m_file->getParameter(QString::fromLatin1(key)));
        for (const auto& entry : m_file->getConfigurationsList()) {
            EXPECT_TRUE(entry.second->getParameter(QString::fromLatin1(key)));
        }
    }
    // The parameter view shows the two parameters that were kept.
    EXPECT_EQ(ui(m_page).m_pkParameterView->model()->rowCount(), 2);
}

// Each case fills the new-parameter form with one flaw, and OK answers the box that names it. The
// form then comes back still showing its key and is cancelled. The file's parameter list must
// equal the list captured before the cases.
TEST_F(EditorOperationsTest, TheParameterDialogRefusesWhatAFlashFileCannotHold)
{
    struct Case
    {
        const char* name;
        guitest::ModalAnswerer::Action answer;
        QString box;
    };
    const std::vector<Case> cases = {
        { "no value", newParameter("fresh", "Fresh", "m_pkTextRadio", {}),
          "The parameter 'fresh' has no value: please add one." },
        { "empty description", newParameter("fresh", "Fresh", "m_pkTextRadio", { { "x", "x.img", "" } }),
          "The value 'x' of the parameter 'fresh' has no description." },
        { "empty value", newParameter("fresh", "Fresh", "m_pkTextRadio", { { "x", "", "X" } }),
          "The value 'x' of the parameter 'fresh' is empty." },
        { "empty name", newParameter("fresh", "", "m_pkTextRadio", { { "x", "x.img", "X" } }),
          "Missing name value" },
        { "a variable's key", newParameter("serial", "Serial", "m_pkTextRadio", { { "x", "x.img", "X" } }),
          "The identifier 'serial' is taken by a variable of the flash file." },
    };
    // The list is captured once; since every case is refused, it must not change between cases
    // either.
    const auto parametersBefore = m_file->getParametersList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::ModalAnswerer answerer;
        answerer.then(c.answer);
        answerer.thenClick(QStringLiteral("OK"));
        QString keyShownAgain;
        answerer.then([&keyShownAgain](QWidget* p_pkDialog) {
            keyShownAgain = p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkId"))->text();
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("Cancel"));
        });
        invoke(m_page, "onAddParameter");
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(answerer.texts(), QStringList({ c.box }));
        EXPECT_FALSE(keyShownAgain.isEmpty());
        EXPECT_EQ(m_file->getParametersList(), parametersBefore);
    }
}

// An empty image is created under the flash file's folder. The ASSERT_NE makes sure the working
// directory is a different folder, so a value that was taken against the working directory would
// not match the expected path.
TEST_F(EditorOperationsTest, ARelativeFileIsTakenAgainstTheFlashFilesFolder)
{
    QDir(m_folder.path()).mkpath(QStringLiteral("images"));
    QFile image(QDir(m_folder.path()).filePath(QStringLiteral("images/boot.img")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.close();
    ASSERT_NE(QDir::currentPath(), QDir(m_folder.path()).absolutePath());
    guitest::ModalAnswerer answerer;
    answerer.then(newParameter("image", "Image", "m_pkFileRadio", { { "x", "images/boot.img", "Boot" } }));
    invoke(m_page, "onAddParameter");
    const QSharedPointer<FlashParameter> parameter = m_file->getParameter(QStringLiteral("image"));
    ASSERT_TRUE(parameter);
    // The stored value is the absolute path, in native separators, of the relative path typed into
    // the form.
    EXPECT_EQ(
        parameter->getValue(QStringLiteral("x"))->getValue(),
        QDir::toNativeSeparators(QDir(m_folder.path()).absoluteFilePath(QStringLiteral("images/boot.img"))));
}

// ---- Edits a reader would refuse ----

TEST_F(EditorOperationsTest, AnEditAReaderWouldRefuseIsRefusedWithTheReadersText)
{
    // The flash file's folder, against which relative file values are taken.
    const QDir folder(m_folder.path());
    // Builds the absolute native path a relative file value gets against the flash file's folder,
    // as the reader's error shows it.
    const auto missing = [&folder](const char* p_pcName) {
        return QDir::toNativeSeparators(folder.absoluteFilePath(QString::fromLatin1(p_pcName)));
    };
    struct Case
    {
        const char* name;
        // Page operations before the edit (rows of the command view to remove).
        std::vector<int> removedFirst;
        const char* slot;
        std::vector<int> selectedCommands;
        std::vector<int> selectedParameters;
        guitest::ModalAnswerer::Action answer;
        QString refusal;
    };
    // Each case reloads the fixture, optionally removes command rows, and snapshots the written
    // file. It then runs one slot whose dialog is answered. The refusal box is answered with OK,
    // and the dialog that comes back is cancelled. The written bytes must equal the snapshot.
    const std::vector<Case> cases = {
        { "a notifier naming no parameter, for Full",
          {},
          "onAddCommand",
          {},
          {},
          editortest::commandForm(QStringLiteral("Notifier"),
                                  { { "source", "${nosuch}" }, { "description", "Notify nothing" } },
                                  { "full" }),
          brokenConfiguration("Full", "Parameter 'nosuch' not found.") },
        { "the first fastboot command flashing a variable no command sets",
          {},
          "onEditCommand",
          { 0 },
          {},
          editortest::commandForm(QString(), { { "args", "flash boot ${token}" } }, {}),
          brokenConfiguration(
              "Full", "The variable 'token' value is not defined when first used in configuration 'full'.") },
        { "an adb push of boot for Nothing, which chooses no option of boot",
          {},
          "onAddCommand",
          {},
          {},
          editortest::commandForm(QStringLiteral("ADB"),
                                  { { "args", "push ${boot} /data" }, { "description", "Push boot" } },
                                  { "none" }),
          brokenConfiguration(
              "Nothing", "A value for the parameter 'boot' must be specified in configuration 'none'.") },
        { "a file option whose file is missing, chosen by Full, used by no command",
          {},
          "onAddParameter",
          {},
          {},
          editortest::newChosenParameter(QStringLiteral("img"), "m_pkFileRadio",
                                         { "m", "missing.bin", "Missing" }, { "full" }),
          brokenConfiguration("Full",
                              QStringLiteral("Invalid parameter img : ") + missing("missing.bin")
                                  + QStringLiteral(" not found")) },
        { "boot made a file parameter once no command uses it",
          { 0, 3 },
          "onEditParameter",
          {},
          { 1 },
          [](QWidget* p_pkDialog) {
              // Switching boot to the file kind turns its option values into file paths. The
              // reader then looks for the file of "b", which Full chooses.
              p_pkDialog->findChild<QRadioButton*>(QStringLiteral("m_pkFileRadio"))->click();
              guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
          },
          brokenConfiguration("Full",
                              QStringLiteral("Invalid parameter boot : ") + missing("boot-b.img")
                                  + QStringLiteral(" not found")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorOperationsTest::SetUp();
        // Rows 0 and 3 are removed before the snapshot, so the last case's edit is judged on a
        // file in which no command uses boot.
        if (!c.removedFirst.empty()) {
            selectRows(ui(m_page).m_pkCommandView, c.removedFirst);
            invoke(m_page, "onRemoveCommand");
        }
        // The snapshot is taken after the preparatory removal, so only the edit under test is
        // compared.
        const QByteArray before = written(*m_file, m_folder.path());
        selectRows(ui(m_page).m_pkCommandView, c.selectedCommands);
        selectRows(ui(m_page).m_pkParameterView, c.selectedParameters);
        guitest::ModalAnswerer answerer;
        answerer.then(c.answer);
        answerer.thenClick(QStringLiteral("OK"));
        // The dialog comes back with what was entered.
        answerer.thenClick(QStringLiteral("Cancel"));
        invoke(m_page, c.slot);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(answerer.texts(), QStringList({ c.refusal }));
        EXPECT_EQ(written(*m_file, m_folder.path()).toStdString(), before.toStdString());
    }
}

// Full already carries an error before any edit. An edit is refused only if it adds a further
// reason, and edits that add none still go through.
TEST_F(EditorOperationsTest, AConfigurationRefusedAlreadyLetsNoFurtherReasonIn)
{
    // Without row 3 (${boot,b}) only Full's choice holds the option b of boot.
    selectRows(ui(m_page).m_pkCommandView, { 3 });
    invoke(m_page, "onRemoveCommand");
    // A notifier naming no parameter is in Full, as edits put it there
    // before they were checked.
    JsonObject object;
    // The notifier is added straight to the file and to Full, bypassing the page's checks, so Full
    // starts in a state the reader refuses.
    ASSERT_TRUE(object.loadMemory(
        R"({"tool": "notifier", "source": "${nosuch}", "duration": 1000, "description": "Bad"})"));
    const QSharedPointer<FlashCommand> bad
        = FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), object);
    ASSERT_TRUE(bad);
    // The command is appended to the master list, and Full runs it at the returned index.
    configuration("full")->setCommand(m_file->appendCommand(bad), bad);
    // The change slot refreshes the page so it sees the new command and Full's error.
    invoke(m_page, "onConfigurationChange");
    // getError holds the reader's text for the configuration's current problem.
    ASSERT_EQ(configuration("full")->getError(), QStringLiteral("Parameter 'nosuch' not found."));

    // Dropping b adds a reason to Full: refused, and the dialog is cancelled.
    selectRows(ui(m_page).m_pkParameterView, { 1 });
    guitest::ModalAnswerer answerer;
    // Drops option b of boot, which after the removal above is held only by Full's choice.
    answerer.then(dropOptions({ "b" }));
    answerer.thenClick(QStringLiteral("OK"));
    answerer.thenClick(QStringLiteral("Cancel"));
    invoke(m_page, "onEditParameter");
    EXPECT_EQ(answerer.texts(),
              QStringList({ brokenConfiguration("Full", "Invalid parameter value 'b' for boot") }));
    // The refused edit leaves option b in place.
    EXPECT_TRUE(m_file->getParameter(QStringLiteral("boot"))->getValue(QStringLiteral("b")));

    // An edit that adds no reason goes through.
    answerer.then(editortest::newChosenParameter(QStringLiteral("extra"), "m_pkTextRadio",
                                                 { "one", "1", "One" }, { "full" }));
    invoke(m_page, "onAddParameter");
    EXPECT_TRUE(m_file->getParameter(QStringLiteral("extra")));
    EXPECT_TRUE(answerer.done());

    // Without the notifier the file loads again.
    selectRows(ui(m_page).m_pkCommandView, { int(m_file->getCommandList().size()) - 1 });
    invoke(m_page, "onRemoveCommand");
    // With the notifier removed, no configuration is left with an error, and the written file
    // reads back.
    EXPECT_TRUE(writesAndReadsBack(*m_file, m_folder.path()));
}

TEST_F(EditorOperationsTest, RemovingAConfigurationTakesTheCommandsOnlyItRuns)
{
    // Two commands for Nothing only, one for Nothing and Two.
    const std::vector<std::pair<QString, QStringList>> added = {
        { "Only in Nothing", { "none" } },
        { "Nothing and Two", { "none", "two" } },
        { "Also only in Nothing", { "none" } },
    };
    for (const auto& command : added) {
        // Each command is added with no selected row, so it is appended at the end of the list.
        ui(m_page).m_pkCommandView->clearSelection();
        guitest::ModalAnswerer answerer;
        answerer.then(editortest::commandForm(
            QString(), { { "args", "\"reboot\"" }, { "description", command.first } }, command.second));
        invoke(m_page, "onAddCommand");
        ASSERT_TRUE(master().contains(command.first));
    }
    struct Case
    {
        const char* removed;
        QString question;
        QStringList gone;
    };
    // The cases run in order, so each one sees the previous removals. After "none" is removed,
    // "Nothing and Two" runs only in Two. The question counts the commands that run only in the
    // removed configuration and uses singular wording for one. With no such commands it is the
    // plain question.
    const std::vector<Case> cases = {
        { "none",
          "Do you really want to remove the configuration 'Nothing'?\n"
          "2 commands run only in 'Nothing' and are removed with it",
          { "Only in Nothing", "Also only in Nothing" } },
        // Nothing and Two is Two's own now.
        { "two",
          "Do you really want to remove the configuration 'Two'?\n"
          "1 command runs only in 'Two' and is removed with it",
          { "Nothing and Two" } },
        { "mini", "Do you really want to remove the configuration 'Minimal'?", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        selectConfiguration(c.removed);
        selectRows(ui(m_page).m_pkCommandView, { 0 });
        // Expected master list: the current one without the commands that run only in the removed
        // configuration.
        QStringList expected = master();
        for (const QString& description : c.gone) {
            expected.removeAll(description);
        }
        guitest::ModalAnswerer answerer;
        answerer.thenClick(QStringLiteral("Yes"));
        invoke(m_page, "onRemoveConfiguration");
        EXPECT_EQ(answerer.texts(), QStringList({ c.question }));
        EXPECT_FALSE(configuration(c.removed));
        EXPECT_EQ(master(), expected);
        // The view's row count follows the master list.
        EXPECT_EQ(ui(m_page).m_pkCommandView->model()->rowCount(), expected.size());
        // The written file reads back with the same commands.
        const QSharedPointer<FlashFileManager> reread
            = FlashFileManager::loadFromMemory(m_folder.path(), written(*m_file, m_folder.path()), true);
        ASSERT_TRUE(reread);
        EXPECT_EQ(describe(reread->getCommandList()), expected);
        for (const auto& entry : m_file->getConfigurationsList()) {
            EXPECT_EQ(describe(reread->getConfiguration(entry.first)->getCommands()),
                      describe(entry.second->getCommands()))
                << entry.first.toStdString();
        }
    }
}

// What the parameter editor shows of modem's single option and the
// configurations that choose it.
struct SingleOptionView
{
    // The option table's column 3 text, and the names of the configuration boxes that are ticked
    // in the option's dialog.
    QString column;
    QStringList ticked;
};

TEST_F(EditorPageTest, ATickOfASingleValueOptionIsRecordedAndWrittenAlikeBeforeAndAfterASave)
{
    // modem is given in the single-value form; the writer writes it in the
    // options form, which the second round opens.
    const QString fixture = copy("editor-configurations.json");
    // The inner block writes the loaded file to "saved.json", and its page is destroyed before
    // both files are opened in turn.
    const QString saved = QDir(m_folder.path()).filePath(QStringLiteral("saved.json"));
    {
        FlashEditorWidget page(nullptr);
        page.init();
        ASSERT_TRUE(page.loadFile(fixture, true));
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(page.getFlashFile()->toJson(m_folder.path(), file));
    }
    for (const QString& path : { fixture, saved }) {
        SCOPED_TRACE(path.toStdString());
        FlashEditorWidget page(nullptr);
        page.init();
        ASSERT_TRUE(page.loadFile(path, true));
        // Finds the parameter row whose display text is "modem", starting from the first row.
        // Exactly one row must match.
        const QModelIndexList modem = ui(page).m_pkParameterView->model()->match(
            ui(page).m_pkParameterView->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("modem"));
        ASSERT_EQ(modem.size(), 1);
        // Ticks Full in the option's dialog; what the table and the dialog
        // show is recorded before and after.
        std::vector<SingleOptionView> views;
        // Selects modem's only option and opens its dialog twice, each time with a timer queued
        // before the Edit click. The first showing records and ticks only "full". The second only
        // records, which shows what the first one stored.
        auto tickFull = [&views](QWidget* p_pkDialog) {
            QTableView* table = p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"));
            ASSERT_EQ(table->model()->rowCount(), 1);
            table->selectRow(0);
            for (bool tick : { true, false }) {
                // The table is captured by pointer, to read column 3 while the option dialog is
                // open; the table lives in the parameter dialog, which is still open.
                QTimer::singleShot(0, [&views, tick, table] {
                    QWidget* option = QApplication::activeModalWidget();
                    ASSERT_NE(option, nullptr);
                    SingleOptionView view { table->model()->index(0, 3).data().toString(), {} };
                    for (QCheckBox* box :
                         option->findChild<QWidget*>(QStringLiteral("configs"))->findChildren<QCheckBox*>()) {
                        if (box->isChecked()) {
                            view.ticked << box->objectName();
                        }
                        if (tick) {
                            box->setChecked(box->objectName() == QStringLiteral("full"));
                        }
                    }
                    views.push_back(view);
                    guitest::ModalAnswerer::click(option, QStringLiteral("OK"));
                });
                p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkEditButton"))->click();
            }
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        };
        selectRows(ui(page).m_pkParameterView, { modem.front().row() });
        guitest::ModalAnswerer answerer;
        answerer.then(tickFull);
        invoke(page, "onEditParameter");
        EXPECT_TRUE(answerer.done());
        ASSERT_EQ(views.size(), 2u);
        // Before the tick, the option shows no configuration and no box is ticked. After it, the
        // column names Full and only "full" is ticked.
        EXPECT_EQ(views[0].column, QString());
        EXPECT_EQ(views[0].ticked, QStringList());
        EXPECT_EQ(views[1].column, QStringLiteral("Full"));
        EXPECT_EQ(views[1].ticked, QStringList({ "full" }));

        const QString choice = page.getFlashFile()
                                   ->getConfiguration(QStringLiteral("full"))
                                   ->getParameterValueId(QStringLiteral("modem"));
        // The choice is a non-null empty string, the id of a single-value option. This is not the
        // same as having no choice.
        EXPECT_FALSE(choice.isNull());
        EXPECT_EQ(choice, QStringLiteral(""));
        JsonObject root;
        ASSERT_TRUE(root.loadMemory(written(*page.getFlashFile(), m_folder.path())));
        const QVariantMap configurations = root.toQVariantMap()
                                               .value(QStringLiteral("flash"))
                                               .toMap()
                                               .value(QStringLiteral("configurations"))
                                               .toMap();
        // The written "parameters" map of full holds modem with an empty id next to boot. Mini,
        // which chose nothing for modem, lists only boot.
        EXPECT_EQ(configurations.value(QStringLiteral("full")).toMap().value(QStringLiteral("parameters")),
                  QVariant(QVariantMap({ { "boot", "b" }, { "modem", "" } })));
        EXPECT_EQ(configurations.value(QStringLiteral("mini")).toMap().value(QStringLiteral("parameters")),
                  QVariant(QVariantMap({ { "boot", "a" } })));
        EXPECT_TRUE(writesAndReadsBack(*page.getFlashFile(), m_folder.path()));
    }
}

TEST_F(EditorOperationsTest, OpeningAndCancellingTheCommandDialogKeepsNoObject)
{
    // One round opens the editor of a new command and of row 0 (whose form
    // is built twice) and cancels both; the toolkit's deferred deletions run.
    selectRows(ui(m_page).m_pkCommandView, { 0 });
    // Each round queues two Cancels, opens the new-command form and row 0's form, then flushes
    // posted events and deferred deletions so objects scheduled with deleteLater are freed.
    const auto rounds = [this](int p_iCount) {
        for (int i = 0; i < p_iCount; ++i) {
            guitest::ModalAnswerer answerer;
            answerer.thenClick(QStringLiteral("Cancel"));
            answerer.thenClick(QStringLiteral("Cancel"));
            invoke(m_page, "onAddCommand");
            invoke(m_page, "onEditCommand");
            EXPECT_TRUE(answerer.done());
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    // The first rounds fill the toolkit's caches.
    rounds(20);
    // Of three runs of 20 rounds, one that leaves fewer than one object per
    // round behind; each leaked form row is two.
    long long least = std::numeric_limits<long long>::max();
    // Up to three runs of twenty rounds, stopping as soon as one run leaves fewer than twenty live
    // allocations. The smallest count is kept, which tolerates noise from other allocations. One
    // leaked form row per round would leave at least forty.
    for (int run = 0; run < 3 && least >= 20; ++run) {
        const long long before = guitest::liveAllocations();
        rounds(20);
        least = std::min(least, guitest::liveAllocations() - before);
    }
    EXPECT_LT(least, 20);
    // Cancelled forms add nothing, so the fixture's five commands remain.
    EXPECT_EQ(m_file->getCommandList().size(), 5u);
}

// ---- Edits judged by the file they write ----

// The row of the parameter view that shows the key.
int parameterRow(const FlashEditorWidget& p_kPage, const char* p_pcKey)
{
    // Scans column 0 for the key. If none matches, it records a failure and returns -1.
    const QAbstractItemModel& model = *p_kPage.ui()->m_pkParameterView->model();
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data().toString() == QLatin1String(p_pcKey)) {
            return row;
        }
    }
    ADD_FAILURE() << "no parameter row " << p_pcKey;
    return -1;
}

// Edits that a reason already present, a form field without label or a
// selector keyed like an option used to misjudge: each one is accepted
// exactly when the file it leaves reads back. For the cases that say so the
// image the variable token's setter reads is taken away after the load (it
// is on a share, being replaced) and put back before the file is read back.
TEST_F(EditorPageTest, EditsAreJudgedByTheFileTheyLeave)
{
    // The image is recreated empty at the start of each case. Cases marked imageGone remove it
    // after the load and the selection, but before the snapshot. At the end it is created again,
    // and the file the page holds must write and read back.
    const QString image = QDir(m_folder.path()).filePath(QStringLiteral("token-image.bin"));
    const QString tokenUnset = brokenConfiguration(
        "Full", "The variable 'token' value is not defined when first used in configuration 'full'.");
    struct Case
    {
        const char* name;
        const char* fixture;
        // The template combo's one entry; null for none.
        const char* templateFixture;
        bool imageGone;
        std::vector<int> commandRows;
        // The selected parameter's key; null for none.
        const char* parameter;
        const char* slot;
        // The dialog the slot opens; null for none.
        guitest::ModalAnswerer::Action answer;
        // The box of the refusal; null for an edit accepted.
        QString refusal;
        // What an accepted edit changed.
        std::function<void(const FlashFileManager&)> accepted;
    };
    // Presses OK on whatever dialog it is given.
    const auto clickOk
        = [](QWidget* p_pkDialog) { guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK")); };
    const std::vector<Case> cases = {
        { "a template whose parameter is a hidden field",
          "editor-setter-reading-an-image.json",
          "template-with-a-hidden-field.json",
          false,
          {},
          nullptr,
          "onAddTemplateCommand",
          clickOk,
          QString(),
          [](const FlashFileManager& p_kFile) {
              // The template's hidden field becomes a single-value parameter named after its key.
              // The template's command is appended last.
              const QSharedPointer<FlashParameter> product = p_kFile.getParameter(QStringLiteral("product"));
              ASSERT_TRUE(product);
              EXPECT_EQ(product->getName(), QStringLiteral("product"));
              ASSERT_TRUE(product->getValue());
              EXPECT_EQ(product->getValue()->getValue(), QStringLiteral("corvane"));
              EXPECT_EQ(product->getValue()->getDescription(), QStringLiteral("product"));
              EXPECT_EQ(describe(p_kFile.getCommandList()).last(), QStringLiteral("Read the product"));
          } },
        { "Remove of the setter, its image gone",
          "editor-setter-reading-an-image.json",
          nullptr,
          true,
          { 0 },
          nullptr,
          "onRemoveCommand",
          nullptr,
          tokenUnset + "\nThe command 'Set token' is used by 'Flash boot'.",
          nullptr },
        { "Up on the user, the setter's image gone",
          "editor-setter-reading-an-image.json",
          nullptr,
          true,
          { 1 },
          nullptr,
          "onCommandUp",
          nullptr,
          tokenUnset,
          nullptr },
        { "a user appended below its setter, the setter's image gone",
          "editor-setter-reading-an-image.json",
          "template-using-token.json",
          true,
          { 0 },
          nullptr,
          "onAddTemplateCommand",
          nullptr,
          brokenConfiguration("Full",
                              QStringLiteral("The variable 'token' cannot be set in configuration 'full': ")
                                  + QDir::toNativeSeparators(image) + QStringLiteral(" not found")),
          nullptr },
        { "removal of the option b of boot that no command chooses, b keying a selector",
          "editor-selector-named-like-an-option.json",
          nullptr,
          false,
          {},
          "boot",
          "onEditParameter",
          dropOptions({ "b" }),
          QString(),
          [](const FlashFileManager& p_kFile) {
              // After dropping b, boot keeps options a and c, in the order getValues gives them.
              const QSharedPointer<FlashParameter> boot = p_kFile.getParameter(QStringLiteral("boot"));
              ASSERT_TRUE(boot);
              QStringList options;
              for (const auto& option : boot->getValues()) {
                  options << option.first;
              }
              EXPECT_EQ(options.join(QLatin1Char(' ')).toStdString(), "a c");
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing through a temporary QFile and then opening the file write-only leaves an empty
        // file, whatever an earlier case left there.
        QFile(image).remove();
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        FlashEditorWidget page(nullptr);
        page.init();
        ASSERT_TRUE(page.loadFile(copy(QString::fromLatin1(c.fixture)), true));
        const QSharedPointer<FlashFileManager> flashFile = page.getFlashFile();
        if (c.templateFixture != nullptr) {
            JsonObject content;
            ASSERT_TRUE(content.loadFile(guitest::guiFixture(QString::fromLatin1(c.templateFixture))));
            ui(page).m_pkTemplateCombo->clear();
            ui(page).m_pkTemplateCombo->addItem(QStringLiteral("Template"), content.toQVariantMap());
            ui(page).m_pkTemplateCombo->setCurrentIndex(0);
        }
        selectRows(ui(page).m_pkCommandView, c.commandRows);
        if (c.parameter != nullptr) {
            selectRows(ui(page).m_pkParameterView, { parameterRow(page, c.parameter) });
        }
        // The image is taken away only after the load, so the load itself succeeds.
        if (c.imageGone) {
            ASSERT_TRUE(QFile::remove(image));
        }
        const QByteArray before = written(*flashFile, m_folder.path());

        guitest::ModalAnswerer answerer;
        if (c.answer) {
            answerer.then(c.answer);
        }
        // Boxes are answered OK, a dialog that comes back is cancelled.
        QStringList boxes;
        // Any window not handled by the queued answer is handled here. Message boxes have their
        // text recorded and are answered with OK, and any other window is cancelled.
        answerer.otherwise([&boxes](QWidget* p_pkWindow) {
            if (QMessageBox* box = qobject_cast<QMessageBox*>(p_pkWindow)) {
                boxes << box->text();
                guitest::ModalAnswerer::click(box, QStringLiteral("OK"));
            } else {
                guitest::ModalAnswerer::click(p_pkWindow, QStringLiteral("Cancel"));
            }
        });
        invoke(page, c.slot);
        EXPECT_TRUE(answerer.done());
        // The boxes are joined with "|". A null refusal converts to an empty string, so an
        // accepted edit expects no box at all.
        EXPECT_EQ(boxes.join(QLatin1Char('|')).toStdString(), c.refusal.toStdString());
        // An accepted edit is checked by the case's callback, and a refused one by the unchanged
        // written bytes.
        if (c.refusal.isNull()) {
            c.accepted(*flashFile);
        } else {
            EXPECT_EQ(written(*flashFile, m_folder.path()).toStdString(), before.toStdString());
        }

        // With the image back the file the page holds reads back.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_TRUE(writesAndReadsBack(*flashFile, m_folder.path()));
    }
}

// A file using the deprecated ${flash_dir} in every command, and in the
// sub-command of the variable its first command sets: the load says once
// that it is deprecated, and no press says it again, however many commands
// and configurations each press checks.
TEST_F(EditorPageTest, APressOnAFileUsingADeprecatedKeyLogsNoDeprecation)
{
    // One setVariable command followed by a thousand fastboot commands. Each fastboot command and
    // the variable's sub-command use ${flash_dir}.
    const int commands = 1000;
    QByteArray json = R"({"flash": {"version": "3.0",
        "parameters": {"token": {"type": "variable", "name": "Token", "description": "Read from the device",
            "subCommand": {"tool": "fastboot", "args": "getvar ${flash_dir}/token.txt", "description": "Read",
                           "timeout": 60000, "retry": 1}}},
        "configurations": {"full": {"name": "Full", "startState": "pos", "default": true},
                           "mini": {"name": "Minimal", "startState": "mos"}},
        "commands": [{"tool": "setVariable", "variable": "token", "description": "Set token"})";
    for (int i = 0; i < commands; ++i) {
        const QByteArray number = QByteArray::number(i);
        // Each fastboot command gets its own partition, image and description number.
        json += ",\n{\"tool\": \"fastboot\", \"args\": \"flash part" + number + " ${flash_dir}/image" + number
            + ".img\", \"description\": \"Step " + number + "\", \"timeout\": 60000, \"retry\": 1}";
    }
    json += "]}}";
    const QString path = QDir(m_folder.path()).filePath(QStringLiteral("flash-dir-everywhere.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The whole buffer must be written.
    ASSERT_EQ(file.write(json), json.size());
    file.close();
    JsonObject usingToken;
    ASSERT_TRUE(usingToken.loadFile(guitest::guiFixture(QStringLiteral("template-using-token.json"))));

    const QString deprecated = QStringLiteral("${flash_dir} predefined parameter usage is deprecated.");
    const QString instead = QStringLiteral("Use ${flashDir} instead");
    FlashEditorWidget page(nullptr);
    page.init();
    {
        // This log capture covers only the load, which must report each of the two deprecation
        // lines exactly once.
        guitest::LogLines lines;
        ASSERT_TRUE(page.loadFile(path, true));
        EXPECT_EQ(lines.count(LOG_WARNING, deprecated), 1);
        EXPECT_EQ(lines.count(LOG_WARNING, instead), 1);
    }
    page.onEnter();
    // The template that uses "token" is the only entry, for the onAddTemplateCommand press.
    ui(page).m_pkTemplateCombo->addItem(QStringLiteral("Flash the token"), usingToken.toQVariantMap());
    ui(page).m_pkTemplateCombo->setCurrentIndex(0);
    // Each press selects rows spread across the list and runs one slot that checks the commands
    // and configurations. Row commands - 1 is the last row once the removal press has run.
    const struct
    {
        const char* slot;
        std::vector<int> rows;
    } presses[] = {
        { "onCommandUp", { 500 } },
        { "onCommandDown", { 10, 700 } },
        { "onRemoveCommand", { 300 } },
        { "onAddTemplateCommand", { commands - 1 } },
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.slot);
        const size_t before = page.getFlashFile()->getCommandList().size();
        selectRows(ui(page).m_pkCommandView, press.rows);
        // This capture is attached to the page's own log handler, so it sees whatever the press
        // logs.
        guitest::LogLines lines(page.getLogHandler());
        invoke(page, press.slot);
        EXPECT_EQ(lines.count(LOG_WARNING, deprecated), 0);
        // An empty prefix matches every warning, so no warning of any kind is allowed. The first
        // thousand characters of the log are printed when this check fails.
        EXPECT_EQ(lines.countStartingWith(LOG_WARNING, QString()), 0)
            << lines.dump().left(1000).toStdString();
        EXPECT_TRUE(page.getCurrentFlashFile());
        // Converting to std::string compares the slot name's contents rather than pointers. The
        // count grows by one for the template press and shrinks by one for the removal.
        EXPECT_EQ(page.getFlashFile()->getCommandList().size(),
                  before + (press.slot == std::string("onAddTemplateCommand") ? 1 : 0)
                      - (press.slot == std::string("onRemoveCommand") ? 1 : 0));
    }
}

} // namespace
