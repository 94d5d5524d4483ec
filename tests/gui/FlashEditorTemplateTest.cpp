// Adding commands from command templates: the resource templates, renamed
// parameters, answer placeholders, dependencies, placement, the greedy first
// pass, and templates that fail without changing the file.

#include "FlashEditorTestSupport.h"

#include <FileBrowserWidget.h>
#include <FlashParameterValue.h>
#include <FlashParameterValueString.h>
#include <JsonObject.h>

#include <QFile>
#include <QLineEdit>

namespace {

using editortest::LoadedEditorTest;

QVariantMap templateFrom(const QByteArray& p_kJson)
{
    JsonObject object;
    EXPECT_TRUE(object.loadMemory(p_kJson));
    return object.toQVariantMap();
}

QVariantMap resourceTemplate(const QString& p_sName)
{
    QFile file(QStringLiteral(":/templates/") + p_sName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << p_sName.toStdString();
    return templateFrom(file.readAll());
}

class EditorTemplateTest : public LoadedEditorTest
{
protected:
    // Creates five empty image files in the temporary folder, so that the template answers can
    // name files that exist there.
    void SetUp() override
    {
        LoadedEditorTest::SetUp();
        // If the base setup failed fatally (the fixture did not load), the page has no file, so
        // the images are not created.
        if (HasFatalFailure()) {
            return;
        }
        for (const char* name : { "u-boot.img", "env.img", "boot.img", "rootfs.img", "fw.bin" }) {
            QFile image(QDir(m_folder.path()).filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        }
    }

    QString image(const char* p_pcName) const
    {
        return QDir(m_folder.path()).filePath(QString::fromLatin1(p_pcName));
    }

    // Makes the given template the combo's only item and selects it, so that onAddTemplateCommand
    // reads this template. Its map goes in the default user role and a source text goes in
    // Qt::UserRole + 1. The item name shows up in errors such as "Invalid template Template".
    void useTemplate(const QVariantMap& p_kTemplate, const QString& p_sName = QStringLiteral("Template"))
    {
        QComboBox* combo = ui(m_page).m_pkTemplateCombo;
        combo->clear();
        combo->addItem(p_sName, p_kTemplate);
        combo->setItemData(0, QStringLiteral("source of ") + p_sName, Qt::UserRole + 1);
        combo->setCurrentIndex(0);
    }

    // Fills the template form's fields by id, then presses OK.
    static guitest::ModalAnswerer::Action answers(const std::vector<std::pair<QString, QString>>& p_kFields)
    {
        // The lambda captures a copy of the field list because it runs later, when the form opens.
        // Each id is looked up first as a file browser, then as a line edit. An id that matches
        // neither fails the test, but OK is still pressed. An empty list just accepts every
        // default.
        return [p_kFields](QWidget* p_pkDialog) {
            for (const auto& field : p_kFields) {
                if (FileBrowserWidget* browser = p_pkDialog->findChild<FileBrowserWidget*>(field.first)) {
                    browser->setFile(field.second);
                } else if (QLineEdit* line = p_pkDialog->findChild<QLineEdit*>(field.first)) {
                    line->setText(field.second);
                } else {
                    ADD_FAILURE() << "no field " << field.first.toStdString();
                }
            }
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        };
    }

    // Collects the "args" entry of each command's JSON in master-list order. A command without one
    // gives an empty text.
    QStringList arguments() const
    {
        QStringList texts;
        for (const QSharedPointer<FlashCommand>& command : m_file->getCommandList()) {
            texts << command->toJson().toQVariantMap().value(QStringLiteral("args")).toString();
        }
        return texts;
    }
};

// The keys boot_file and boot_file_1 are both taken, so the template's boot_file parameter must
// count its suffix up past both and become boot_file_2.
TEST_F(EditorTemplateTest, TheDfuTemplateRenamesATakenParameterAndItsReference)
{
    std::map<QString, FlashParameterValueString*> options;
    options[QString()] = new FlashParameterValueString(QString(), QStringLiteral("x"), QStringLiteral("x"));
    m_file->setParameter(QSharedPointer<FlashParameter>(
        new FlashParameter(QStringLiteral("boot_file"), QStringLiteral("Taken"), options)));
    std::map<QString, FlashParameterValueString*> more;
    more[QString()] = new FlashParameterValueString(QString(), QStringLiteral("y"), QStringLiteral("y"));
    m_file->setParameter(QSharedPointer<FlashParameter>(
        new FlashParameter(QStringLiteral("boot_file_1"), QStringLiteral("Taken too"), more)));

    // The combo item name matches the name stored inside the resource template.
    useTemplate(resourceTemplate(QStringLiteral("flashWithDfu.json")),
                QStringLiteral("Flash with DFU Downloader"));
    guitest::ModalAnswerer answerer;
    answerer.then(answers({ { "u-boot_file", image("u-boot.img") },
                            { "u-boot-env_file", image("env.img") },
                            { "boot_file", image("boot.img") },
                            { "rootfs_file", image("rootfs.img") } }));
    // The fixture's five commands plus the template's five make ten. With nothing selected the
    // block goes at the end, so index 8 is the template's fourth command (boot) and index 9 its
    // fifth (rootfs).
    invoke(m_page, "onAddTemplateCommand");
    ASSERT_EQ(m_file->getCommandList().size(), 10u);
    const QStringList args = arguments();
    // The reference is renamed along with the parameter, so ${boot_file} becomes ${boot_file_2}.
    // The name rootfs_file was free and stays as it is.
    EXPECT_EQ(args[8], QStringLiteral("\"--alt\" \"boot\" \"-D\" \"${boot_file_2}\" \"-t\" \"4096\""));
    EXPECT_EQ(args[9].toStdString(),
              QStringLiteral("\"--alt\" \"rootfs\" \"-D\" \"${rootfs_file}\" \"-t\" \"4096\" \"-R\"")
                  .toStdString()); // the writer quotes every word
    const QSharedPointer<FlashParameter> renamed = m_file->getParameter(QStringLiteral("boot_file_2"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->getType(), FlashParameter::File);
    EXPECT_EQ(renamed->getName(), QStringLiteral("boot file"));
    // Only the key and the references change: the single option keeps the id boot_file, and its
    // value is the answered image.
    EXPECT_EQ(renamed->getValues().begin()->first, QStringLiteral("boot_file"));
    EXPECT_EQ(renamed->getValue()->getValue(), image("boot.img"));
    // The parameter that already held the key keeps its own label.
    EXPECT_EQ(m_file->getParameter(QStringLiteral("boot_file"))->getName(), QStringLiteral("Taken"));
    // "retry" 2 reached the model as text.
    EXPECT_EQ(m_file->getCommandList()[5]->toJson().toQVariantMap().value(QStringLiteral("retry")).toInt(),
              2);
}

TEST_F(EditorTemplateTest, AnswersReplacePlaceholdersAndReferencesStay)
{
    // gpflag is used both as the $(gpflag) answer placeholder and as the ${gpflag} reference. The
    // optional os_file has an empty default, and one command depends on it.
    const QByteArray json = R"({
        "parameters": [
            {"id": "gpflag", "label": "GP flag", "type": "text", "value": "0x80000045"},
            {"id": "os_file", "label": "OS", "type": "text", "value": "", "required": false},
            {"id": "boot", "label": "Boot", "type": "text", "value": "boot.img"}
        ],
        "commands": [
            {"tool": "adb", "timeout": 1000, "retry": 1, "description": "Flag", "args": "\"$(gpflag)\" \"${gpflag}\""},
            {"tool": "adb", "timeout": 1000, "retry": 1, "description": "OS only", "args": "\"${os_file}\"", "dependencies": ["os_file"]},
            {"tool": "adb", "timeout": 1000, "retry": 1, "description": "Greedy", "args": "\"$(gpflag)\" \"${boot}\""}
        ]})";
    useTemplate(templateFrom(json));
    guitest::ModalAnswerer answerer;
    // No fields are filled, so every parameter keeps its template value: gpflag answers 0x80000045
    // and os_file stays empty.
    answerer.then(answers({}));
    invoke(m_page, "onAddTemplateCommand");
    const QStringList args = arguments();
    // Five fixture commands plus two from the template. The "OS only" command is dropped because
    // its dependency os_file was answered with an empty text.
    ASSERT_EQ(args.size(), 7);
    // The placeholder $(gpflag) is replaced by the answer text, while ${gpflag} stays a reference
    // to the new parameter.
    EXPECT_EQ(args[5], QStringLiteral("\"0x80000045\" \"${gpflag}\""));
    // "boot" is taken, so the new parameter is boot_1; the first pass matched
    // from "$(" to the last closing brace and left the reference unrenamed.
    EXPECT_EQ(args[6], QStringLiteral("\"0x80000045\" \"${boot}\""));
    EXPECT_TRUE(m_file->getParameter(QStringLiteral("gpflag")));
    EXPECT_EQ(m_file->getParameter(QStringLiteral("gpflag"))->getValue()->getValue(),
              QStringLiteral("0x80000045"));
    // An optional parameter answered with an empty text adds no parameter, and nothing is added
    // under boot_1 either.
    EXPECT_TRUE(m_file->getParameter(QStringLiteral("os_file")).isNull());
    EXPECT_TRUE(m_file->getParameter(QStringLiteral("boot_1")).isNull());
}

TEST_F(EditorTemplateTest, EmptyOptionalAnswersAreLeftOutAndTheFileLoadsAgain)
{
    // Only the two required file answers are given. The optional OS, OS DNX, soft fuse and XXR
    // fields stay empty, and gpflag keeps its default.
    useTemplate(resourceTemplate(QStringLiteral("flashFwOsWithTrelk.json")),
                QStringLiteral("Flash FW/OS with Trelk Downloader"));
    guitest::ModalAnswerer answerer;
    answerer.then(answers({ { "ifwi_file", image("fw.bin") }, { "fw_dnx_file", image("fw.bin") } }));
    invoke(m_page, "onAddTemplateCommand");
    // The Trelk template has a single command, which lands after the five fixture commands.
    ASSERT_EQ(m_file->getCommandList().size(), 6u);
    for (const char* key : { "ifwi_file", "fw_dnx_file", "gpflag" }) {
        EXPECT_TRUE(m_file->getParameter(QString::fromLatin1(key))) << key;
    }
    for (const char* key : { "os_file", "os_dnx_file", "softfuse_file", "xxr_dnx_file" }) {
        EXPECT_TRUE(m_file->getParameter(QString::fromLatin1(key)).isNull()) << key;
    }
    // Index 5 is the template's one command. Its ifwi field holds a reference to the answered
    // parameter, while each field bound to a left-out parameter is written as an empty text.
    const QSharedPointer<FlashCommand> command = m_file->getCommandList()[5];
    EXPECT_EQ(command->toJson().toQVariantMap().value(QStringLiteral("ifwi")).toString(),
              QStringLiteral("${ifwi_file}"));
    for (const char* key : { "os", "os_dnx", "xxr_dnx", "soft_fuse" }) {
        EXPECT_TRUE(command->toJson().toQVariantMap().value(QString::fromLatin1(key)).toString().isEmpty())
            << key;
    }
    // Leaving those fields empty must keep the "full" configuration free of errors and the file
    // loadable after a write and a read-back.
    EXPECT_TRUE(m_file->getConfiguration(QStringLiteral("full"))->getError().isNull());
    EXPECT_TRUE(writesAndReadsBack(*m_file, m_folder.path()));
}

TEST_F(EditorTemplateTest, TheBlockLandsBelowTheLastSelectedRowInTheCurrentConfigurationOnly)
{
    // The third command depends on x, which this template never defines, so only T1 and T2 are
    // added. With no parameters, no form opens, which is why answered() stays 0.
    const QByteArray json = R"({"commands": [
            {"tool": "pass", "description": "T1"},
            {"tool": "pass", "description": "T2"},
            {"tool": "pass", "description": "Skipped", "dependencies": ["x"]}
        ]})";
    struct Case
    {
        const char* name;
        std::vector<int> selected;
        int firstRow;
    };
    // With no selection the block goes at the end, rows 5 and 6 after the five fixture commands.
    // With rows 1 and 3 selected, it goes below the last selected row, starting at row 4.
    const std::vector<Case> cases = { { "no selection", {}, 5 }, { "rows 1 and 3", { 1, 3 }, 4 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case, reloading a fresh copy of the fixture and the images, so
        // the first case's insertion does not shift the second case's rows.
        SetUp();
        useTemplate(templateFrom(json));
        selectRows(ui(m_page).m_pkCommandView, c.selected);
        guitest::ModalAnswerer answerer;
        invoke(m_page, "onAddTemplateCommand");
        EXPECT_EQ(answerer.answered(), 0);
        const QStringList all = describe(m_file->getCommandList());
        ASSERT_EQ(all.size(), 7);
        EXPECT_EQ(all[c.firstRow], QStringLiteral("T1"));
        EXPECT_EQ(all[c.firstRow + 1], QStringLiteral("T2"));
        // Only the current configuration, "full", runs the new commands. Each other configuration
        // gets an empty slot at the same rows, which describe shows as "-", so every list stays
        // aligned with the master list.
        const QStringList full = describe(m_file->getConfiguration(QStringLiteral("full"))->getCommands());
        EXPECT_EQ(full[c.firstRow], QStringLiteral("T1"));
        EXPECT_EQ(full[c.firstRow + 1], QStringLiteral("T2"));
        for (const char* other : { "mini", "none", "two" }) {
            const QStringList slotTexts
                = describe(m_file->getConfiguration(QString::fromLatin1(other))->getCommands());
            EXPECT_EQ(slotTexts[c.firstRow], QStringLiteral("-")) << other;
            EXPECT_EQ(slotTexts[c.firstRow + 1], QStringLiteral("-")) << other;
        }
    }
}

TEST_F(EditorTemplateTest, FailingTemplatesLeaveTheFileUnchanged)
{
    struct Case
    {
        const char* name;
        QByteArray json;
        QString box;
        QString errorLine;
    };
    // In "unknown tool", the first command is valid and refers to p. The test therefore shows that
    // neither that command nor parameter p is kept when a later command fails.
    const std::vector<Case> cases = {
        { "unknown tool",
          R"({"parameters": [{"id": "p", "label": "P", "type": "text", "value": "v"}],
              "commands": [{"tool": "pass", "description": "fine", "x": "${p}"}, {"tool": "nosuch", "description": "bad"}]})",
          QStringLiteral("Fail to create command 'nosuch'.\nCheck logs for more details."),
          QStringLiteral("Fail to create command 'nosuch'") },
        { "parameters not a list", R"({"parameters": {"id": "p"}, "commands": []})",
          QStringLiteral("Invalid template Template"), QStringLiteral("Invalid template Template") },
        { "commands not a list", R"({"commands": "pass"})", QStringLiteral("Invalid template Template"),
          QStringLiteral("Invalid template Template") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The command descriptions and the parameter count are taken before each attempt, and both
        // are compared after it.
        const QStringList before = describe(m_file->getCommandList());
        const size_t parameters = m_file->getParametersList().size();
        useTemplate(templateFrom(c.json));
        // Captures the page's log, so that each failure can be required to write exactly one
        // matching error line.
        guitest::LogLines lines(m_page.getLogHandler());
        guitest::ModalAnswerer answerer;
        // The answer form is queued only for a template with a parameter list, because the other
        // two fail before any form opens. The error box is then closed with OK.
        if (c.json.contains("\"parameters\": [")) {
            answerer.then(answers({}));
        }
        answerer.thenClick(QStringLiteral("OK"));
        invoke(m_page, "onAddTemplateCommand");
        EXPECT_EQ(answerer.texts().value(0), c.box);
        EXPECT_EQ(lines.count(1, c.errorLine), 1) << lines.dump().toStdString();
        EXPECT_EQ(describe(m_file->getCommandList()), before);
        EXPECT_EQ(m_file->getParametersList().size(), parameters);
    }
}

// Reads each packaged template and checks its name, its parameter ids in order, which of them are
// required, the gpflag default and input mask, and that every command uses the expected tool.
TEST(CommandTemplates, TheResourceTemplatesCarryTheirParametersAndCommands)
{
    struct Case
    {
        const char* file;
        QString name;
        QStringList parameters;
        QStringList required;
        int commands;
        QString tool;
        QString gpflag;
    };
    const std::vector<Case> cases = {
        { "flashWithDfu.json",
          QStringLiteral("Flash with DFU Downloader"),
          { "u-boot_file", "u-boot-env_file", "boot_file", "rootfs_file" },
          { "u-boot_file", "u-boot-env_file", "boot_file", "rootfs_file" },
          5,
          QStringLiteral("dfuDownloader"),
          QString() },
        { "flashFwOsWithTrelk.json",
          QStringLiteral("Flash FW/OS with Trelk Downloader"),
          { "ifwi_file", "fw_dnx_file", "os_file", "os_dnx_file", "softfuse_file", "xxr_dnx_file", "gpflag" },
          { "ifwi_file", "fw_dnx_file", "gpflag" },
          1,
          QStringLiteral("trelkDownloader"),
          QStringLiteral("0x80000045") },
        { "PmicNvmUpdateWithTrelk.json",
          QStringLiteral("PMIC NVM update with Trelk Downloader"),
          { "ifwi_file", "fw_dnx_file", "gpflag" },
          { "ifwi_file", "fw_dnx_file", "gpflag" },
          1,
          QStringLiteral("trelkDownloader"),
          QStringLiteral("0x80000007") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        JsonObject content;
        // setContent takes the map that resourceTemplate built from the resource JSON.
        ASSERT_TRUE(content.setContent(resourceTemplate(QString::fromLatin1(c.file))));
        QString name;
        // getString fills the string by reference and returns a conversion code, which must be
        // CONVERT_OK here.
        EXPECT_EQ(content.getString(QStringLiteral("name"), name), JsonObject::CONVERT_OK);
        EXPECT_EQ(name, c.name);
        JsonObjectList parameters;
        ASSERT_EQ(content.getObjectList(QStringLiteral("parameters"), parameters), JsonObject::CONVERT_OK);
        QStringList ids;
        QStringList required;
        for (const JsonObject& parameter : parameters) {
            QString id;
            parameter.getString(QStringLiteral("id"), id);
            ids << id;
            // isRequired starts out false, so a parameter without a "required" entry counts as
            // optional; the result of getBoolean is not checked.
            bool isRequired = false;
            parameter.getBoolean(QStringLiteral("required"), isRequired);
            if (isRequired) {
                required << id;
            }
            // The DFU template has no gpflag, so for it this branch never runs and its empty
            // expected value is unused.
            if (id == QLatin1String("gpflag")) {
                QString value;
                QString mask;
                parameter.getString(QStringLiteral("value"), value);
                parameter.getString(QStringLiteral("input_mask"), mask);
                EXPECT_EQ(value, c.gpflag);
                // Both Trelk templates must carry this same input mask on gpflag.
                EXPECT_EQ(mask, QStringLiteral("\\0\\xHHHHHHHH;_"));
            }
        }
        EXPECT_EQ(ids, c.parameters);
        EXPECT_EQ(required, c.required);
        JsonObjectList commands;
        ASSERT_EQ(content.getObjectList(QStringLiteral("commands"), commands), JsonObject::CONVERT_OK);
        // DFU has five commands and each Trelk template has one, all using the same tool.
        ASSERT_EQ(int(commands.size()), c.commands);
        for (const JsonObject& command : commands) {
            QString tool;
            command.getString(QStringLiteral("tool"), tool);
            EXPECT_EQ(tool, c.tool);
        }
    }
}

} // namespace
