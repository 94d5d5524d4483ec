// The log table: the rows it stores, the replay of a level filter into the
// message log's views, the saved file and the cap on the rows kept.

#include "GuiTestSupport.h"

#include <TableLog.h>

#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Passed through unchanged, so it can be compared directly with cells and with saved lines.
const QString kTime = QStringLiteral("02/03/24 10:11:12.013");

class TableLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Rows the message log queued before the table existed are not ours.
        QCoreApplication::processEvents();
        // The message log is one shared instance, so the level that a test changes is put back in
        // TearDown.
        m_savedLevel = MessageHandler::instance()->getLogLevel();
    }
    void TearDown() override
    {
        // Detaches the view, which is a local of the test and is gone once the test ends.
        MessageHandler::instance()->setMainTextEditLog(nullptr);
        MessageHandler::instance()->setLogLevel(m_savedLevel);
    }

    // Splits the whole file on newlines; a file that ends with a newline gives a final empty
    // string, which the line counts below include.
    QStringList savedLines(const QString& path) const
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QTextStream in(&file);
        return in.readAll().split(QLatin1Char('\n'));
    }

    // Each test gets a fresh folder, which is removed along with the fixture.
    QTemporaryDir m_folder;
    TableLog m_table { nullptr };
    LOGLEVEL m_savedLevel = LOG_INFO;
};

TEST_F(TableLogTest, EachLevelHasItsIconColoursAndName)
{
    // An invalid colour stands for "no colour data for this role".
    const QColor defaultColour;
    const struct
    {
        int level;
        const char* icon;
        QColor foreground;
        QColor background;
        bool bold;
        QString name;
    } cases[] = {
        { 0, ":/icons/icons/fatal.png", QColor(255, 255, 255), QColor(171, 0, 97), true, "FATAL" },
        { 1, ":/icons/icons/error.png", QColor(255, 255, 255), QColor(190, 0, 0), true, "ERROR" },
        { 2, ":/icons/icons/alert.png", QColor(255, 140, 0), defaultColour, false, "WARNING" },
        { 3, ":/icons/icons/info.png", defaultColour, defaultColour, false, "INFO" },
        { 4, ":/icons/icons/debug.png", QColor(Qt::darkGreen), defaultColour, false, "DEBUG" },
        { 5, ":/icons/icons/trace.png", QColor(Qt::gray), defaultColour, false, "TRACE" },
        { 7, ":/icons/icons/info.png", defaultColour, defaultColour, false, "" },
    };
    // Level 7 is outside the named levels: it gets the info icon, default colours and an empty
    // name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        m_table.clear();
        m_table.logMessage(static_cast<LOGLEVEL>(c.level), kTime, QStringLiteral("text"));
        ASSERT_EQ(m_table.rowCount(), 1);
        const QModelIndex icon = m_table.index(0, 0);
        const QModelIndex time = m_table.index(0, 1);
        const QModelIndex message = m_table.index(0, 2);

        const QImage expected = QPixmap(QString::fromLatin1(c.icon))
                                    .scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        const QImage shown = icon.data(Qt::DecorationRole)
                                 .value<QIcon>()
                                 .pixmap(16, 16)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(shown, expected);
        // The icon column has no foreground colour at any level.
        EXPECT_FALSE(icon.data(Qt::ForegroundRole).isValid());
        EXPECT_EQ(icon.data(Qt::UserRole).toString(), kTime);
        // The icon cell also holds the row's time in UserRole and its numeric level in UserRole+1.
        EXPECT_EQ(icon.data(Qt::UserRole + 1).toInt(), c.level);

        EXPECT_EQ(time.data().toString(), kTime);
        EXPECT_EQ(time.data(Qt::UserRole).toString(), c.name);
        EXPECT_EQ(message.data().toString(), QStringLiteral("text"));
        EXPECT_EQ(message.data(Qt::UserRole).toString(), QStringLiteral("text"));
        for (const QModelIndex& cell : { time, message }) {
            for (const auto& colour : { std::make_pair(int(Qt::ForegroundRole), c.foreground),
                                        std::make_pair(int(Qt::BackgroundRole), c.background) }) {
                const QVariant brush = cell.data(colour.first);
                if (colour.second.isValid()) {
                    EXPECT_EQ(brush.value<QBrush>().color(), colour.second);
                } else {
                    // Where no colour is set, the cell must return no data at all rather than a
                    // brush holding the default colour.
                    EXPECT_FALSE(brush.isValid()) << "a colour where the default belongs";
                }
            }
        }
        // Only the bold levels carry weight 75; the others keep a default QFont's weight.
        EXPECT_EQ(message.data(Qt::FontRole).value<QFont>().weight(), c.bold ? 75 : QFont().weight());
    }
}

TEST_F(TableLogTest, AFilterReplaysThePassingRowsWithTheirOwnTimes)
{
    QTextEdit view;
    MessageHandler* log = MessageHandler::instance();
    log->setMainTextEditLog(&view);
    // TRACE lets the message log accept every level, so only the table's filter limits the replay.
    log->setLogLevel(LOG_TRACE);

    const struct
    {
        LOGLEVEL level;
        const char* time;
        const char* text;
    } rows[] = {
        { LOG_INFO, "01/01/24 00:00:01.000", "info line" },
        { LOG_ERROR, "01/01/24 00:00:02.000", "error line" },
        { LOG_TRACE, "01/01/24 00:00:03.000", "trace line" },
        { LOG_WARNING, "01/01/24 00:00:04.000", "warning line" },
        { LOG_FATAL, "01/01/24 00:00:05.000", "fatal line" },
        { static_cast<LOGLEVEL>(7), "01/01/24 00:00:06.000", "level seven" },
    };
    for (const auto& row : rows) {
        m_table.logMessage(row.level, QString::fromLatin1(row.time), QString::fromLatin1(row.text));
    }
    // Text placed in the view beforehand; the replay replaces it, as the count of three lines
    // shows.
    view.setPlainText(QStringLiteral("shown before"));

    // Filter 2 passes levels 0 to 2 in stored order, not level order: ERROR, WARNING, FATAL. Each
    // line is the row's own time, the level tag, ": " and the text.
    m_table.setLogFilter(2);
    QCoreApplication::processEvents();
    const QStringList shown = view.toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(shown.size(), 3) << view.toPlainText().toStdString();
    EXPECT_EQ(shown[0],
              QStringLiteral("01/01/24 00:00:02.000") + MessageHandler::getLogLevelTag(LOG_ERROR)
                  + QStringLiteral(": error line"));
    EXPECT_EQ(shown[1],
              QStringLiteral("01/01/24 00:00:04.000") + MessageHandler::getLogLevelTag(LOG_WARNING)
                  + QStringLiteral(": warning line"));
    EXPECT_EQ(shown[2],
              QStringLiteral("01/01/24 00:00:05.000") + MessageHandler::getLogLevelTag(LOG_FATAL)
                  + QStringLiteral(": fatal line"));

    // Every level up to TRACE, but never the row of level 7.
    m_table.setLogFilter(5);
    QCoreApplication::processEvents();
    // Every row except the one of level 7: six stored, five shown.
    EXPECT_EQ(view.toPlainText().split(QLatin1Char('\n')).size(), 5);

    // The filter never changes what is stored.
    EXPECT_EQ(m_table.rowCount(), 6);

    m_table.clear();
    // With no rows stored, the replay empties the view.
    m_table.setLogFilter(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.toPlainText(), QString());
}

TEST_F(TableLogTest, SaveWritesTheHeaderAndEveryRowSeparatedByTabs)
{
    m_table.logMessage(LOG_TRACE, kTime, QStringLiteral("a trace line"));
    m_table.logMessage(LOG_ERROR, kTime, QStringLiteral("with\ta tab"));
    m_table.logMessage(static_cast<LOGLEVEL>(7), kTime, QStringLiteral("odd level"));
    // Saving ignores the filter: the TRACE row and the level-7 row that filter 1 would hide are
    // still written.
    m_table.setLogFilter(1);

    const QString path = m_folder.filePath(QStringLiteral("saved.log"));
    m_table.save(path);
    const QStringList lines = savedLines(path);
    // Three header lines, three rows, and the empty string after the final newline: 7.
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    const QString name = QCoreApplication::applicationName();
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^# ") + QRegularExpression::escape(name)
                    + QStringLiteral(" - Logs generated on \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1],
              QStringLiteral("# ") + name + QStringLiteral(" V ") + QCoreApplication::applicationVersion()
                  + QStringLiteral(" x64 (build on Thursday October 15th 2015, 13:55:27 UTC)"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("# OS: "))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], kTime + QStringLiteral("\tTRACE\ta trace line"));
    EXPECT_EQ(lines[4], kTime + QStringLiteral("\tERROR\twith\ta tab"));
    // Level 7 has an empty name, so two tabs meet; a tab inside a message is written as it is,
    // leaving an extra field on that line.
    EXPECT_EQ(lines[5], kTime + QStringLiteral("\t\todd level"));
    EXPECT_EQ(lines[6], QString());

    m_table.clear();
    m_table.save(path);
    // With no rows: three header lines plus the trailing empty string.
    EXPECT_EQ(savedLines(path).size(), 4);
}

TEST_F(TableLogTest, AFileThatCannotBeOpenedIsReportedAndChangesNothing)
{
    m_table.logMessage(LOG_INFO, kTime, QStringLiteral("kept"));
    guitest::LogLines log;
    // The parent folder does not exist, so the file cannot be opened.
    m_table.save(m_folder.filePath(QStringLiteral("no-such-folder/saved.log")));
    EXPECT_EQ(log.count(LOG_ERROR, QStringLiteral("Failed to open log file")), 1) << log.dump().toStdString();
    // A failed save leaves the stored rows untouched.
    EXPECT_EQ(m_table.rowCount(), 1);
}

TEST_F(TableLogTest, OnlyTheNewestRowsAreKept)
{
    const int extra = 7;
    // Oldest rows go first: 50007 messages keep messages 7 to 50006, and the assertion shows
    // MAX_ROWS is 50000.
    for (int i = 0; i < TableLog::MAX_ROWS + extra; ++i) {
        m_table.logMessage(LOG_TRACE, kTime, QStringLiteral("message %1").arg(i));
    }
    ASSERT_EQ(m_table.rowCount(), 50000);
    EXPECT_EQ(m_table.index(0, 2).data().toString(), QStringLiteral("message %1").arg(extra));
    EXPECT_EQ(m_table.index(49999, 2).data().toString(), QStringLiteral("message %1").arg(50000 + extra - 1));

    const QString path = m_folder.filePath(QStringLiteral("saved.log"));
    m_table.save(path);
    const QStringList lines = savedLines(path);
    // Three header lines, 50000 rows and the trailing empty string.
    ASSERT_EQ(lines.size(), 3 + 50000 + 1);
    EXPECT_EQ(lines[3], kTime + QStringLiteral("\tTRACE\tmessage %1").arg(extra));
}

TEST_F(TableLogTest, MessagesOfTheMessageLogBecomeRows)
{
    MessageHandler::instance()->logMessage(LOG_DEBUG, QStringLiteral("from the message log"));
    // Messages from the message log reach the table asynchronously, so the test polls until the
    // row is there.
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_table.rowCount() == 1; }));
    EXPECT_EQ(m_table.index(0, 2).data().toString(), QStringLiteral("from the message log"));
    // The time column's UserRole holds the level's name.
    EXPECT_EQ(m_table.index(0, 1).data(Qt::UserRole).toString(), QStringLiteral("DEBUG"));
}

// Flash workers log from their own threads while the table lives on the
// graphical thread; tables come and go while they do.
TEST(TableLogThreads, RowsAreAddedOnTheTablesThreadWhileWorkersLogAndTablesComeAndGo)
{
    QCoreApplication::processEvents();
    const int workers = 4;
    const int perWorker = 3000;
    // Incremented from every worker thread, hence atomic.
    std::atomic<int> logged { 0 };
    std::vector<std::thread> threads;
    {
        TableLog kept(nullptr);
        std::atomic<int> foreignInserts { 0 };
        // A direct connection runs the lambda in whichever thread emits rowsInserted, so an insert
        // made from a worker thread would be counted.
        QObject::connect(
            &kept, &QAbstractItemModel::rowsInserted, &kept,
            [&foreignInserts, &kept] {
                if (QThread::currentThread() != kept.thread()) {
                    ++foreignInserts;
                }
            },
            Qt::DirectConnection);
        for (int w = 0; w < workers; ++w) {
            // w is captured by value, so each thread keeps its own number after the loop moves on.
            threads.emplace_back([w, &logged] {
                for (int i = 0; i < perWorker; ++i) {
                    MessageHandler::instance()->logMessage(LOG_TRACE,
                                                           QStringLiteral("worker %1 line %2").arg(w).arg(i));
                    ++logged;
                }
            });
        }
        // Short-lived tables, made and destroyed while the workers log.
        for (int round = 0; round < 20; ++round) {
            // Each table is destroyed at the end of its round while the workers are still logging;
            // this must not disturb delivery to the kept table.
            TableLog passing(nullptr);
            QCoreApplication::processEvents();
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(logged.load(), workers * perWorker);
        // At least, because other log lines can reach the table too; the loop below skips them.
        ASSERT_TRUE(vqtest::waitUntil([&] { return kept.rowCount() >= workers * perWorker; }));
        QCoreApplication::processEvents();
        // Each worker's lines arrive in the order it logged them.
        std::vector<int> next(workers, 0);
        int ours = 0;
        // Order is checked within each worker, not across workers, since their lines interleave.
        for (int row = 0; row < kept.rowCount(); ++row) {
            const QStringList words = kept.index(row, 2).data().toString().split(QLatin1Char(' '));
            // Skips any row that is not of the form "worker W line N".
            if (words.size() != 4 || words[0] != QLatin1String("worker")) {
                continue;
            }
            const int worker = words[1].toInt();
            // Each worker's numbers must run on from 0 with no gap, so no line is dropped or
            // reordered.
            EXPECT_EQ(words[3].toInt(), next[worker]);
            next[worker] = words[3].toInt() + 1;
            ++ours;
        }
        EXPECT_EQ(ours, workers * perWorker);
        EXPECT_EQ(foreignInserts.load(), 0);
    }
}

} // namespace
