// The editor page's operations on configurations, commands and parameters,
// with the forms and boxes answered by timers.

#include "FlashEditorTestSupport.h"

#include <FileBrowserWidget.h>
#include <FlashGroup.h>
#include <FlashVersion.h>
#include <FormWidget.h>
#include <JsonObject.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

namespace {

using editortest::EditorPageTest;
using editortest::LoadedEditorTest;

// Fills named line edits and picks combo texts of a dialog, then clicks a button.
guitest::ModalAnswerer::Action answerForm(const std::vector<std::pair<QString, QString>>& p_kFields,
                                          const QString& p_sButton)
{
    return [p_kFields, p_sButton](QWidget* p_pkDialog) {
        for (const auto& field : p_kFields) {
            if (QLineEdit* line = p_pkDialog->findChild<QLineEdit*>(field.first)) {
                line->setText(field.second);
            } else if (QComboBox* combo = p_pkDialog->findChild<QComboBox*>(field.first)) {
                combo->setCurrentText(field.second);
            } else if (FileBrowserWidget* browser = p_pkDialog->findChild<FileBrowserWidget*>(field.first)) {
                browser->setFile(field.second);
            } else {
                ADD_FAILURE() << "no field " << field.first.toStdString();
            }
        }
        guitest::ModalAnswerer::click(p_pkDialog, p_sButton);
    };
}

class EditorOperationsTest : public LoadedEditorTest
{
protected:
    QSharedPointer<FlashConfiguration> configuration(const char* p_pcKey) const
    {
        return m_file->getConfiguration(QString::fromLatin1(p_pcKey));
    }
    QStringList master() const { return describe(m_file->getCommandList()); }
    QStringList slotsOf(const char* p_pcKey) const { return describe(configuration(p_pcKey)->getCommands()); }
    void selectConfiguration(const char* p_pcKey)
    {
        QComboBox* combo = ui(m_page).m_pkConfigurationCombo;
        combo->setCurrentIndex(combo->findData(QString::fromLatin1(p_pcKey), Qt::UserRole));
        invoke(m_page, "onConfigurationChange");
    }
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
    FlashEditorWidget page(nullptr);
    page.init();
    guitest::ModalAnswerer answerer;
    QString preselected;
    answerer.then([&preselected](QWidget* p_pkDialog) {
        preselected = p_pkDialog->findChild<QComboBox*>(QStringLiteral("startState"))->currentText();
        answerForm({ { "id", "" }, { "name", "" } }, QStringLiteral("OK"))(p_pkDialog);
    });
    answerer.thenClick(QStringLiteral("OK"));
    answerer.then(answerForm({ { "id", "first" }, { "name", "First" }, { "startState", "Main OS" } },
                             QStringLiteral("OK")));
    invoke(page, "onAddConfiguration");
    EXPECT_EQ(preselected, QStringLiteral("Provisioning OS"));
    // The empty id and name report only the identifier.
    EXPECT_EQ(answerer.texts(), QStringList({ "Missing identifier value" }));
    const QSharedPointer<FlashFileManager> file = page.getFlashFile();
    ASSERT_TRUE(file);
    ASSERT_EQ(ui(page).m_pkConfigurationCombo->count(), 1);
    EXPECT_EQ(ui(page).m_pkConfigurationCombo->currentText(), QStringLiteral("First [0 command] [Default]"));
    const QSharedPointer<FlashConfiguration> first = file->getConfiguration(QStringLiteral("first"));
    ASSERT_TRUE(first);
    EXPECT_EQ(file->getDefaultConfiguration(), first);
    EXPECT_EQ(first->getStartState(), DeviceState::Mos);
    EXPECT_EQ(ui(page).m_pkParameterView->model()->rowCount(), 0);
    EXPECT_EQ(ui(page).m_pkCommandView->model()->rowCount(), 0);
}

TEST_F(EditorOperationsTest, ATakenIdentifierBringsTheFormBack)
{
    guitest::ModalAnswerer answerer;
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
    EXPECT_EQ(m_file->getConfigurationsList().size(), 4u);
    EXPECT_EQ(configuration("full")->getName(), QStringLiteral("Full"));
}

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
        selectConfiguration(c.current);
        // A template entry the controls have not seen yet shows whether they were updated.
        ui(m_page).m_pkTemplateCombo->clear();
        invoke(m_page, "updateUiState");
        ui(m_page).m_pkTemplateCombo->addItem(QStringLiteral("Template"));
        guitest::ModalAnswerer answerer;
        answerer.thenClick(c.answer);
        invoke(m_page, "onRemoveConfiguration");
        EXPECT_EQ(answerer.texts(), QStringList({ c.text }));
        EXPECT_EQ(m_file->getConfiguration(QStringLiteral("mini")).isNull(), c.removed);
        EXPECT_EQ(ui(m_page).m_pkAddTemplateButton->isEnabled(), c.controlsUpdated);
    }
    EXPECT_EQ(ui(m_page).m_pkConfigurationCombo->currentText(),
              QStringLiteral("Full [5 commands] [Default]"));
}

TEST_F(EditorOperationsTest, MakingTheCurrentConfigurationDefaultMovesTheMark)
{
    selectConfiguration("two");
    invoke(m_page, "onMakeConfigurationDefault");
    EXPECT_EQ(m_file->getDefaultConfiguration(), configuration("two"));
    EXPECT_EQ(ui(m_page).m_pkConfigurationCombo->currentText(), QStringLiteral("Two [2 commands] [Default]"));
    EXPECT_EQ(ui(m_page).m_pkConfigurationCombo->itemText(0), QStringLiteral("Full [5 commands]"));
    invoke(m_page, "onMakeConfigurationDefault");
    EXPECT_EQ(m_file->getDefaultConfiguration(), configuration("two"));
}

TEST_F(EditorOperationsTest, GroupsRestoreDefaultsThenCancelChangesNothing)
{
    const QSharedPointer<FlashConfiguration> full = configuration("full");
    full->setGroupEnabled(QStringLiteral("extra"), true);
    full->setGroupEnabled(QStringLiteral("radio"), false);
    std::vector<std::pair<bool, bool>> shown;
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
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::make_pair(false, true));
    EXPECT_EQ(shown[1], std::make_pair(true, false));
    EXPECT_FALSE(full->getGroups().at(QStringLiteral("radio")).m_bEnabled);
    EXPECT_TRUE(full->getGroups().at(QStringLiteral("extra")).m_bEnabled);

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectRows(ui(m_page).m_pkCommandView, c.selected);
        const QString description = QString::fromLatin1(c.name);
        guitest::ModalAnswerer answerer;
        answerer.then([&description](QWidget* p_pkDialog) {
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("args"))->setText(QStringLiteral("\"reboot\""));
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("description"))->setText(description);
            p_pkDialog->findChild<QCheckBox*>(QStringLiteral("mini"))->setChecked(false);
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        });
        invoke(m_page, "onAddCommand");
        ASSERT_EQ(answerer.answered(), 1);
        const QStringList all = master();
        EXPECT_EQ(all.indexOf(description), c.landsAt);
        EXPECT_EQ(slotsOf("full").at(c.landsAt), description);
        EXPECT_EQ(slotsOf("none").at(c.landsAt), description);
        EXPECT_EQ(slotsOf("mini").at(c.landsAt), QStringLiteral("-"));
        EXPECT_EQ(slotsOf("mini").size(), all.size());
    }
}

TEST_F(EditorOperationsTest, EditingACommandMovesItToTheTickedConfigurations)
{
    // Row 1 ("Flash modem") belongs to full and two, not to mini.
    selectRows(ui(m_page).m_pkCommandView, { 1 });
    const QSharedPointer<FlashCommand> before = m_file->getCommandList()[1];
    guitest::ModalAnswerer answerer;
    QStringList ticked;
    answerer.then([&ticked](QWidget* p_pkDialog) {
        for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
            if (box->parentWidget()->objectName() == QStringLiteral("m_pkConfigsGroup")) {
                if (box->isChecked()) {
                    ticked << box->objectName();
                }
                box->setChecked(box->objectName() == QStringLiteral("mini"));
            }
        }
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("description"))->setText(QStringLiteral("Edited"));
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    invoke(m_page, "onEditCommand");
    EXPECT_EQ(sorted(ticked), QStringList({ "full", "two" }));
    EXPECT_NE(m_file->getCommandList()[1], before);
    EXPECT_EQ(master().at(1), QStringLiteral("Edited"));
    EXPECT_EQ(slotsOf("full").at(1), QStringLiteral("-"));
    EXPECT_EQ(slotsOf("two").at(1), QStringLiteral("-"));
    EXPECT_EQ(slotsOf("mini").at(1), QStringLiteral("Edited"));
    EXPECT_EQ(m_file->getCommandList()[1]->getToolId(), QStringLiteral("fastboot"));
}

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        EXPECT_EQ(selectedRowNumbers(ui(m_page).m_pkCommandView), c.selectionAfter);
    }
}

// ---- Parameters ----

// Answers the parameter editor: removes the rows whose option ids are listed,
// then presses OK.
guitest::ModalAnswerer::Action dropOptions(const QStringList& p_kOptions)
{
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

QString inUseOption(const char* p_pcOption)
{
    return QStringLiteral(
               "The parameter value '%1' is used by at least one command.\nPlease remove or edit the "
               "related command first.")
        .arg(QString::fromLatin1(p_pcOption));
}

QString inUseParameter(const char* p_pcKey)
{
    return QStringLiteral(
               "The parameter '%1' is used by at least one command.\nPlease remove or edit the related "
               "command first.")
        .arg(QString::fromLatin1(p_pcKey));
}

TEST_F(EditorOperationsTest, EditingAParameterKeepsTheOptionsCommandsUse)
{
    // Row 3 pushes ${boot,b}; a command using ${boot,c} is added for the second case.
    // (Its selector parameter c is not declared: the check only reads the references.)
    const QSharedPointer<FlashParameter> boot = m_file->getParameter(QStringLiteral("boot"));
    struct Case
    {
        const char* name;
        QStringList dropped;
        bool extraCommand;
        QStringList boxes;
        bool changed;
    };
    const std::vector<Case> cases = {
        { "b in use", { "b" }, false, { inUseOption("b") }, false },
        { "b and c in use", { "b", "c" }, true, { inUseOption("b"), inUseOption("c") }, false },
        { "a unused", { "a" }, false, {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorOperationsTest::SetUp();
        if (c.extraCommand) {
            JsonObject object;
            object.loadMemory(
                R"({"tool": "adb", "args": "push ${boot,c} /data", "description": "Push C", "timeout": 1000, "retry": 1})");
            m_file->appendCommand(
                FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), object));
        }
        const QSharedPointer<FlashParameter> before = m_file->getParameter(QStringLiteral("boot"));
        selectRows(ui(m_page).m_pkParameterView, { 1 });
        guitest::ModalAnswerer answerer;
        answerer.then(dropOptions(c.dropped));
        for (int i = 0; i < c.boxes.size(); ++i) {
            answerer.thenClick(QStringLiteral("OK"));
        }
        invoke(m_page, "onEditParameter");
        EXPECT_EQ(answerer.texts(), c.boxes);
        const QSharedPointer<FlashParameter> after = m_file->getParameter(QStringLiteral("boot"));
        EXPECT_EQ(after != before, c.changed);
        if (c.changed) {
            EXPECT_EQ(after->getValues().count(QStringLiteral("a")), 0u);
            EXPECT_EQ(after->getValues().size(), 2u);
            for (const auto& entry : m_file->getConfigurationsList()) {
                EXPECT_EQ(entry.second->getParameter(QStringLiteral("boot")), after)
                    << entry.first.toStdString();
            }
            // mini chose a, which is gone: the editor reports the choice and the configuration keeps it.
            EXPECT_EQ(configuration("mini")->getParameterValueId(QStringLiteral("boot")),
                      QStringLiteral("a"));
            EXPECT_EQ(configuration("full")->getParameterValueId(QStringLiteral("boot")),
                      QStringLiteral("b"));
        }
    }
}

TEST_F(EditorOperationsTest, AddingOverAnExistingKeyRunsTheEditsCheckFirst)
{
    struct Case
    {
        const char* name;
        const char* key;
        QStringList boxes;
        bool replaced;
    };
    // A new "boot" with one option a would drop b, which row 3 uses; a new
    // "b" replaces the one no command names.
    const std::vector<Case> cases = {
        { "boot in use", "boot", { inUseOption("b") }, false },
        { "b unused", "b", {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSharedPointer<FlashParameter> before = m_file->getParameter(QString::fromLatin1(c.key));
        guitest::ModalAnswerer answerer;
        answerer.then([&c](QWidget* p_pkDialog) {
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkId"))->setText(QString::fromLatin1(c.key));
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkName"))->setText(QStringLiteral("New"));
            p_pkDialog->findChild<QRadioButton*>(QStringLiteral("m_pkTextRadio"))->click();
            QTimer::singleShot(0, [] {
                QWidget* option = QApplication::activeModalWidget();
                option->findChild<QLineEdit*>(QStringLiteral("id"))->setText(QStringLiteral("a"));
                option->findChild<QLineEdit*>(QStringLiteral("value"))->setText(QStringLiteral("new-a"));
                guitest::ModalAnswerer::click(option, QStringLiteral("OK"));
            });
            p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkAddButton"))->click();
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        });
        for (int i = 0; i < c.boxes.size(); ++i) {
            answerer.thenClick(QStringLiteral("OK"));
        }
        invoke(m_page, "onAddParameter");
        EXPECT_EQ(answerer.texts(), c.boxes);
        const QSharedPointer<FlashParameter> after = m_file->getParameter(QString::fromLatin1(c.key));
        EXPECT_EQ(after != before, c.replaced);
        if (c.replaced) {
            EXPECT_EQ(after->getName(), QStringLiteral("New"));
            for (const auto& entry : m_file->getConfigurationsList()) {
                EXPECT_EQ(entry.second->getParameter(QString::fromLatin1(c.key)), after);
            }
        }
    }
}

TEST_F(EditorOperationsTest, RemovingParametersSkipsTheOnesInUse)
{
    // Rows b, boot and modem; without row 1 nothing names modem, and no
    // command names b as a key, while rows 0 and 3 use boot.
    selectRows(ui(m_page).m_pkCommandView, { 1 });
    invoke(m_page, "onRemoveCommand");
    selectRows(ui(m_page).m_pkParameterView, { 0, 1, 2 });
    guitest::ModalAnswerer answerer;
    answerer.thenClick(QStringLiteral("OK"));
    invoke(m_page, "onRemoveParameter");
    EXPECT_EQ(answerer.texts(), QStringList({ inUseParameter("boot") }));
    for (const char* key : { "b", "modem" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(m_file->getParameter(QString::fromLatin1(key)).isNull());
        for (const auto& entry : m_file->getConfigurationsList()) {
            EXPECT_TRUE(entry.second->getParameter(QString::fromLatin1(key)).isNull());
        }
    }
    EXPECT_TRUE(m_file->getParameter(QStringLiteral("boot")));
    for (const auto& entry : m_file->getConfigurationsList()) {
        EXPECT_TRUE(entry.second->getParameter(QStringLiteral("boot")));
    }
    EXPECT_EQ(ui(m_page).m_pkParameterView->model()->rowCount(), 1);
}

} // namespace
