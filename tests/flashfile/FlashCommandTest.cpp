#include "FlashFileTestSupport.h"
#include "MessageLogRecorder.h"

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

FlashCommand::FlashCommandData* data(const QString& description, const QString& precondition, bool skip,
                                     bool blockScan)
{
    return new FlashCommand::FlashCommandData(description, precondition, skip, blockScan);
}

JsonObject entry(const QVariantMap& map)
{
    JsonObject json;
    json.setContent(map);
    return json;
}

// Registers the fixture kind for one test and removes it again.
class RegisteredFixture
{
public:
    RegisteredFixture()
    {
        FlashCommand::addCommandFactory(FixtureCommand::toolId(), &FixtureCommand::create);
    }
    ~RegisteredFixture() { FlashCommand::removeCommandFactory(FixtureCommand::toolId()); }
};

FlashCommand* failingFactory(const FlashVersion&, const JsonObject&)
{
    return nullptr;
}

} // namespace

TEST(FlashCommandTest, DataDefaultsAndCopies)
{
    FixtureCommand plain(nullptr, "x");
    EXPECT_TRUE(plain.getDescription().isEmpty());
    EXPECT_EQ(plain.getPrecondition(), "true");
    EXPECT_FALSE(plain.isSkipOnFailure());
    EXPECT_FALSE(plain.isBlockScan());
    EXPECT_FALSE(plain.hasPrecondition());
    EXPECT_TRUE(plain.getParameterKeys().empty());
    EXPECT_TRUE(plain.getGroup().isEmpty());

    FixtureCommand original(data("first", "${a} == 1", true, true), "x");
    original.setGroup("G");
    EXPECT_TRUE(original.hasPrecondition());
    EXPECT_TRUE(original.hasSkipPrecondition());
    FixtureCommand copy(original);
    EXPECT_EQ(copy.getGroup(), "G");
    EXPECT_EQ(copy.getPrecondition(), "${a} == 1");
    EXPECT_TRUE(copy.hasParameter("a"));
    copy.setDescription("second");
    EXPECT_EQ(original.getDescription(), "first");
    EXPECT_EQ(copy.getDescription(), "second");

    FixtureCommand skipOnly(data("", "true", true, false), "x");
    EXPECT_FALSE(skipOnly.hasSkipPrecondition());
}

TEST(FlashCommandTest, UserFriendlyTextAndDetails)
{
    const auto config = configuration(parameterMap({ stringParameter("a", { { "o", "x" } }) }));
    FixtureCommand described(data("Flash it", "true", false, false), "run ${a}");
    FixtureCommand bare(data("", "true", false, false), "run ${a}");
    EXPECT_EQ(described.getUserFriendlyCommand(*config), "Flash it");
    EXPECT_EQ(bare.getUserFriendlyCommand(*config), "run x");
    EXPECT_EQ(described.getDetails(*config), "run x");
}

TEST(FlashCommandTest, JsonBase)
{
    struct Case
    {
        const char* name;
        QString group;
        QString description;
        QString precondition;
        bool skip;
        bool blockScan;
        QVariantMap expected;
    };
    const std::vector<Case> cases = {
        { "plain", "", "d", "true", false, true, { { "description", "d" } } },
        { "null description", "", QString(), "true", false, false, { { "description", "" } } },
        { "group", "G", "d", "true", false, false, { { "group", "G" }, { "description", "d" } } },
        { "skip without expression",
          "",
          "d",
          "true",
          true,
          false,
          { { "description", "d" },
            { "precondition", QVariantMap { { "expression", "true" }, { "skipOnFailure", true } } } } },
        { "expression as written",
          "",
          "d",
          "${a} == 1",
          false,
          false,
          { { "description", "d" },
            { "precondition", QVariantMap { { "expression", "${a} == 1" }, { "skipOnFailure", false } } } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureCommand fixture(data(c.description, c.precondition, c.skip, c.blockScan), "x");
        fixture.setGroup(c.group);
        EXPECT_EQ(fixture.getJsonBase().toQVariantMap(), c.expected);
    }
}

TEST(FlashCommandTest, EditorForms)
{
    const JsonObjectList base = FlashCommand::getJsonEditorInterfaceTemplate();
    ASSERT_EQ(base.size(), 1u);
    const QVariantMap field { { "label", "Description" },
                              { "type", "text" },
                              { "value", "Add a description here" },
                              { "id", "description" } };
    EXPECT_EQ(base.front().toQVariantMap(), field);

    FixtureCommand fixture(data("mine", "true", false, false), "x");
    const JsonObjectList form = fixture.getJsonEditorInterface();
    ASSERT_EQ(form.size(), 2u);
    EXPECT_EQ(form.front().toQVariantMap().value("value").toString(), "mine");
    EXPECT_EQ(form.back().toQVariantMap().value("value").toString(), "fixture");
}

TEST(FlashCommandTest, RegistryStartsEmptyAndKeepsTheFirstFactory)
{
    const FlashVersion version("3.0");
    const JsonObject fixtureEntry = entry({ { "tool", "fixture" }, { "description", "d" }, { "text", "t" } });
    MessageLogRecorder log;
    EXPECT_TRUE(FlashCommand::getCommandFromJson(version, fixtureEntry).isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "Cannot create command, unknown tool 'fixture'"), 1);

    {
        RegisteredFixture registered;
        EXPECT_FALSE(FlashCommand::addCommandFactory("fixture", &failingFactory));
        const QSharedPointer<FlashCommand> made = FlashCommand::getCommandFromJson(version, fixtureEntry);
        ASSERT_FALSE(made.isNull());
        EXPECT_EQ(made->getToolParameters(), "t");
        EXPECT_EQ(made->getDescription(), "d");
        // Tool ids compare case-sensitively.
        EXPECT_TRUE(
            FlashCommand::getCommandFromJson(version, entry({ { "tool", "Fixture" }, { "description", "" } }))
                .isNull());
        EXPECT_EQ(log.count(LOG_ERROR, "Cannot create command, unknown tool 'Fixture'"), 1);
        EXPECT_TRUE(FlashCommand::removeCommandFactory("fixture"));
        EXPECT_FALSE(FlashCommand::removeCommandFactory("fixture"));
        EXPECT_TRUE(FlashCommand::getCommandFromJson(version, fixtureEntry).isNull());
        EXPECT_EQ(log.count(LOG_ERROR, "Cannot create command, unknown tool 'fixture'"), 2);
    }

    EXPECT_TRUE(FlashCommand::addCommandFactory("failing", &failingFactory));
    EXPECT_TRUE(FlashCommand::getCommandFromJson(version, entry({ { "tool", "failing" } })).isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "Cannot create command with tool \"failing\""), 1);
    EXPECT_TRUE(FlashCommand::removeCommandFactory("failing"));

    EXPECT_TRUE(
        FlashCommand::getCommandFromJson(version, entry({ { "tool", QVariantList { "a" } } })).isNull());
    EXPECT_TRUE(FlashCommand::getCommandFromJson(version, entry({})).isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "Cannot create command, invalid 'tool' value "), 2);
    EXPECT_TRUE(FlashCommand::getCommandFromJson(version, entry({ { "tool", 5 } })).isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "Cannot create command, unknown tool '5'"), 1);
}

TEST(FlashCommandTest, CommonKeysByVersion)
{
    struct Case
    {
        const char* name;
        QString version;
        QVariantMap entry;
        QString error; // empty: the data is made
        LOGLEVEL level;
        QString description = QString();
        QString precondition = QString();
        bool skip = false;
        bool blockScan = false;
    };
    const QVariantMap skipOnly { { "skipOnFailure", true } };
    const std::vector<Case> cases = {
        { "2.2 ignores a bad precondition",
          "2.2",
          { { "precondition", 12 }, { "description", "d" } },
          "",
          LOG_ERROR,
          "d",
          "true",
          false,
          false },
        { "3.0 precondition",
          "3.0",
          { { "precondition", QVariantMap { { "expression", "${a}" }, { "skipOnFailure", "true" } } },
            { "description", "d" } },
          "",
          LOG_ERROR,
          "d",
          "${a}",
          true,
          false },
        { "3.0 without description",
          "3.0",
          { { "tool", "x" } },
          "No description value in command x",
          LOG_ERROR },
        { "2.1 without description", "2.1", { { "tool", "x" } }, "", LOG_DEBUG, "", "true", false, false },
        { "missing expression",
          "3.0",
          { { "precondition", skipOnly }, { "description", "d" } },
          "Missing command precondition expression",
          LOG_ERROR },
        { "expression not a text",
          "3.0",
          { { "precondition", QVariantMap { { "expression", QVariantList {} } } }, { "description", "d" } },
          "Invalid command precondition expression",
          LOG_ERROR },
        { "null precondition",
          "3.0",
          { { "precondition", QVariant() }, { "description", "d" } },
          "Invalid precondition type",
          LOG_ERROR },
        { "bad skipOnFailure",
          "3.0",
          { { "precondition", QVariantMap { { "expression", "true" }, { "skipOnFailure", "yes" } } },
            { "description", "d" } },
          "Invalid skipOnFailure value",
          LOG_ERROR },
        { "null description 2.0",
          "2.0",
          { { "description", QVariant() } },
          "Invalid description value type",
          LOG_ERROR },
        { "null description 3.0",
          "3.0",
          { { "description", QVariant() } },
          "Invalid description value type",
          LOG_ERROR },
        { "block_scan text",
          "2.0",
          { { "block_scan", "true" }, { "description", "d" } },
          "",
          LOG_ERROR,
          "d",
          "true",
          false,
          true },
        { "block_scan yes",
          "3.0",
          { { "block_scan", "yes" }, { "description", "d" } },
          "Invalid block_scan value type",
          LOG_ERROR },
        { "block_scan 1",
          "2.0",
          { { "block_scan", 1 }, { "description", "d" } },
          "Invalid block_scan value type",
          LOG_ERROR },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLogRecorder log;
        std::unique_ptr<FlashCommand::FlashCommandData> made(
            FlashCommand::getCommandData(FlashVersion(c.version), entry(c.entry)));
        if (!c.error.isEmpty()) {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(log.count(c.level, c.error), 1) << log.dump().toStdString();
            continue;
        }
        ASSERT_NE(made, nullptr) << log.dump().toStdString();
        EXPECT_EQ(made->m_sDescription, c.description);
        EXPECT_EQ(made->m_sPrecondition, c.precondition);
        EXPECT_EQ(bool(made->m_bSkipOnFailure), c.skip);
        EXPECT_EQ(bool(made->m_bBlockScan), c.blockScan);
        if (c.level == LOG_DEBUG) {
            EXPECT_EQ(log.count(LOG_DEBUG, "No description value in command x"), 1);
        }
    }
}

TEST(FlashCommandTest, PreconditionReferencesAndScriptForm)
{
    FlashCommand::FlashCommandData made("d", "${a} == \"x\" && ${b,a}", false, false);
    EXPECT_EQ(made.m_kPreconditionParameters.size(), 2u);
    EXPECT_EQ(made.m_sEscapedPrecondition,
              "($.getParameter(\"a\")) == \"x\" && ($.getParameter(\"b\", $.getParameter(\"a\")))");
}

TEST(FlashCommandTest, ExecuteWithoutRunnerOrDevice)
{
    FixtureCommand fixture(nullptr, "x");
    MessageLogRecorder log;
    EXPECT_EQ(fixture.execute(FlashRunnerPtr(), device()), 2);
    EXPECT_EQ(log.count(LOG_ERROR, "Flash failed to start"), 1);
    EXPECT_EQ(log.count(LOG_TRACE, "Invalid runner pointer"), 1);

    TestRun run(configuration(), FlashDevice2Ptr());
    EXPECT_EQ(fixture.execute(run.runner, FlashDevice2Ptr()), 2);
    EXPECT_EQ(run.recorder.count(Logger::ERROR, "Flash failed to start"), 1);
    EXPECT_EQ(run.recorder.count(Logger::TRACE, "Invalid device pointer"), 1);
    EXPECT_TRUE(fixture.attempts().empty());

    QSharedPointer<FlashCommand> last;
    EXPECT_EQ(configuration()->execute(FlashRunnerPtr(), device(), last), 1);
}
