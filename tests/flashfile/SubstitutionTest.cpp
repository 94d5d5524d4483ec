/*
 * Checks how ${key} and ${key,option} references are expanded in three settings. At configuration
 * time FlashConfiguration::replaceParameters works with predefined keys the caller supplies. For
 * display, FlashCommand::replaceParameters works on a configuration. At run time a FlashRunner
 * adds device, host and file keys. All cases share sampleParameters: string parameters, variables
 * of several QVariant kinds and a temporary-file parameter. An unresolved reference stays in the
 * output as written and is reported through an error list, an ok flag or a joined error string,
 * while the other references in the same text still expand.
 */
#include "FlashFileTestSupport.h"
#include "FlashParameterValueTemporaryFile.h"
#include "FlashVariable.h"
#include "FlashVariableValue.h"
#include "OsQuery.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

// Variables stay unexpanded with no error at configuration time and expand to their value at run
// time, as the cases below show.
QSharedPointer<FlashParameter> variable(const QString& key, const QVariant& value)
{
    return QSharedPointer<FlashParameter>(new FlashVariable(key, key, QSharedPointer<FlashCommand>(), value,
                                                            QRegExp(QStringLiteral("^.*$")),
                                                            QStringLiteral("$0"), QString()));
}

// The parameters every substitution case sees.
ParameterMap sampleParameters()
{
    // ${tmp} expands to this file name: bare at configuration time, and under the runner's
    // temporary folder at run time.
    std::map<QString, FlashParameterValueTemporaryFile*> temporary {
        { "t", new FlashParameterValueTemporaryFile("t", "img.bin", QString()) }
    };
    // " a " with spaces is a key of its own. q's value is a reference that is not expanded again,
    // so ${q} gives the literal ${a}. fw's options are keyed by board names, so ${fw,board} takes
    // the option named by board's value b2. fwOnlyB1 lacks that option.
    return parameterMap({
        stringParameter("a", { { "o", "x" } }),
        stringParameter("b", { { "o", "y" } }),
        stringParameter(" a ", { { "o", "spaced" } }),
        stringParameter("q", { { "o", "${a}" } }),
        stringParameter("two", { { "o1", "1" }, { "o2", "2" } }),
        stringParameter("board", { { "o", "b2" } }),
        stringParameter("fw", { { "b1", "fw-one" }, { "b2", "fw-two" } }),
        stringParameter("fwOnlyB1", { { "b1", "fw-one" } }),
        stringParameter("serial", { { "o", "param-serial" } }),
        variable("var", 7),
        variable("selvar", "b1"),
        variable("nullvar", QVariant()),
        variable("listvar", QVariantList { 1, 2 }),
        variable("mapvar", QVariantMap { { "k", 1 } }),
        QSharedPointer<FlashParameter>(new FlashParameter("tmp", "tmp", temporary)),
    });
}

// Maps the architecture field to the text expected for ${hostOsArch}: 0 gives 64, 1 gives 32,
// anything else the empty string.
QString hostArchitecture()
{
    switch (getOSVersion().architecture) {
    case 0:
        return "64";
    case 1:
        return "32";
    default:
        return "";
    }
}

} // namespace

// Expansion without a run, with a caller's predefined keys.
TEST(SubstitutionTest, ConfigurationTime)
{
    struct Case
    {
        QString text;
        std::map<QString, QString> predefined;
        QString result;
        QStringList errors;
    };
    const std::map<QString, QString> dir { { "flashDir", "/x" } };
    // In ${p,sel} the value of sel names p's option, so ${fw,board} gives fw-two. Selection is
    // refused for predefined keys and variables, for a missing option and for an unknown selector.
    // ${fw,selvar} stays as written without an error, because variables are not resolved at
    // configuration time.
    const std::vector<Case> cases = {
        { "plain text", {}, "plain text", {} },
        { "${flashDir}/a.bin", dir, "/x/a.bin", {} },
        { "${flashDir,foo}",
          dir,
          "${flashDir,foo}",
          { "Cannot used dynamic option selection on predefined keys" } },
        { "${a}", { { "a", "P" } }, "P", {} },
        { "${zz}", {}, "${zz}", { "Unknown parameter key 'zz'" } },
        { "${two}", {}, "${two}", { "No default value set in configuration for the parameter 'two'" } },
        { "${var}", {}, "${var}", {} },
        { "${var,board}", {}, "${var,board}", { "Cannot used dynamic option selection on variables" } },
        { "${fw,board}", {}, "fw-two", {} },
        { "${fwOnlyB1,board}",
          {},
          "${fwOnlyB1,board}",
          { "The parameter 'fwOnlyB1' does not have option index 'b2'" } },
        { "${fw,nope}",
          {},
          "${fw,nope}",
          { "Undefined parameter 'nope' value used as parameter option index for 'fw'" } },
        { "${fw,selvar}", {}, "${fw,selvar}", {} },
        { "${q}", {}, "${a}", {} },
        { "${a}${b}", {}, "xy", {} },
        { "${zz}${a}", {}, "${zz}x", { "Unknown parameter key 'zz'" } },
        { "${ a }", {}, "spaced", {} },
        { "${a,b,c} ${} ${a,}", {}, "${a,b,c} ${} ${a,}", {} },
        { "${tmp}", {}, "img.bin", {} },
        { "${flashDir}", {}, "${flashDir}", { "Unknown parameter key 'flashDir'" } },
    };
    // flashDir is known only when the caller passes it as a predefined key; without it, it is
    // reported as unknown like any other key.
    const auto config = configuration(sampleParameters());
    // Text that does not form a single reference, such as three comma parts, an empty key or an
    // empty option, passes through unchanged and adds no error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Errors are appended: the "earlier" entry must survive at the front of the list.
        QStringList errors { "earlier" };
        EXPECT_EQ(config->replaceParameters(c.text, c.predefined, errors), c.result);
        EXPECT_EQ(errors, QStringList { "earlier" } + c.errors);
        bool ok = false;
        // ok starts false, so the check shows the overload sets it to true when expansion
        // succeeds.
        EXPECT_EQ(config->replaceParameters(c.text, c.predefined, &ok), c.result);
        EXPECT_EQ(ok, c.errors.isEmpty());
    }
    QStringList errors;
    // Without predefined keys the same rules apply: ${a} expands while ${zz} stays and adds one
    // error.
    EXPECT_EQ(config->replaceParameters("${a}${zz}", errors), "x${zz}");
    EXPECT_EQ(errors.size(), 1);
    bool ok = true;
    // ok starts true here, so the check shows the overload clears it on failure.
    EXPECT_EQ(config->replaceParameters("${two}", &ok), "${two}");
    EXPECT_FALSE(ok);
}

// The command's expansion for display: the host and file keys, no device keys.
TEST(SubstitutionTest, CommandExpansionBeforeARun)
{
    const auto manager = QSharedPointer<TestManager>::create();
    manager->setPath("/flash/files/file.json");
    const auto config = configuration(sampleParameters());
    bool ok = true;
    // With no manager there is no file folder, so ${flashDir} fails. Once the manager has a path,
    // flashDir and flash_dir both give the folder of that path.
    EXPECT_EQ(FlashCommand::replaceParameters(*config, "${flashDir}", &ok), "${flashDir}");
    EXPECT_FALSE(ok);
    config->setFlashFileManager(manager);
    EXPECT_EQ(
        FlashCommand::replaceParameters(*config, "${flashDir}|${flash_dir}|${hostOsName}|${hostOsArch}", &ok),
        "/flash/files|/flash/files|Linux|" + hostArchitecture());
    EXPECT_TRUE(ok);
    // The device keys are unknown before a run; a parameter of that name is used.
    EXPECT_EQ(FlashCommand::replaceParameters(*config, "${port}", &ok), "${port}");
    EXPECT_FALSE(ok);
    EXPECT_EQ(FlashCommand::replaceParameters(*config, "${serial}", &ok), "param-serial");
    EXPECT_TRUE(ok);
}

TEST(SubstitutionTest, RunTime)
{
    const auto manager = QSharedPointer<TestManager>::create();
    manager->setPath("/flash/files/file.json");
    const auto config = configuration(sampleParameters());
    config->setFlashFileManager(manager);
    const FlashDevice2Ptr dev = device("SER123", Mos);
    TestRun run(config, dev);
    FlashRunner& runner = *run.runner;

    struct Case
    {
        QString text;
        QString result;
        QString errors; // joined by "\n"
    };
    // At run time the device's serial replaces the serial parameter, and os_sn and os_serial give
    // the same value. soc_sn and soc_serial give the empty text for this device. Variables now
    // expand, but a null, list or map variable is an error, both on its own and as an option
    // selector.
    const std::vector<Case> cases = {
        { "${serial}", "SER123", "" },
        { "${os_sn}/${os_serial}", "SER123/SER123", "" },
        { "[${soc_sn}${soc_serial}]", "[]", "" },
        { "${port}", dev->getPort().toString(), "" },
        { "${port,x}", "${port,x}", "Cannot used dynamic option selection on predefined keys" },
        { "${flashDir}/${flash_dir}", "/flash/files//flash/files", "" },
        { "${hostOsName}", "Linux", "" },
        { "${hostOsArch}", hostArchitecture(), "" },
        { "${a}${b}", "xy", "" },
        { "${q}", "${a}", "" },
        { "${ a }", "spaced", "" },
        { "${a,b,c}${}", "${a,b,c}${}", "" },
        { "${zz}${two}", "${zz}${two}",
          "Unknown parameter key 'zz'\nNo default value set in configuration for the parameter 'two'" },
        { "${var}", "7", "" },
        { "${nullvar}", "${nullvar}", "The variable nullvar is null or undefined" },
        { "${listvar}", "${listvar}", "The variable listvar is a list" },
        { "${mapvar}", "${mapvar}", "The variable mapvar is a object" },
        { "${var,board}", "${var,board}", "Cannot used dynamic option selection on variables" },
        { "${fw,board}", "fw-two", "" },
        { "${fw,selvar}", "fw-one", "" },
        { "${fw,nullvar}", "${fw,nullvar}",
          "The variable nullvar used for the dynamic option selection of 'fw' is null or undefined" },
        { "${fw,listvar}", "${fw,listvar}",
          "The variable listvar used for the dynamic option selection of 'fw' is a list" },
        { "${fw,nope}", "${fw,nope}",
          "Undefined parameter 'nope' value used as parameter option index for 'fw'" },
        { "${fwOnlyB1,board}", "${fwOnlyB1,board}",
          "The parameter 'fwOnlyB1' does not have option index 'b2'" },
        { "${tmp}", runner.getFlashTempPath() + QDir::separator() + "img.bin", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        bool ok = false;
        QString errors = "untouched";
        // errors keeps its old value on success; on failure it is overwritten, not appended, with
        // the messages joined by newlines.
        EXPECT_EQ(FlashCommand::replaceParameters(runner, c.text, &ok, &errors), c.result);
        EXPECT_EQ(ok, c.errors.isEmpty());
        EXPECT_EQ(errors, c.errors.isEmpty() ? QString("untouched") : c.errors);
    }
    // The overload without ok or error outputs still expands.
    EXPECT_EQ(FlashCommand::replaceParameters(runner, "${a}"), "x");
}

TEST(SubstitutionTest, RunTimeWithoutDeviceOrFile)
{
    // Without a device the serial is the parameter of that name...
    const auto withSerial = configuration(sampleParameters());
    TestRun noDevice(withSerial, FlashDevice2Ptr());
    bool ok = false;
    QString errors;
    EXPECT_EQ(FlashCommand::replaceParameters(*noDevice.runner, "${serial}", &ok, &errors), "param-serial");
    EXPECT_TRUE(ok);
    // ...or an unknown key; a file read from memory has no folder.
    const auto manager = QSharedPointer<TestManager>::create();
    const auto bare = configuration();
    bare->setFlashFileManager(manager);
    // The manager has no path, as for a file read from memory, so ${flashDir} fails with its own
    // message. serial is unknown because there is no device and this configuration has no serial
    // parameter.
    TestRun fromMemory(bare, FlashDevice2Ptr());
    EXPECT_EQ(FlashCommand::replaceParameters(*fromMemory.runner, "${serial} ${flashDir}", &ok, &errors),
              "${serial} ${flashDir}");
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors,
              "Unknown parameter key 'serial'\nCannot use ${flashDir} predefined key without loading a file "
              "from disk");
    // A runner without a configuration fails ${flashDir} with a different message, and errors is
    // replaced again.
    TestRun noConfiguration(nullptr, FlashDevice2Ptr());
    EXPECT_EQ(FlashCommand::replaceParameters(*noConfiguration.runner, "${flashDir}", &ok, &errors),
              "${flashDir}");
    EXPECT_EQ(errors, "Cannot use ${flashDir} predefined key without loading a configuration");
}

TEST(SubstitutionTest, ReferencesOfACommand)
{
    FlashCommand::CommandParameterSet references;
    // Duplicates collapse, and iteration runs by key then option, so " a " comes before "a" and
    // ("a","") before ("a","b"). The malformed ${x,y,z} and ${} add nothing.
    FlashCommand::addParameterKeys("${b} ${a,b} ${a} ${ a } ${a,b} ${x,y,z} ${}", references);
    const std::vector<std::pair<QString, QString>> expected {
        { " a ", "" }, { "a", "" }, { "a", "b" }, { "b", "" }
    };
    ASSERT_EQ(references.size(), expected.size());
    auto it = references.begin();
    for (const auto& pair : expected) {
        EXPECT_EQ(it->m_sKey, pair.first);
        EXPECT_EQ(it->m_sOption, pair.second);
        ++it;
    }

    const auto only = command("run ${a,b}");
    // A key alone matches a reference with any option, while an explicit empty option matches only
    // a plain ${a}, which this command lacks.
    EXPECT_TRUE(only->hasParameter("a"));
    EXPECT_FALSE(only->hasParameter("a", ""));
    EXPECT_TRUE(only->hasParameter("a", "b"));
    // b appears only as an option, which does not count as a reference to key b.
    EXPECT_TRUE(only->hasParameter("b") == false);
    // The precondition's references count too.
    FixtureCommand guarded(new FlashCommand::FlashCommandData("", "${p} == 'x'", false, false), "plain");
    EXPECT_TRUE(guarded.hasParameter("p"));
    // A null option string matches the plain ${p} reference in the precondition.
    EXPECT_TRUE(guarded.hasParameter("p", QString()));
}
