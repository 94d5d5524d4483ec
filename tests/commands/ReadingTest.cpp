// Reading command entries of every kind: what each factory refuses with
// which message at which level, what it accepts, and that an accepted
// command written by toJson() reads back to an equal command.

#include "CommandsTestSupport.h"

#include <AdbFlashCommand.h>
#include <CatFlashCommand.h>
#include <FastbootFlashCommand.h>
#include <NotifierToolFlashCommand.h>
#include <PassFlashCommand.h>
#include <PopupFlashCommand.h>
#include <SetVariableFlashCommand.h>
#include <ShellFlashCommand.h>
#include <SleepFlashCommand.h>
#include <Utils.h>
#include <WaitForDeviceFlashCommand.h>

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// The whole fixture file is read again on every call; an entry name missing from it records a
// failure naming the entry and returns an empty object.
JsonObject fixtureEntry(const char* name)
{
    JsonObject all;
    EXPECT_TRUE(all.loadFile(vqtest::fixture(QStringLiteral("commands/reading-entries.json"))));
    JsonObject object;
    EXPECT_EQ(all.getObject(QString::fromLatin1(name), object), JsonObject::CONVERT_OK) << name;
    return object;
}

// A command of the entry: shell entries through the user-tool factory,
// the others through the registry.
QSharedPointer<FlashCommand> read(const char* name, const FlashVersion& version = v3())
{
    // Names starting "shell-" go straight to createShellCommand, so the shell reader's own checks
    // run whatever tool the entry names. Every other entry is looked up in the registry by its
    // tool.
    const JsonObject object = fixtureEntry(name);
    if (QByteArray(name).startsWith("shell-")) {
        // The shared pointer takes ownership of the created command; a refused entry gives null,
        // and the pointer stays null.
        return QSharedPointer<FlashCommand>(ShellFlashCommand::createShellCommand(version, object));
    }
    return FlashCommand::getCommandFromJson(version, object);
}

// One row of the refusal table: the fixture entry, whether a command must come out, and the
// messages expected.
struct ReadingCase
{
    // The key in reading-entries.json; its prefix also picks the reader in read().
    const char* entry;
    bool created;
    // The lines the message log must show, in order (others may come between).
    std::vector<Line> lines;
};

// Short names keep each table row on one line.
const int ERR = LOG_ERROR;
const int WARN = LOG_WARNING;
const int DBG = LOG_DEBUG;

Line line(int level, const char* text)
{
    return { level, QString::fromUtf8(text) };
}

// This is the registry's line after a kind refuses an entry. For example, notCreated("adb") gives:
// Cannot create command with tool "adb".
Line notCreated(const char* tool)
{
    return line(ERR, (std::string("Cannot create command with tool \"") + tool + "\"").c_str());
}

} // namespace

TEST(ReadingTest, FactoriesRefuseAndAcceptWithTheirMessages)
{
    // Fastboot and adb refusals show the shell reader's message and then the registry's line. The
    // notifier and sleep duration refusals log only at DEBUG, and the wait refusals log only the
    // registry's line.
    const std::vector<ReadingCase> cases = {
        { "shell-plain", true, {} },
        { "shell-no-args", true, {} },
        { "shell-retry-zero", true, {} },
        { "shell-tool-missing", false, { line(ERR, "Invalid 'tool' in shell command") } },
        { "shell-tool-list", false, { line(ERR, "Invalid 'tool' in shell command") } },
        { "shell-tool-empty", false, { line(ERR, "Empty 'tool' in shell command") } },
        { "shell-args-list", false, { line(ERR, "Invalid 'args' in shell command") } },
        { "shell-timeout-missing", false, { line(ERR, "Invalid 'timeout' in shell command") } },
        { "shell-timeout-negative", false, { line(ERR, "Invalid 'timeout' in shell command") } },
        { "shell-retry-text", false, { line(ERR, "Invalid 'retry' in shell command") } },
        { "shell-condition-list", false, { line(ERR, "Invalid 'successCondition' in shell command") } },
        { "shell-old-condition-list", false, { line(ERR, "Invalid 'success_condition' in shell command") } },
        { "shell-mandatory-text", false, { line(ERR, "Invalid 'mandatory' in shell command") } },
        { "shell-old-condition",
          true,
          { line(WARN, "The 'success_condition' key is deprecated in flash file"),
            line(DBG, "Please use 'successCondition' instead") } },
        { "shell-both-conditions", true, {} },
        { "fastboot-plain", true, {} },
        { "fastboot-timeout-missing",
          false,
          { line(ERR, "Invalid 'timeout' in shell command"), notCreated("fastboot") } },
        { "adb-plain", true, {} },
        { "adb-args-list", false, { line(ERR, "Invalid 'args' in shell command"), notCreated("adb") } },
        { "popup-info", true, {} },
        { "popup-capital-info", false, { line(ERR, "Invalid `type` value type in Popup command") } },
        { "popup-number-type", false, { line(ERR, "Invalid `type` value type in Popup command") } },
        { "popup-no-type", false, { line(ERR, "No key `type` in Popup command") } },
        { "popup-empty-text", false, { line(ERR, "Empty 'description' value in Popup command") } },
        { "notifier-plain", true, {} },
        { "notifier-no-source", false, { line(ERR, "No key 'source' in Notifier command") } },
        { "notifier-empty-source", false, { line(ERR, "Empty 'source' value in Notifier command") } },
        { "notifier-list-source", false, { line(ERR, "Invalid 'source' value type in Notifier command") } },
        { "notifier-text-duration",
          false,
          { line(DBG, "Invalid or missing 'duration' arg in Notifier command") } },
        { "notifier-no-duration",
          false,
          { line(DBG, "Invalid or missing 'duration' arg in Notifier command") } },
        { "sleep-plain", true, {} },
        { "sleep-no-duration", false, { line(DBG, "Invalid or missing `duration` arg in Sleep command") } },
        { "sleep-text-duration", false, { line(DBG, "Invalid or missing `duration` arg in Sleep command") } },
        { "wait-plain", true, {} },
        { "wait-dnx", true, {} },
        // The wait factory logs nothing of its own for these.
        { "wait-capital-state", false, { notCreated("waitForDevice") } },
        { "wait-no-state", false, { notCreated("waitForDevice") } },
        { "wait-no-timeout", false, { notCreated("waitForDevice") } },
        { "wait-block-scan",
          false,
          { line(WARN,
                 "waitForDevice will always time out because the scan is blocked while this command is "
                 "running"),
            notCreated("waitForDevice") } },
        { "pass-plain", true, {} },
        { "pass-no-description", false, { line(ERR, "No description value in command pass") } },
        { "set-plain", true, {} },
        { "set-default", true, {} },
        { "set-old-default",
          true,
          { line(WARN, "The 'default_value' key is deprecated in flash file"),
            line(DBG, "Please use 'defaultValue' instead") } },
        { "set-mandatory-with-default", true, {} },
        { "set-empty-description", false, { line(ERR, "Empty 'description' in setVariable command") } },
        { "set-no-variable", false, { line(ERR, "Invalid 'variable' in setVariable command") } },
        { "set-empty-variable", false, { line(ERR, "Empty 'variable' in setVariable command") } },
        { "set-mandatory-text", false, { line(ERR, "Invalid 'mandatory' in setVariable command") } },
        { "set-list-default", false, { line(ERR, "Invalid 'defaultValue' value in setVariable command") } },
        { "cat-plain", true, {} },
        { "cat-selector", true, {} },
        { "cat-no-source", false, { line(ERR, "Missing source in Cat command") } },
        { "cat-empty-source", false, { line(ERR, "Empty source in Cat command") } },
        { "cat-plain-path", false, { line(ERR, "Invalid value for source in Cat command") } },
        { "cat-two-references", false, { line(ERR, "Invalid value for source in Cat command") } },
        { "cat-text-around", false, { line(ERR, "Invalid value for source in Cat command") } },
        { "cat-capital-mode", false, { line(ERR, "Invalid `mode` value type in Cat command") } },
    };

    // Each entry gets its own recorder, so the messages of one case never satisfy another.
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.entry);
        MessageRecorder messages;
        const QSharedPointer<FlashCommand> command = read(c.entry);
        EXPECT_EQ(bool(command), c.created);
        const std::vector<Line> got = messages.lines();
        // This is the same in-order subsequence match as in the loading tests: expected lines must
        // appear in order, with any others allowed between them.
        size_t next = 0;
        for (const Line& l : got) {
            if (next < c.lines.size() && l.level == c.lines[next].level && l.text == c.lines[next].text) {
                ++next;
            }
        }
        EXPECT_EQ(next, c.lines.size()) << describe(got);
        // Refused entries may log extra errors; only accepted ones are held to the table.
        if (c.created) {
            // An accepted entry logs nothing at ERROR or WARNING but what the table names.
            for (const Line& l : got) {
                // ERROR and WARNING compare at or below LOG_WARNING, so this checks both levels
                // and lets DEBUG and INFO lines through. For example, the deprecation warning of
                // shell-old-condition passes because its row names it, while any unlisted error
                // would fail.
                if (l.level <= LOG_WARNING) {
                    bool expected = false;
                    for (const Line& e : c.lines) {
                        expected = expected || (e.level == l.level && e.text == l.text);
                    }
                    EXPECT_TRUE(expected) << l.text.toStdString();
                }
            }
        }
    }
}

TEST(ReadingTest, ShellKeysAsRead)
{
    const QSharedPointer<FlashCommand> plain = read("shell-plain");
    ASSERT_TRUE(plain);
    // "shell-" entries are made by createShellCommand, so the object is a ShellFlashCommand and
    // the static_cast matches it.
    const auto& data = static_cast<ShellFlashCommand*>(plain.data())->getShellData();
    EXPECT_EQ(data.args, (QStringList { "flash", "my file.img" }));
    EXPECT_TRUE(data.mandatory);
    EXPECT_EQ(data.timeout, 1000ull);
    EXPECT_EQ(data.retry, 2ull);
    EXPECT_TRUE(data.successCondition.isEmpty());
    // Written back, each argument stands in double quotes.
    QString args;
    // Arguments are written joined into one text, and getToolParameters() shows that same quoted
    // text.
    plain->toJson().getString(QStringLiteral("args"), args);
    EXPECT_EQ(args, QStringLiteral("\"flash\" \"my file.img\""));
    EXPECT_EQ(plain->getType(), FlashTypes::Shell);
    EXPECT_EQ(plain->getToolParameters(), QStringLiteral("\"flash\" \"my file.img\""));

    const QSharedPointer<FlashCommand> noArgs = read("shell-no-args");
    ASSERT_TRUE(noArgs);
    EXPECT_TRUE(static_cast<ShellFlashCommand*>(noArgs.data())->getShellData().args.isEmpty());
    // An entry with no arguments writes an empty args text.
    noArgs->toJson().getString(QStringLiteral("args"), args);
    EXPECT_EQ(args, QString());

    const QSharedPointer<FlashCommand> old = read("shell-old-condition");
    ASSERT_TRUE(old);
    // The deprecated key still sets the condition that is read.
    EXPECT_EQ(static_cast<ShellFlashCommand*>(old.data())->getShellData().successCondition,
              QStringLiteral("$code == 0"));
    // Only the new key is written.
    EXPECT_EQ(old->toJson().hasValue(QStringLiteral("success_condition")), JsonObject::CONVERT_MISSING);

    // The recorder starts before the read so that any deprecation warning would be caught.
    MessageRecorder messages;
    const QSharedPointer<FlashCommand> both = read("shell-both-conditions");
    ASSERT_TRUE(both);
    // With both keys present, the value read is "$code == 1" and no deprecation warning is logged.
    EXPECT_EQ(static_cast<ShellFlashCommand*>(both.data())->getShellData().successCondition,
              QStringLiteral("$code == 1"));
    EXPECT_FALSE(
        messages.has(LOG_WARNING, QStringLiteral("The 'success_condition' key is deprecated in flash file")));
}

TEST(ReadingTest, WrittenCommandsReadBackEqual)
{
    // This list also holds shell-not-mandatory and popup-question, which the refusal table does
    // not read.
    for (const char* name : { "shell-plain", "shell-no-args", "shell-retry-zero", "shell-not-mandatory",
                              "fastboot-plain", "adb-plain", "popup-info", "popup-question", "notifier-plain",
                              "sleep-plain", "wait-plain", "wait-dnx", "pass-plain", "set-plain",
                              "set-default", "set-old-default", "cat-plain", "cat-selector" }) {
        SCOPED_TRACE(name);
        const QSharedPointer<FlashCommand> first = read(name);
        ASSERT_TRUE(first);
        const JsonObject written = first->toJson();
        // The written entry goes back through the same reader as the original, chosen by the same
        // prefix rule as read().
        const QSharedPointer<FlashCommand> second = QByteArray(name).startsWith("shell-")
            ? QSharedPointer<FlashCommand>(ShellFlashCommand::createShellCommand(v3(), written))
            : FlashCommand::getCommandFromJson(v3(), written);
        ASSERT_TRUE(second);
        // className() of one class's meta-object is a single static string, so comparing the
        // pointers compares the classes.
        EXPECT_EQ(first->metaObject()->className(), second->metaObject()->className());
        // Variant maps compare keys and values regardless of the order the keys were written in.
        EXPECT_EQ(second->toJson().toQVariantMap(), written.toQVariantMap());
        EXPECT_EQ(second->getGroup(), first->getGroup());
        EXPECT_EQ(second->getPrecondition(), first->getPrecondition());
        EXPECT_EQ(second->getToolParameters(), first->getToolParameters());
        // A clone writes the same entry and outlives its source.
        QSharedPointer<FlashCommand> copy = first->clone();
        // The clone is written after first has been used, and it must give the same entry as
        // first.
        const JsonObject copied = copy->toJson();
        EXPECT_EQ(copied.toQVariantMap(), written.toQVariantMap());
    }
}

TEST(ReadingTest, WrittenValuesOfEachKind)
{
    // Converts any written value to text, so numbers compare as their decimal text; for example, a
    // retry of 1 gives "1". A missing key gives an empty text.
    const auto text = [](const JsonObject& json, const char* key) {
        QVariant value;
        json.getValue(QString::fromLatin1(key), value);
        return value.toString();
    };
    // "dnx" is read as 1 and written "dnx_fw".
    const QSharedPointer<FlashCommand> dnx = read("wait-dnx");
    ASSERT_TRUE(dnx);
    EXPECT_EQ(static_cast<WaitForDeviceFlashCommand*>(dnx.data())->getState(), DnxFw);
    EXPECT_EQ(text(dnx->toJson(), "state"), QStringLiteral("dnx_fw"));
    // A cat command ignores the file's time-out and tries.
    const QSharedPointer<FlashCommand> cat = read("cat-plain");
    ASSERT_TRUE(cat);
    // The time-out given in the cat entry is not kept; getTimeout() reports NO_TIMEOUT.
    EXPECT_EQ(cat->getTimeout(), ShellFlashCommand::NO_TIMEOUT);
    EXPECT_EQ(text(cat->toJson(), "retry"), QStringLiteral("1"));
    EXPECT_EQ(text(cat->toJson(), "timeout"), QStringLiteral("18446744073709551615"));
    EXPECT_EQ(text(cat->toJson(), "mode"), QStringLiteral("ascii"));
    // An old default value is written under the new key; a mandatory command has none.
    const QSharedPointer<FlashCommand> old = read("set-old-default");
    ASSERT_TRUE(old);
    // The value read under default_value is written under defaultValue.
    EXPECT_EQ(text(old->toJson(), "defaultValue"), QStringLiteral("5"));
    const QSharedPointer<FlashCommand> mandatory = read("set-mandatory-with-default");
    ASSERT_TRUE(mandatory);
    // A mandatory setVariable command writes no default at all, even when its entry gives one.
    EXPECT_EQ(mandatory->toJson().hasValue(QStringLiteral("defaultValue")), JsonObject::CONVERT_MISSING);
    EXPECT_TRUE(mandatory->isMandatory());
    // Texts of the simple kinds.
    EXPECT_EQ(read("sleep-plain")->getLogCommand(SharedPointer<FlashRunner>()),
              QStringLiteral("Sleeping for 2.5 seconds"));
    EXPECT_EQ(read("sleep-plain")->getToolParameters(), QStringLiteral("2500 ms"));
    EXPECT_EQ(read("pass-plain")->getLogCommand(SharedPointer<FlashRunner>()), QStringLiteral("Pass"));
    // Pass has a null parameter text, not just an empty one.
    EXPECT_TRUE(read("pass-plain")->getToolParameters().isNull());
    EXPECT_EQ(read("set-plain")->getLogCommand(SharedPointer<FlashRunner>()),
              QStringLiteral("Set variable 'v'"));
    // Nothing is expanded when reading, so ${serial} stays as written in both texts.
    EXPECT_EQ(read("popup-info")->getToolParameters(), QStringLiteral("Information: Plug ${serial}"));
    EXPECT_EQ(read("popup-info")->getLogCommand(SharedPointer<FlashRunner>()),
              QStringLiteral("Info message: Plug ${serial}"));
    EXPECT_EQ(read("notifier-plain")->getToolParameters(), QStringLiteral("\"Flashing ${serial}\""));
    EXPECT_EQ(read("cat-selector")->getToolParameters(), QStringLiteral("cat ${image,sel}"));
    EXPECT_EQ(read("wait-plain")->getToolParameters(), QStringLiteral("pos"));
}

TEST(ReadingTest, TypesLevelsAndTimeoutsOfEachKind)
{
    struct KindCase
    {
        const char* entry;
        FlashTypes::CommandType type;
        bool mandatory;
        unsigned long long timeout;
    };
    // NO_TIMEOUT is what the kinds without a time-out report from getTimeout().
    const unsigned long long none = ShellFlashCommand::NO_TIMEOUT;
    // Each kind reports a fixed type and mandatory flag; the time-outs of shell, adb, sleep and
    // wait come from their entries.
    const std::vector<KindCase> cases = {
        { "shell-not-mandatory", FlashTypes::Shell, false, 1000 },
        { "adb-plain", FlashTypes::Adb, false, 5000 },
        { "popup-info", FlashTypes::Popup, true, none },
        { "notifier-plain", FlashTypes::Notifier, true, none },
        { "sleep-plain", FlashTypes::Sleep, true, 2500 },
        { "wait-plain", FlashTypes::DeviceEnumeration, true, 120000 },
        { "pass-plain", FlashTypes::Internal, true, none },
        { "set-default", FlashTypes::Internal, false, none },
        { "cat-plain", FlashTypes::Internal, true, none },
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.entry);
        const QSharedPointer<FlashCommand> command = read(c.entry);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->getType(), c.type);
        EXPECT_EQ(command->isMandatory(), c.mandatory);
        EXPECT_EQ(command->getTimeout(), c.timeout);
    }
}

TEST(ReadingTest, NotifierLogTextShortensLongSources)
{
    struct NotifyCase
    {
        const char* source;
        const char* log;
    };
    const std::vector<NotifyCase> cases = {
        // 28 characters, characters 21 to 24 end a word followed by a blank.
        { "abcdefghij abcdefghijklm opq", "Notify abcdefghij abcdefghijklm..." },
        { "abcdefghijklmnopqrstuvw", "Notify abcdefghijklmnopqrstuvw" },
        // 30 characters whose 21st is a blank.
        { "abcdefghijklmnopqrst abcdefghi", "Notify abcdefghijklmnopqrst abcdefghi" },
    };
    // The first source is shortened: the 24 characters before the blank are kept and "..." is
    // added. The 23-character and 30-character sources are kept whole.
    for (const NotifyCase& c : cases) {
        SCOPED_TRACE(c.source);
        // A null parent, the source text and a duration of 10.
        NotifierToolFlashCommand notifier(nullptr, QString::fromLatin1(c.source), 10);
        EXPECT_EQ(notifier.getLogCommand(SharedPointer<FlashRunner>()), QString::fromLatin1(c.log));
    }
}

TEST(ReadingTest, ArgumentsRoundTripThroughTheArgsText)
{
    // The cases cover a lone blank, lone quotes, escaped quotes, a trailing backslash, doubled
    // backslashes, and several arguments in one list.
    const std::vector<QStringList> cases = {
        { " " },
        { "\"" },
        { "'" },
        { "\\\"" },
        { "a\\" },
        { "\\\\" },
        { "x\"\\" },
        { "it's", "say \"hi\"", "C:\\dir\\", "plain" },
        { "two words", "\\\"quoted\\\"" },
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char('|')).toStdString());
        // joinArguments and Utils::splitArguments must be exact inverses for every list, including
        // ones with quotes and backslashes.
        const QString text = ShellFlashCommand::joinArguments(arguments);
        EXPECT_EQ(Utils::splitArguments(text), arguments) << text.toStdString();

        // And through a whole command written and read again.
        ShellFlashCommand original(new ShellFlashCommand::ShellFlashCommandData(
            nullptr, QStringLiteral("mytool"), arguments, 1000, 1, QString(), true));
        // A description is set because entries without one can be refused, as the adb entry
        // without a description is in the loading tests.
        original.setDescription(QStringLiteral("d"));
        // This local named read hides the read() helper for the rest of the loop body.
        const QSharedPointer<FlashCommand> read(
            ShellFlashCommand::createShellCommand(v3(), original.toJson()));
        ASSERT_TRUE(read);
        EXPECT_EQ(static_cast<ShellFlashCommand*>(read.data())->getShellData().args, arguments);
    }
}

TEST(ReadingTest, EditorFormsListTheirFieldsInOrder)
{
    // Collects each field's "id" in form order; a field without an id adds an empty text.
    const auto ids = [](const JsonObjectList& fields) {
        QStringList result;
        for (const JsonObject& field : fields) {
            QString id;
            field.getString(QStringLiteral("id"), id);
            result << id;
        }
        return result;
    };
    // The forms must list their fields in exactly this order, not just contain them.
    EXPECT_EQ(ids(ShellFlashCommand::getJsonEditorInterfaceTemplate()),
              (QStringList { "description", "tool", "args", "timeout", "mandatory", "retry" }));
    EXPECT_EQ(ids(PopupFlashCommand::getJsonEditorInterfaceTemplate()),
              (QStringList { "description", "tool", "type" }));
    EXPECT_EQ(ids(NotifierToolFlashCommand::getJsonEditorInterfaceTemplate()),
              (QStringList { "description", "tool", "source", "duration" }));
    EXPECT_EQ(ids(SleepFlashCommand::getJsonEditorInterfaceTemplate()),
              (QStringList { "description", "tool", "duration" }));
    EXPECT_EQ(ids(WaitForDeviceFlashCommand::getJsonEditorInterfaceTemplate()),
              (QStringList { "description", "tool", "timeout", "state" }));
    EXPECT_EQ(ids(PassFlashCommand::getJsonEditorInterfaceTemplate()),
              (QStringList { "description", "tool" }));
    EXPECT_EQ(ids(SetVariableFlashCommand::getJsonEditorInterfaceTemplate()),
              (QStringList { "description", "tool", "variable", "mandatory", "defaultValue" }));
    EXPECT_EQ(ids(CatFlashCommand::getJsonEditorInterfaceTemplate()),
              (QStringList { "description", "tool", "source", "mode" }));

    // The tool commands name their own tool; a command's form carries its values.
    const auto value = [](const JsonObjectList& fields, const char* id) {
        for (const JsonObject& field : fields) {
            QString fieldId;
            field.getString(QStringLiteral("id"), fieldId);
            if (fieldId == QLatin1String(id)) {
                QVariant v;
                field.getValue(QStringLiteral("value"), v);
                return v;
            }
        }
        return QVariant();
    };
    // The fastboot and adb forms come with their own tool name filled in, unlike the shell form.
    EXPECT_EQ(value(FastbootFlashCommand::getJsonEditorInterfaceTemplate(), "tool").toString(),
              QStringLiteral("fastboot"));
    EXPECT_EQ(value(AdbFlashCommand::getJsonEditorInterfaceTemplate(), "tool").toString(),
              QStringLiteral("adb"));
    EXPECT_EQ(value(WaitForDeviceFlashCommand::getJsonEditorInterfaceTemplate(), "description").toString(),
              QStringLiteral("Waiting for device"));
    // A command's own form carries the values it was read with, such as the quoted args text and
    // the retry count of 2.
    const JsonObjectList shellForm = read("shell-plain")->getJsonEditorInterface();
    EXPECT_EQ(value(shellForm, "args").toString(), QStringLiteral("\"flash\" \"my file.img\""));
    EXPECT_EQ(value(shellForm, "retry").toULongLong(), 2ull);
    EXPECT_EQ(value(shellForm, "description").toString(), QStringLiteral("d"));
    // The form shows the wait state the same way the written entry does: "dnx_fw".
    EXPECT_EQ(value(read("wait-dnx")->getJsonEditorInterface(), "state").toString(),
              QStringLiteral("dnx_fw"));
    EXPECT_EQ(value(read("cat-selector")->getJsonEditorInterface(), "mode").toString(),
              QStringLiteral("hex"));
}
