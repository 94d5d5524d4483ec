// The command editor: its tool list (built-in kinds and external tools,
// sorted), the configuration check boxes, attaching commands of listed and
// unlisted kinds, groups, and building the command on OK.

#include "GuiTestSupport.h"

#include <CommandEditor.h>
#include <ExternalToolManager.h>
#include <FlashCommand.h>
#include <FlashFileManager.h>
#include <FlashGroup.h>
#include <FlashUtils.h>
#include <FlashVersion.h>
#include <FormWidget.h>
#include <JsonObject.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using Activations = std::list<CommandEditor::ConfigActivation>;

class CommandEditorTest : public ::testing::Test
{
protected:
    // Tools added through addTool live in the shared FlashUtils::m_pkManager, so each id is
    // removed again here; otherwise later tests would see them in the tool list and its count.
    void TearDown() override
    {
        for (const QString& id : m_addedTools) {
            FlashUtils::m_pkManager->removeTool(id);
        }
    }

    // Points the id at /usr/bin/true and records it for TearDown. With p_bRegister false,
    // registerTools is not called, which the ghost test relies on: the id is listed by the editor,
    // but no command can be built for it.
    void addTool(const QString& p_sId, bool p_bRegister)
    {
        FlashUtils::m_pkManager->setTool(p_sId, QStringLiteral("/usr/bin/true"));
        m_addedTools << p_sId;
        if (p_bRegister) {
            FlashUtils::m_pkManager->registerTools();
        }
    }

    // Looks the combo up by object name; the tests dereference the result directly, so a renamed
    // widget shows up as a crash rather than as a failed expectation.
    static QComboBox* tools(const CommandEditor& p_kEditor)
    {
        return p_kEditor.findChild<QComboBox*>(QStringLiteral("m_pkCommandType"));
    }
    static QComboBox* groups(const CommandEditor& p_kEditor)
    {
        return p_kEditor.findChild<QComboBox*>(QStringLiteral("m_pkCommandGroup"));
    }
    // Collects the entry texts in display order, so tests can compare the whole list and find
    // indexes with indexOf.
    static QStringList texts(const QComboBox* p_pkCombo)
    {
        QStringList all;
        for (int i = 0; i < p_pkCombo->count(); ++i) {
            all << p_pkCombo->itemText(i);
        }
        return all;
    }
    // Reads the "tool" value the form currently holds; this is the lower-case id, such as
    // "fastboot", not the listed text "Fastboot".
    static QString formTool(const CommandEditor& p_kEditor)
    {
        QString tool;
        p_kEditor.formWidget()->getFormData().getString(QStringLiteral("tool"), tool);
        return tool;
    }
    // The ASSERT_NE only returns from this helper, because gtest fatal assertions end just the
    // current function; the calling test goes on, but the failure is still recorded.
    static void setField(const CommandEditor& p_kEditor, const char* p_pcId, const QString& p_sText)
    {
        QLineEdit* line = p_kEditor.formWidget()->findChild<QLineEdit*>(QString::fromLatin1(p_pcId));
        ASSERT_NE(line, nullptr) << p_pcId;
        line->setText(p_sText);
    }
    // Builds ids cfg0, cfg1, … with labels Config 0, Config 1, …, active on even indexes; for
    // example, a count of 3 gives cfg0 active, cfg1 inactive and cfg2 active.
    static Activations activations(int p_iCount)
    {
        Activations list;
        for (int i = 0; i < p_iCount; ++i) {
            list.push_back(
                { QStringLiteral("cfg%1").arg(i), QStringLiteral("Config %1").arg(i), i % 2 == 0 });
        }
        return list;
    }
    // A parse failure is only an EXPECT, so the test continues and gets whatever
    // getCommandFromJson returns; callers ASSERT on that result.
    static QSharedPointer<FlashCommand> command(const QString& p_sJson)
    {
        JsonObject object;
        EXPECT_TRUE(object.loadMemory(p_sJson.toUtf8()));
        return FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), object);
    }

    // A command's entry as indented JSON text, for readable differences.
    static std::string jsonText(const FlashCommand& p_kCommand)
    {
        // QJsonObject keeps its keys sorted, so two commands with the same values give the same
        // text whatever order their fields were set in.
        return QJsonDocument::fromVariant(p_kCommand.toJson().toQVariantMap()).toJson().toStdString();
    }

    // Ids to remove in TearDown; the order of adding is kept.
    QStringList m_addedTools;
};

// Nine built-in kinds, sorted by listed text. Fastboot is preselected, and no group entries exist
// until fillCommandGroups is called.
TEST_F(CommandEditorTest, AFreshEditorListsTheKindsSortedWithFastbootSelected)
{
    CommandEditor editor(nullptr);
    EXPECT_EQ(texts(tools(editor)),
              QStringList({ "ADB", "DFU Downloader", "Fastboot", "JLink Downloader", "Notifier", "Popup",
                            "Sleep", "Trelk Downloader", "Wait for device" }));
    EXPECT_EQ(tools(editor)->currentText(), QStringLiteral("Fastboot"));
    EXPECT_EQ(formTool(editor), QStringLiteral("fastboot"));
    EXPECT_EQ(groups(editor)->count(), 0);
}

TEST_F(CommandEditorTest, ExternalToolsAreListedUnderTheirIdsAndBuildShellCommands)
{
    addTool(QStringLiteral("mytool"), true);
    addTool(QStringLiteral("Zflasher"), true);
    CommandEditor editor(nullptr);
    const QStringList listed = texts(tools(editor));
    // Nine built-in kinds plus the two added tools gives 11.
    ASSERT_EQ(listed.size(), 11);
    // The toolkit's default order is case-sensitive: upper case first.
    EXPECT_EQ(listed.indexOf("Zflasher"), 9);
    // "Zflasher" follows "Wait for device" at index 9, and lower-case "mytool" sorts after every
    // upper-case text, so it is last at 10.
    EXPECT_EQ(listed.indexOf("mytool"), 10);

    tools(editor)->setCurrentIndex(listed.indexOf("mytool"));
    EXPECT_EQ(formTool(editor), QStringLiteral("mytool"));
    setField(editor, "args", QStringLiteral("\"--go\""));
    setField(editor, "description", QStringLiteral("Run my tool"));
    // Attaching a null command here does not reset the tool or fields chosen above; the built
    // command still has the id mytool.
    editor.attachCommand(QSharedPointer<FlashCommand>(), activations(2));
    QSharedPointer<FlashCommand> built;
    Activations result;
    editor.getCommand(built, result);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->getToolId(), QStringLiteral("mytool"));
    // An external tool id builds a shell command, not one of the built-in kinds.
    EXPECT_TRUE(built->inherits("ShellFlashCommand"));
}

// Check boxes are placed left to right, three per row. For example, 7 configurations give rows of
// 3, 3 and 1, and 0 configurations give an empty grid and an empty perRow.
TEST_F(CommandEditorTest, CheckBoxesFillRowsOfThree)
{
    struct Case
    {
        int count;
        std::vector<int> perRow;
    };
    const std::vector<Case> cases = { { 3, { 3 } }, { 7, { 3, 3, 1 } }, { 0, {} } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        CommandEditor editor(nullptr);
        ASSERT_TRUE(editor.attachCommand(QSharedPointer<FlashCommand>(), activations(c.count)));
        QGridLayout* grid = editor.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
        ASSERT_NE(grid, nullptr);
        std::vector<int> perRow;
        // Grid items are read in the order they were added, so item i must sit in column i % 3 and
        // carry the ids, labels and active state made by activations.
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            EXPECT_EQ(column, i % 3);
            // The first item of a new row grows perRow, so perRow ends with one count per row that
            // was used.
            if (int(perRow.size()) <= row) {
                perRow.resize(row + 1);
            }
            ++perRow[row];
            QCheckBox* box = qobject_cast<QCheckBox*>(grid->itemAt(i)->widget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), QStringLiteral("cfg%1").arg(i));
            EXPECT_EQ(box->text(), QStringLiteral("Config %1").arg(i));
            EXPECT_EQ(box->isChecked(), i % 2 == 0);
        }
        EXPECT_EQ(perRow, c.perRow);
    }
}

// Attaching twice with the same three ids must not duplicate the check boxes; getCommand reports
// cfg0, cfg1 and cfg2 once each, in order.
TEST_F(CommandEditorTest, ASecondAttachReportsEachConfigurationOnce)
{
    CommandEditor editor(nullptr);
    editor.attachCommand(QSharedPointer<FlashCommand>(), activations(3));
    editor.attachCommand(QSharedPointer<FlashCommand>(), activations(3));
    setField(editor, "args", QStringLiteral("\"reboot\""));
    setField(editor, "description", QStringLiteral("Reboot"));
    QSharedPointer<FlashCommand> built;
    Activations result;
    editor.getCommand(built, result);
    ASSERT_TRUE(built);
    QStringList ids;
    for (const CommandEditor::ConfigActivation& activation : result) {
        ids << activation.m_sConfigurationId;
    }
    EXPECT_EQ(ids, QStringList({ "cfg0", "cfg1", "cfg2" }));
}

// fillCommandGroups lists "none" first, then each group under its display name "Radio", not its id
// "radio".
TEST_F(CommandEditorTest, AttachingACommandLoadsItsFormAndGroup)
{
    std::map<QString, QSharedPointer<FlashGroup>> fileGroups;
    fileGroups[QStringLiteral("radio")].reset(
        new FlashGroup(QStringLiteral("radio"), QStringLiteral("Radio"), QStringLiteral("Radio commands")));
    struct Case
    {
        const char* name;
        QString json;
        QString tool;
        QString listed;
        QString group;
    };
    const std::vector<Case> cases = {
        { "listed kind",
          QStringLiteral(
              R"({"tool": "adb", "args": "reboot", "description": "Reboot", "group": "radio", "timeout": 1000, "retry": 1})"),
          QStringLiteral("adb"), QStringLiteral("ADB"), QStringLiteral("Radio") },
        { "no group", QStringLiteral(R"({"tool": "sleep", "duration": 10, "description": "Wait"})"),
          QStringLiteral("sleep"), QStringLiteral("Sleep"), QStringLiteral("none") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandEditor editor(nullptr);
        editor.fillCommandGroups(fileGroups);
        EXPECT_EQ(texts(groups(editor)), QStringList({ "none", "Radio" }));
        const QSharedPointer<FlashCommand> attached = command(c.json);
        ASSERT_TRUE(attached);
        QString group;
        JsonObject object;
        // The group is read from the same JSON text and set on the command before attaching. The
        // "no group" case has no "group" key, and its expected selection is "none".
        object.loadMemory(c.json.toUtf8());
        object.getString(QStringLiteral("group"), group);
        attached->setGroup(group);
        ASSERT_TRUE(editor.attachCommand(attached, activations(4)));
        EXPECT_EQ(tools(editor)->currentText(), c.listed);
        EXPECT_EQ(formTool(editor), c.tool);
        EXPECT_EQ(groups(editor)->currentText(), c.group);
        // activations(4) must yield exactly four check boxes inside the configurations group box.
        EXPECT_EQ(editor.findChild<QGroupBox*>(QStringLiteral("m_pkConfigsGroup"))
                      ->findChildren<QCheckBox*>()
                      .size(),
                  4);
    }
}

// Each kind of every-command-kind.json attached and confirmed unchanged: a
// kind with a form comes back equal, with the fields its form does not show
// (precondition, success condition) and its group; a kind without a form is
// refused, so that the form of another kind cannot replace it.
TEST_F(CommandEditorTest, EveryCommandKindAttachedAndConfirmedUnchangedComesBackEqual)
{
    addTool(QStringLiteral("mytool"), true);
    std::map<QString, QSharedPointer<FlashGroup>> fileGroups;
    fileGroups[QStringLiteral("radio")].reset(
        new FlashGroup(QStringLiteral("radio"), QStringLiteral("Radio"), QStringLiteral("Radio commands")));
    JsonObject kinds;
    ASSERT_TRUE(kinds.loadFile(guitest::guiFixture(QStringLiteral("every-command-kind.json"))));
    // These kinds have no form; attachCommand must return false for them.
    const QStringList withoutForm = { "pass", "setVariable", "cat" };
    const QVariantMap entries = kinds.toQVariantMap();
    // QVariantMap iterates in key order, so the kinds are checked alphabetically by name.
    ASSERT_EQ(entries.size(), 13);
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        JsonObject entry;
        ASSERT_TRUE(entry.setContent(it.value()));
        const QSharedPointer<FlashCommand> attached
            = FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry);
        ASSERT_TRUE(attached);
        // A missing "group" key gives an invalid QVariant, whose toString is empty.
        attached->setGroup(it.value().toMap().value(QStringLiteral("group")).toString());
        CommandEditor editor(nullptr);
        editor.fillCommandGroups(fileGroups);
        const bool listed = !withoutForm.contains(it.key());
        EXPECT_EQ(editor.attachCommand(attached, activations(2)), listed);
        if (!listed) {
            continue;
        }
        // The form shows the command's own values, not the kind's defaults.
        QString description;
        editor.formWidget()->getFormData().getString(QStringLiteral("description"), description);
        EXPECT_EQ(description, attached->getDescription());
        QSharedPointer<FlashCommand> built;
        Activations result;
        editor.getCommand(built, result);
        ASSERT_TRUE(built);
        // Confirming builds a new command object rather than handing back the attached one, yet
        // its JSON and group must match.
        EXPECT_NE(built, attached);
        EXPECT_EQ(jsonText(*built), jsonText(*attached));
        EXPECT_EQ(built->getGroup(), attached->getGroup());
        // Both configurations passed to attachCommand are reported back.
        EXPECT_EQ(result.size(), 2u);
    }
}

// Entry 0 is "none"; choosing it clears the group even though the attached command was in "radio".
TEST_F(CommandEditorTest, TheGroupEntryNoneGivesTheEmptyGroup)
{
    std::map<QString, QSharedPointer<FlashGroup>> fileGroups;
    fileGroups[QStringLiteral("radio")].reset(
        new FlashGroup(QStringLiteral("radio"), QStringLiteral("Radio"), QStringLiteral("Radio commands")));
    CommandEditor editor(nullptr);
    editor.fillCommandGroups(fileGroups);
    const QSharedPointer<FlashCommand> attached = command(
        R"({"tool": "adb", "args": "reboot", "description": "Reboot", "timeout": 1000, "retry": 1})");
    attached->setGroup(QStringLiteral("radio"));
    editor.attachCommand(attached, activations(1));
    EXPECT_EQ(groups(editor)->currentText(), QStringLiteral("Radio"));
    groups(editor)->setCurrentIndex(0);
    QSharedPointer<FlashCommand> built;
    Activations result;
    editor.getCommand(built, result);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->getGroup(), QString());
    EXPECT_TRUE(built->getGroup().isEmpty());
}

// The listed text "JLink Downloader" maps to the tool id jlinkDownloader. activations(1) holds
// only cfg0, which is active because index 0 is even.
TEST_F(CommandEditorTest, TheJLinkEntryBuildsAJLinkCommand)
{
    CommandEditor editor(nullptr);
    tools(editor)->setCurrentIndex(texts(tools(editor)).indexOf("JLink Downloader"));
    setField(editor, "args", QStringLiteral("\"-CommanderScript\" \"flash.jlink\""));
    setField(editor, "description", QStringLiteral("Flash with J-Link"));
    editor.attachCommand(QSharedPointer<FlashCommand>(), activations(1));
    QSharedPointer<FlashCommand> built;
    Activations result;
    editor.getCommand(built, result);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->getToolId(), QStringLiteral("jlinkDownloader"));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result.front().m_bActive);
}

// "ghost" is set but never registered, so it appears in the list, yet building fails.
TEST_F(CommandEditorTest, AToolTheRegistryDoesNotKnowGivesANullCommandAndTheTwoLineBox)
{
    addTool(QStringLiteral("ghost"), false);
    CommandEditor editor(nullptr);
    tools(editor)->setCurrentIndex(texts(tools(editor)).indexOf("ghost"));
    setField(editor, "args", QStringLiteral("\"x\""));
    editor.attachCommand(QSharedPointer<FlashCommand>(), activations(2));
    QSharedPointer<FlashCommand> built = command(R"({"tool": "pass", "description": "held before"})");
    ASSERT_TRUE(built);
    Activations result = activations(1);
    // The answerer is armed before getCommand because the error box is modal, and clicking OK lets
    // getCommand return.
    guitest::ModalAnswerer answerer;
    answerer.thenClick(QStringLiteral("OK"));
    editor.getCommand(built, result);
    // The pass command that built held before the call is replaced with null.
    EXPECT_TRUE(built.isNull());
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_EQ(answerer.texts().front(),
              QStringLiteral("Fail to create command 'ghost'.\nCheck logs for more details."));
    // result keeps its one prior entry rather than the two configurations that were attached.
    EXPECT_EQ(result.size(), 1u);
}

// A null command with no configurations is still accepted, and the preselected Fastboot entry
// stays.
TEST_F(CommandEditorTest, ANullCommandWithoutAToolFieldIsStillAttached)
{
    CommandEditor editor(nullptr);
    EXPECT_TRUE(editor.attachCommand(QSharedPointer<FlashCommand>(), Activations()));
    EXPECT_EQ(tools(editor)->currentText(), QStringLiteral("Fastboot"));
}

} // namespace
