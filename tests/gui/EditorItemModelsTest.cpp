// The editor's three item models over fixture flash files, each watched by
// the toolkit's model tester: labels, default marks, check states, index
// look-ups, variables left out, value texts and emptying.

#include "GuiTestSupport.h"

#include <FlashCommand.h>
#include <FlashCommandItemModel.h>
#include <FlashConfiguration.h>
#include <FlashConfigurationItemModel.h>
#include <FlashFileManager.h>
#include <FlashParameter.h>
#include <FlashParameterItemModel.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Loads a fixture; on a null result the failure message carries the fixture name and the dumped
// log lines, but the caller still receives the null pointer and must check it.
QSharedPointer<FlashFileManager> loadFixture(const QString& p_sName)
{
    guitest::LogLines lines;
    const QSharedPointer<FlashFileManager> file
        = FlashFileManager::loadFromFile(guitest::guiFixture(p_sName), true);
    EXPECT_FALSE(file.isNull()) << p_sName.toStdString() << lines.dump().toStdString();
    return file;
}

// Each test gets fresh, empty models and loads the fixture "editor-configurations.json" anew.
class EditorItemModelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before its body can run against a null file.
        m_file = loadFixture(QStringLiteral("editor-configurations.json"));
        ASSERT_TRUE(m_file);
        // Every model is watched from the start by a QAbstractItemModelTester in Fatal mode, which
        // aborts the run on the first broken item-model rule, such as rows appearing without an
        // insertion signal.
        m_commandTester.reset(
            new QAbstractItemModelTester(&m_commands, QAbstractItemModelTester::FailureReportingMode::Fatal));
        m_configurationTester.reset(new QAbstractItemModelTester(
            &m_configurations, QAbstractItemModelTester::FailureReportingMode::Fatal));
        m_parameterTester.reset(new QAbstractItemModelTester(
            &m_parameters, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

    // Fetches one of m_file's configurations by key, e.g. "mini".
    QSharedPointer<FlashConfiguration> configuration(const char* p_pcKey) const
    {
        return m_file->getConfiguration(QString::fromLatin1(p_pcKey));
    }

    QSharedPointer<FlashFileManager> m_file;
    FlashCommandItemModel m_commands;
    FlashConfigurationItemModel m_configurations;
    FlashParameterItemModel m_parameters;
    // The testers are declared after the models, so they are destroyed first and never outlive the
    // model they watch.
    std::unique_ptr<QAbstractItemModelTester> m_commandTester;
    std::unique_ptr<QAbstractItemModelTester> m_configurationTester;
    std::unique_ptr<QAbstractItemModelTester> m_parameterTester;
};

TEST_F(EditorItemModelsTest, ConfigurationsAreLabelledWithTheirCountAndOnlyTheDefaultIsMarked)
{
    m_configurations.setSource(m_file);
    struct Row
    {
        const char* key;
        QString label;
        bool bold;
    };
    // Each label is the name plus its command count in brackets; in these rows only 2 and 5 take
    // "commands", so both "1 command" and "0 command" stay singular, and the default alone gains "
    // [Default]".
    const std::vector<Row> rows = {
        { "full", QStringLiteral("Full [5 commands] [Default]"), true },
        { "mini", QStringLiteral("Minimal [1 command]"), false },
        { "none", QStringLiteral("Nothing [0 command]"), false },
        { "two", QStringLiteral("Two [2 commands]"), false },
    };
    ASSERT_EQ(m_configurations.rowCount(), int(rows.size()));
    ASSERT_EQ(m_configurations.columnCount(), 1);
    for (int row = 0; row < int(rows.size()); ++row) {
        SCOPED_TRACE(rows[row].key);
        const QModelIndex index = m_configurations.index(row, 0);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), rows[row].label);
        EXPECT_EQ(index.data(Qt::UserRole).toString(), QString::fromLatin1(rows[row].key));
        // Only the default row supplies a font; the others return no value for FontRole.
        const QVariant font = index.data(Qt::FontRole);
        EXPECT_EQ(font.isValid(), rows[row].bold);
        if (rows[row].bold) {
            // 75 is the bold weight on Qt 5's font weight scale.
            EXPECT_EQ(font.value<QFont>().weight(), 75);
        }
        EXPECT_EQ(m_configurations.getConfigurationFromIndex(index), configuration(rows[row].key));
        // The reverse look-up takes a column: 0 gives back the same index, while 1 lies outside
        // the single column and gives an invalid one.
        EXPECT_EQ(m_configurations.getIndexFromConfiguration(configuration(rows[row].key), 0), index);
        EXPECT_FALSE(m_configurations.getIndexFromConfiguration(configuration(rows[row].key), 1).isValid());
    }
    // A copy under the same key and name is not the default: only the same object is.
    const QSharedPointer<FlashConfiguration> copy = configuration("full")->clone();
    EXPECT_FALSE(m_configurations.getIndexFromConfiguration(copy, 0).isValid());
    // No tooltips or header, and setData refuses edits.
    EXPECT_FALSE(m_configurations.index(0, 0).data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(m_configurations.headerData(0, Qt::Horizontal).isValid());
    EXPECT_FALSE(m_configurations.setData(m_configurations.index(0, 0), QStringLiteral("x")));
}

TEST_F(EditorItemModelsTest, CommandRowsAreNumberedFromOneAndCheckedForTheSelectedConfiguration)
{
    m_commands.setSource(m_file);
    // Five commands in the fixture, one row each, with a Tool and a Parameters column and no
    // header over column 0.
    ASSERT_EQ(m_commands.rowCount(), 5);
    EXPECT_EQ(m_commands.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Tool"));
    EXPECT_EQ(m_commands.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Parameters"));
    EXPECT_FALSE(m_commands.headerData(0, Qt::Horizontal).isValid());
    EXPECT_FALSE(m_commands.headerData(1, Qt::Vertical).isValid());

    struct Case
    {
        const char* configuration;
        std::vector<int> checked;
    };
    // No configuration selected: the file's default (full) is taken.
    const std::vector<Case> cases = {
        { nullptr, { 2, 2, 2, 2, 2 } },
        { "mini", { 2, 0, 0, 0, 0 } },
        { "two", { 2, 2, 0, 0, 0 } },
        { "none", { 0, 0, 0, 0, 0 } },
    };
    // Cases run in order on one model, so each later case replaces the configuration set before; 2
    // is Qt::Checked and 0 Qt::Unchecked, e.g. "two" checks rows 0 and 1 only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration ? c.configuration : "default");
        if (c.configuration) {
            m_commands.setConfiguration(configuration(c.configuration));
        }
        for (int row = 0; row < 5; ++row) {
            const QModelIndex index = m_commands.index(row, 0);
            // Column 0 shows the 1-based position in both roles, e.g. row 4 shows 5.
            EXPECT_EQ(index.data().toInt(), row + 1);
            EXPECT_EQ(index.data(Qt::EditRole).toInt(), row + 1);
            EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), c.checked[row]) << row;
        }
    }
    // Column 1 shows the tool and column 2 the command's tool parameters; check states exist only
    // in column 0, and column 3 lies outside the model.
    EXPECT_EQ(m_commands.index(0, 1).data().toString(), QStringLiteral("fastboot"));
    EXPECT_EQ(m_commands.index(3, 1).data().toString(), QStringLiteral("adb"));
    EXPECT_EQ(m_commands.index(0, 2).data().toString(), m_file->getCommandList()[0]->getToolParameters());
    EXPECT_FALSE(m_commands.index(0, 1).data(Qt::CheckStateRole).isValid());
    EXPECT_FALSE(m_commands.index(0, 3).data().isValid());

    const QSharedPointer<FlashCommand> fifth = m_file->getCommandList()[4];
    // getIndexFromCommand matches the command object itself and accepts columns 0 to 2: a clone, a
    // null pointer or column 3 all give an invalid index.
    EXPECT_EQ(m_commands.getIndexFromCommand(fifth, 2), m_commands.index(4, 2));
    EXPECT_FALSE(m_commands.getIndexFromCommand(fifth, 3).isValid());
    EXPECT_FALSE(m_commands.getIndexFromCommand(fifth->clone(), 0).isValid());
    EXPECT_FALSE(m_commands.getIndexFromCommand(QSharedPointer<FlashCommand>(), 0).isValid());
    // The int overload returns null outside rows 0 to 4; m_configurations has no source in this
    // test, so its index(0,0) is invalid and also yields null.
    EXPECT_EQ(m_commands.getCommandFromIndex(4), fifth);
    EXPECT_TRUE(m_commands.getCommandFromIndex(5).isNull());
    EXPECT_TRUE(m_commands.getCommandFromIndex(-1).isNull());
    EXPECT_TRUE(m_commands.getCommandFromIndex(m_configurations.index(0, 0)).isNull());
}

TEST_F(EditorItemModelsTest, AFileWithoutDefaultConfigurationChecksNoCommand)
{
    // A new file with no configurations, holding two of the fixture's command objects; with no
    // default configuration no row is checked.
    const QSharedPointer<FlashFileManager> file(new FlashFileManager());
    const QSharedPointer<FlashCommand> command = m_file->getCommandList()[2];
    file->appendCommand(command);
    file->appendCommand(m_file->getCommandList()[4]);
    m_commands.setSource(file);
    ASSERT_EQ(m_commands.rowCount(), 2);
    EXPECT_EQ(m_commands.index(0, 0).data(Qt::CheckStateRole).toInt(), 0);
    EXPECT_EQ(m_commands.index(1, 0).data(Qt::CheckStateRole).toInt(), 0);
}

TEST_F(EditorItemModelsTest, VariablesAreLeftOutAndViewsAreToldOfExactlyTheRowsShown)
{
    // The spy is attached before any source is set, so every insertion is counted.
    QSignalSpy inserted(&m_parameters, &QAbstractItemModel::rowsInserted);
    // Five parameters of which two are variables: the rows arrive by insertion.
    const QSharedPointer<FlashFileManager> empty(new FlashFileManager());
    // The empty file is given first and filled afterwards; the model learns of the five parameters
    // only through onDataChanged.
    m_parameters.setSource(empty);
    for (const auto& entry : m_file->getParametersList()) {
        empty->setParameter(entry.second);
    }
    ASSERT_EQ(empty->getParametersList().size(), 5u);
    m_parameters.onDataChanged();
    ASSERT_EQ(m_parameters.rowCount(), 3);
    ASSERT_EQ(inserted.count(), 1);
    // The signal's arguments are parent, first and last, so one insertion covers rows 0 to 2: the
    // three parameters that aren't variables.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 2);
    QStringList keys;
    for (int row = 0; row < m_parameters.rowCount(); ++row) {
        keys << m_parameters.index(row, 0).data().toString();
    }
    EXPECT_EQ(keys, QStringList({ "b", "boot", "modem" }));
    EXPECT_EQ(m_parameters.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Key"));
    EXPECT_EQ(m_parameters.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(m_parameters.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Value"));
    EXPECT_FALSE(m_parameters.index(0, 3).isValid());
    // Row 3 is past the last row, so the look-up gives null; a cell of row 2 in any column, here
    // column 2, yields the modem parameter.
    EXPECT_TRUE(m_parameters.getParameterDataFromIndex(3).isNull());
    EXPECT_EQ(m_parameters.getParameterDataFromIndex(m_parameters.index(2, 2)),
              m_file->getParameter("modem"));
}

// The boot value follows the configuration: no selection shows the default full's boot-b.img, and
// "none" has no value for boot and shows "Undefined"; modem shows modem.img in every configuration
// and offers no edit-role value.
TEST_F(EditorItemModelsTest, ValueTextsFollowTheSelectedConfigurationOnlyForSeveralOptions)
{
    m_parameters.setSource(m_file);
    struct Case
    {
        const char* configuration;
        QString boot;
    };
    const std::vector<Case> cases = {
        { nullptr, QStringLiteral("boot-b.img") },
        { "mini", QStringLiteral("boot-a.img") },
        { "two", QStringLiteral("boot-c.img") },
        { "none", QStringLiteral("Undefined") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration ? c.configuration : "default");
        if (c.configuration) {
            m_parameters.setConfiguration(configuration(c.configuration));
        }
        EXPECT_EQ(m_parameters.index(1, 0).data().toString(), QStringLiteral("boot"));
        EXPECT_EQ(m_parameters.index(1, 1).data().toString(), QStringLiteral("Boot image"));
        EXPECT_EQ(m_parameters.index(1, 2).data().toString(), c.boot);
        EXPECT_EQ(m_parameters.index(2, 2).data().toString(), QStringLiteral("modem.img"));
        EXPECT_FALSE(m_parameters.index(2, 2).data(Qt::EditRole).isValid());
    }
}

TEST_F(EditorItemModelsTest, ARefillAnnouncesEveryCellItHolds)
{
    m_commands.setSource(m_file);
    m_configurations.setSource(m_file);
    m_parameters.setSource(m_file);
    // The file changes behind the models: two commands swap places.
    m_file->swapCommands(0, 1);
    struct Case
    {
        const char* name;
        QAbstractItemModel* model;
        std::function<void()> refill;
        int lastRow;
        int lastColumn;
    };
    // Each refill sends a single dataChanged from (0,0) to the last cell: 5 commands by 3 columns
    // end at (4,2), 4 configurations by 1 column at (3,0), and 3 shown parameters by 3 columns at
    // (2,2).
    const std::vector<Case> cases = {
        { "commands", &m_commands, [this] { m_commands.onDataChanged(); }, 4, 2 },
        { "configurations", &m_configurations, [this] { m_configurations.onDataChanged(); }, 3, 0 },
        { "parameters", &m_parameters, [this] { m_parameters.onDataChanged(); }, 2, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy changed(c.model, &QAbstractItemModel::dataChanged);
        c.refill();
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), c.model->index(0, 0));
        EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>(), c.model->index(c.lastRow, c.lastColumn));
    }
    // After the refill, row 0 shows the command now first in the file.
    EXPECT_EQ(m_commands.index(0, 2).data().toString(), m_file->getCommandList()[0]->getToolParameters());
}

TEST_F(EditorItemModelsTest, ANullSourceEmptiesEveryModel)
{
    m_commands.setSource(m_file);
    m_configurations.setSource(m_file);
    m_parameters.setSource(m_file);
    // A null source empties all three models; onDataChanged called afterwards keeps the counts at
    // zero.
    m_commands.setSource(QSharedPointer<FlashFileManager>());
    m_configurations.setSource(QSharedPointer<FlashFileManager>());
    m_parameters.setSource(QSharedPointer<FlashFileManager>());
    EXPECT_EQ(m_commands.rowCount(), 0);
    EXPECT_EQ(m_configurations.rowCount(), 0);
    EXPECT_EQ(m_parameters.rowCount(), 0);
    m_commands.onDataChanged();
    m_parameters.onDataChanged();
    EXPECT_EQ(m_commands.rowCount(), 0);
}

// lessModelIndex and greaterModelIndex compare rows only: two indexes in one row are neither less
// nor greater, whatever their columns.
TEST(ModelIndexOrder, RowsAloneDecide)
{
    QStandardItemModel model(3, 3);
    struct Case
    {
        int rowA, columnA, rowB, columnB;
        bool less, greater;
    };
    const std::vector<Case> cases = {
        { 0, 2, 1, 0, true, false },
        { 2, 0, 1, 2, false, true },
        { 1, 0, 1, 2, false, false },
    };
    for (const Case& c : cases) {
        // Traces the row pair as two digits, e.g. 21 for rows 2 and 1.
        SCOPED_TRACE(c.rowA * 10 + c.rowB);
        const QModelIndex a = model.index(c.rowA, c.columnA);
        const QModelIndex b = model.index(c.rowB, c.columnB);
        EXPECT_EQ(lessModelIndex(a, b), c.less);
        EXPECT_EQ(greaterModelIndex(a, b), c.greater);
    }
}

} // namespace
