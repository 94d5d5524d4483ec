// The command kinds in the command registry and the external-tool
// registry: the internal ids are the kinds' own tool ids, and a configured
// user tool becomes an outside-program kind, replacing a kind of the same id
// that is not internal.

#include "CommandsTestSupport.h"

#include <AdbFlashCommand.h>
#include <CatFlashCommand.h>
#include <DFUFlashCommand.h>
#include <FastbootFlashCommand.h>
#include <JLinkFlashCommand.h>
#include <NotifierToolFlashCommand.h>
#include <PassFlashCommand.h>
#include <PopupFlashCommand.h>
#include <SetVariableFlashCommand.h>
#include <ShellFlashCommand.h>
#include <SleepFlashCommand.h>
#include <TrelkFlashCommand.h>
#include <WaitForDeviceFlashCommand.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace commandstest;

// The internal-tool set of a fresh ExternalToolManager must equal the tool ids of exactly these
// nine kinds. A kind added to it, or taken out of it, fails this expectation.
TEST(RegistryTest, InternalIdsAreTheKindsToolIds)
{
    ExternalToolManager tools(vqtest::binDir());
    const QSet<QString> kinds = { AdbFlashCommand::toolId(),   FastbootFlashCommand::toolId(),
                                  PopupFlashCommand::toolId(), NotifierToolFlashCommand::toolId(),
                                  SleepFlashCommand::toolId(), WaitForDeviceFlashCommand::toolId(),
                                  TrelkFlashCommand::toolId(), DFUFlashCommand::toolId(),
                                  JLinkFlashCommand::toolId() };
    EXPECT_EQ(tools.getInternalTools(), kinds);
    // Pins the literal ids, which are the strings the entries of the next test put in their "tool"
    // field, so renaming a kind's toolId fails here as well.
    EXPECT_EQ(kinds,
              (QSet<QString> { "adb", "fastboot", "popup", "notifier", "sleep", "waitForDevice",
                               "trelkDownloader", "dfuDownloader", "jlinkDownloader" }));
    // pass, setVariable and cat are registered kinds, as the next test builds them, yet they are
    // not internal tools. By the header's rule, a configured tool of the same id may therefore
    // replace them.
    for (const QString& id :
         { PassFlashCommand::toolId(), SetVariableFlashCommand::toolId(), CatFlashCommand::toolId() }) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(tools.getInternalTools().contains(id));
    }
}

TEST(RegistryTest, EachKindIsRegisteredUnderItsToolId)
{
    // Each case pairs a JSON entry, holding the fields that kind reads, with the Qt class name
    // that command() must build from it.
    struct KindCase
    {
        const char* entry;
        const char* className;
    };
    // The twelve cases cover the nine internal kinds plus pass, setVariable and cat. The
    // trelkDownloader entry carries no "description".
    const std::vector<KindCase> cases = {
        { R"({"tool": "pass", "description": "d"})", "PassFlashCommand" },
        { R"({"tool": "setVariable", "description": "d", "variable": "v"})", "SetVariableFlashCommand" },
        { R"({"tool": "adb", "description": "d", "timeout": 1, "retry": 1})", "AdbFlashCommand" },
        { R"({"tool": "fastboot", "description": "d", "timeout": 1, "retry": 1})", "FastbootFlashCommand" },
        { R"({"tool": "popup", "description": "d", "type": "info"})", "PopupFlashCommand" },
        { R"({"tool": "notifier", "description": "d", "source": "s", "duration": 1})",
          "NotifierToolFlashCommand" },
        { R"({"tool": "sleep", "description": "d", "duration": 1})", "SleepFlashCommand" },
        { R"({"tool": "waitForDevice", "description": "d", "state": "pos", "timeout": 1})",
          "WaitForDeviceFlashCommand" },
        { R"({"tool": "cat", "description": "d", "source": "${f}"})", "CatFlashCommand" },
        { R"({"tool": "trelkDownloader", "ifwi": "i", "ifwi_dnx": "d", "gpflag": "g"})",
          "TrelkFlashCommand" },
        { R"({"tool": "dfuDownloader", "description": "d", "timeout": 1, "retry": 1})", "DFUFlashCommand" },
        { R"({"tool": "jlinkDownloader", "description": "d", "timeout": 1, "retry": 1})",
          "JLinkFlashCommand" },
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.entry);
        // command() builds a FlashCommand from the entry through the registry. A null result means
        // no kind accepted the entry, so the ASSERT ends this case before the dereference.
        const QSharedPointer<FlashCommand> made = command(c.entry);
        ASSERT_TRUE(made);
        // className() reports the dynamic Qt class, so an entry built by the wrong factory fails
        // here even though it still yields a FlashCommand.
        EXPECT_STREQ(made->metaObject()->className(), c.className);
    }
    // Registering again changes nothing.
    CommandRegistration::initFactories();
    EXPECT_STREQ(command(cases.front().entry)->metaObject()->className(), "PassFlashCommand");
}

// setTool only records an id and a path. registerTools turns each recorded id into a
// ShellFlashCommand kind, and because cat is not internal, the configured "cat" takes over that
// id.
TEST(RegistryTest, UserToolCatReplacesTheCatKindForLaterLoads)
{
    const char* catEntry
        = R"({"tool": "cat", "description": "d", "source": "${f}", "args": "-n x", "timeout": 5, "retry": 2})";
    const char* userEntry
        = R"({"tool": "mytool", "description": "d", "args": "a b", "timeout": 5, "retry": 2})";
    ExternalToolManager tools(vqtest::binDir());
    // Both programs are only named here: this test builds commands and never performs them.
    tools.setTool(QStringLiteral("cat"), QStringLiteral("/bin/cat"));
    tools.setTool(QStringLiteral("mytool"), QStringLiteral("/bin/echo"));
    // A configured tool is no kind before registerTools.
    EXPECT_STREQ(command(catEntry)->metaObject()->className(), "CatFlashCommand");
    EXPECT_FALSE(command(userEntry));

    tools.registerTools();
    const QSharedPointer<FlashCommand> external = command(catEntry);
    ASSERT_TRUE(external);
    EXPECT_STREQ(external->metaObject()->className(), "ShellFlashCommand");
    // The external kind reads the entry's "args" string as separate arguments, so "-n x" becomes
    // "-n" and "x".
    EXPECT_EQ(static_cast<ShellFlashCommand*>(external.data())->getShellData().args,
              (QStringList { "-n", "x" }));
    const QSharedPointer<FlashCommand> user = command(userEntry);
    ASSERT_TRUE(user);
    EXPECT_STREQ(user->metaObject()->className(), "ShellFlashCommand");

    // Forgetting the tools removes their kinds; the built-in cat comes back
    // with the registration.
    tools.removeTool(QStringLiteral("cat"));
    tools.removeTool(QStringLiteral("mytool"));
    // removeTool drops the kind at once, without another registerTools, so the user id builds
    // nothing again.
    EXPECT_FALSE(command(userEntry));
    CommandRegistration::initFactories();
    EXPECT_STREQ(command(catEntry)->metaObject()->className(), "CatFlashCommand");
}

// A key of the external-tools file that holds U+0000 is no tool id: cut at
// the NUL it would name a built-in kind and replace it. The load refuses each
// such key with one WARNING naming the file and the key; the built-in kinds
// keep building their own commands, fastboot addressing the phone by serial.
TEST(RegistryTest, KeysThatAreNoToolIdAreRefusedAndTheBuiltInKindsStay)
{
    // The fixture is copied into a fresh directory under the name the loader is given, so the
    // expected warnings can name this exact path as their %2.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString file = home.filePath(QStringLiteral(".externalTools.opt"));
    ASSERT_TRUE(
        QFile::copy(vqtest::fixture(QStringLiteral("commands/external-tools-ids-holding-nul.opt")), file));
    // The common reason that ends every refused key's warning.
    const QString reason
        = QStringLiteral("a tool id holds no control, invisible formatting or line separator "
                         "character");
    const char* adbEntry
        = R"({"tool": "adb", "description": "d", "args": "reboot", "timeout": 5, "retry": 1})";
    const char* fastbootEntry
        = R"({"tool": "fastboot", "description": "d", "args": "reboot", "timeout": 5, "retry": 1})";
    const char* sleepEntry = R"({"tool": "sleep", "description": "d", "duration": 1})";

    MessageRecorder messages;
    ExternalToolManager tools(vqtest::binDir());
    tools.loadFile(file);
    for (const char* key : { "adb\\x00x", "fastboot\\x00", "sleep\\x00", "fastboot\u200B", "my\\x09tool" }) {
        SCOPED_TRACE(key);
        const QString warning = QStringLiteral("Tool \"%1\" of [Tools] in %2 refused: %3")
                                    .arg(QString::fromUtf8(key), file, reason);
        // Only exact WARNING matches are counted, so a key warned about twice fails as surely as a
        // key never warned about.
        int seen = 0;
        for (const Line& line : messages.lines()) {
            seen += line.level == LOG_WARNING && line.text == warning ? 1 : 0;
        }
        EXPECT_EQ(seen, 1) << describe(messages.lines());
    }
    // Of the file's keys, only "mytool" survives the load. No refused key reaches getTools.
    EXPECT_EQ(tools.getTools().keys(), QStringList { QStringLiteral("mytool") });

    // The same ids set by hand, registered and removed again, are kinds of
    // their own and leave the built-in ones alone.
    const QStringList cutIds = { QString::fromUtf8("adb\0x", 5), QString::fromUtf8("fastboot\0", 9),
                                 QString::fromUtf8("sleep\0", 6) };
    for (const QString& id : cutIds) {
        // "/bin/false" gives each id a program path. These commands are built but never run.
        tools.setTool(id, QStringLiteral("/bin/false"));
    }
    tools.registerTools();
    // The check runs twice, once after registerTools and once after removeTool. It shows both that
    // the NUL-holding kinds do not shadow adb, sleep and fastboot, and that removing them leaves
    // the built-ins that share their prefix registered.
    const auto builtInKindsStay = [&](const char* stage) {
        SCOPED_TRACE(stage);
        const QSharedPointer<FlashCommand> adb = command(adbEntry);
        ASSERT_TRUE(adb);
        EXPECT_STREQ(adb->metaObject()->className(), "AdbFlashCommand");
        const QSharedPointer<FlashCommand> sleep = command(sleepEntry);
        ASSERT_TRUE(sleep);
        EXPECT_STREQ(sleep->metaObject()->className(), "SleepFlashCommand");
        const QSharedPointer<FlashCommand> fastboot = command(fastbootEntry);
        ASSERT_TRUE(fastboot);
        EXPECT_STREQ(fastboot->metaObject()->className(), "FastbootFlashCommand");
        // getLogCommand draws on the runner's device. With serial PHONE1 the fastboot kind puts
        // "-s" "PHONE1" before its args, which a plain shell kind would not add.
        TestRun run(device(QStringLiteral("PHONE1"), Pos));
        EXPECT_TRUE(
            fastboot->getLogCommand(run.runner).contains(QStringLiteral("\"-s\" \"PHONE1\" \"reboot\"")))
            << fastboot->getLogCommand(run.runner).toStdString();
    };
    builtInKindsStay("registered");
    for (const QString& id : cutIds) {
        tools.removeTool(id);
    }
    builtInKindsStay("removed");
    // registerTools also made "mytool" a kind, and command() reaches that registry without the
    // manager. Removing it here keeps the kind from lasting past this test.
    tools.removeTool(QStringLiteral("mytool"));
}
