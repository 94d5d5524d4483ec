// Each script of a run starts from the global object as the engine data built
// it: whatever a script does to globals, to "$", its functions and level
// objects, or to its read-only variables is gone for the next script.

#include "EngineTestDoubles.h"

#include <FlashRunner.h>
#include <FlashScriptEngine.h>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// What every script of a run finds, written out by the probe below.
const char kProbe[]
    = "[typeof leaked, typeof declared, typeof Math.extra, Math.PI > 3.14, typeof $,"
      " Object.keys($).length, typeof $.extra, typeof $.log, typeof $.alert, typeof $.question,"
      " typeof $.getParameter, $.log.length, $.getParameter.length, $.alert.length,"
      " $.Info.name, $.Info.value, $.Warning.name, $.Warning.value, $.Warn === $.Warning,"
      " $.Fatal.value, $.Error.value, $.Debug.value, $.Trace.value, typeof $code].join()";
const char kPristine[] = "undefined,undefined,undefined,true,object,11,undefined,function,function,function,"
                         "function,2,2,1,Info,3,Warning,2,true,0,1,4,5,undefined";

} // namespace

TEST(FlashScriptIsolationTest, NothingAScriptDoesReachesTheNextScript)
{
    struct Case
    {
        const char* script;
        QString seenInside; // the script's own value
    };
    const std::vector<Case> cases = {
        { "leaked = 1; var declared = 2; Math.extra = 3; Math.PI = 3; leaked + declared + Math.extra", "6" },
        { "this.leaked = 1; (function () { this.declared = 2; })(); typeof declared", "number" },
        { "Function('return this')().leaked = 1; typeof leaked", "number" },
        { "$.extra = 1; $.extra", "1" },
        { "$ = 5; typeof $", "object" },
        { "delete $; typeof $", "object" },
        { "$.log = 5; delete $.alert; typeof $.log + typeof $.alert", "functionfunction" },
        { "$.Info = { name: 'Debug', value: 4 }; $.Info.name", "Info" },
        { "delete $.Warn; $.Info.value = 9; $.Info.name = 'x'; delete $.Info.name; $.Info.name + "
          "$.Info.value",
          "Info3" },
        // Warn and Warning stay one object in the copy.
        { "$.Warn.extra = 1; $.Warning.extra", "1" },
        { "$code = 5; delete $code; $code", "3" },
        { "var $code = 6; $code", "3" },
        // Within a script, its changes behave as on the objects themselves.
        { "leaked = 1; delete leaked; typeof leaked", "undefined" },
        { "Math.abs = 5; delete Math.abs; typeof Math.abs", "undefined" },
        { "Math.extra = 1; delete Math.extra; Math.extra = 2; Math.extra", "2" },
        { "delete Math.PI; Math.PI > 3", "true" },
        { "$.extra = 1; Object.keys($).length + ',' + $.hasOwnProperty('extra') + ',' + "
          "$.hasOwnProperty('log')",
          "12,true,true" },
        { "var keys = []; for (var k in $.Info) keys.push(k); keys.join()", "name,value" },
        { "JSON.stringify($.Info)", "{\"name\":\"Info\",\"value\":3}" },
        { "var m = Math; m.extra = 4; Math.extra", "4" },
    };
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
    const auto run = [&runner](const QString& script, const std::map<QString, QScriptValue>& variables) {
        QScriptValue result;
        int line = 0;
        EXPECT_TRUE(runner->executeScript(script, result, line, variables))
            << result.toString().toStdString();
        return result.toString();
    };

    EXPECT_EQ(run(QString::fromLatin1(kProbe), {}), QString::fromLatin1(kPristine));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(QString::fromLatin1(c.script), { { QStringLiteral("$code"), QScriptValue(3) } }),
                  c.seenInside);
        EXPECT_EQ(run(QString::fromLatin1(kProbe), {}), QString::fromLatin1(kPristine));
    }
}

// A script's value is converted after the script has ended (a variable's
// computed value): objects of the global object it returns still show their
// properties then.
TEST(FlashScriptIsolationTest, ObjectsAScriptReturnsKeepTheirProperties)
{
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
    QScriptValue result;
    int line = 0;
    ASSERT_TRUE(runner->executeScript(QStringLiteral("$.Info.extra = 'x'; $.Info"), result, line, {}));
    const QVariantMap info = FlashScriptEngine::ScriptValueToVariant(result).toMap();
    EXPECT_EQ(info.value(QStringLiteral("name")).toString(), QStringLiteral("Info"));
    EXPECT_EQ(info.value(QStringLiteral("value")).toDouble(), 3.0);
    EXPECT_EQ(info.value(QStringLiteral("extra")).toString(), QStringLiteral("x"));

    ASSERT_TRUE(runner->executeScript(QStringLiteral("typeof $.Info.extra"), result, line, {}));
    EXPECT_EQ(result.toString(), QStringLiteral("undefined"));
}

TEST(FlashScriptIsolationTest, ExecuteReportsTheLineOfWhatEscapedTheScript)
{
    struct Case
    {
        const char* script;
        bool ok;
        int line; // 77: left as the caller set it
        QString result;
    };
    const std::vector<Case> cases = {
        { "var a = 1;\nvar = 2;", false, 2, "SyntaxError: Parse error" },
        { "1;\n2;\nthrow new Error('boom');", false, 3, "Error: boom" },
        // A thrown value that is no Error object carries no line.
        { "1;\n2;\nthrow 'text';", false, 0, "text" },
        { "var a = 1;\n$.log($.Info);", false, 2, "SyntaxError: Invalid parameter count" },
        { "try { $.log(); } catch (e) {}\n'caught'", true, 77, "caught" },
        { "\n\n'fine'", true, 77, "fine" },
    };
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        QScriptValue result;
        int line = 77;
        EXPECT_EQ(runner->executeScript(QString::fromLatin1(c.script), result, line, {}), c.ok);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(result.toString(), c.result);
    }
}
