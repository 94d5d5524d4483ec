// Flash files loaded with the real command kinds: variables whose
// sub-command is a real outside-program command, what the reader refuses as
// a sub-command, user tools becoming kinds of later loads, and a whole
// configuration run whose variable takes its value from a tool's output.

#include "CommandsTestSupport.h"

#include <CatFlashCommand.h>
#include <FlashFileManager.h>
#include <FlashVariable.h>
#include <FlashVariableValue.h>
#include <ShellFlashCommand.h>

#include <QDir>

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// A 3.0 file with one variable parameter "v" defined by the JSON text and
// one pass command.
QByteArray fileWithVariable(const QByteArray& variable)
{
    // The variable text is spliced in as the value of "v", so it must be one complete JSON object;
    // the "image" parameter is what the cat case's "${image}" source refers to.
    return R"json({"flash": {"version": "3.0", "parameters": {"image": {"type": "file", "name": "Image",
        "description": "An image", "value": "variable-from-cat-of-tool-output.json"},
        "v": )json"
        + variable + R"json(},
        "configurations": {"c": {"name": "C", "description": "d", "startState": "mos", "default": true}},
        "commands": [{"tool": "pass", "description": "nothing"}]}})json";
}

// Every test loads with the same fixture folder and flag, so cases differ only in their text; a
// null result means the reader refused the file.
QSharedPointer<FlashFileManager> load(const QByteArray& text)
{
    return FlashFileManager::loadFromMemory(vqtest::fixture(QStringLiteral("commands")), text, true);
}

// Returns null both when there is no parameter "v" and when "v" is not a variable parameter, so
// callers' ASSERT_TRUE fails instead of dereferencing null.
QSharedPointer<FlashVariableValue> variableOf(const QSharedPointer<FlashFileManager>& file)
{
    const auto it = file->getParametersList().find(QStringLiteral("v"));
    if (it == file->getParametersList().end()) {
        return QSharedPointer<FlashVariableValue>();
    }
    // dynamicCast gives null when the parameter named "v" is of another parameter kind.
    const QSharedPointer<FlashVariable> variable = it->second.dynamicCast<FlashVariable>();
    return variable ? variable->getVariableValue() : QSharedPointer<FlashVariableValue>();
}

// A variable whose adb sub-command's output goes through this filter.
QByteArray variableWithFilter(const QByteArray& filter)
{
    // The filter is spliced between JSON quotes, so its backslashes must already be doubled for
    // JSON. For example, the C++ literal "(\\\\w{2,1000})" becomes the JSON text (\\w{2,1000}),
    // which reads as the pattern (\w{2,1000}). The adb sub-command has no args.
    return R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$1", "filter": ")json"
        + filter
        + R"json(", "subCommand": {"tool": "adb", "description": "d", "timeout": 1000, "retry": 1}})json";
}

// Groups nested this deep around one character.
QByteArray nestedGroups(int depth)
{
    // The result has depth + 1 + depth characters: depth 2 gives "((a))", and depth 256 gives 513
    // characters.
    return QByteArray(depth, '(') + 'a' + QByteArray(depth, ')');
}

} // namespace

TEST(FlashFileLoadingTest, VariableSubCommandsOfTheRealKinds)
{
    // filter and computed are the pattern and replacement a loaded variable must hold;
    // subCommandClass is null and both texts are empty for the cases the reader refuses.
    struct VariableCase
    {
        const char* name;
        QByteArray variable;
        bool loaded;
        std::vector<Line> lines; // in order, at ERROR unless said
        const char* subCommandClass;
        QString filter;
        QString computed;
    };
    // The first case shows the defaults without a "filter" key: the pattern becomes ^.*$ and the
    // replacement $0, even though computedValue says $1. With a filter, computedValue is kept.
    // Depth 256 loads and 257 is refused, which marks the boundary.
    const std::vector<VariableCase> cases = {
        { "adb sub-command without filter",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$1",
              "subCommand": {"tool": "adb", "description": "d", "args": "get-serialno", "timeout": 1000, "retry": 1}})json",
          true,
          {},
          "AdbFlashCommand",
          QStringLiteral("^.*$"),
          QStringLiteral("$0") },
        { "cat sub-command with filter",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$1", "filter": "(\\w+)",
              "subCommand": {"tool": "cat", "description": "d", "source": "${image}", "mode": "hex"}})json",
          true,
          {},
          "CatFlashCommand",
          QStringLiteral("(\\w+)"),
          QStringLiteral("$1") },
        { "unbalanced filter",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$1", "filter": "(",
              "subCommand": {"tool": "adb", "description": "d", "timeout": 1000, "retry": 1}})json",
          false,
          { { LOG_ERROR, "Invalid filter regular expression in variable parameter" } },
          nullptr,
          {},
          {} },
        // The expression compiler recurses once per nested group: 20,000
        // levels (a 40 KB filter) would overflow its stack.
        { "filter nested 20,000 groups deep",
          variableWithFilter(nestedGroups(20000)),
          false,
          { { LOG_ERROR, "Invalid filter regular expression in variable parameter" } },
          nullptr,
          {},
          {} },
        { "filter nested 257 groups deep",
          variableWithFilter(nestedGroups(257)),
          false,
          { { LOG_ERROR, "Invalid filter regular expression in variable parameter" } },
          nullptr,
          {},
          {} },
        { "filter nested 256 groups deep",
          variableWithFilter(nestedGroups(256)),
          true,
          {},
          "AdbFlashCommand",
          QString::fromLatin1(nestedGroups(256)),
          QStringLiteral("$1") },
        // Each count copies the group before it: a million copies would
        // exhaust memory.
        { "filter of nested counts",
          variableWithFilter("(a{1000}){1000}"),
          false,
          { { LOG_ERROR, "Invalid filter regular expression in variable parameter" } },
          nullptr,
          {},
          {} },
        { "filter with a large single count",
          variableWithFilter("(\\\\w{2,1000})"),
          true,
          {},
          "AdbFlashCommand",
          QStringLiteral("(\\w{2,1000})"),
          QStringLiteral("$1") },
        { "firmware-download sub-command",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$0",
              "subCommand": {"tool": "trelkDownloader", "ifwi": "i", "ifwi_dnx": "d", "gpflag": "g"}})json",
          false,
          { { LOG_ERROR, "Unsupported shell sub-command in variable parameter" } },
          nullptr,
          {},
          {} },
        { "DFU sub-command",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$0",
              "subCommand": {"tool": "dfuDownloader", "description": "d", "args": "-l", "timeout": 1000, "retry": 1}})json",
          true,
          {},
          "DFUFlashCommand",
          QStringLiteral("^.*$"),
          QStringLiteral("$0") },
        { "pop-up sub-command",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$0",
              "subCommand": {"tool": "popup", "description": "d", "type": "info"}})json",
          false,
          { { LOG_ERROR, "Unsupported sub-command in variable parameter" } },
          nullptr,
          {},
          {} },
        { "sleep sub-command",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$0",
              "subCommand": {"tool": "sleep", "description": "d", "duration": 1}})json",
          false,
          { { LOG_ERROR, "Unsupported sub-command in variable parameter" } },
          nullptr,
          {},
          {} },
        { "unregistered tool",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$0",
              "subCommand": {"tool": "nosuchtool", "description": "d", "timeout": 1, "retry": 1}})json",
          false,
          { { LOG_ERROR, "Cannot create command, unknown tool 'nosuchtool'" },
            { LOG_ERROR, "Unrecognized sub-command in variable parameter" } },
          nullptr,
          {},
          {} },
        { "sub-command without description",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$0",
              "subCommand": {"tool": "adb", "timeout": 1, "retry": 1}})json",
          false,
          { { LOG_ERROR, "No description value in command adb" },
            { LOG_ERROR, "Unrecognized sub-command in variable parameter" } },
          nullptr,
          {},
          {} },
        { "shell refusal inside the sub-command",
          R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$0",
              "subCommand": {"tool": "adb", "description": "d", "args": ["x"], "timeout": 1, "retry": 1}})json",
          false,
          { { LOG_ERROR, "Invalid 'args' in shell command" },
            { LOG_ERROR, "Unrecognized sub-command in variable parameter" } },
          nullptr,
          {},
          {} },
    };
    // Each case uses its own recorder and file, so no message or state carries over from one case
    // to the next.
    for (const VariableCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        const QSharedPointer<FlashFileManager> file = load(fileWithVariable(c.variable));
        EXPECT_EQ(bool(file), c.loaded) << describe(messages.lines());
        const std::vector<Line> got = messages.lines();
        // next counts the expected lines found in order, and other lines may come between them.
        // For expected [A, B] and got [B, A, X, B], the first B is skipped, A matches, and the
        // last B matches, so next ends at 2.
        size_t next = 0;
        for (const Line& l : got) {
            if (next < c.lines.size() && l.level == c.lines[next].level && l.text == c.lines[next].text) {
                ++next;
            }
        }
        EXPECT_EQ(next, c.lines.size()) << describe(got);
        // A refused file has no variable to inspect, so only its messages are checked.
        if (file) {
            const QSharedPointer<FlashVariableValue> value = variableOf(file);
            ASSERT_TRUE(value);
            ASSERT_TRUE(value->getSubCommand());
            // className() names the exact class of the object, not a base class, so a subclass
            // would not match here.
            EXPECT_STREQ(value->getSubCommand()->metaObject()->className(), c.subCommandClass);
            // pattern() is the stored expression text, so the default ^.*$ of an unfiltered
            // variable shows up here.
            EXPECT_EQ(value->getFilter().pattern(), c.filter);
            EXPECT_EQ(value->getReplacement(), c.computed);
        }
    }
}

TEST(FlashFileLoadingTest, WrittenFileKeepsTheSubCommand)
{
    const QSharedPointer<FlashFileManager> file = load(fileWithVariable(
        R"json({"type": "variable", "name": "V", "description": "d", "computedValue": "$1", "filter": "(\\w+)",
            "subCommand": {"tool": "cat", "description": "d", "source": "${image}", "mode": "hex"}})json"));
    ASSERT_TRUE(file);
    // Writing from a clone also checks that cloning keeps the variable's sub-command.
    const QSharedPointer<FlashFileManager> copy = file->clone();
    ASSERT_TRUE(copy);
    // The document is written relative to the same folder it is read from again, so the "image"
    // value resolves the same way both times.
    const JsonObject written = copy->toJson(vqtest::fixture(QStringLiteral("commands")));
    const QSharedPointer<FlashFileManager> again
        = FlashFileManager::loadFromJson(vqtest::fixture(QStringLiteral("commands")), written, true);
    ASSERT_TRUE(again);
    const QSharedPointer<FlashVariableValue> value = variableOf(again);
    ASSERT_TRUE(value && value->getSubCommand());
    // Comparing variant maps compares keys and values whatever order the keys were written in.
    EXPECT_EQ(value->getSubCommand()->toJson().toQVariantMap(),
              variableOf(file)->getSubCommand()->toJson().toQVariantMap());
    EXPECT_STREQ(value->getSubCommand()->metaObject()->className(), "CatFlashCommand");
}

TEST(FlashFileLoadingTest, UserToolCatMakesCatCommandsOfLaterLoadsExternal)
{
    const QByteArray text = R"json({"flash": {"version": "3.0", "parameters": {"image": {"type": "file",
        "name": "Image", "description": "An image", "value": "variable-from-cat-of-tool-output.json"}},
        "configurations": {"c": {"name": "C", "description": "d", "startState": "mos", "default": true}},
        "commands": [{"tool": "cat", "description": "d", "source": "${image}", "args": "-A ${image}",
                      "timeout": 1000, "retry": 1}]}})json";
    const QSharedPointer<FlashFileManager> before = load(text);
    ASSERT_TRUE(before);
    // Before any user tool exists, a "cat" entry makes the built-in cat kind.
    EXPECT_STREQ(before->getCommandList().front()->metaObject()->className(), "CatFlashCommand");

    // A user tool named like a built-in kind takes over that tool id once registerTools() runs,
    // but only for loads that come after.
    ExternalToolManager tools(vqtest::binDir());
    tools.setTool(QStringLiteral("cat"), QStringLiteral("/bin/cat"));
    tools.registerTools();
    const QSharedPointer<FlashFileManager> after = load(text);
    ASSERT_TRUE(after);
    EXPECT_STREQ(after->getCommandList().front()->metaObject()->className(), "ShellFlashCommand");
    // The file loaded before keeps its cat command.
    EXPECT_STREQ(before->getCommandList().front()->metaObject()->className(), "CatFlashCommand");

    // The factory registry is shared by the whole test process, so the user tool is removed and
    // the factories are set up again. Later tests then read "cat" entries with the built-in kind
    // again.
    tools.removeTool(QStringLiteral("cat"));
    CommandRegistration::initFactories();
}

TEST(FlashFileLoadingTest, ConfigurationRunStoresAndUsesTheVariable)
{
    // The file's two user tools are kinds once the registry has registered them.
    ExternalToolManager userTools(vqtest::binDir());
    // The fixture's commands name these two tools, so they must be registered before loadFromFile
    // or those entries would not be recognized.
    userTools.setTool(QStringLiteral("writer"), tool(QStringLiteral("write-file")));
    userTools.setTool(QStringLiteral("printer"), tool(QStringLiteral("print-args")));
    userTools.registerTools();
    const QSharedPointer<FlashFileManager> file = FlashFileManager::loadFromFile(
        vqtest::fixture(QStringLiteral("commands/variable-from-cat-of-tool-output.json")), true);
    ASSERT_TRUE(file);
    const QSharedPointer<FlashConfiguration> config = file->getDefaultConfiguration();
    ASSERT_TRUE(config);
    // The device is in the Mos state, the same state the fixture's configurations in this file
    // start from.
    TestRun run(device(QStringLiteral("SER1"), Mos), config);
    // The run's own tool set gets the same two programs as the registry.
    run.tools.setTool(QStringLiteral("writer"), tool(QStringLiteral("write-file")));
    run.tools.setTool(QStringLiteral("printer"), tool(QStringLiteral("print-args")));
    // The runner's temporary folder is created before the run and removed at the end of the test.
    ASSERT_TRUE(QDir().mkpath(run.runner->getFlashTempPath()));
    QSharedPointer<FlashCommand> last;
    // last is an out parameter of execute(); the result is compared as an int with the Success
    // code.
    EXPECT_EQ(config->execute(run.runner, run.runner->getDevice(), last), int(FlashTypes::Success))
        << describe(run.recorder.lines());
    // Exactly one such INFO line shows that the variable took the tool's output "world" once.
    EXPECT_EQ(run.recorder.count(Logger::INFO, QStringLiteral("Variable 'word' set to 'world'")), 1);
    QDir(run.runner->getFlashTempPath()).removeRecursively();
    userTools.removeTool(QStringLiteral("writer"));
    userTools.removeTool(QStringLiteral("printer"));
}

// A legacy XML file loads with the real kinds that registration handed over:
// the firmware download, the wait for the provisioning OS, then its commands.
TEST(FlashFileLoadingTest, LegacyXmlFileMakesTheRealDownloadAndWaitCommands)
{
    // The IFWI and FW_DNX files and the gpflag together make the download command; the one
    // <command> string makes the fastboot command.
    const QByteArray xml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<flashfile version="1.0">
    <id>system</id>
    <file TYPE="IFWI"><name>images/modem.img</name></file>
    <file TYPE="FW_DNX"><name>images/boot-user.img</name></file>
    <gpflag><value>0x80000045</value></gpflag>
    <command><string>fastboot reboot</string></command>
</flashfile>)xml";
    const QSharedPointer<FlashFileManager> file
        = FlashFileManager::loadFromMemory(vqtest::fixture(QStringLiteral("flashfile/valid")), xml, false);
    ASSERT_TRUE(file);
    const std::vector<QSharedPointer<FlashCommand>>& commands = file->getCommandList();
    // One <command> element still yields three commands, because the download and the wait come
    // from the file and gpflag elements.
    ASSERT_EQ(commands.size(), 3u);
    // inherits() also accepts subclasses, unlike the exact className() checks in the other tests.
    EXPECT_TRUE(commands[0]->inherits("TrelkFlashCommand"));
    EXPECT_TRUE(commands[1]->inherits("WaitForDeviceFlashCommand"));
    EXPECT_TRUE(commands[2]->inherits("FastbootFlashCommand"));
}
