/*
 * Tests variables: parameters that hold one value under a null id, whose current value lives in a
 * per-run storage cell keyed by the value object in the runner's storage map. A cell is made on
 * the first read or write from the default at that moment, so a later default change reaches only
 * runs without a cell. A null or foreign-typed cell is neither replaced nor used. JSON tests cover
 * when the filter and computed value are written; clone tests show that copies get their own value
 * and sub-command.
 */
#include "FlashVariable.h"
#include "FlashFileTestSupport.h"
#include "FlashVariableValue.h"
#include "FlashVariableValueStorage.h"

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

// The default filter matches any text and "$0" keeps the whole match; the JSON test shows such
// defaults are not written out.
QSharedPointer<FlashVariable> variable(const QVariant& value, const QSharedPointer<FlashCommand>& sub = {},
                                       const QString& filter = "^.*$", const QString& computed = "$0")
{
    return QSharedPointer<FlashVariable>(
        new FlashVariable("v", "V", sub, value, QRegExp(filter), computed, QStringLiteral("about v")));
}

// A storage cell of a type the variable does not make, used to check that such a cell is ignored.
class ForeignCell : public FlashStorageArea
{
};

} // namespace

TEST(FlashVariableTest, ShapeOfAVariable)
{
    const auto var = variable("init");
    EXPECT_EQ(var->getType(), FlashParameter::Variable);
    ASSERT_EQ(var->getValues().size(), 1u);
    EXPECT_TRUE(var->getValues().begin()->first.isNull());
    EXPECT_EQ(var->getValue(), var->getVariableValue());
    const QSharedPointer<FlashVariableValue> value = var->getVariableValue();
    EXPECT_TRUE(value->getValueId().isNull());
    EXPECT_TRUE(value->getError().isEmpty());
    EXPECT_EQ(value->getParameterType(), FlashParameter::Variable);
    EXPECT_EQ(value->getValue(), "init");
    EXPECT_EQ(value->getReplacement(), "$0");
    EXPECT_EQ(value->getFilter().pattern(), "^.*$");
}

TEST(FlashVariableTest, CellsPerRun)
{
    const auto var = variable("init");
    const QSharedPointer<FlashVariableValue> value = var->getVariableValue();
    const auto config = configuration(parameterMap({ var }));
    TestRun first(config);
    TestRun second(config);

    // No cell exists before the first read.
    EXPECT_TRUE(first.runner->getFlashStorage().empty());
    EXPECT_EQ(value->getVariant(*first.runner).toString(), "init");
    ASSERT_EQ(first.runner->getFlashStorage().size(), 1u);
    FlashStorageArea* cell = first.runner->getFlashStorage().begin()->second;
    EXPECT_EQ(value->getValue(*first.runner), "init");
    EXPECT_EQ(first.runner->getFlashStorage().size(), 1u);
    // A second read reuses the same cell instead of making a new one.
    EXPECT_EQ(first.runner->getFlashStorage().begin()->second, cell);

    value->setValue(*first.runner, QStringLiteral("set"));
    EXPECT_EQ(value->getValue(*first.runner), "set");
    // Cells are per run, so setting the value in one run leaves the other run at the default.
    EXPECT_EQ(value->getValue(*second.runner), "init");

    // A new default reaches new cells only.
    value->setDefaultValue(QStringLiteral("later"));
    EXPECT_EQ(value->getValue(*first.runner), "set");
    EXPECT_EQ(value->getValue(*second.runner), "init");
    // This run has no cell yet, so its cell starts from the new default.
    TestRun third(config);
    EXPECT_EQ(value->getValue(*third.runner), "later");
    value->setValue(*third.runner, 5);
    // The cell keeps the QVariant type it was set with, here an int.
    EXPECT_EQ(value->getVariant(*third.runner), QVariant(5));
    // Without a runner, getValue reports the default, not any run's value.
    EXPECT_EQ(value->getValue(), "later");

    // setValue without a cell creates it.
    TestRun fourth(config);
    value->setValue(*fourth.runner, QStringLiteral("direct"));
    EXPECT_EQ(value->getValue(*fourth.runner), "direct");
}

TEST(FlashVariableTest, ForeignOrNullCellsAreLeftAlone)
{
    const auto var = variable("init");
    const QSharedPointer<FlashVariableValue> value = var->getVariableValue();
    TestRun run(configuration(parameterMap({ var })));
    FlashRunner::StorageMap& storage = run.runner->getFlashStorage();

    // A null entry is planted under the value's key before any read.
    storage[value.data()] = nullptr;
    EXPECT_EQ(value->getValue(*run.runner), "init");
    value->setValue(*run.runner, "x");
    EXPECT_EQ(storage.size(), 1u);
    // The null entry is still there: setValue neither replaced it nor added a second entry.
    EXPECT_EQ(storage[value.data()], nullptr);

    ForeignCell* foreign = new ForeignCell;
    storage[value.data()] = foreign;
    value->setValue(*run.runner, "x");
    // The foreign cell is not written through, so reads fall back to the default.
    EXPECT_EQ(value->getValue(*run.runner), "init");
    EXPECT_EQ(storage[value.data()], foreign);
}

TEST(FlashVariableTest, Json)
{
    const QSharedPointer<FlashCommand> sub = command("probe");
    struct Case
    {
        const char* name;
        bool withSub;
        QString filter;
        QString computed;
        bool writesFilter;
        bool writesComputed;
    };
    // Filters that match everything with "$0" (empty, ".*", "^.*$", "^(.*)$") are left out. A
    // selecting filter or another computed value writes both fields when there is a sub-command.
    // Without one, the filter is dropped but the computed value is still written.
    const std::vector<Case> cases = {
        { "default filter", true, "^.*$", "$0", false, false },
        { "empty filter", true, "", "$0", false, false },
        { "bare dot-star", true, ".*", "$0", false, false },
        { "captured dot-star", true, "^(.*)$", "$0", false, false },
        { "other computed value", true, "^.*$", "$1", true, true },
        { "filter that selects", true, "^v(\\d+)$", "$0", true, true },
        { "no sub-command", false, "^v(\\d+)$", "$0", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto var = variable(42, c.withSub ? sub : QSharedPointer<FlashCommand>(), c.filter, c.computed);
        const QVariantMap json = var->toJson("/dir").toQVariantMap();
        EXPECT_EQ(json.contains("subCommand"), c.withSub);
        EXPECT_EQ(json.contains("filter"), c.writesFilter);
        EXPECT_EQ(json.contains("computedValue"), c.writesComputed);
        if (c.writesFilter) {
            EXPECT_EQ(json.value("filter").toString(), c.filter);
        }
        if (c.withSub) {
            // The sub-command is written as its own object, here with the fixture tool id.
            EXPECT_EQ(json.value("subCommand").toMap().value("tool").toString(), "fixture");
        }
        EXPECT_EQ(json.value("type").toString(), "variable");
        EXPECT_EQ(json.value("name").toString(), "V");
        EXPECT_EQ(json.value("description").toString(), "about v");
        // The default keeps the type it was read with.
        EXPECT_EQ(json.value("value").userType(), int(QMetaType::Int));
        EXPECT_EQ(json.value("value").toInt(), 42);
    }
}

TEST(FlashVariableTest, ClonesShareNothing)
{
    // The clone must copy the variable's value and its sub-command, not share them.
    const auto var = variable("init", command("probe"));
    const QSharedPointer<FlashParameter> copy = var->clone();
    const QSharedPointer<FlashVariable> copyVariable = copy.dynamicCast<FlashVariable>();
    ASSERT_FALSE(copyVariable.isNull());
    EXPECT_NE(copyVariable, var);
    EXPECT_EQ(copyVariable->getId(), "v");
    EXPECT_EQ(copyVariable->getName(), "V");
    EXPECT_EQ(copyVariable->getValue(), copyVariable->getVariableValue());
    EXPECT_NE(copyVariable->getVariableValue(), var->getVariableValue());
    ASSERT_FALSE(copyVariable->getVariableValue()->getSubCommand().isNull());
    EXPECT_NE(copyVariable->getVariableValue()->getSubCommand(), var->getVariableValue()->getSubCommand());
    EXPECT_EQ(copyVariable->getVariableValue()->getSubCommand()->getToolParameters(), "probe");

    // The run is built from the original, but cells are keyed by value object, so the copy writes
    // its own cell.
    TestRun run(configuration(parameterMap({ var })));
    copyVariable->getVariableValue()->setValue(*run.runner, "through the copy");
    EXPECT_EQ(var->getVariableValue()->getValue(*run.runner), "init");
    EXPECT_EQ(copyVariable->getVariableValue()->getValue(*run.runner), "through the copy");

    // Cloning a variable without a sub-command leaves the copy's sub-command null.
    const QSharedPointer<FlashVariable> plain = variable("x")->cloneVariable();
    EXPECT_TRUE(plain->getVariableValue()->getSubCommand().isNull());
}
