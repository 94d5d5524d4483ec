// The JSON writer: a version 3.0 document from any manager, and loaded 2.x
// files written and read back.
#include "FlashGroup.h"
#include "FlashParameterValue.h"
#include "FlashVariable.h"
#include "ReaderTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

// Loads 2.x fixtures or builds a TestManager by hand, writes it with toJson, and checks the
// "flash" map of the resulting version 3.0 document. Command restrictions are derived from which
// configurations hold each command, and missing groupsState entries are written as true.
// Parameters are written in the options form, with file values made relative to the folder passed
// to toJson, or left absolute when that folder is empty. Tests that load files construct a
// RegisteredKinds first. The last two tests write through a QIODevice, and the round trip reads
// those bytes back with loadFromMemory and compares the two managers.
typedef QSharedPointer<FlashFileManager> ManagerPtr;

// The fixture folder, taken from one known fixture. Passed to toJson it makes file values
// relative; passed to loadFromMemory it lets them resolve back to the same absolute paths.
QString validDir()
{
    return QFileInfo(flashFixture("valid/v2.0-two-configurations.json")).absolutePath();
}

// Returns the "flash" member as a map. A document without it gives an empty map, so later lookups
// fail as plain mismatches instead of crashing.
QVariantMap flashOf(const JsonObject& document)
{
    return document.toQVariantMap().value("flash").toMap();
}

// The 2.0 fixture is upgraded on write: "build_info" is carried over, "platforms" is present even
// when empty, and each configuration gains the later fields with their defaults.
TEST(FlashFileWriterTest, Version2p0FileIsWrittenAsVersion3p0)
{
    RegisteredKinds kinds;
    const ManagerPtr manager
        = FlashFileManager::loadFromFile(flashFixture("valid/v2.0-two-configurations.json"), true);
    ASSERT_FALSE(manager.isNull());
    const JsonObject document = manager->toJson(validDir());
    EXPECT_EQ(document.toQVariantMap().value("build_info"),
              QVariant(QVariantMap { { "build", "1234" }, { "branch", "main" } }));
    const QVariantMap flash = flashOf(document);
    EXPECT_EQ(flash.value("version"), QVariant("3.0"));
    ASSERT_TRUE(flash.contains("platforms"));
    EXPECT_TRUE(flash.value("platforms").toList().isEmpty());

    const QVariantMap configurations = flash.value("configurations").toMap();
    ASSERT_EQ(configurations.size(), 2);
    const QVariantMap flashConfiguration = configurations.value("flash").toMap();
    const QVariantMap erase = configurations.value("erase").toMap();
    // Both configurations receive hiddenToEndUser false and an empty documentation string, since
    // the 2.0 file has neither.
    for (const QVariantMap& configuration : { flashConfiguration, erase }) {
        EXPECT_EQ(configuration.value("hiddenToEndUser"), QVariant(false));
        EXPECT_EQ(configuration.value("documentation"), QVariant(""));
    }
    // The 2.0 state words are written in the current vocabulary.
    EXPECT_EQ(flashConfiguration.value("startState"), QVariant("dnx_fw"));
    EXPECT_EQ(erase.value("startState"), QVariant("dnx_os"));
    EXPECT_EQ(flashConfiguration.value("default"), QVariant(true));
    EXPECT_EQ(erase.value("default"), QVariant(false));
    EXPECT_EQ(flashConfiguration.value("parameters"), QVariant(QVariantMap { { "boot", "user" } }));
    // Groups an older file does not attach keep running: written as true.
    EXPECT_EQ(flashConfiguration.value("groupsState"),
              QVariant(QVariantMap { { "g1", false }, { "g2", true } }));
    // The erase configuration attaches neither group, so both of its entries come out true.
    EXPECT_EQ(erase.value("groupsState"), QVariant(QVariantMap { { "g1", true }, { "g2", true } }));
    EXPECT_EQ(flash.value("groups").toMap().value("g1"),
              QVariant(QVariantMap { { "name", "Group one" }, { "description", "First group" } }));

    // Held by every configuration: null; by some: their keys.
    const QVariantList commands = flash.value("commands").toList();
    ASSERT_EQ(commands.size(), 3);
    EXPECT_TRUE(commands[0].toMap().contains("restrict"));
    // contains() plus an invalid value tells an explicit null apart from a missing key.
    EXPECT_FALSE(commands[0].toMap().value("restrict").isValid());
    EXPECT_EQ(commands[1].toMap().value("restrict"), QVariant(QStringList { "flash" }));
    EXPECT_EQ(commands[2].toMap().value("restrict"), QVariant(QStringList { "erase" }));
    EXPECT_EQ(commands[1].toMap().value("group"), QVariant("g1"));
    EXPECT_EQ(commands[0].toMap().value("tool"), QVariant("fixture"));

    // Parameters in the options form, file values relative to the folder in "/" form.
    const QVariantMap parameters = flash.value("parameters").toMap();
    // A string parameter with one option keyed by the empty string; the option value is written as
    // the string "5".
    EXPECT_EQ(
        parameters.value("label"),
        QVariant(QVariantMap {
            { "type", "string" },
            { "name", "Label" },
            { "options",
              QVariantMap { { "", QVariantMap { { "description", "A label" }, { "value", "5" } } } } } }));
    const QVariantMap bootOptions = parameters.value("boot").toMap().value("options").toMap();
    EXPECT_EQ(parameters.value("boot").toMap().value("type"), QVariant("file"));
    // The debug image is written relative to validDir with "/" separators, for example
    // "images/boot-debug.img".
    EXPECT_EQ(bootOptions.value("debug").toMap().value("value"), QVariant("images/boot-debug.img"));
    EXPECT_EQ(parameters.value("scratch").toMap().value("type"), QVariant("temporary_file"));

    // Without a folder the file values stay absolute.
    const QVariantMap absolute = flashOf(manager->toJson(QString()));
    // Written with an empty folder, the same kind of value stays absolute, for example validDir()
    // + "/images/boot-user.img".
    EXPECT_EQ(absolute.value("parameters")
                  .toMap()
                  .value("boot")
                  .toMap()
                  .value("options")
                  .toMap()
                  .value("user")
                  .toMap()
                  .value("value"),
              QVariant(validDir() + "/images/boot-user.img"));
}

// Builds a manager by hand to cover restrictions when no configuration, none, some or all hold a
// command, and to check the default flag and an absent build_info.
TEST(FlashFileWriterTest, RestrictionsOfCommandsHeldByFewOrNoConfigurations)
{
    const QSharedPointer<TestManager> manager = QSharedPointer<TestManager>::create();
    {
        SCOPED_TRACE("no configurations");
        // With no configurations, a command counts as held by all of them, so "restrict" is
        // written as null rather than as a list.
        manager->appendCommand(command("lonely"));
        const QVariantList commands = flashOf(manager->toJson(QString())).value("commands").toList();
        ASSERT_EQ(commands.size(), 1);
        EXPECT_TRUE(commands[0].toMap().contains("restrict"));
        EXPECT_FALSE(commands[0].toMap().value("restrict").isValid());
        EXPECT_TRUE(flashOf(manager->toJson(QString())).value("configurations").toMap().isEmpty());
    }
    std::vector<QSharedPointer<FlashConfiguration>> configurations;
    // Ids are added in the order c, a, b. The expected restriction {"a", "c"} shows that ids are
    // written sorted, not in insertion order.
    for (const char* id : { "c", "a", "b" }) {
        const QSharedPointer<FlashConfiguration> configuration = flashfiletest::configuration({}, {}, id);
        configuration->setFlashFileManager(manager);
        ASSERT_TRUE(manager->addConfiguration(configuration));
        configurations.push_back(configuration);
    }
    // These configurations are built without commands, so "lonely" at index 0 is held by none of
    // them. The new command lands at index 1.
    manager->appendCommand(command("two of three"));
    // Only c and a get the second command; b does not, so its restriction lists two of the three
    // ids.
    configurations[0]->setCommand(1, manager->getCommandList()[1]);
    configurations[1]->setCommand(1, manager->getCommandList()[1]);
    // b becomes the default, so only b is written with "default" true.
    manager->setDefaultConfiguration(configurations[2]);
    const QVariantMap flash = flashOf(manager->toJson(QString()));
    const QVariantList commands = flash.value("commands").toList();
    ASSERT_EQ(commands.size(), 2);
    // Held by none: an empty list, which a reader drops.
    EXPECT_EQ(commands[0].toMap().value("restrict"), QVariant(QStringList()));
    EXPECT_EQ(commands[1].toMap().value("restrict"), QVariant(QStringList { "a", "c" }));
    EXPECT_EQ(flash.value("configurations").toMap().value("b").toMap().value("default"), QVariant(true));
    EXPECT_EQ(flash.value("configurations").toMap().value("a").toMap().value("default"), QVariant(false));
    // No build properties: no "build_info".
    EXPECT_FALSE(manager->toJson(QString()).toQVariantMap().contains("build_info"));
}

// Covers the flat platform list, build properties copied into "build_info", and the variable form
// of parameters.
TEST(FlashFileWriterTest, PlatformsAndVariablesAreWrittenFlat)
{
    const QSharedPointer<TestManager> manager = QSharedPointer<TestManager>::create();
    // The platform built from 0 does not appear in the written list; the other two keep their
    // order.
    manager->setPlatforms({ GenericAndroid, DevicePlatform(0), CorvaneSoc });
    manager->setBuildProperties({ { "id", 7 } });
    const QSharedPointer<FlashCommand> sub = command("read serial");
    // This variable has no value and a whole-line filter with "$0". The test expects neither the
    // filter nor the computedValue to be written for it, while digits writes both.
    manager->setParameter(QSharedPointer<FlashParameter>(
        new FlashVariable("plain", "Plain", sub, QVariant(),
                          QRegExp("^.*$", Qt::CaseSensitive, QRegExp::RegExp2), "$0", "Whole")));
    manager->setParameter(QSharedPointer<FlashParameter>(new FlashVariable(
        "digits", "Digits", sub, 3, QRegExp("(\\d+)", Qt::CaseSensitive, QRegExp::RegExp2), "$1", "Digits")));
    // A plain string parameter with no options, which the writer skips entirely.
    manager->setParameter(
        QSharedPointer<FlashParameter>(new FlashParameter(FlashParameter::String, "none", "None")));

    const JsonObject document = manager->toJson("/flash");
    EXPECT_EQ(document.toQVariantMap().value("build_info"), QVariant(QVariantMap { { "id", 7 } }));
    const QVariantMap flash = flashOf(document);
    EXPECT_EQ(flash.value("platforms"), QVariant(QStringList { "generic_android", "corvane_soc" }));
    const QVariantMap parameters = flash.value("parameters").toMap();
    // A parameter without options is left out.
    EXPECT_EQ(parameters.keys(), (QStringList { "digits", "plain" }));
    const QVariantMap plain = parameters.value("plain").toMap();
    EXPECT_EQ(plain.value("type"), QVariant("variable"));
    EXPECT_FALSE(plain.contains("filter"));
    EXPECT_FALSE(plain.contains("computedValue"));
    EXPECT_TRUE(plain.contains("value"));
    // The "value" key is written but holds null, because plain was built with an empty QVariant.
    EXPECT_FALSE(plain.value("value").isValid());
    EXPECT_EQ(plain.value("subCommand").toMap().value("text"), QVariant("read serial"));
    const QVariantMap digits = parameters.value("digits").toMap();
    EXPECT_EQ(digits.value("filter"), QVariant("(\\d+)"));
    EXPECT_EQ(digits.value("computedValue"), QVariant("$1"));
    EXPECT_EQ(digits.value("value"), QVariant(3));
}

// Writing to a device returns true when the write succeeds, and the bytes parse back to the same
// map as the in-memory toJson. It returns false on a file opened read-only.
TEST(FlashFileWriterTest, WritesToADeviceAndReportsAFailedWrite)
{
    RegisteredKinds kinds;
    const ManagerPtr manager
        = FlashFileManager::loadFromFile(flashFixture("valid/v2.2-documentation.json"), true);
    ASSERT_FALSE(manager.isNull());
    QByteArray text;
    QBuffer buffer(&text);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    EXPECT_TRUE(manager->toJson(validDir(), buffer));
    JsonObject written;
    ASSERT_TRUE(written.loadMemory(text));
    // Comparing whole maps catches any field that differs between the device path and the
    // in-memory path.
    EXPECT_EQ(written.toQVariantMap(), manager->toJson(validDir()).toQVariantMap());

    QFile readOnly(flashFixture("valid/v2.2-documentation.json"));
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    // The file is opened ReadOnly, so the write fails and toJson must report false.
    EXPECT_FALSE(manager->toJson(validDir(), readOnly));
}

// A 2.x file written and read back keeps its parameters, choices, slots and
// what each configuration runs.
TEST(FlashFileWriterTest, Version2FilesSurviveARoundTrip)
{
    RegisteredKinds kinds;
    // Each fixture covers a different 2.x minor version: 2.0, 2.2 and 2.1.
    for (const char* name : { "valid/v2.0-two-configurations.json", "valid/v2.2-documentation.json",
                              "valid/v2.1-dnx-os.json" }) {
        SCOPED_TRACE(name);
        const ManagerPtr original = FlashFileManager::loadFromFile(flashFixture(name), true);
        ASSERT_FALSE(original.isNull());
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        // Written next to the original so that relative file values resolve.
        QByteArray text;
        QBuffer buffer(&text);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(original->toJson(validDir(), buffer));
        // Reading with validDir as the folder turns the relative file values written above back
        // into the absolute paths of the original.
        const ManagerPtr copy = FlashFileManager::loadFromMemory(validDir(), text, true);
        // On failure, prints the written JSON to help locate the bad field.
        ASSERT_FALSE(copy.isNull()) << text.toStdString();

        // The counts are compared first, so the loop over the original's entries also catches
        // extra parameters in the copy.
        ASSERT_EQ(copy->getParametersList().size(), original->getParametersList().size());
        for (const auto& entry : original->getParametersList()) {
            const QSharedPointer<FlashParameter> read = copy->getParameter(entry.first);
            ASSERT_TRUE(read) << entry.first.toStdString();
            EXPECT_EQ(read->getType(), entry.second->getType());
            EXPECT_EQ(read->getName(), entry.second->getName());
            ASSERT_EQ(read->getValues().size(), entry.second->getValues().size());
            for (const auto& option : entry.second->getValues()) {
                const QSharedPointer<FlashParameterValue> value = read->getValue(option.first);
                ASSERT_TRUE(value) << option.first.toStdString();
                EXPECT_EQ(value->getValue(), option.second->getValue());
                EXPECT_EQ(value->getDescription(), option.second->getDescription());
            }
        }
        // The default configuration must keep its id across the write and read.
        EXPECT_EQ(copy->getDefaultConfiguration()->getID(), original->getDefaultConfiguration()->getID());
        ASSERT_EQ(copy->getConfigurationsList().size(), original->getConfigurationsList().size());
        for (const auto& entry : original->getConfigurationsList()) {
            const QSharedPointer<FlashConfiguration> read = copy->getConfiguration(entry.first);
            ASSERT_TRUE(read) << entry.first.toStdString();
            // The parameter choices of each configuration and the texts of its slots must match
            // the original exactly.
            EXPECT_EQ(read->getParameterValues(), entry.second->getParameterValues());
            EXPECT_EQ(slotTexts(*read), slotTexts(*entry.second));
            // The details name each command with whether its group lets it run (s=).
            EXPECT_EQ(read->getDetails(), entry.second->getDetails());
        }
    }
}

} // namespace
