// The script engine: the rewrite of ${key} references into script calls, and
// the evaluation of each script in a fresh copy of the global object with
// read-only variables.

#include "EngineTestDoubles.h"

#include <FlashRunner.h>
#include <FlashScriptEngine.h>

#include <gtest/gtest.h>

#include <thread>

using namespace enginetest;

namespace {

// A (key, option) pair. For ${a} it is built as Reference("a", QString()), with a null option.
typedef FlashCommand::CommandParameter Reference;

// Groups nested this deep around one character.
QString nestedGroups(int p_iDepth)
{
    // For example nestedGroups(2) gives "((a))", which is 2 * depth + 1 characters.
    return QString(p_iDepth, QLatin1Char('(')) + QLatin1Char('a') + QString(p_iDepth, QLatin1Char(')'));
}

struct EscapeCase
{
    const char* name;
    QString text;
    QString expected;
    // The set of references the rewrite is expected to collect from the text.
    std::vector<Reference> references;
};

} // namespace

TEST(FlashScriptEngineTest, EscapeFlashParameters)
{
    // ${k} becomes ($.getParameter("k")), and ${k,o} passes the lookup of o as the second
    // argument. Quotes and backslashes in key or option are escaped inside the generated string
    // literal. The text after the comma is not trimmed. An empty key or option is left as written
    // and collected nowhere, and the rewrite also applies inside script string literals.
    const std::vector<EscapeCase> cases = {
        { "no reference", "a + b == 3", "a + b == 3", {} },
        { "two references around a plus sign",
          "${a}+${b,c}",
          "($.getParameter(\"a\"))+($.getParameter(\"b\", $.getParameter(\"c\")))",
          { Reference("a", QString()), Reference("b", "c") } },
        { "blanks are kept",
          "${a, c}",
          "($.getParameter(\"a\", $.getParameter(\" c\")))",
          { Reference("a", " c") } },
        { "empty key", "${}", "${}", {} },
        { "empty option", "${a,}", "${a,}", {} },
        { "double quote in the key",
          "${a\"b}",
          "($.getParameter(\"a\\\"b\"))",
          { Reference("a\"b", QString()) } },
        { "backslash in key and option",
          "${a\\b,c\\}",
          "($.getParameter(\"a\\\\b\", $.getParameter(\"c\\\\\")))",
          { Reference("a\\b", "c\\") } },
        { "a reference twice is collected once",
          "${a} == ${a}",
          "($.getParameter(\"a\")) == ($.getParameter(\"a\"))",
          { Reference("a", QString()) } },
        { "inside a string literal too",
          "'${a}'",
          "'($.getParameter(\"a\"))'",
          { Reference("a", QString()) } },
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlashCommand::CommandParameterSet references;
        // Both overloads must give the same text; the one-argument form simply collects no
        // references.
        EXPECT_EQ(FlashScriptEngine::escapeFlashParameters(c.text, references), c.expected);
        EXPECT_EQ(FlashScriptEngine::escapeFlashParameters(c.text), c.expected);
        // Built as a set, so the row using ${a} twice expects a single entry.
        const FlashCommand::CommandParameterSet expected(c.references.begin(), c.references.end());
        EXPECT_TRUE(references == expected);
        for (const Reference& reference : references) {
            // ${key} has a null option, not an empty one.
            if (reference.m_sOption.isEmpty()) {
                // Distinguishes a reference written without a comma (null option) from an empty
                // option, which the rewrite never collects.
                EXPECT_TRUE(reference.m_sOption.isNull());
            }
        }
    }
}

TEST(FlashScriptEngineTest, ExecuteResultsAndErrorLines)
{
    struct Case
    {
        const char* name;
        QString script;
        bool ok;
        int errorLine; // 77: left as the caller set it
        QString result;
    };
    const std::vector<Case> cases = {
        { "value", "1 + 2", true, 77, "3" },
        { "boolean", "1 < 2", true, 77, "true" },
        { "syntax error", "1 +", false, 1, QString() },
        { "throw on line 3", "var a = 1;\nvar b = 2;\nthrow new Error('boom');", false, 3, "Error: boom" },
        { "unknown name", "\nnoSuchName", false, 2, "ReferenceError: Can't find variable: noSuchName" },
        // The engine's expression compiler recurses once per nested group:
        // a literal 20,000 groups deep in a success condition overflowed its
        // stack. Such a script fails before it runs.
        { "regular expression literal 20,000 groups deep",
          "var a = 1;\n/" + nestedGroups(20000) + "/.test('a')", false, 2,
          "SyntaxError: Regular expression nested deeper than 256 groups" },
        { "regular expression literal 256 groups deep", "/" + nestedGroups(256) + "/.test('a')", true, 77,
          "true" },
    };
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QScriptValue result;
        // Preset to 77 so the success rows can show that executeScript writes the line only on
        // failure.
        int line = 77;
        EXPECT_EQ(runner->executeScript(c.script, result, line, {}), c.ok);
        EXPECT_EQ(line, c.errorLine);
        // A null expected text skips the check, as in the syntax-error row, whose result text is
        // not pinned.
        if (!c.result.isNull()) {
            EXPECT_EQ(result.toString(), c.result);
        }
        // Every failing row must leave an error object in the result, not just a false return.
        if (!c.ok) {
            EXPECT_TRUE(result.isError());
        }
    }
}

TEST(FlashScriptEngineTest, EachScriptStartsFromTheSameGlobalObject)
{
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
    // Fails the test with the error text when a script does not succeed, and returns the result as
    // a string for comparison.
    const auto run = [&runner](const QString& script, const std::map<QString, QScriptValue>& variables = {}) {
        QScriptValue result;
        int line = 0;
        EXPECT_TRUE(runner->executeScript(script, result, line, variables))
            << result.toString().toStdString();
        return result.toString();
    };

    // Writes an undeclared global, a declared var, a new property on the built-in Math object, and
    // Math.PI. Only the first two affect the result, 5 + 6 = 11.
    EXPECT_EQ(run("leaked = 5; var declared = 6; Math.extra = 7; Math.PI = 3; leaked + declared"), "11");
    // The following scripts find none of those writes, not even the property added to Math.
    EXPECT_EQ(run("typeof leaked"), "undefined");
    EXPECT_EQ(run("typeof declared"), "undefined");
    EXPECT_EQ(run("typeof Math.extra"), "undefined");
    // Math.PI stays above 3.14, so the earlier assignment of 3 is not seen.
    EXPECT_EQ(run("Math.PI > 3.14"), "true");

    // Variables are read-only and undeletable, and gone afterwards.
    const std::map<QString, QScriptValue> variables
        = { { "$code", QScriptValue(3) }, { "$output", QScriptValue("text") } };
    // Neither the assignment nor the delete takes effect, so the values passed in give "3:text".
    EXPECT_EQ(run("$code = 5; delete $code; $code + ':' + $output", variables), "3:text");
    // Variables given to one call do not appear in the next call, which is given none.
    EXPECT_EQ(run("typeof $code"), "undefined");
}

TEST(FlashScriptEngineTest, ScriptsRunOnTheRunsWorkerThread)
{
    // The runner, and so its engine, is made on the manager's thread; the
    // scripts run on the worker thread of the run.
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
    QString value;
    // The runner and its engine were built on this test's thread, while every script below runs on
    // the new thread.
    std::thread worker([&] {
        for (int round = 0; round < 5; ++round) {
            QScriptValue result;
            int line = 0;
            // Each round allocates 100000 objects in the engine, so the work is not trivially
            // small.
            runner->executeScript(
                QStringLiteral("var a = []; for (var i = 0; i < 100000; ++i) a.push({ x: i });"
                               " a.length + ':' + a[99999].x"),
                result, line, {});
            // Only the last round's result is kept and checked after the join.
            value = result.toString();
        }
    });
    // Joining before reading "value" orders the worker's write before the check.
    worker.join();
    EXPECT_EQ(value, QStringLiteral("100000:99999"));
}
