#include "FlashFileTestSupport.h"
#include "FlashParameterValueFile.h"
#include "FlashVariable.h"
#include "MessageLogRecorder.h"

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

QSharedPointer<FlashConfiguration> checkedConfiguration()
{
    std::map<QString, FlashParameterValueFile*> missing {
        { "m", new FlashParameterValueFile("m", "/no/such/folder/image.bin", QString()) }
    };
    const QSharedPointer<FlashParameter> variable(new FlashVariable(
        "var", "var", QSharedPointer<FlashCommand>(), QVariant(), QRegExp("^.*$"), "$0", QString()));
    return configuration(parameterMap({
                             stringParameter("two", { { "o1", "1" }, { "o2", "2" } }),
                             stringParameter("chosen", { { "o1", "1" }, { "o2", "2" } }),
                             stringParameter("board", { { "o", "b2" } }),
                             stringParameter("fw", { { "b1", "one" }, { "b2", "two" } }),
                             stringParameter("fwOnlyB1", { { "b1", "one" } }),
                             QSharedPointer<FlashParameter>(new FlashParameter("fileMissing", "f", missing)),
                             variable,
                         }),
                         { { "chosen", "o2" } });
}

} // namespace

TEST(CheckTest, ReferencesAgainstAConfiguration)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<QString, QString>> references;
        std::set<QString> defined;
        QString error;
    };
    const QString twoMissing = "A value for the parameter 'two' must be specified in configuration 'conf'.";
    const std::vector<Case> cases = {
        { "predefined keys",
          { { "flashDir", "" },
            { "hostOsName", "" },
            { "hostOsArch", "" },
            { "os_serial", "" },
            { "os_sn", "" },
            { "serial", "" },
            { "soc_serial", "" },
            { "soc_sn", "" },
            { "port", "" } },
          {},
          "" },
        { "unknown key", { { "zz", "" } }, {}, "Parameter 'zz' not found." },
        { "first error in key order", { { "zz", "" }, { "yy", "" } }, {}, "Parameter 'yy' not found." },
        { "unknown selector", { { "fw", "zz" } }, {}, "Parameter 'zz' not found." },
        { "no choice among two", { { "two", "" } }, {}, twoMissing },
        { "chosen option", { { "chosen", "" } }, {}, "" },
        { "selector names an option", { { "fw", "board" } }, {}, "" },
        { "selector names a missing option",
          { { "fwOnlyB1", "board" } },
          {},
          "A value for the parameter 'fwOnlyB1' must be specified in configuration 'conf'." },
        { "selector without a value", { { "fw", "two" } }, {}, twoMissing },
        { "option's own error", { { "fileMissing", "" } }, {}, "/no/such/folder/image.bin not found" },
        { "variable not defined yet",
          { { "var", "" } },
          {},
          "The variable 'var' value is not defined when first used in configuration 'conf'." },
        { "variable defined earlier", { { "var", "" } }, { "var" }, "" },
    };
    const auto config = checkedConfiguration();
    const auto probe = command("probe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashCommand::CommandParameterSet references;
        for (const auto& reference : c.references) {
            references.insert(FlashCommand::CommandParameter(reference.first, reference.second));
        }
        std::set<QString> defined = c.defined;
        const QString error = probe->checkParameters(*config, references, defined);
        EXPECT_EQ(error, c.error);
        // Sound references give a null text, as every check does.
        EXPECT_EQ(error.isNull(), c.error.isEmpty());
    }
}

TEST(CheckTest, CheckParameterResolvesTheOptionInEffect)
{
    const auto config = checkedConfiguration();
    std::set<QString> defined;
    QSharedPointer<FlashParameterValue> value;

    // A single option is used even when the configuration chooses another.
    const auto single = stringParameter("single", { { "a", "1" } });
    config->setParameterValue("single", "zz");
    EXPECT_TRUE(checkParameter(single, QString(), value, *config, defined).isNull());
    EXPECT_EQ(value, single->getValue());

    EXPECT_TRUE(checkParameter(config->getParameter("chosen"), QString(), value, *config, defined).isNull());
    EXPECT_EQ(value->getValue(), "2");
    EXPECT_TRUE(checkParameter(config->getParameter("chosen"), "o1", value, *config, defined).isNull());
    EXPECT_EQ(value->getValue(), "1");
    EXPECT_EQ(checkParameter(config->getParameter("chosen"), "o3", value, *config, defined),
              "A value for the parameter 'chosen' must be specified in configuration 'conf'.");

    // A choice of an option the parameter lacks.
    config->setParameterValue("two", "o9");
    EXPECT_EQ(checkParameter(config->getParameter("two"), QString(), value, *config, defined),
              "A value for the parameter 'two' must be specified in configuration 'conf'.");
}

// The editor checks every reference on every edit: ${flash_dir} passes
// without a word there (a load says once that it is deprecated).
TEST(CheckTest, DeprecatedFlashDirPassesWithoutALogLine)
{
    const auto config = checkedConfiguration();
    FixtureCommand guarded(new FlashCommand::FlashCommandData("", "'${flash_dir}' != ''", false, false),
                           "run ${flash_dir}/x");
    MessageLogRecorder log;
    std::set<QString> defined;
    EXPECT_TRUE(guarded.checkParameters(*config, defined).isNull());
    EXPECT_EQ(log.dump().toStdString(), "");

    // The command's own texts are checked with the precondition's.
    FixtureCommand unknown(new FlashCommand::FlashCommandData("", "${two} == 1", false, false), "run ${zz}");
    EXPECT_EQ(unknown.checkParameters(*config, defined),
              "A value for the parameter 'two' must be specified in configuration 'conf'.");
}
