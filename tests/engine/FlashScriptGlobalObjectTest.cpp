// The script object "$" in runs of a flash file on a flash device: the
// checks of its functions with their exact error types and texts, the values
// getParameter gives for predefined keys, options and variables, log lines on
// the run's log, message boxes and questions, and preconditions that read
// parameters, including one that never ends until the run is cancelled.
//
// The parameters and configurations are built in code; the command entries
// come from script-preconditions.json, whose folder is the flash file's
// folder of these runs.

#include "EngineTestDoubles.h"
#include "ScriptedFlashCommand.h"

#include <FlashConfiguration.h>
#include <FlashFileManager.h>
#include <FlashParameter.h>
#include <FlashParameterValueString.h>
#include <FlashRunner.h>
#include <FlashScriptEngine.h>
#include <FlashScriptEngineData.h>
#include <FlashVariable.h>
#include <FlashVariableValue.h>
#include <FlashVersion.h>
#include <JsonObject.h>

#include <TestUtils.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace enginetest;

namespace {

// Resolved through vqtest::fixture; the folder of this file is what ${flashDir} must return in
// these runs.
const char kFlashFile[] = "engine/script-preconditions.json";

// A flash file read from disk: the readers set the path this way.
class FileBackedManager : public FlashFileManager
{
public:
    // Gives the manager a path, unlike the in-memory manager, which backs the NotFromDisk runs.
    explicit FileBackedManager(const QString& path) { setPath(path); }
};

// A string parameter with the options (option id, value); one option is
// entered under the null id, as a single-value option is.
QSharedPointer<FlashParameter> stringParameter(const QString& key,
                                               const std::vector<std::pair<QString, QString>>& options)
{
    // Options keyed by id in a std::map, so the ids are ordered and a single-value option sits
    // under the null id.
    std::map<QString, FlashParameterValueString*> values;
    for (const auto& option : options) {
        values[option.first] = new FlashParameterValueString(option.first, option.second, QString());
    }
    return QSharedPointer<FlashParameter>(new FlashParameter(key, key, values));
}

// How a run is set up.
enum RunKind
{
    // Uses the device and the configuration whose flash file has a path.
    WithDevice,
    // The runner gets a null device, so device-derived keys such as "port" are missing, and
    // "serial" falls back to the parameter.
    WithoutDevice,
    // The runner gets no configuration, so ${flashDir} fails with the "without loading a
    // configuration" error.
    NoConfiguration,
    NotFromDisk, // a configuration whose flash file has no path
};

// The flash file of these tests, its configuration, a device and runs of it.
class ScriptFlash
{
public:
    // The mode is a constructor argument so the precondition test can choose "fast" or "slow".
    explicit ScriptFlash(const QString& mode = QStringLiteral("fast"))
        : m_manager(new FileBackedManager(vqtest::fixture(QString::fromLatin1(kFlashFile))))
        , m_memoryManager(new FlashFileManager())
    {
        std::map<QString, QSharedPointer<FlashParameter>> parameters;
        const auto add = [&parameters](const QSharedPointer<FlashParameter>& parameter) {
            parameters[parameter->getId()] = parameter;
        };
        // The chosen mode comes from the constructor's argument, through the "chosen" map below.
        add(stringParameter("mode", { { "fast", "fast" }, { "slow", "slow" } }));
        // Option "1" is chosen. Option "2" is reached only by indirection, through "slot" or the
        // number 2.
        add(stringParameter("image", { { "1", "one.img" }, { "2", "two.img" } }));
        // Its single value "2" is used as an option key of "image" in ${image,slot}.
        add(stringParameter("slot", { { QString(), "2" } }));
        // A null value, which reads as undefined in scripts; an empty string reads as a string
        // instead.
        add(stringParameter("nothing", { { QString(), QString() } }));
        add(stringParameter("empty", { { QString(), QString(QLatin1String("")) } }));
        // Read only when the run has no device; with a device, ${serial} gives the device's
        // serial.
        add(stringParameter("serial", { { QString(), "param-serial" } }));
        // Has options but no chosen one, so reading it raises the "does not have value"
        // ReferenceError.
        add(stringParameter("unchosen", { { "x", "ex" }, { "y", "why" } }));
        // The key holds a quote and a backslash, to check the escaping of ${...} references end to
        // end.
        add(stringParameter("a\"b\\c", { { QString(), "quoted" } }));
        // Its default value 5 is what runs read when nothing set a value for them.
        m_counter.reset(new FlashVariable(QStringLiteral("counter"), QStringLiteral("counter"),
                                          QSharedPointer<FlashCommand>(), QVariant(5),
                                          QRegExp(QStringLiteral(".*")), QStringLiteral("$0"), QString()));
        add(m_counter);
        // "unchosen" and the single-value parameters are absent here, so only "mode" and "image"
        // have a chosen option.
        const std::map<QString, QString> chosen = { { "mode", mode }, { "image", "1" } };

        m_configuration.reset(new FlashConfiguration(
            Mos, FlashConfiguration::Disabled, QStringLiteral("conf"), QStringLiteral("Conf"), QString(),
            QString(), QString(), false, parameters, chosen));
        m_configuration->setFlashFileManager(m_manager);
        // The clone differs from the original only in its flash file manager, which has no path,
        // giving the NotFromDisk case.
        m_memoryConfiguration = m_configuration->clone();
        m_memoryConfiguration->setFlashFileManager(m_memoryManager);

        // Serial SOC01 in download mode, then OS01 in the main OS.
        m_device = makeDevice(&m_scanner, DnxFw, FlashDevice2::Idle, QStringLiteral("SOC01"));
        // The device starts in DnxFw with SOC01, then gets a Mos entry with OS01, so it carries
        // both serials: ${soc_sn} gives SOC01, and ${serial} and ${os_sn} give OS01.
        apply(*m_device, entry(Mos, QStringLiteral("OS01")));
    }

    FlashRunnerPtr run(RunKind kind = WithDevice)
    {
        // A new runner on each call, so each run has its own variable cells; all of them log to
        // the same m_log.
        const FlashDevice2Ptr device = kind == WithoutDevice ? FlashDevice2Ptr() : m_device;
        QSharedPointer<FlashConfiguration> configuration = m_configuration;
        if (kind == NoConfiguration) {
            configuration.reset();
        } else if (kind == NotFromDisk) {
            configuration = m_memoryConfiguration;
        }
        // The log handler passed here is what LogRecorder watches in the tests.
        return FlashRunnerPtr(new FlashRunner(nullptr, &m_log, device, configuration, {}));
    }

    const LogHandler& log() const { return m_log; }
    const FlashDevice2Ptr& device() const { return m_device; }
    const QSharedPointer<FlashConfiguration>& configuration() const { return m_configuration; }
    // The value holder of "counter", whose setValue takes the runner whose cell it sets.
    FlashVariableValue& counter() const { return *m_counter->getVariableValue(); }

private:
    LogHandler m_log;
    // Declared before m_device, so members are destroyed in reverse and the scanner outlives the
    // device made on it.
    CountingScanner m_scanner;
    QSharedPointer<FlashFileManager> m_manager;
    QSharedPointer<FlashFileManager> m_memoryManager;
    QSharedPointer<FlashVariable> m_counter;
    QSharedPointer<FlashConfiguration> m_configuration;
    QSharedPointer<FlashConfiguration> m_memoryConfiguration;
    FlashDevice2Ptr m_device;
};

// What a script gave, read while its engine exists.
struct Evaluation
{
    // Every field is copied in the constructor, because the result's engine is gone once the
    // foreign engine or the runner is destroyed.
    bool ok = false;
    bool isError = false;
    bool isUndefined = false;
    QString name;
    QString message;
    QString text;

    // For a non-error result, name and message hold the string form of undefined properties; they
    // are compared only for error rows.
    Evaluation(bool succeeded, const QScriptValue& result)
        : ok(succeeded)
        , isError(result.isError())
        , isUndefined(result.isUndefined())
        , name(result.property(QStringLiteral("name")).toString())
        , message(result.property(QStringLiteral("message")).toString())
        , text(result.toString())
    {
    }
};

// A plain engine whose "$" carries the four native functions: the engine
// check of each refuses it.
Evaluation evaluateInForeignEngine(const QString& script)
{
    // The four callbacks are attached to a plain QScriptEngine, not to a run's engine. The rows
    // expect each of them to answer with ReferenceError "Internal script engine error".
    QScriptEngine engine;
    QScriptValue dollar = engine.newObject();
    // The second argument is the declared argument count of each function: 2, 1, 1 and 2.
    dollar.setProperty(QStringLiteral("log"), engine.newFunction(&FlashScriptEngineData::logCallback, 2));
    dollar.setProperty(QStringLiteral("alert"), engine.newFunction(&FlashScriptEngineData::alertCallback, 1));
    dollar.setProperty(QStringLiteral("question"),
                       engine.newFunction(&FlashScriptEngineData::questionCallback, 1));
    dollar.setProperty(QStringLiteral("getParameter"),
                       engine.newFunction(&FlashScriptEngineData::getParameterCallback, 2));
    engine.globalObject().setProperty(QStringLiteral("$"), dollar);
    const QScriptValue result = engine.evaluate(script);
    // Success means no uncaught exception, which matches the boolean that executeScript returns
    // for run engines.
    return Evaluation(!engine.hasUncaughtException(), result);
}

// One line per log entry, with the numeric level and then the message, printed when a log
// comparison fails.
std::string describe(const std::vector<LogLine>& lines)
{
    std::string text;
    for (const LogLine& l : lines) {
        text += std::to_string(static_cast<int>(l.level)) + " " + l.message.toStdString() + "\n";
    }
    return text;
}

} // namespace

TEST(FlashScriptGlobalObjectTest, ChecksOfEveryFunctionWithTheirErrors)
{
    enum Engine
    {
        Run,
        RunWithoutDevice,
        RunWithoutConfiguration,
        RunNotFromDisk,
        Foreign
    };
    struct Case
    {
        const char* script;
        Engine engine;
        const char* errorType; // null: the script succeeds
        const char* text; // the error's message, or the message logged
        Logger::LogLevel level; // of the logged message
    };
    // A filler level for error rows, whose level is never compared.
    const Logger::LogLevel none = Logger::FATAL;
    // Any "new" on a function is a TypeError. Argument counts are checked before values, and a
    // level must be an object with a name and a matching numeric value, possibly inherited through
    // Object.create. getParameter with zero or three arguments says "$.getParameter...", and with
    // a non-string key "getParameter...". Indirection on serial, SoC, OS, port and flash_dir keys
    // is refused, while flashDir and the host keys then count as undefined parameters.
    const std::vector<Case> cases = {
        // $.log
        { "new $.log($.Info, 'x')", Run, "TypeError", "$.Logger.log is not a type", none },
        { "$.log($.Info)", Run, "SyntaxError", "Invalid parameter count", none },
        { "$.log($.Info, 'a', 'b')", Run, "SyntaxError", "Invalid parameter count", none },
        { "$.log(1, 2)", Foreign, "ReferenceError", "Internal script engine error", none },
        { "$.log(3, 'x')", Run, "TypeError", "Invalid log level", none },
        { "$.log('Info', 'x')", Run, "TypeError", "Invalid log level", none },
        { "$.log({ name: 'Info' }, 'x')", Run, "TypeError", "Invalid log level value", none },
        { "$.log({ name: 'Info', value: '3' }, 'x')", Run, "TypeError", "Invalid log level value", none },
        { "$.log({ value: 3 }, 'x')", Run, "TypeError", "Log level value is not valid", none },
        { "$.log({ name: 'Info', value: 4 }, 'x')", Run, "TypeError", "Invalid log level used", none },
        { "$.log({ name: 'info', value: 3 }, 'x')", Run, "TypeError", "Invalid log level used", none },
        { "$.log({ name: 'Info', value: 6 }, 'x')", Run, "TypeError", "Unknown log level value", none },
        { "$.log({ name: 'Info', value: -1 }, 'x')", Run, "TypeError", "Unknown log level value", none },
        { "$.log({ name: 'Warning', value: 4294967298 }, 'x')", Run, "TypeError", "Unknown log level value",
          none },
        { "$.log($.Warn, 'warned')", Run, nullptr, "warned", Logger::WARNING },
        { "$.log($.Warning, 'warning')", Run, nullptr, "warning", Logger::WARNING },
        { "$.log({ name: 'Info', value: 3 }, 'plain info')", Run, nullptr, "plain info", Logger::INFO },
        { "$.log({ name: 'Warning', value: 2.5 }, 'two and a half')", Run, nullptr, "two and a half",
          Logger::WARNING },
        { "$.log(Object.create($.Debug), 'inherited')", Run, nullptr, "inherited", Logger::DEBUG },
        { "$.log($.Fatal, 'fatal')", Run, nullptr, "fatal", Logger::FATAL },
        { "$.log($.Error, 'error')", Run, nullptr, "error", Logger::ERROR },
        { "$.log($.Trace, 42)", Run, nullptr, "42", Logger::TRACE },
        // $.alert
        { "new $.alert('x')", Run, "TypeError", "$.alert is not a type", none },
        { "$.alert()", Run, "SyntaxError", "$.alert() needs a message to display", none },
        { "$.alert('x')", Foreign, "ReferenceError", "Internal script engine error", none },
        // $.question
        { "new $.question('x')", Run, "TypeError", "$.question is not a type", none },
        { "$.question()", Run, "SyntaxError", "$.question() needs a message to display", none },
        { "$.question('x', 1)", Run, "TypeError", "$.question() expects a boolean as second parameter",
          none },
        { "$.question('x', 'true')", Run, "TypeError", "$.question() expects a boolean as second parameter",
          none },
        { "$.question('x')", Foreign, "ReferenceError", "Internal script engine error", none },
        // $.getParameter, either form
        { "new $.getParameter('mode')", Run, "TypeError", "$.getParameter is not a type", none },
        { "$.getParameter('mode')", Foreign, "ReferenceError", "Internal script engine error", none },
        { "$.getParameter()", Run, "SyntaxError", "$.getParameter should not be called directly", none },
        { "$.getParameter('a', 'b', 'c')", Run, "SyntaxError", "$.getParameter should not be called directly",
          none },
        // ... with one argument
        { "$.getParameter(1)", Run, "SyntaxError", "getParameter should not be called directly", none },
        { "$.getParameter(new String('mode'))", Run, "SyntaxError",
          "getParameter should not be called directly", none },
        { "$.getParameter('flashDir')", RunWithoutConfiguration, "ReferenceError",
          "Cannot use ${flashDir} predefined key without loading a configuration", none },
        { "$.getParameter('flash_dir')", RunNotFromDisk, "ReferenceError",
          "Cannot use ${flashDir} predefined key without loading a file from disk", none },
        { "$.getParameter('nope')", Run, "ReferenceError",
          "Parameter nope is not defined or does not have value associated to the current configuration",
          none },
        { "$.getParameter('port')", RunWithoutDevice, "ReferenceError",
          "Parameter port is not defined or does not have value associated to the current configuration",
          none },
        { "$.getParameter('unchosen')", Run, "ReferenceError",
          "Parameter unchosen is not defined or does not have value associated to the current configuration",
          none },
        // ... with two arguments
        { "$.getParameter(1, 'x')", Run, "SyntaxError", "getParameter should not be called directly", none },
        { "$.getParameter('image', true)", Run, "TypeError", "Indirection value is not a string", none },
        { "$.getParameter('image', undefined)", Run, "TypeError", "Indirection value is not a string", none },
        { "$.getParameter('image', $.getParameter('nothing'))", Run, "TypeError",
          "Indirection value is not a string", none },
        { "$.getParameter('serial', 'x')", Run, "SyntaxError", "Predefined keys do not support indirection",
          none },
        { "$.getParameter('soc_sn', 'x')", Run, "SyntaxError", "Predefined keys do not support indirection",
          none },
        { "$.getParameter('soc_serial', 'x')", Run, "SyntaxError",
          "Predefined keys do not support indirection", none },
        { "$.getParameter('os_sn', 'x')", Run, "SyntaxError", "Predefined keys do not support indirection",
          none },
        { "$.getParameter('os_serial', 'x')", Run, "SyntaxError",
          "Predefined keys do not support indirection", none },
        { "$.getParameter('port', 'x')", RunWithoutDevice, "SyntaxError",
          "Predefined keys do not support indirection", none },
        { "$.getParameter('flash_dir', 'x')", Run, "SyntaxError",
          "Predefined keys do not support indirection", none },
        { "$.getParameter('flashDir', 'x')", Run, "ReferenceError", "Parameter flashDir is not defined",
          none },
        { "$.getParameter('hostOsName', 'x')", Run, "ReferenceError", "Parameter hostOsName is not defined",
          none },
        { "$.getParameter('hostOsArch', 'x')", Run, "ReferenceError", "Parameter hostOsArch is not defined",
          none },
        { "$.getParameter('counter', 'x')", Run, "SyntaxError", "Indirections are not allowed on variables",
          none },
        { "$.getParameter('image', 'turbo')", Run, "ReferenceError",
          "The indirection value 'turbo' is not a valid option key for parameter 'image'", none },
        { "$.getParameter('image', 2.5)", Run, "ReferenceError",
          "The indirection value '2.5' is not a valid option key for parameter 'image'", none },
    };

    // A fresh ScriptFlash for each row, so no log lines or values carry over between rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Its log is attached to the runners of this row only.
        ScriptFlash flash;
        LogRecorder log(flash.log());
        const auto evaluate = [&flash](const Case& c) {
            if (c.engine == Foreign) {
                return evaluateInForeignEngine(QString::fromUtf8(c.script));
            }
            const RunKind kind = c.engine == RunWithoutDevice ? WithoutDevice
                : c.engine == RunWithoutConfiguration         ? NoConfiguration
                : c.engine == RunNotFromDisk                  ? NotFromDisk
                                                              : WithDevice;
            const FlashRunnerPtr runner = flash.run(kind);
            QScriptValue result;
            int line = 0;
            const bool ok = runner->executeScript(QString::fromUtf8(c.script), result, line, {});
            if (!ok) {
                EXPECT_EQ(line, 1);
            }
            return Evaluation(ok, result);
        };
        const Evaluation result = evaluate(c);

        // An error row must log nothing. A success row must return undefined and log exactly the
        // one expected line.
        if (c.errorType != nullptr) {
            ASSERT_FALSE(result.ok);
            ASSERT_TRUE(result.isError) << result.text.toStdString();
            EXPECT_EQ(result.name, QString::fromLatin1(c.errorType));
            EXPECT_EQ(result.message, QString::fromUtf8(c.text));
            EXPECT_TRUE(log.lines().empty()) << describe(log.lines());
        } else {
            ASSERT_TRUE(result.ok) << result.text.toStdString();
            EXPECT_TRUE(result.isUndefined);
            const std::vector<LogLine> expected = { { c.level, QString(), QString::fromUtf8(c.text) } };
            EXPECT_EQ(log.lines(), expected) << describe(log.lines());
        }
    }
}

TEST(FlashScriptGlobalObjectTest, GetParameterValuesInRuns)
{
    struct Case
    {
        const char* name;
        const char* script; // references are rewritten first
        RunKind run;
        QString expected; // "<type>:<value>"
    };
    // The absolute folder of the fixture, which is what ${flashDir} and ${flash_dir} are expected
    // to return.
    const QString folder = QFileInfo(vqtest::fixture(QString::fromLatin1(kFlashFile))).absolutePath();
    // With a device, ${serial} gives its OS serial; without one, it gives the parameter.
    // ${image,slot} uses slot's value "2" as the option key, giving two.img, and the number 2
    // selects the same option. The null value reads as undefined, and the empty value as an empty
    // string.
    const std::vector<Case> cases = {
        { "serial of the device", "${serial}", WithDevice, "string:OS01" },
        { "serial as a parameter without device", "${serial}", WithoutDevice, "string:param-serial" },
        { "SoC serial", "${soc_sn}", WithDevice, "string:SOC01" },
        { "SoC serial, long key", "${soc_serial}", WithDevice, "string:SOC01" },
        { "platform serial", "${os_sn}", WithDevice, "string:OS01" },
        { "platform serial, long key", "${os_serial}", WithDevice, "string:OS01" },
        { "port", "${port}", WithDevice, "string:10.0.0.7" },
        { "flash file folder", "${flashDir}", WithDevice, "string:" + folder },
        { "flash file folder, old key", "${flash_dir}", WithoutDevice, "string:" + folder },
        { "host name", "${hostOsName}", WithDevice, "string:Linux" },
        { "host architecture", "${hostOsArch}", WithDevice, "number:64" },
        { "the option in effect", "${mode}", WithDevice, "string:fast" },
        { "the chosen option of a parameter with several", "${image}", WithDevice, "string:one.img" },
        { "an indirection", "${image,slot}", WithDevice, "string:two.img" },
        { "the number 2 selects option 2", "$.getParameter('image', 2)", WithDevice, "string:two.img" },
        { "a null value", "${nothing}", WithDevice, "undefined:undefined" },
        { "an empty value", "${empty}", WithDevice, "string:" },
        { "a variable", "${counter}", WithDevice, "number:5" },
        { "a key with a quote and a backslash", "${a\"b\\c}", WithDevice, "string:quoted" },
    };

    // Reads change no state, so one ScriptFlash serves all rows; each row still gets its own
    // runner of the chosen kind.
    ScriptFlash flash;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashRunnerPtr runner = flash.run(c.run);
        // The null test is needed because typeof null is "object"; for example, ${mode} gives
        // "string:fast".
        const QString script = QStringLiteral("var v = ")
            + FlashScriptEngine::escapeFlashParameters(QString::fromUtf8(c.script))
            + QStringLiteral(";\n(v === null ? 'null' : typeof v) + ':' + v");
        QScriptValue result;
        int line = 0;
        ASSERT_TRUE(runner->executeScript(script, result, line, {})) << result.toString().toStdString();
        EXPECT_EQ(result.toString(), c.expected);
    }
}

TEST(FlashScriptGlobalObjectTest, VariablesAreReadThroughEachRunsCell)
{
    ScriptFlash flash;
    const FlashRunnerPtr first = flash.run();
    const FlashRunnerPtr second = flash.run();
    // Each runner gets its own value, 7 and "seven", in the same variable.
    flash.counter().setValue(*first, QVariant(7));
    flash.counter().setValue(*second, QVariant(QStringLiteral("seven")));
    // Made after the two writes, and it still reads the default 5, so values live per runner and
    // not in the variable.
    const FlashRunnerPtr untouched = flash.run();

    // Rewritten once and reused, so all three runners run the same text.
    const QString script
        = FlashScriptEngine::escapeFlashParameters(QStringLiteral("typeof ${counter} + ':' + ${counter}"));
    const auto value = [&script](FlashRunner& runner) {
        QScriptValue result;
        int line = 0;
        EXPECT_TRUE(runner.executeScript(script, result, line, {}));
        return result.toString();
    };
    EXPECT_EQ(value(*first), QStringLiteral("number:7"));
    EXPECT_EQ(value(*second), QStringLiteral("string:seven"));
    EXPECT_EQ(value(*untouched), QStringLiteral("number:5"));
}

TEST(FlashScriptGlobalObjectTest, LogLinesReachTheRunsLogWithThePort)
{
    ScriptFlash flash;
    LogRecorder log(flash.log());
    const FlashRunnerPtr runner = flash.run();
    QScriptValue result;
    int line = 0;
    // $.Warn is expected to log at WARNING, the same as $.Warning in the checks test.
    ASSERT_TRUE(runner->executeScript(QStringLiteral("$.log($.Info, 'one'); $.log($.Warn, 'two')"), result,
                                      line, {}));
    const std::vector<LogLine> expected = { { Logger::INFO, QString(), QStringLiteral("one") },
                                            { Logger::WARNING, QString(), QStringLiteral("two") } };
    ASSERT_EQ(log.lines(), expected) << describe(log.lines());
    // Each line carries a prefix naming the device's port, 10.0.0.7.
    for (const LogLine& logged : log.lines()) {
        EXPECT_EQ(logged.prefix, QStringLiteral("Port 10.0.0.7"));
    }
}

TEST(FlashScriptGlobalObjectTest, AlertsAndQuestions)
{
    // One record for each displayQuestion emission: the message, the preset reply, and the button
    // labels.
    struct Question
    {
        QString message;
        bool preset;
        QString accept;
        QString reject;
    };
    ScriptFlash flash;
    const FlashRunnerPtr runner = flash.run();
    const auto evaluate = [&runner](const char* script) {
        QScriptValue result;
        int line = 0;
        EXPECT_TRUE(runner->executeScript(QString::fromUtf8(script), result, line, {}))
            << result.toString().toStdString();
        return result.toString();
    };

    // Nobody receives the display signals, as in the console program: the
    // alert returns at once and the question gives its preset.
    EXPECT_EQ(evaluate("typeof $.alert('alone')"), QStringLiteral("undefined"));
    // With no receiver, the question yields a Boolean object holding its preset: false by default,
    // or the second argument when given. That is why typeof gives "object", while == compares the
    // held value.
    EXPECT_EQ(evaluate("var r = $.question('Go?'); [typeof r, r == true, r == false].join()"),
              QStringLiteral("object,false,true"));
    // A preset of true is returned unchanged when nobody answers.
    EXPECT_EQ(evaluate("var r = $.question('Go?', true); [typeof r, r == true, r == false].join()"),
              QStringLiteral("object,true,false"));

    // A receiver connected directly shows the box and rejects the question.
    std::vector<std::pair<QString, QString>> boxes;
    std::vector<Question> questions;
    // A direct connection runs the lambda inside the emission, on the script's thread, so writing
    // "reply" reaches the question before it returns.
    QObject::connect(
        runner.data(), &FlashRunner::displayMessageBox, runner.data(),
        [&boxes](QString level, QString message) { boxes.emplace_back(level, message); },
        Qt::DirectConnection);
    QObject::connect(
        runner.data(), &FlashRunner::displayQuestion, runner.data(),
        [&questions](QString message, bool& reply, QString accept, QString reject) {
            questions.push_back({ message, reply, accept, reject });
            // Rejects every question whatever its preset.
            reply = false;
        },
        Qt::DirectConnection);

    // The first argument is shown as text, "42", at level "info"; the extra argument changes
    // neither.
    EXPECT_EQ(evaluate("typeof $.alert(42, 'ignored')"), QStringLiteral("undefined"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("info"));
    EXPECT_EQ(boxes[0].second, QStringLiteral("42"));

    // The third argument does not change the labels, which stay "Ok" and "Cancel". The reply false
    // still tests true with "r ?", because any object is truthy.
    EXPECT_EQ(evaluate("var r = $.question('Flash?', true, 'ignored');"
                       " [typeof r, r == true, r == false, r ? 'object is true' : ''].join()"),
              QStringLiteral("object,false,true,object is true"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].message, QStringLiteral("Flash?"));
    // The receiver sees the preset true before it overwrites the reply.
    EXPECT_TRUE(questions[0].preset);
    EXPECT_EQ(questions[0].accept, QStringLiteral("Ok"));
    EXPECT_EQ(questions[0].reject, QStringLiteral("Cancel"));

    // The answer converts to the bool it holds.
    QScriptValue answer;
    int line = 0;
    ASSERT_TRUE(runner->executeScript(QStringLiteral("$.question('Again?')"), answer, line, {}));
    // The conversion unwraps the Boolean object to the plain bool it holds.
    EXPECT_EQ(FlashScriptEngine::ScriptValueToVariant(answer), QVariant(false));
}

TEST(FlashScriptGlobalObjectTest, PreconditionReadsTheConfigurationsChoice)
{
    // Must run before getCommandFromJson so that the fixture's entries can be built as
    // ScriptedFlashCommand.
    ScriptedFlashCommand::registerKind();
    JsonObject entries;
    ASSERT_TRUE(entries.loadFile(vqtest::fixture(QString::fromLatin1(kFlashFile))));
    struct Case
    {
        const char* mode;
        std::vector<size_t> attemptsOfFastStep;
        bool skipLogged;
    };
    // With "fast", the fast step runs once. With "slow", its precondition fails, it is skipped
    // with a log line, and the run still succeeds.
    const std::vector<Case> cases = { { "fast", { 1 }, false }, { "slow", {}, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScriptFlash flash(QString::fromLatin1(c.mode));
        LogRecorder log(flash.log());
        std::vector<QSharedPointer<FlashCommand>> commands;
        // Appended in this order: the conditional step first, then the step that always runs.
        for (const char* name : { "only-when-fast", "always" }) {
            JsonObject entry;
            ASSERT_EQ(entries.getObject(QString::fromLatin1(name), entry), JsonObject::CONVERT_OK);
            commands.push_back(FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry));
            ASSERT_TRUE(commands.back());
            flash.configuration()->appendCommand(commands.back());
        }
        const FlashRunnerPtr runner = flash.run();
        QSharedPointer<FlashCommand> last;
        // Both modes end in Success, since a skipped command does not fail the run.
        EXPECT_EQ(flash.configuration()->execute(runner, flash.device(), last), FlashTypes::Success);

        const auto attempts = [](const QSharedPointer<FlashCommand>& command) {
            // The cast relies on the registered kind having built both entries.
            return static_cast<const ScriptedFlashCommand*>(command.data())->attempts().size();
        };
        EXPECT_EQ(attempts(commands[0]), c.attemptsOfFastStep.size());
        EXPECT_EQ(attempts(commands[1]), 1u);
        EXPECT_EQ(log.count(Logger::INFO, QStringLiteral("Skipping `fast step` command due to precondition")),
                  c.skipLogged ? 1 : 0);
    }
}

TEST(FlashScriptGlobalObjectTest, CancelEndsAnEndlessPreconditionOfARun)
{
    // A configuration run on a worker whose command's precondition never
    // ends: the cancel ends the run as cancelled within a second, without the
    // command's work.
    ScriptedFlashCommand::registerKind();
    JsonObject entries;
    ASSERT_TRUE(entries.loadFile(vqtest::fixture(QString::fromLatin1(kFlashFile))));
    JsonObject entry;
    ASSERT_EQ(entries.getObject(QStringLiteral("spins-forever"), entry), JsonObject::CONVERT_OK);
    const QSharedPointer<FlashCommand> command
        = FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry);
    ASSERT_TRUE(command);

    ScriptFlash flash;
    LogRecorder log(flash.log());
    flash.configuration()->appendCommand(command);
    const FlashRunnerPtr runner = flash.run();
    int status = -1;
    // The configuration runs on the worker, so the test thread stays free to cancel. "status" is
    // read only after the wait below.
    std::unique_ptr<QThread> worker(QThread::create([&]() {
        QSharedPointer<FlashCommand> last;
        status = flash.configuration()->execute(runner, flash.device(), last);
    }));
    worker->start();
    // This debug line shows that the endless precondition has started before the cancel is sent.
    ASSERT_TRUE(vqtest::waitUntil([&]() {
        return log.count(Logger::DEBUG, QStringLiteral("Evaluating precondition : while(true){}")) == 1;
    }));
    // A short pause so the script is inside its loop when the cancel arrives.
    QThread::msleep(20);
    // Called from the test thread while the worker is still evaluating the script.
    runner->cancel();
    // Bounded by the hang guard, so a cancel that does not stop the script fails the test instead
    // of hanging it.
    ASSERT_TRUE(worker->wait(vqtest::kHangGuardMs)) << "the precondition runs on after the cancel";

    EXPECT_EQ(status, FlashTypes::Cancelled);
    EXPECT_TRUE(static_cast<const ScriptedFlashCommand*>(command.data())->attempts().empty());
    EXPECT_EQ(log.count(Logger::ERROR, QStringLiteral("Precondition failed to evaluate")), 1);
    EXPECT_EQ(
        log.count(Logger::DEBUG, QStringLiteral("Exception line 0: Error: Script evaluation cancelled")), 1)
        << describe(log.lines());
}
