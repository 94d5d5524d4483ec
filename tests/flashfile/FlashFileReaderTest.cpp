// The JSON readers on sound files of every version, the entry points, the
// plain log lines of a load and broken inputs.
#include "FlashGroup.h"
#include "FlashParameterValue.h"
#include "FlashVariable.h"
#include "FlashVariableValue.h"
#include "FlashVersion.h"
#include "ReaderTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

// Shorthand for the result of every load entry point.
typedef QSharedPointer<FlashFileManager> ManagerPtr;

// Folder of the valid fixtures, taken from one fixture's absolute path. It is the base for
// relative file values and the folder named in the parse log line.
QString validDir()
{
    return QFileInfo(flashFixture("valid/v2.0-two-configurations.json")).absolutePath();
}

// Expected form of a resolved file value: the valid folder joined with the relative path, in the
// platform's native separators.
QString nativeValid(const QString& relative)
{
    return QDir::toNativeSeparators(validDir() + QLatin1Char('/') + relative);
}

// Option ids in the order getValues yields them.
QStringList optionIds(const FlashParameter& parameter)
{
    QStringList ids;
    for (const auto& entry : parameter.getValues()) {
        ids << entry.first;
    }
    return ids;
}

TEST(FlashFileReaderTest, Version2p0FileLoadsItsWholeModel)
{
    // RegisteredKinds is held for the whole test, as in the other tests here that read commands.
    RegisteredKinds kinds;
    MessageLogRecorder log;
    const QString path = flashFixture("valid/v2.0-two-configurations.json");
    // The second argument is the check flag. When it is true, a configuration error refuses the
    // load (see CheckFlagValidatesEveryConfiguration).
    const ManagerPtr manager = FlashFileManager::loadFromFile(path, true);
    // On failure, the recorded log is printed to show why the load was refused.
    ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();

    EXPECT_EQ(manager->getPath(), path);
    EXPECT_TRUE(manager->getPlatforms().isEmpty());
    EXPECT_EQ(manager->getBuildProperties(), (QVariantMap { { "build", "1234" }, { "branch", "main" } }));
    EXPECT_TRUE(manager->getFileInfo().isEmpty());

    // Parameters: the type word in any case, "\" as folder separator, a
    // number read as its text, the single-value form under the empty id.
    ASSERT_EQ(manager->getParametersList().size(), 3u);
    const QSharedPointer<FlashParameter> boot = manager->getParameter("boot");
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->getType(), FlashParameter::File);
    EXPECT_EQ(boot->getName(), "Boot image");
    EXPECT_EQ(optionIds(*boot), (QStringList { "debug", "user" }));
    EXPECT_EQ(boot->getValue("debug")->getValue(), nativeValid("images/boot-debug.img"));
    EXPECT_EQ(boot->getValue("debug")->getDescription(), "Debug build");
    EXPECT_EQ(boot->getValue("user")->getValue(), nativeValid("images/boot-user.img"));
    const QSharedPointer<FlashParameter> label = manager->getParameter("label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->getType(), FlashParameter::String);
    ASSERT_TRUE(label->getValue());
    // The number in the file reads back as the text "5", stored under the empty id.
    EXPECT_EQ(label->getValue()->getValue(), "5");
    EXPECT_EQ(optionIds(*label), QStringList { "" });
    const QSharedPointer<FlashParameter> scratch = manager->getParameter("scratch");
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch->getType(), FlashParameter::TemporaryFile);
    EXPECT_EQ(scratch->getValue()->getValue(), "scratch.bin");

    // Groups and commands: the entry with an empty "restrict" is dropped
    // unread (its tool is not even registered).
    ASSERT_EQ(manager->getGroups().size(), 2u);
    const std::vector<QSharedPointer<FlashCommand>>& commands = manager->getCommandList();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1]->getGroup(), "g1");
    EXPECT_EQ(commands[2]->getGroup(), "g2");
    EXPECT_TRUE(commands[0]->getGroup().isEmpty());
    EXPECT_EQ(manager->getGroups().at("g1")->getCommands().size(), 1u);
    // The group's map is keyed by the command's raw pointer.
    EXPECT_EQ(manager->getGroups().at("g1")->getCommands().begin()->first, commands[1].data());
    // Before 3.0 a missing description is only a DEBUG line.
    EXPECT_EQ(log.count(LOG_DEBUG, "No description value in command fixture"), 1);

    // Configurations: slots aligned with the master list, the same objects.
    ASSERT_EQ(manager->getConfigurationsList().size(), 2u);
    const QSharedPointer<FlashConfiguration> flash = manager->getConfiguration("flash");
    const QSharedPointer<FlashConfiguration> erase = manager->getConfiguration("erase");
    ASSERT_TRUE(flash && erase);
    EXPECT_EQ(manager->getDefaultConfiguration(), flash);
    // slotTexts gives one entry per slot, with "-" marking an empty one. Both configurations have
    // three slots, one for each master command.
    EXPECT_EQ(slotTexts(*flash), (QStringList { "boot ${boot}", "label ${label}", "-" }));
    EXPECT_EQ(slotTexts(*erase), (QStringList { "boot ${boot}", "-", "erase ${scratch}" }));
    EXPECT_EQ(flash->getCommands()[0], commands[0]);
    EXPECT_EQ(erase->getCommands()[2], commands[2]);
    EXPECT_EQ(flash->getStartState(), DnxFw);
    EXPECT_EQ(erase->getStartState(), DnxOs);
    EXPECT_EQ(flash->getName(), "Flash");
    // A configuration with no description gives a null QString, not an empty one.
    EXPECT_TRUE(flash->getDescription().isNull());
    EXPECT_EQ(erase->getDescription(), "Erase all");
    EXPECT_EQ(erase->getBrief(), "Erase brief");
    // 2.0 reads neither documentation nor the hidden flag.
    EXPECT_TRUE(flash->getRawDocumentation().isNull());
    EXPECT_FALSE(flash->isHiddenToEndUser());
    EXPECT_EQ(flash->getUnknownGroupBehavior(), FlashConfiguration::Enabled);
    // Each configuration keeps its own choice among boot's options.
    EXPECT_EQ(flash->getParameterValues(), (std::map<QString, QString> { { "boot", "user" } }));
    EXPECT_EQ(erase->getParameterValues(), (std::map<QString, QString> { { "boot", "debug" } }));
    EXPECT_EQ(flash->getParameters().size(), 3u);
    EXPECT_EQ(flash->getParameters().at("boot"), boot);
    ASSERT_EQ(flash->getGroups().size(), 1u);
    // g1 is attached to flash with both its enabled and default states false, while erase has no
    // groups at all.
    EXPECT_FALSE(flash->getGroups().at("g1").m_bEnabled);
    EXPECT_FALSE(flash->getGroups().at("g1").m_bDefault);
    EXPECT_TRUE(erase->getGroups().empty());
    EXPECT_EQ(flash->getFlashFileManager(), manager);
    EXPECT_EQ(erase->getFlashFileManager(), manager);
}

TEST(FlashFileReaderTest, Version2p1FileReadsTheLaterStatesAndNoDocumentation)
{
    RegisteredKinds kinds;
    MessageLogRecorder log;
    const ManagerPtr manager = FlashFileManager::loadFromFile(flashFixture("valid/v2.1-dnx-os.json"), true);
    ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
    const QSharedPointer<FlashConfiguration> os = manager->getConfiguration("os");
    const QSharedPointer<FlashConfiguration> fw = manager->getConfiguration("fw");
    ASSERT_TRUE(os && fw);
    EXPECT_EQ(os->getStartState(), DnxOs);
    EXPECT_EQ(fw->getStartState(), DnxFw);
    // An empty name is accepted; "default" given as the text "true".
    EXPECT_TRUE(fw->getName().isEmpty());
    // fw is the default because its "default" is given as the text "true".
    EXPECT_EQ(manager->getDefaultConfiguration(), fw);
    // Not read before 2.2 and 3.0, whatever they hold.
    EXPECT_TRUE(os->getRawDocumentation().isNull());
    EXPECT_FALSE(os->isHiddenToEndUser());
    // "restrict" and "group" given as null, a duplicate restriction key, an empty group.
    EXPECT_EQ(slotTexts(*os), (QStringList { "say ${label}", "-" }));
    EXPECT_EQ(slotTexts(*fw), (QStringList { "say ${label}", "fw only" }));
    for (const auto& command : manager->getCommandList()) {
        EXPECT_TRUE(command->getGroup().isEmpty());
    }
    EXPECT_EQ(manager->getParameter("label")->getType(), FlashParameter::String);
}

TEST(FlashFileReaderTest, Version2p2FileReadsDocumentationAndDefaultsToTheSmallestKey)
{
    RegisteredKinds kinds;
    MessageLogRecorder log;
    const ManagerPtr manager
        = FlashFileManager::loadFromFile(flashFixture("valid/v2.2-documentation.json"), true);
    ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
    // "Alpha" sorts before "beta" because upper-case letters order before lower-case ones.
    const QSharedPointer<FlashConfiguration> alpha = manager->getConfiguration("Alpha");
    const QSharedPointer<FlashConfiguration> beta = manager->getConfiguration("beta");
    ASSERT_TRUE(alpha && beta);
    // No configuration says "default": the smallest key, upper case first.
    EXPECT_EQ(manager->getDefaultConfiguration(), alpha);
    // Documentation is stored as raw text, not resolved.
    EXPECT_EQ(alpha->getRawDocumentation(), "https://example.com/alpha");
    EXPECT_EQ(beta->getRawDocumentation(), "doc/beta.html");
    EXPECT_EQ(alpha->getStartState(), Ros);
    EXPECT_EQ(beta->getStartState(), Mos);
    EXPECT_TRUE(manager->getParametersList().empty());
    // A number as "group" names the group of that text; "0" switches it off.
    ASSERT_EQ(manager->getCommandList().size(), 2u);
    EXPECT_EQ(manager->getCommandList()[0]->getGroup(), "7");
    ASSERT_EQ(alpha->getGroups().count("7"), 1u);
    EXPECT_FALSE(alpha->getGroups().at("7").m_bEnabled);
    EXPECT_EQ(slotTexts(*alpha), (QStringList { "numbered", "-" }));
    EXPECT_EQ(slotTexts(*beta), (QStringList { "numbered", "beta only" }));
}

TEST(FlashFileReaderTest, Version3p0FileReadsPlatformsVariablesAndGroupSwitches)
{
    RegisteredKinds kinds;
    MessageLogRecorder log;
    const ManagerPtr manager
        = FlashFileManager::loadFromFile(flashFixture("valid/v3.0-platforms-and-variable.json"), true);
    ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
    // Platforms keep the file's order. Build properties keep JSON integers as qlonglong, including
    // those inside nested maps and lists.
    EXPECT_EQ(manager->getPlatforms(), (QList<DevicePlatform> { CorvaneSoc, GenericAndroid }));
    EXPECT_EQ(manager->getBuildProperties().value("version"), QVariant(3LL));
    EXPECT_EQ(manager->getBuildProperties().value("nested").toMap().value("a"), (QVariantList { 1LL, 2LL }));

    // A variable without sub-command: its filter is not read.
    const QSharedPointer<FlashVariable> serial
        = manager->getParameter("serialNumber").dynamicCast<FlashVariable>();
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->getName(), "Serial");
    const QSharedPointer<FlashVariableValue> value = serial->getVariableValue();
    EXPECT_TRUE(value->getSubCommand().isNull());
    EXPECT_TRUE(value->getFilter().pattern().isEmpty());
    // The replacement and the default value are still read without a sub-command, and the default
    // stays a qlonglong.
    EXPECT_EQ(value->getReplacement(), "$1");
    EXPECT_EQ(value->getDescription(), "Serial read later");
    EXPECT_EQ(value->getDefaultValue(), QVariant(42LL));
    // A variable with nothing set has an invalid default and an empty replacement.
    const QSharedPointer<FlashVariable> empty = manager->getParameter("empty").dynamicCast<FlashVariable>();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->getVariableValue()->getDefaultValue().isValid());
    EXPECT_TRUE(empty->getVariableValue()->getReplacement().isEmpty());

    const QSharedPointer<FlashConfiguration> full = manager->getConfiguration("full");
    const QSharedPointer<FlashConfiguration> service = manager->getConfiguration("service");
    ASSERT_TRUE(full && service);
    EXPECT_EQ(manager->getDefaultConfiguration(), service);
    // Under Disabled, full's groups are radio enabled and extra disabled. service has radio
    // disabled and no extra entry.
    EXPECT_EQ(full->getUnknownGroupBehavior(), FlashConfiguration::Disabled);
    EXPECT_FALSE(full->isHiddenToEndUser());
    EXPECT_TRUE(service->isHiddenToEndUser());
    EXPECT_EQ(full->getRawDocumentation(), "${appName} manual");
    EXPECT_EQ(full->getStartState(), Pos);
    EXPECT_EQ(service->getStartState(), Tos);
    EXPECT_TRUE(full->getGroups().at("radio").m_bEnabled);
    EXPECT_FALSE(full->getGroups().at("extra").m_bEnabled);
    EXPECT_FALSE(service->getGroups().at("radio").m_bEnabled);
    EXPECT_EQ(service->getGroups().count("extra"), 0u);
    EXPECT_EQ(slotTexts(*full), (QStringList { "flash ${modem}", "extra", "-" }));
    EXPECT_EQ(slotTexts(*service), (QStringList { "flash ${modem}", "extra", "service" }));

    const std::vector<QSharedPointer<FlashCommand>>& commands = manager->getCommandList();
    // The precondition keeps its expression text as written, and the skip-on-failure and
    // block-scan flags are read per command.
    EXPECT_EQ(commands[0]->getPrecondition(), "${serialNumber} == 42");
    EXPECT_TRUE(commands[0]->isSkipOnFailure());
    EXPECT_TRUE(commands[2]->isBlockScan());
    EXPECT_EQ(commands[0]->getDescription(), "Flash the modem");
}

// A parameter given in the single-value form and the same parameter as the
// writer writes it (the options form under the key ""): one option whose id
// is the empty text, never the null "no choice", and a configuration's
// choice of it read alike, before and after a write.
TEST(FlashFileReaderTest, TheSingleValueOptionHasTheEmptyIdInBothForms)
{
    RegisteredKinds kinds;
    // PARAMETER is replaced below by each form's JSON. "none" gives no parameters, so it never
    // chooses a modem option.
    const QByteArray document = R"({"flash": {"version": "3.0", "parameters": {"modem": PARAMETER},
        "configurations": {"full": {"name": "Full", "startState": "pos", "parameters": {"modem": ""}},
                           "none": {"name": "Nothing", "startState": "pos"}},
        "commands": []}})";
    const std::pair<const char*, QByteArray> forms[] = {
        { "value", R"({"type": "string", "name": "Modem", "value": "modem.img", "description": "Modem"})" },
        { "options",
          R"({"type": "string", "name": "Modem", "options": {"": {"value": "modem.img", "description": "Modem"}}})" },
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.first);
        MessageLogRecorder log;
        ManagerPtr manager = FlashFileManager::loadFromMemory(
            QDir::tempPath(), QByteArray(document).replace("PARAMETER", form.second), true);
        ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        // Pass 0 checks the model as read. Each pass ends by writing and reloading, so pass 1
        // checks the reloaded model.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "read" : "written and read again");
            const QSharedPointer<FlashParameter> modem = manager->getParameter("modem");
            ASSERT_TRUE(modem && modem->getValue());
            // isNull separates "no choice" from the empty id, which an equality test against ""
            // alone would not.
            EXPECT_FALSE(modem->getValue()->getValueId().isNull());
            EXPECT_EQ(modem->getValue()->getValueId(), "");
            EXPECT_EQ(optionIds(*modem), QStringList { "" });
            const QString chosen = manager->getConfiguration("full")->getParameterValueId("modem");
            EXPECT_FALSE(chosen.isNull());
            EXPECT_EQ(chosen, "");
            EXPECT_TRUE(manager->getConfiguration("none")->getParameterValueId("modem").isNull());
            QBuffer written;
            ASSERT_TRUE(written.open(QIODevice::WriteOnly));
            // toJson writes the whole file into the buffer, which is then loaded back from memory.
            ASSERT_TRUE(manager->toJson(QDir::tempPath(), written));
            manager = FlashFileManager::loadFromMemory(QDir::tempPath(), written.data(), true);
            ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        }
    }
}

TEST(FlashFileReaderTest, ByteOrderMarkIsSkippedAndInvalidBytesBecomeReplacementCharacters)
{
    const ManagerPtr manager = FlashFileManager::loadFromFile(
        flashFixture("valid/v3.0-byte-order-mark-and-invalid-byte.json"), false);
    ASSERT_FALSE(manager.isNull());
    const QSharedPointer<FlashConfiguration> main = manager->getConfiguration("main");
    ASSERT_TRUE(main);
    // The expected texts are written as UTF-8 escapes, so the test source stays ASCII.
    EXPECT_EQ(main->getName(), QString::fromUtf8("Ma\xc3\xafn \xef\xbf\xbd"));
    EXPECT_EQ(main->getDescription(), QString::fromUtf8("Caf\xc3\xa9 \xc3\xbc"));
}

TEST(FlashFileReaderTest, PlainLinesOfALoad)
{
    RegisteredKinds kinds;
    {
        // The 2.2 file lacks parameters but has groups, and the 2.1 file the reverse. Each missing
        // key logs one DEBUG line.
        SCOPED_TRACE("no parameters, then no groups");
        MessageLogRecorder log;
        ASSERT_FALSE(
            FlashFileManager::loadFromFile(flashFixture("valid/v2.2-documentation.json"), false).isNull());
        EXPECT_EQ(log.count(LOG_DEBUG, "parameters key not found"), 1);
        EXPECT_EQ(log.count(LOG_DEBUG, "groups key not found"), 0);
        // The parse line names the folder and is the last line of the load.
        EXPECT_EQ(log.count(LOG_DEBUG, "Json Flash file parsed (" + validDir() + ")"), 1);
        EXPECT_EQ(log.lines().back().second, "Json Flash file parsed (" + validDir() + ")");
        MessageLogRecorder second;
        ASSERT_FALSE(FlashFileManager::loadFromFile(flashFixture("valid/v2.1-dnx-os.json"), false).isNull());
        EXPECT_EQ(second.count(LOG_DEBUG, "parameters key not found"), 0);
        EXPECT_EQ(second.count(LOG_DEBUG, "groups key not found"), 1);
    }
    {
        // A 2.0 file using a later start state is reloaded as 2.1 after one warning.
        SCOPED_TRACE("2.0 retried as 2.1");
        MessageLogRecorder log;
        const ManagerPtr manager
            = FlashFileManager::loadFromFile(flashFixture("valid/v2.0-retried-as-2.1.json"), false);
        ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        EXPECT_EQ(
            log.count(
                LOG_WARNING,
                "Invalid start state 'dnx_os' for flash file v2.0 detected. Retry load with version 2.1."),
            1);
        EXPECT_EQ(manager->getConfiguration("b")->getStartState(), DnxOs);
        // Read as 2.1: documentation is still not read.
        EXPECT_TRUE(manager->getConfiguration("a")->getRawDocumentation().isNull());
    }
    {
        SCOPED_TRACE("deprecated keys");
        MessageLogRecorder log;
        const ManagerPtr manager
            = FlashFileManager::loadFromFile(flashFixture("valid/v3.0-deprecated-keys.json"), true);
        // levelLine puts level and text in one string, so order and level can be checked in a
        // single list.
        ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        QStringList all;
        for (const auto& line : log.lines()) {
            all << levelLine(line.first, line.second);
        }
        const int computed
            = all.indexOf(levelLine(LOG_WARNING, "The 'computed-value' key is deprecated in flash file"));
        ASSERT_GE(computed, 0) << log.dump().toStdString();
        // value() past the end gives an empty string, so a missing hint fails the check without
        // crashing.
        EXPECT_EQ(all.value(computed + 1), levelLine(LOG_DEBUG, "Please use 'computedValue' instead"));
        const int folder
            = all.indexOf(levelLine(LOG_WARNING, "${flash_dir} predefined parameter usage is deprecated."));
        ASSERT_GE(folder, 0) << log.dump().toStdString();
        EXPECT_EQ(all.value(folder + 1), levelLine(LOG_WARNING, "Use ${flashDir} instead"));
        const QSharedPointer<FlashVariable> stamp
            = manager->getParameter("stamp").dynamicCast<FlashVariable>();
        ASSERT_TRUE(stamp);
        // Values under the deprecated key are still read into the variable.
        EXPECT_EQ(stamp->getVariableValue()->getReplacement(), "now");
        EXPECT_EQ(stamp->getVariableValue()->getDefaultValue(), QVariant("then"));
    }
}

// A file that uses the deprecated ${flash_dir} all over is told so once per
// load, whether its configurations are checked or not; the checks of its
// references, which run for every command of every configuration, say
// nothing.
TEST(FlashFileReaderTest, ADeprecatedKeyIsToldOncePerLoad)
{
    RegisteredKinds kinds;
    // 3000 commands each use ${flash_dir} twice, in the text and in the precondition. Any
    // per-command warning would show as thousands of lines.
    const int commands = 3000;
    QByteArray document = R"({"flash": {"version": "3.0", "parameters": {},
        "configurations": {"a": {"name": "A", "startState": "pos", "default": true},
                           "b": {"name": "B", "startState": "pos"}, "c": {"name": "C", "startState": "mos"}},
        "commands": [)";
    for (int i = 0; i < commands; ++i) {
        const QByteArray number = QByteArray::number(i);
        // The first entry gets no leading comma, which keeps the JSON list valid.
        document += (i == 0 ? "" : ",") + QByteArray(R"({"tool": "fixture", "description": "Step )") + number
            + R"(", "text": "${flash_dir}/image)" + number
            + R"(.img", "precondition": {"expression": "'${flash_dir}' != ''"}})";
    }
    document += "]}}";
    for (bool check : { true, false }) {
        SCOPED_TRACE(check ? "checked" : "not checked");
        MessageLogRecorder log;
        const ManagerPtr manager = FlashFileManager::loadFromMemory(QDir::tempPath(), document, check);
        ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        ASSERT_EQ(manager->getCommandList().size(), size_t(commands));
        EXPECT_EQ(log.count(LOG_WARNING, "${flash_dir} predefined parameter usage is deprecated."), 1);
        EXPECT_EQ(log.count(LOG_WARNING, "Use ${flashDir} instead"), 1);
        // Exactly two warning lines mention "flash" over the whole load.
        EXPECT_EQ(log.countContaining(LOG_WARNING, "flash"), 2) << log.dump().toStdString();

        // This recorder starts after the load, so it sees only lines from the error getters. The
        // dump is cut to 500 characters to keep failure output short.
        MessageLogRecorder checks;
        for (const auto& entry : manager->getConfigurationsList()) {
            EXPECT_TRUE(entry.second->getError().isNull());
            EXPECT_EQ(entry.second->getLoadErrors(), QStringList());
        }
        EXPECT_EQ(checks.dump().left(500).toStdString(), "");
    }
}

TEST(FlashFileReaderTest, VersionTextIsLookedUpExactly)
{
    RegisteredKinds kinds;
    // The root is loaded once; each case edits only the version in its own copy.
    JsonObject root;
    ASSERT_TRUE(root.loadFile(flashFixture("valid/v3.0-platforms-and-variable.json")));
    const QString unsupported = QStringLiteral("Not supported JSON flash file version ");
    const struct
    {
        QString version;
        QString error; // empty: loads
    } cases[] = {
        { "3.0", "" },
        { "3", unsupported + "3" },
        { "3.00", unsupported + "3.00" },
        { "3.0 ", unsupported + "3.0 " },
        { "03.0", unsupported + "03.0" },
        { "2", unsupported + "2" },
        { "1.0", unsupported + "1.0" },
        // Found, but a 2.2 reader knows no variables.
        { "2.2", "Invalid value for type" },
    };
    // The version text must match exactly. Surrounding space, a leading zero or a missing ".0"
    // each fail, with the text echoed in the error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        QVariantMap content = root.toQVariantMap();
        QVariantMap flash = content.value("flash").toMap();
        flash["version"] = c.version;
        content["flash"] = flash;
        MessageLogRecorder log;
        const ManagerPtr manager = FlashFileManager::loadFromVariant(validDir(), content, false);
        // A refused version logs exactly one ERROR line, and an accepted one logs none.
        EXPECT_EQ(manager.isNull(), !c.error.isEmpty()) << log.dump().toStdString();
        EXPECT_EQ(log.countContaining(LOG_ERROR, ""), c.error.isEmpty() ? 0 : 1);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(log.count(LOG_ERROR, c.error), 1) << log.dump().toStdString();
        }
    }
}

TEST(FlashFileReaderTest, EntryPointsReadTheSameDocument)
{
    RegisteredKinds kinds;
    QFile file(flashFixture("valid/v3.0-platforms-and-variable.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();

    {
        SCOPED_TRACE("device read from a position other than 0");
        // The leading line is 27 bytes long, so seeking to 27 puts the device at the start of the
        // JSON, and the load reads from there.
        QByteArray data = QByteArray("not part of the flash file\n") + text;
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ASSERT_TRUE(buffer.seek(27));
        const ManagerPtr manager = FlashFileManager::loadFromDevice(validDir(), buffer, true);
        ASSERT_FALSE(manager.isNull());
        // Loads that do not come from a file leave the path empty.
        EXPECT_TRUE(manager->getPath().isEmpty());
        EXPECT_EQ(manager->getCommandList().size(), 3u);
        // Relative file values are taken against the folder given.
        EXPECT_EQ(manager->getParameter("modem")->getValue()->getValue(), nativeValid("images/modem.img"));
    }
    {
        SCOPED_TRACE("memory and variant");
        const ManagerPtr fromMemory = FlashFileManager::loadFromMemory(validDir(), text, true);
        ASSERT_FALSE(fromMemory.isNull());
        EXPECT_TRUE(fromMemory->getPath().isEmpty());
        JsonObject root;
        ASSERT_TRUE(root.loadMemory(text));
        const ManagerPtr fromVariant
            = FlashFileManager::loadFromVariant(validDir(), QVariant(root.toQVariantMap()), true);
        ASSERT_FALSE(fromVariant.isNull());
        EXPECT_EQ(fromVariant->getConfigurationsList().size(), 2u);
        MessageLogRecorder log;
        // A variant that is not a map gives null without any log line.
        EXPECT_TRUE(
            FlashFileManager::loadFromVariant(validDir(), QVariant(QVariantList { 1 }), true).isNull());
        EXPECT_TRUE(log.lines().empty());
    }
    {
        SCOPED_TRACE("devices not open for reading");
        MessageLogRecorder log;
        QByteArray data = text;
        QBuffer closed(&data);
        // A buffer never opened and a write-only buffer each give null and one "Invalid open mode"
        // DEBUG line.
        EXPECT_TRUE(FlashFileManager::loadFromDevice(validDir(), closed, true).isNull());
        QBuffer writeOnly(&data);
        ASSERT_TRUE(writeOnly.open(QIODevice::WriteOnly));
        EXPECT_TRUE(FlashFileManager::loadFromDevice(validDir(), writeOnly, true).isNull());
        EXPECT_EQ(log.count(LOG_DEBUG, "Invalid open mode"), 2);
    }
    {
        SCOPED_TRACE("a file that does not exist");
        MessageLogRecorder log;
        const QString missing = flashFixture("valid/missing.json");
        EXPECT_TRUE(FlashFileManager::loadFromFile(missing, true).isNull());
        // A missing file produces exactly one line, the open error.
        EXPECT_EQ(log.lines(),
                  (std::vector<std::pair<LOGLEVEL, QString>> { { LOG_ERROR, "Fail to open " + missing } }));
    }
}

TEST(FlashFileReaderTest, CheckFlagValidatesEveryConfiguration)
{
    RegisteredKinds kinds;
    const QString path = flashFixture("refusals/check-unknown-parameter-reference.json");
    MessageLogRecorder log;
    // The unchecked load succeeds and keeps the error on the configuration without logging it. The
    // checked load fails and logs it once.
    const ManagerPtr unchecked = FlashFileManager::loadFromFile(path, false);
    ASSERT_FALSE(unchecked.isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "Parameter 'nope' not found."), 0);
    EXPECT_EQ(unchecked->getConfiguration("main")->getError(), "Parameter 'nope' not found.");
    EXPECT_TRUE(FlashFileManager::loadFromFile(path, true).isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "Parameter 'nope' not found."), 1);

    // A missing file chosen by a configuration is refused whatever the flag says.
    const QString missingFile = flashFixture("refusals/configuration-parameter-file-missing.json");
    EXPECT_TRUE(FlashFileManager::loadFromFile(missingFile, false).isNull());
    EXPECT_TRUE(FlashFileManager::loadFromFile(missingFile, true).isNull());
}

TEST(FlashFileReaderTest, EmptyCommandListLoadsAndRestrictedCommandsLeaveNullSlots)
{
    RegisteredKinds kinds;
    JsonObject root;
    // The loaded document is edited before the load: a configuration c with no restrictions is
    // added, and command 0 is restricted to b.
    ASSERT_TRUE(root.loadFile(flashFixture("refusals/restrict-missing-configuration.json")));
    QVariantMap content = root.toQVariantMap();
    QVariantMap flash = content.value("flash").toMap();
    QVariantMap configurations = flash.value("configurations").toMap();
    configurations["c"] = QVariantMap { { "name", "C" }, { "startState", "ros" } };
    flash["configurations"] = configurations;
    QVariantList commands = flash.value("commands").toList();
    QVariantMap command = commands[0].toMap();
    command["restrict"] = QStringList { "b" };
    commands[0] = command;
    flash["commands"] = commands;
    content["flash"] = flash;
    const ManagerPtr manager = FlashFileManager::loadFromVariant("/flash", content, true);
    ASSERT_FALSE(manager.isNull());
    EXPECT_EQ(manager->getCommandList().size(), 1u);
    // The restricted command fills b's slot only, leaving a and c with a null slot.
    EXPECT_EQ(slotTexts(*manager->getConfiguration("a")), QStringList { "-" });
    EXPECT_EQ(slotTexts(*manager->getConfiguration("b")), QStringList { "step" });
    EXPECT_EQ(slotTexts(*manager->getConfiguration("c")), QStringList { "-" });

    // With an empty command list the load still succeeds, and every configuration has zero slots.
    flash["commands"] = QVariantList();
    content["flash"] = flash;
    const ManagerPtr empty = FlashFileManager::loadFromVariant("/flash", content, true);
    ASSERT_FALSE(empty.isNull());
    EXPECT_TRUE(empty->getCommandList().empty());
    EXPECT_TRUE(empty->getConfiguration("a")->getCommands().empty());
}

// Inputs that are no flash file at all: no crash, a null result and this line.
TEST(FlashFileReaderTest, BrokenInputsGiveANullResultAndOneLine)
{
    RegisteredKinds kinds;
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // A document nested 100,000 deep: the reader must neither crash nor recurse that deep.
    const QString deep = temporary.filePath("deep.json");
    {
        QFile file(deep);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray open = QByteArray("{\"flash\":") + QByteArray(100000, '[');
        file.write(open + QByteArray(100000, ']') + "}");
    }
    // A folder path cannot be opened as a file, which gives the open error.
    const QString folder = flashFixture("broken");
    const struct
    {
        QString path;
        LOGLEVEL level;
        QString message;
    } cases[] = {
        { flashFixture("broken/empty.json"), LOG_ERROR, "Flash file format not recognized" },
        { flashFixture("broken/cut-inside-string.json"), LOG_ERROR, "Flash file format not recognized" },
        { flashFixture("broken/utf16-with-nuls.json"), LOG_ERROR, "Flash file format not recognized" },
        { flashFixture("broken/top-level-list.json"), LOG_ERROR, "Flash file format not recognized" },
        // Well-formed XML goes to the XML reader, which finds no kind of flash.
        { flashFixture("broken/xml-document.xml"), LOG_ERROR, "No 'id' tag" },
        { deep, LOG_ERROR, "Flash file format not recognized" },
        { folder, LOG_ERROR, "Fail to open " + folder },
        { flashFixture("broken/flash-is-text.json"), LOG_ERROR, "Invalid or missing flash entry" },
        { flashFixture("broken/commands-is-object.json"), LOG_ERROR, "Invalid value for commands" },
        { flashFixture("broken/commands-holds-number.json"), LOG_ERROR, "Invalid value for commands" },
        { flashFixture("broken/parameter-is-list.json"), LOG_ERROR, "Invalid value for parameters" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        MessageLogRecorder log;
        EXPECT_TRUE(FlashFileManager::loadFromFile(c.path, true).isNull());
        EXPECT_EQ(log.count(c.level, c.message), 1) << log.dump().toStdString();
        // Every case logs exactly one ERROR line.
        EXPECT_EQ(log.countContaining(LOG_ERROR, ""), c.level == LOG_ERROR ? 1 : 0);
    }
    // The same bytes from memory.
    MessageLogRecorder log;
    QFile list(flashFixture("broken/top-level-list.json"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    // The same bytes loaded from memory give the same error line.
    EXPECT_TRUE(FlashFileManager::loadFromMemory(folder, list.readAll(), true).isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "Flash file format not recognized"), 1);
}

} // namespace

namespace {

// Loads share only read-only tables: several threads load at once.
TEST(FlashFileReaderTest, ConcurrentLoadsOfTheSameFile)
{
    RegisteredKinds kinds;
    const QString path = flashFixture("valid/v3.0-platforms-and-variable.json");
    // The counter is atomic because all threads add to it. 8 threads times 20 loads makes 160
    // expected.
    std::atomic<int> loaded { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // path and loaded are captured by reference. They outlive the threads because every thread
        // is joined below.
        threads.emplace_back([&]() {
            for (int i = 0; i < 20; ++i) {
                const QSharedPointer<FlashFileManager> manager = FlashFileManager::loadFromFile(path, true);
                if (manager && manager->getCommandList().size() == 3u) {
                    ++loaded;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(loaded.load(), 160);
}

} // namespace
