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

#include <gtest/gtest.h>

using namespace commandstest;

TEST(RegistryTest, InternalIdsAreTheKindsToolIds)
{
    ExternalToolManager tools(vqtest::binDir());
    const QSet<QString> kinds = { AdbFlashCommand::toolId(),   FastbootFlashCommand::toolId(),
                                  PopupFlashCommand::toolId(), NotifierToolFlashCommand::toolId(),
                                  SleepFlashCommand::toolId(), WaitForDeviceFlashCommand::toolId(),
                                  TrelkFlashCommand::toolId(), DFUFlashCommand::toolId(),
                                  JLinkFlashCommand::toolId() };
    EXPECT_EQ(tools.getInternalTools(), kinds);
    EXPECT_EQ(kinds,
              (QSet<QString> { "adb", "fastboot", "popup", "notifier", "sleep", "waitForDevice",
                               "trelkDownloader", "dfuDownloader", "jlinkDownloader" }));
    for (const QString& id :
         { PassFlashCommand::toolId(), SetVariableFlashCommand::toolId(), CatFlashCommand::toolId() }) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(tools.getInternalTools().contains(id));
    }
}

TEST(RegistryTest, EachKindIsRegisteredUnderItsToolId)
{
    struct KindCase
    {
        const char* entry;
        const char* className;
    };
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
        const QSharedPointer<FlashCommand> made = command(c.entry);
        ASSERT_TRUE(made);
        EXPECT_STREQ(made->metaObject()->className(), c.className);
    }
    // Registering again changes nothing.
    CommandRegistration::initFactories();
    EXPECT_STREQ(command(cases.front().entry)->metaObject()->className(), "PassFlashCommand");
}

TEST(RegistryTest, UserToolCatReplacesTheCatKindForLaterLoads)
{
    const char* catEntry
        = R"({"tool": "cat", "description": "d", "source": "${f}", "args": "-n x", "timeout": 5, "retry": 2})";
    const char* userEntry
        = R"({"tool": "mytool", "description": "d", "args": "a b", "timeout": 5, "retry": 2})";
    ExternalToolManager tools(vqtest::binDir());
    tools.setTool(QStringLiteral("cat"), QStringLiteral("/bin/cat"));
    tools.setTool(QStringLiteral("mytool"), QStringLiteral("/bin/echo"));
    // A configured tool is no kind before registerTools.
    EXPECT_STREQ(command(catEntry)->metaObject()->className(), "CatFlashCommand");
    EXPECT_FALSE(command(userEntry));

    tools.registerTools();
    const QSharedPointer<FlashCommand> external = command(catEntry);
    ASSERT_TRUE(external);
    EXPECT_STREQ(external->metaObject()->className(), "ShellFlashCommand");
    EXPECT_EQ(static_cast<ShellFlashCommand*>(external.data())->getShellData().args,
              (QStringList { "-n", "x" }));
    const QSharedPointer<FlashCommand> user = command(userEntry);
    ASSERT_TRUE(user);
    EXPECT_STREQ(user->metaObject()->className(), "ShellFlashCommand");

    // Forgetting the tools removes their kinds; the built-in cat comes back
    // with the registration.
    tools.removeTool(QStringLiteral("cat"));
    tools.removeTool(QStringLiteral("mytool"));
    EXPECT_FALSE(command(userEntry));
    CommandRegistration::initFactories();
    EXPECT_STREQ(command(catEntry)->metaObject()->className(), "CatFlashCommand");
}
