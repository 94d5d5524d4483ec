/*
 * Unit tests of FlashConfiguration, each built from the shared test helpers. They cover how a
 * chosen option id turns into a parameter value, how command slots behave when some hold null, and
 * how attached groups are switched on and shown as a JSON form. They also cover what toJson writes
 * under each unknown-group behavior, and how clone copies or rebinds commands, groups and
 * parameters. Each test makes its own configuration, so no state passes between tests. Inside a
 * test the calls must stay in order, because each expectation reads the choices and slots left by
 * the call before it.
 */
#include "FlashFileTestSupport.h"
#include "FlashGroup.h"
#include "MessageLogRecorder.h"

#include <gtest/gtest.h>

using namespace flashfiletest;

TEST(FlashConfigurationTest, OptionInEffectAndChoices)
{
    // "one" has a single option, so it reads as chosen with no explicit choice. "two" has two
    // options, so it gives no value until one is set.
    const auto one = stringParameter("one", { { "a", "1" } });
    const auto two = stringParameter("two", { { "a", "1" }, { "b", "2" } });
    const auto config = configuration(parameterMap({ one, two }));

    EXPECT_EQ(config->getParameterValue("one")->getValue(), "1");
    // With two options and no choice made, both the value and the id come back null. An unknown
    // parameter name gives a null value as well.
    EXPECT_TRUE(config->getParameterValue("two").isNull());
    EXPECT_TRUE(config->getParameterValue("missing").isNull());
    EXPECT_TRUE(config->getParameterValueId("two").isNull());

    // Choosing "b" makes the value "2". The two-argument form reads a given option id without
    // changing the choice, and an id the parameter lacks, such as "c", gives null.
    config->setParameterValue("two", "b");
    EXPECT_EQ(config->getParameterValue("two")->getValue(), "2");
    EXPECT_EQ(config->getParameterValue("two", "a")->getValue(), "1");
    EXPECT_TRUE(config->getParameterValue("two", "c").isNull());

    // An empty id is a choice (of an option the parameter lacks); null removes it.
    config->setParameterValue("two", "");
    EXPECT_FALSE(config->getParameterValueId("two").isNull());
    EXPECT_TRUE(config->getParameterValue("two").isNull());
    config->setParameterValue("two", QString());
    EXPECT_EQ(config->getParameterValues().count("two"), 0u);

    // A replacing parameter keeps a choice it offers and drops one it lacks.
    config->setParameterValue("two", "b");
    // The replacement offers b and c, so the chosen "b" survives and now reads "20" from the new
    // parameter's option.
    config->setParameter("two", stringParameter("two", { { "b", "20" }, { "c", "30" } }));
    EXPECT_EQ(config->getParameterValueId("two"), "b");
    EXPECT_EQ(config->getParameterValue("two")->getValue(), "20");
    // This replacement offers only c and d, so the earlier choice "b" is dropped and the id
    // becomes null.
    config->setParameter("two", stringParameter("two", { { "c", "30" }, { "d", "40" } }));
    EXPECT_TRUE(config->getParameterValueId("two").isNull());
    config->setParameterValue("two", "c");
    // A null parameter pointer removes the parameter itself and also the choice "c" made just
    // before.
    config->setParameter("two", QSharedPointer<FlashParameter>());
    EXPECT_TRUE(config->getParameter("two").isNull());
    EXPECT_EQ(config->getParameterValues().count("two"), 0u);
}

TEST(FlashConfigurationTest, CommandSlots)
{
    // Built with no arguments, the configuration starts with no command slots.
    const auto config = configuration();
    const auto a = command("a");
    const auto b = command("b");
    config->appendCommand(a);
    // A null command still takes a slot, so there are three slots while getCommandsCount counts
    // only the two non-null commands.
    config->appendCommand(QSharedPointer<FlashCommand>());
    config->appendCommand(b);
    EXPECT_EQ(config->getCommandsCount(), 2u);
    EXPECT_TRUE(config->getCommand(1).isNull());
    // Index 3 lies past the last slot, and getCommand gives null there rather than failing.
    EXPECT_TRUE(config->getCommand(3).isNull());
    EXPECT_EQ(config->getCommand(2), b);

    // Swapping a slot with itself, or with an index past the end, leaves the order unchanged, so
    // slot 0 still holds a.
    config->swapCommands(0, 0);
    config->swapCommands(0, 99);
    EXPECT_EQ(config->getCommand(0), a);
    // Swapping 0 and 2 exchanges a and b, while the null in slot 1 stays where it is.
    config->swapCommands(0, 2);
    EXPECT_EQ(config->getCommand(0), b);
    EXPECT_EQ(config->getCommand(2), a);

    // setCommand and removeCommand return false for an index past the end. They return true for an
    // existing slot, including the null slot 1 filled here.
    EXPECT_FALSE(config->setCommand(3, a));
    EXPECT_TRUE(config->setCommand(1, a));
    EXPECT_FALSE(config->removeCommand(3));
    // Removing slot 2 shrinks the list from three slots to two.
    EXPECT_TRUE(config->removeCommand(2));
    EXPECT_EQ(config->getCommands().size(), 2u);
    // Growing to 4 adds null slots, so there are 4 slots but still 2 commands. Shrinking to 1 then
    // drops the tail.
    config->resizeCommandsList(4);
    EXPECT_EQ(config->getCommands().size(), 4u);
    EXPECT_EQ(config->getCommandsCount(), 2u);
    config->resizeCommandsList(1);
    EXPECT_EQ(config->getCommands().size(), 1u);
}

TEST(FlashConfigurationTest, GroupsAndTheirForm)
{
    // Even with no groups the form has one entry, which the later check shows is the label
    // heading.
    const auto config = configuration();
    EXPECT_FALSE(config->hasGroups());
    EXPECT_EQ(config->getJsonGroupInterface().size(), 1u);

    const QSharedPointer<FlashGroup> a(new FlashGroup("A", "Group A", "tip A"));
    const QSharedPointer<FlashGroup> b(new FlashGroup("B", "Group B", "tip B"));
    // The second argument is the attached enabled state. The later group reusing id "A" is
    // ignored, so the first object and its false state remain.
    config->attachGroup(a, false);
    config->attachGroup(b, true);
    config->attachGroup(QSharedPointer<FlashGroup>(new FlashGroup("A", "other", "")), true);
    ASSERT_EQ(config->getGroupsStatus().size(), 2u);
    EXPECT_EQ(config->getGroupsStatus().front().m_kGroup, a);
    EXPECT_FALSE(config->getGroupsStatus().front().m_bEnabled);

    // MessageLogRecorder collects log lines for the rest of the scope, so their level and text can
    // be counted.
    MessageLogRecorder log;
    config->setGroupEnabled("A", true);
    EXPECT_EQ(log.count(LOG_DEBUG, "The group 'A' is enabled"), 1);
    // An unknown group id only logs a warning and changes no group.
    config->setGroupEnabled("Z", true);
    EXPECT_EQ(log.count(LOG_WARNING, "Group with ID 'Z' not found in the flash configuration"), 1);

    // After A was enabled, the form holds the label plus one checkbox per group, 3 entries in all.
    // A's value is now true and its tooltip is the group's third constructor argument.
    const JsonObjectList form = config->getJsonGroupInterface();
    ASSERT_EQ(form.size(), 3u);
    const QVariantMap label { { "label", "Execute command groups:" }, { "type", "label" } };
    EXPECT_EQ(form.front().toQVariantMap(), label);
    const QVariantMap fieldA { { "id", "A" },     { "label", "Group A" }, { "type", "checkbox" },
                               { "value", true }, { "required", false },  { "tooltip", "tip A" } };
    EXPECT_EQ(std::next(form.begin())->toQVariantMap(), fieldA);
    // The default form shows A's attached state, false, while the current form above shows true.
    // value starts as true so the check proves getBoolean overwrote it.
    const JsonObjectList defaults = config->getJsonGroupDefaultInterface();
    bool value = true;
    EXPECT_EQ(std::next(defaults.begin())->getBoolean("value", value), JsonObject::CONVERT_OK);
    EXPECT_FALSE(value);

    // An answer without A leaves A alone; a non-boolean is ignored.
    JsonObject answer;
    // "Z" names no group and is skipped. B turns disabled while its default stays true, as
    // attached.
    answer.setValue("B", false);
    answer.setValue("Z", true);
    config->setJsonGroupInterfaceResult(answer);
    EXPECT_TRUE(config->getGroups().at("A").m_bEnabled);
    EXPECT_FALSE(config->getGroups().at("B").m_bEnabled);
    EXPECT_TRUE(config->getGroups().at("B").m_bDefault);
    // A list is not a boolean, so B keeps the false set by the previous answer.
    answer.setValue("B", QVariantList { 1 });
    config->setJsonGroupInterfaceResult(answer);
    EXPECT_FALSE(config->getGroups().at("B").m_bEnabled);
}

TEST(FlashConfigurationTest, JsonGroupsStateByBehavior)
{
    // These are the file's group objects handed to toJson. B is never attached to the
    // configuration.
    const std::map<QString, QSharedPointer<FlashGroup>> fileGroups {
        { "A", QSharedPointer<FlashGroup>(new FlashGroup("A", "", "")) },
        { "B", QSharedPointer<FlashGroup>(new FlashGroup("B", "", "")) },
    };
    struct Case
    {
        FlashConfiguration::UnknownGroupBehavior behavior;
        QVariantMap groupsState;
    };
    // A is attached as false and written as false in both cases. The unattached file group B is
    // written as true under Enabled and left out under Disabled.
    const std::vector<Case> cases = {
        { FlashConfiguration::Enabled, { { "A", false }, { "B", true } } },
        { FlashConfiguration::Disabled, { { "A", false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.behavior));
        // The arguments are the parameters, the chosen ids, the id "c" and the behavior. The
        // expected name "c name" and start state "mos" are what the helper builds for id "c".
        const auto config
            = configuration(parameterMap({ stringParameter("p", { { "x", "1" }, { "y", "2" } }) }),
                            { { "p", "y" } }, "c", c.behavior);
        config->attachGroup(fileGroups.at("A"), false);
        config->setGroupEnabled("A", true); // the current state is not written
        const QVariantMap json = config->toJson(fileGroups).toQVariantMap();
        EXPECT_EQ(json.value("groupsState").toMap(), c.groupsState);
        EXPECT_EQ(json.value("parameters").toMap(), (QVariantMap { { "p", "y" } }));
        EXPECT_EQ(json.value("startState").toString(), "mos");
        EXPECT_EQ(json.value("name").toString(), "c name");
        EXPECT_EQ(json.value("hiddenToEndUser").toBool(), false);
        // The three text keys are expected in the output, while a "default" key is not.
        EXPECT_TRUE(json.contains("documentation"));
        EXPECT_TRUE(json.contains("brief"));
        EXPECT_TRUE(json.contains("description"));
        EXPECT_FALSE(json.contains("default"));
    }
}

TEST(FlashConfigurationTest, CopyUnderANewName)
{
    // TestManager comes from the test support header.
    const auto manager = QSharedPointer<TestManager>::create();
    const auto parameter = stringParameter("p", { { "x", "1" } });
    const auto config = configuration(parameterMap({ parameter }));
    config->setFlashFileManager(manager);
    const QSharedPointer<FlashGroup> group(new FlashGroup("G", "g", ""));
    config->attachGroup(group, false);
    config->setGroupEnabled("G", true);
    // The command belongs to group G, which lets the test check that the copied group lists the
    // copied command.
    const auto grouped = command("a", { 0 }, "G");
    config->appendCommand(grouped);
    config->appendCommand(QSharedPointer<FlashCommand>());

    // The copy takes the new id and name. It has no manager, keeps the same two slots with the
    // null intact, and holds new command, group and parameter objects.
    const QSharedPointer<FlashConfiguration> copy = config->clone("copy", "Copy");
    EXPECT_EQ(copy->getID(), "copy");
    EXPECT_EQ(copy->getName(), "Copy");
    EXPECT_TRUE(copy->getFlashFileManager().isNull());
    ASSERT_EQ(copy->getCommands().size(), 2u);
    EXPECT_TRUE(copy->getCommand(1).isNull());
    EXPECT_NE(copy->getCommand(0), grouped);
    const FlashConfiguration::Group& copiedGroup = copy->getGroups().at("G");
    EXPECT_NE(copiedGroup.m_kGroup, group);
    EXPECT_TRUE(copiedGroup.m_bEnabled);
    EXPECT_FALSE(copiedGroup.m_bDefault);
    ASSERT_EQ(copiedGroup.m_kGroup->getCommands().size(), 1u);
    // A group keeps its commands as weak references. toStrongRef shows that the copied group
    // points at the command in the copy's slot 0.
    EXPECT_EQ(copiedGroup.m_kGroup->getCommands().begin()->second.toStrongRef(), copy->getCommand(0));
    EXPECT_NE(copy->getParameter("p"), parameter);
    EXPECT_EQ(copy->getParameter("p")->getValue()->getValue(), "1");
    // clone with no arguments keeps the source id, which is "conf" for the helper's default
    // configuration.
    EXPECT_EQ(config->clone()->getID(), "conf");
}

TEST(FlashConfigurationTest, CopyBoundToClonedCommands)
{
    const auto config = configuration();
    const auto a = command("a", { 0 }, "G");
    config->appendCommand(a);
    config->appendCommand(QSharedPointer<FlashCommand>());
    config->attachGroup(QSharedPointer<FlashGroup>(new FlashGroup("G", "", "")), true);
    config->attachGroup(QSharedPointer<FlashGroup>(new FlashGroup("H", "", "")), false);

    // clones[1] is a real command, yet the copy keeps slot 1 null, as in the source.
    const std::vector<QSharedPointer<FlashCommand>> clones { a->clone(), command("b") };
    const std::map<QString, QSharedPointer<FlashGroup>> groups {
        { "G", QSharedPointer<FlashGroup>(new FlashGroup("G", "", "")) },
    };
    // One clone for two slots is refused, so clone returns null.
    EXPECT_TRUE(config->clone({ clones.front() }, groups).isNull());
    const QSharedPointer<FlashConfiguration> copy = config->clone(clones, groups);
    ASSERT_FALSE(copy.isNull());
    EXPECT_EQ(copy->getCommand(0), clones[0]);
    EXPECT_TRUE(copy->getCommand(1).isNull());
    // G takes the group object given here in place of its own.
    EXPECT_EQ(copy->getGroups().at("G").m_kGroup, groups.at("G"));
    // A group missing from the given groups keeps its record.
    EXPECT_EQ(copy->getGroups().at("H").m_kGroup, config->getGroups().at("H").m_kGroup);
}

TEST(FlashConfigurationTest, OwningFileAndBuildProperties)
{
    // With no manager set, the build properties are empty.
    const auto config = configuration();
    EXPECT_TRUE(config->getBuildProperties().isEmpty());
    {
        // The manager exists only inside this block. After the block the configuration reads it
        // back as null, so it does not keep the manager alive.
        const auto manager = QSharedPointer<TestManager>::create();
        manager->setBuildProperties({ { "build", "42" } });
        config->setFlashFileManager(manager);
        EXPECT_EQ(config->getFlashFileManager(), manager);
        EXPECT_EQ(config->getBuildProperties().value("build").toString(), "42");
    }
    EXPECT_TRUE(config->getFlashFileManager().isNull());
    EXPECT_TRUE(config->getBuildProperties().isEmpty());
}
