/*
 * Tests of FlashFileManager, which holds the master command list, the groups, the parameters and
 * the configurations that refer to them. The Sample fixture wires one manager, a group, a shared
 * parameter, two configurations and three commands, and each configuration fills only the slots it
 * runs. The tests edit through the manager and use expectAligned to check that every configuration
 * keeps one slot per master command after appends, replacements, swaps and removals. They also
 * check parameter replacement and removal, adding and removing configurations, the details text
 * and both kinds of clone. A configuration must point at the manager before addConfiguration
 * accepts it.
 */
#include "FlashFileTestSupport.h"
#include "FlashGroup.h"
#include "FlashVariable.h"
#include "FlashVariableValue.h"

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

// A manager with two configurations ("a" default, "b") and three commands;
// "a" runs commands 0 and 2, "b" runs command 1.
struct Sample
{
    // Order matters here. Each configuration gets the manager before addConfiguration, and "a" is
    // added first so it becomes the default. The commands enter the master list before the
    // configuration slots 0 to 2 are filled with setCommand.
    Sample()
    {
        manager->setPath("/flash/file.json");
        manager->setGroup(group);
        manager->setParameter(parameter);
        for (const auto& config : { a, b }) {
            config->setFlashFileManager(manager);
            EXPECT_TRUE(manager->addConfiguration(config));
        }
        for (const auto& c : commands) {
            manager->appendCommand(c);
        }
        // Only command 1 carries group G, so it is the only command added to the group.
        group->addCommand(commands[1]);
        a->setCommand(0, commands[0]);
        a->setCommand(2, commands[2]);
        b->setCommand(1, commands[1]);
    }

    // Every configuration has as many slots as the master list.
    void expectAligned() const
    {
        // The configuration's id is streamed as the failure label.
        for (const auto& entry : manager->getConfigurationsList()) {
            EXPECT_EQ(entry.second->getCommands().size(), manager->getCommandList().size())
                << entry.first.toStdString();
        }
    }

    // The same parameter object sits in both configurations' maps. "a" chooses option o2 and uses
    // the Disabled behavior, while "b" chooses nothing.
    QSharedPointer<TestManager> manager = QSharedPointer<TestManager>::create();
    QSharedPointer<FlashGroup> group { new FlashGroup("G", "group", "") };
    QSharedPointer<FlashParameter> parameter = stringParameter("p", { { "o1", "1" }, { "o2", "2" } });
    QSharedPointer<FlashConfiguration> a
        = configuration(parameterMap({ parameter }), { { "p", "o2" } }, "a", FlashConfiguration::Disabled);
    QSharedPointer<FlashConfiguration> b = configuration(parameterMap({ parameter }), {}, "b");
    // Command 1 references ${p} and command 2 references ${q,p}. These references are what keep p
    // from being removed in the Parameters test.
    std::vector<QSharedPointer<FlashCommand>> commands { command("zero"), command("one ${p}", { 0 }, "G"),
                                                         command("two ${q,p}") };
};

} // namespace

TEST(FlashFileManagerTest, EditingKeepsSlotsAligned)
{
    Sample s;
    s.expectAligned();
    EXPECT_EQ(s.manager->getDefaultConfiguration(), s.a);

    // appendCommand returns the new index, 3. Every configuration gains a null slot there, so
    // their counts stay 2 and 1.
    EXPECT_EQ(s.manager->appendCommand(command("three")), 3u);
    s.expectAligned();
    EXPECT_EQ(s.a->getCommandsCount(), 2u);
    EXPECT_EQ(s.b->getCommandsCount(), 1u);

    const auto replacement = command("new");
    // Replacing a master command leaves configuration slots alone, so a's slot 0 keeps the old
    // command.
    s.manager->setCommand(0, replacement);
    s.expectAligned();
    EXPECT_EQ(s.manager->getCommandList()[0], replacement);
    EXPECT_EQ(s.a->getCommand(0), s.commands[0]);
    // Index 5 lies past the end of 4 slots and is ignored. Index 4 equals the size, so it appends
    // and the size becomes 5.
    s.manager->setCommand(5, replacement);
    EXPECT_EQ(s.manager->getCommandList().size(), 4u);
    s.manager->setCommand(4, replacement);
    EXPECT_EQ(s.manager->getCommandList().size(), 5u);
    s.expectAligned();

    // The first two swaps are no-ops. swap(1, 2) moves the column in every configuration: b's
    // command goes to slot 2, and a's command 2 moves to slot 1.
    s.manager->swapCommands(1, 1);
    s.manager->swapCommands(0, 5);
    EXPECT_EQ(s.b->getCommand(1), s.commands[1]);
    s.manager->swapCommands(1, 2);
    s.expectAligned();
    EXPECT_EQ(s.manager->getCommandList()[2], s.commands[1]);
    EXPECT_EQ(s.b->getCommand(2), s.commands[1]);
    EXPECT_EQ(s.a->getCommand(1), s.commands[2]);

    // Removing slot 0 drops that column everywhere. Slot 1 of a, which holds commands[2], shifts
    // down to slot 0.
    EXPECT_FALSE(s.manager->removeCommand(5));
    EXPECT_TRUE(s.manager->removeCommand(0));
    s.expectAligned();
    EXPECT_EQ(s.manager->getCommandList().size(), 4u);
    EXPECT_EQ(s.a->getCommand(0), s.commands[2]);

    // A new configuration runs nothing until its slots are filled.
    const auto c = configuration({}, {}, "c");
    EXPECT_FALSE(s.manager->addConfiguration(c));
    c->setFlashFileManager(QSharedPointer<TestManager>::create());
    EXPECT_FALSE(s.manager->addConfiguration(c));
    c->setFlashFileManager(s.manager);
    c->appendCommand(s.commands[0]);
    EXPECT_TRUE(s.manager->addConfiguration(c));
    EXPECT_FALSE(s.manager->addConfiguration(c));
    s.expectAligned();
    EXPECT_EQ(c->getCommandsCount(), 0u);
    const auto twin = configuration({}, {}, "c");
    twin->setFlashFileManager(s.manager);
    EXPECT_FALSE(s.manager->addConfiguration(twin));

    // The default "a" cannot be removed, and the unregistered twin cannot be removed or made
    // default. Once c is the default, a can be removed.
    EXPECT_FALSE(s.manager->removeConfiguration(s.a));
    EXPECT_FALSE(s.manager->removeConfiguration(twin));
    s.manager->setDefaultConfiguration(twin);
    EXPECT_EQ(s.manager->getDefaultConfiguration(), s.a);
    s.manager->setDefaultConfiguration(c);
    EXPECT_EQ(s.manager->getDefaultConfiguration(), c);
    EXPECT_TRUE(s.manager->removeConfiguration(s.a));
    EXPECT_TRUE(s.manager->getConfiguration("a").isNull());
    // Appending after the removal still keeps the remaining configurations aligned.
    s.manager->appendCommand(command("last"));
    s.expectAligned();
}

TEST(FlashFileManagerTest, FirstConfigurationOfAnEmptyManager)
{
    const auto manager = QSharedPointer<TestManager>::create();
    // With no configurations, both execute calls return 1, given a null runner and the helper's
    // device.
    EXPECT_EQ(manager->executeDefaultConfiguration(FlashRunnerPtr(), device()), 1);
    EXPECT_EQ(manager->executeConfiguration(FlashRunnerPtr(), device(), "none"), 1);
    manager->appendCommand(command("a"));
    manager->appendCommand(command("b"));
    const auto config = configuration();
    config->setFlashFileManager(manager);
    // The first configuration added becomes the default and is padded to the two master slots, all
    // null.
    ASSERT_TRUE(manager->addConfiguration(config));
    EXPECT_EQ(manager->getDefaultConfiguration(), config);
    EXPECT_EQ(config->getCommands().size(), 2u);
    EXPECT_EQ(config->getCommandsCount(), 0u);
}

TEST(FlashFileManagerTest, Parameters)
{
    Sample s;
    const auto replacement = stringParameter("p", { { "o1", "10" } });
    // setParameter replaces the object in the manager and in every configuration's map. The new
    // object lacks o2, so a loses that choice.
    s.manager->setParameter(replacement);
    EXPECT_EQ(s.manager->getParameter("p"), replacement);
    EXPECT_EQ(s.a->getParameter("p"), replacement);
    EXPECT_EQ(s.b->getParameter("p"), replacement);
    // The new parameter lacks the chosen option o2.
    EXPECT_TRUE(s.a->getParameterValueId("p").isNull());

    // Referenced as ${p} and as the selector of ${q,p} by the master list.
    EXPECT_FALSE(s.manager->removeParameter("p"));
    // "q" was never set as a parameter, so there is nothing to remove.
    EXPECT_FALSE(s.manager->removeParameter("q"));
    EXPECT_EQ(s.manager->getParameter("p"), replacement);
    s.manager->setParameter(stringParameter("free", { { "o", "v" } }));
    // An unreferenced parameter can be removed once; the second attempt fails.
    EXPECT_TRUE(s.manager->removeParameter("free"));
    EXPECT_FALSE(s.manager->removeParameter("free"));
    EXPECT_TRUE(s.manager->getParameter("free").isNull());
}

TEST(FlashFileManagerTest, Details)
{
    const auto manager = QSharedPointer<TestManager>::create();
    EXPECT_TRUE(manager->getFlashConfigurationDetails().isEmpty());
    // b is added before a, yet a is listed first. Each configuration gets one line, the
    // description appears only when not empty, and the lines are joined by newlines with no
    // trailing one.
    const QSharedPointer<FlashConfiguration> b(
        new FlashConfiguration(Mos, FlashConfiguration::Disabled, "b", "B", "", "", "", false, {}, {}));
    const QSharedPointer<FlashConfiguration> a(
        new FlashConfiguration(Mos, FlashConfiguration::Disabled, "a", "A", "x", "", "", false, {}, {}));
    for (const auto& config : { b, a }) {
        config->setFlashFileManager(manager);
        manager->addConfiguration(config);
    }
    EXPECT_EQ(manager->getFlashConfigurationDetails(), "conf[a] name=A, description=x\nconf[b] name=B");
}

TEST(FlashFileManagerTest, CloneIsIndependentButSharesParameters)
{
    Sample s;
    // The clone keeps the path, file info, platforms and build properties.
    s.manager->setFileInfo("label");
    s.manager->setPlatforms({ CorvaneAndroid });
    s.manager->setBuildProperties({ { "k", "v" } });
    s.b->attachGroup(s.group, false);
    s.manager->setDefaultConfiguration(s.b);
    // The variable has a null sub-command. It lets the test change the default value on the
    // original and read it through the copy.
    s.manager->setParameter(QSharedPointer<FlashParameter>(
        new FlashVariable("v", "v", QSharedPointer<FlashCommand>(), 1, QRegExp("^.*$"), "$0", QString())));

    // The copy has new command and group objects, and its configurations and default are rebound
    // to them and to the copy.
    const QSharedPointer<FlashFileManager> copy = s.manager->clone();
    EXPECT_EQ(copy->getPath(), "/flash/file.json");
    EXPECT_EQ(copy->getFileInfo(), "label");
    EXPECT_EQ(copy->getPlatforms(), QList<DevicePlatform>({ CorvaneAndroid }));
    EXPECT_EQ(copy->getBuildProperties(), s.manager->getBuildProperties());
    ASSERT_EQ(copy->getCommandList().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(copy->getCommandList()[i], s.commands[i]);
    }
    const QSharedPointer<FlashGroup> copiedGroup = copy->getGroups().at("G");
    EXPECT_NE(copiedGroup, s.group);
    ASSERT_EQ(copiedGroup->getCommands().size(), 1u);
    EXPECT_EQ(copiedGroup->getCommands().begin()->second.toStrongRef(), copy->getCommandList()[1]);

    const QSharedPointer<FlashConfiguration> copyA = copy->getConfiguration("a");
    const QSharedPointer<FlashConfiguration> copyB = copy->getConfiguration("b");
    ASSERT_FALSE(copyA.isNull());
    EXPECT_EQ(copy->getDefaultConfiguration(), copyB);
    EXPECT_EQ(copyA->getFlashFileManager(), copy);
    EXPECT_EQ(copyA->getCommand(0), copy->getCommandList()[0]);
    EXPECT_TRUE(copyA->getCommand(1).isNull());
    EXPECT_EQ(copyA->getCommand(2), copy->getCommandList()[2]);
    EXPECT_EQ(copyB->getCommand(1), copy->getCommandList()[1]);
    EXPECT_EQ(copyB->getGroups().at("G").m_kGroup, copiedGroup);
    EXPECT_EQ(copyA->getParameterValueId("p"), "o2");

    // The file's parameter objects are common to both managers.
    EXPECT_EQ(copy->getParameter("p"), s.parameter);
    // Setting the default to 5 on the original's variable shows through the copy, because the
    // parameter object is shared.
    s.manager->getParameter("v").dynamicCast<FlashVariable>()->getVariableValue()->setDefaultValue(5);
    EXPECT_EQ(copy->getParameter("v")->getValue()->getValue(), "5");
}

// The copy an edit is tried on: the same command and group objects in lists
// of its own, so that moving, removing and adding commands or choosing
// options there leaves the file as it was.
TEST(FlashFileManagerTest, ACopySharingCommandsTakesEditsWithoutTouchingTheFile)
{
    Sample s;
    // The copy shares the command and group objects, but it gets new configuration objects bound
    // to itself, and the copy of "a" is its default.
    const QSharedPointer<FlashFileManager> copy = s.manager->cloneSharingCommands();
    EXPECT_EQ(copy->getCommandList(), s.manager->getCommandList());
    EXPECT_EQ(copy->getGroups().at("G"), s.group);
    const QSharedPointer<FlashConfiguration> copyA = copy->getConfiguration("a");
    ASSERT_TRUE(copyA);
    EXPECT_NE(copyA, s.a);
    EXPECT_EQ(copyA->getFlashFileManager(), copy);
    EXPECT_EQ(copy->getDefaultConfiguration(), copyA);
    EXPECT_EQ(copyA->getCommands(), s.a->getCommands());

    // Every edit below goes through the copy. The checks after them show the original master list,
    // a's slots, b's slot and a's choice unchanged.
    copy->swapCommands(0, 1);
    copy->removeCommand(2);
    copy->appendCommand(command("three"));
    copyA->setCommand(2, copy->getCommandList()[2]);
    copyA->setParameterValue("p", "o1");
    EXPECT_EQ(s.manager->getCommandList(), s.commands);
    EXPECT_EQ(s.a->getCommands(),
              (std::vector<QSharedPointer<FlashCommand>> { s.commands[0], nullptr, s.commands[2] }));
    EXPECT_EQ(s.b->getCommand(1), s.commands[1]);
    EXPECT_EQ(s.a->getParameterValueId("p"), "o2");
    s.expectAligned();
}
