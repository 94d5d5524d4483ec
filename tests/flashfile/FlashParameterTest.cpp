/*
 * Tests the file, temporary-file and string option values and the parameters that group them,
 * using a runner that has no device or configuration. A file option's run-time value depends on
 * its path length. A path of up to 260 characters comes back unchanged. A longer one is copied
 * once to a shorter path, and that move is logged at info level. A failed copy logs a warning,
 * returns the long path and is tried again on the next request, and concurrent requests share one
 * copy. Other tests cover path resolution, the not-found error, JSON written relative to a folder,
 * and deep cloning.
 */
#include "FlashFileTestSupport.h"
#include "FlashParameterValueFile.h"
#include "FlashParameterValueTemporaryFile.h"
#include "MessageLogRecorder.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

const QString kMoved = QStringLiteral("\" to get a shorter path (length < 260)");
const QString kFailed = QStringLiteral("\" to a shorter path. May cause flash issues.");

// A path of exactly the given length inside the folder (which is shorter),
// made of a subfolder and a file name; the file is created when asked.
QString pathOfLength(const QString& folder, int length, bool create)
{
    // The two separators are subtracted so that folder, '/', subfolder, '/' and file name add up
    // to length. For example, a 40-character folder with length 260 leaves rest 218, split into a
    // 109-character subfolder and a 109-character file name; an odd rest gives the extra character
    // to the file name. The folder must leave room for both parts.
    const int rest = length - folder.length() - 2; // two separators
    const int dirLength = rest / 2;
    const QString dir = folder + QLatin1Char('/') + QString(dirLength, QLatin1Char('d'));
    const QString path = dir + QLatin1Char('/') + QString(rest - dirLength, QLatin1Char('f'));
    // The subfolder is made even when the file is not, so a test can later create the file at
    // exactly this path.
    QDir().mkpath(dir);
    if (create) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // The file gets some content so that the copy made of it is a real file with data.
        file.write("image");
    }
    return path;
}

// A runner without device or configuration, for the option values.
FlashRunnerPtr bareRunner()
{
    // Every collaborator is null or empty; the tests use the runner only for run-time values and
    // its temporary flash path.
    return FlashRunnerPtr(new FlashRunner(nullptr, nullptr, FlashDevice2Ptr(), nullptr, {}));
}

} // namespace

// The 260-character path is kept with no move logged. The 261-character path is copied to an
// existing shorter file, and that copy is reused on the next request. The runner-less value stays
// the long path, and destroying the option deletes the copy.
TEST(FlashParameterTest, FileOptionShortPathAtTheLimit)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const FlashRunnerPtr runner = bareRunner();

    const QString exact = pathOfLength(temp.path(), 260, true);
    ASSERT_EQ(exact.length(), 260);
    FlashParameterValueFile atLimit(QStringLiteral("a"), exact, QString());
    {
        MessageLogRecorder log;
        EXPECT_EQ(atLimit.getValue(*runner), exact);
        EXPECT_EQ(log.countContaining(LOG_INFO, kMoved), 0);
    }

    const QString longer = pathOfLength(temp.path(), 261, true);
    ASSERT_EQ(longer.length(), 261);
    QString copy;
    {
        // The option is destroyed at the end of this block, before the existence check after it.
        auto option = std::make_unique<FlashParameterValueFile>(QStringLiteral("b"), longer, QString());
        MessageLogRecorder log;
        copy = option->getValue(*runner);
        EXPECT_NE(copy, longer);
        EXPECT_LE(copy.length(), 260);
        EXPECT_TRUE(QFileInfo::exists(copy));
        // The second request returns the same copy; the single info line checked below shows no
        // second copy was made.
        EXPECT_EQ(option->getValue(*runner), copy);
        // The move line has the exact form: quoted long path, " moved to ", quoted copy, then the
        // fixed tail.
        EXPECT_EQ(log.count(LOG_INFO,
                            QStringLiteral("\"") + longer + QStringLiteral("\" moved to \"") + copy + kMoved),
                  1)
            << log.dump().toStdString();
        EXPECT_EQ(log.countContaining(LOG_INFO, kMoved), 1);
        // The option's static value stays the long path.
        EXPECT_EQ(option->getValue(), longer);
    }
    // The option removed its shorter copy when it went.
    EXPECT_FALSE(QFileInfo::exists(copy));
}

// While the file is missing, each request fails to copy, logs a warning and returns the long path.
// The failure is not remembered, so once the file exists the next request makes the copy with no
// new warning.
TEST(FlashParameterTest, FailedCopyGivesTheLongPathAndIsRetried)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const FlashRunnerPtr runner = bareRunner();
    // The file is missing at first, so no copy can be made.
    const QString longer = pathOfLength(temp.path(), 300, false);
    FlashParameterValueFile option(QStringLiteral("a"), longer, QString());
    MessageLogRecorder log;
    const QString warning = QStringLiteral("Failed to copy \"") + longer + kFailed;

    EXPECT_EQ(option.getValue(*runner), longer);
    EXPECT_EQ(option.getValue(*runner), longer);
    // Two warnings for two requests show that a failed copy is retried rather than cached.
    EXPECT_EQ(log.count(LOG_WARNING, warning), 2);

    QFile file(longer);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString copy = option.getValue(*runner);
    EXPECT_NE(copy, longer);
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(log.count(LOG_WARNING, warning), 2);
    EXPECT_EQ(log.countContaining(LOG_INFO, kMoved), 1);
}

// Runs share file options: the first request settles the short path once,
// every concurrent request gets the same copy.
TEST(FlashParameterTest, ConcurrentRunsSettleTheShortPathOnce)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString longer = pathOfLength(temp.path(), 280, true);
    const FlashRunnerPtr runner = bareRunner();
    // Five rounds, each with a fresh option, repeat the race under different thread timings.
    for (int round = 0; round < 5; ++round) {
        FlashParameterValueFile option(QStringLiteral("a"), longer, QString());
        MessageLogRecorder log;
        // Each thread writes only its own slot, so the results need no lock.
        std::vector<QString> results(8);
        std::vector<std::unique_ptr<QThread>> threads;
        for (size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back(
                QThread::create([&option, &runner, &results, i] { results[i] = option.getValue(*runner); }));
        }
        for (auto& thread : threads) {
            thread->start();
        }
        for (auto& thread : threads) {
            // The wait is bounded, so a deadlock fails the test instead of hanging it.
            ASSERT_TRUE(thread->wait(vqtest::kHangGuardMs));
        }
        for (const QString& result : results) {
            EXPECT_EQ(result, results.front());
        }
        EXPECT_NE(results.front(), longer);
        // Exactly one move line per round shows that only one copy was made however the threads
        // interleaved.
        EXPECT_EQ(log.countContaining(LOG_INFO, kMoved), 1);
    }
}

// An empty path gives empty values and no error, and the option still reports type File.
TEST(FlashParameterTest, FileOptionPathAndError)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const FlashRunnerPtr runner = bareRunner();

    FlashParameterValueFile empty(QStringLiteral("none"), QString(), QString());
    EXPECT_TRUE(empty.getValue().isEmpty());
    EXPECT_TRUE(empty.getValue(*runner).isEmpty());
    EXPECT_TRUE(empty.getError().isEmpty());
    EXPECT_EQ(empty.getParameterType(), FlashParameter::File);

    // A relative path is made absolute against the working folder.
    FlashParameterValueFile relative(QStringLiteral("r"), QStringLiteral("sub/../missing.img"), QString());
    // "sub/../missing.img" is normalised against the current folder and given native separators.
    const QString expected
        = QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("missing.img")));
    EXPECT_EQ(relative.getValue(), expected);
    // The error is the resolved path followed by " not found"; an existing file gives no error.
    EXPECT_EQ(relative.getError(), expected + QStringLiteral(" not found"));

    const QString existing = temp.filePath(QStringLiteral("a.img"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FlashParameterValueFile present(QStringLiteral("p"), existing, QString());
    EXPECT_TRUE(present.getError().isEmpty());

    // The four-argument form joins a folder and a file name into the value.
    FlashParameterValueFile inFolder(QStringLiteral("f"), temp.path(), QStringLiteral("a.img"), QString());
    EXPECT_EQ(inFolder.getValue(), existing);
}

TEST(FlashParameterTest, OptionJson)
{
    struct Case
    {
        const char* name;
        QString path;
        QString dir;
        QString value;
    };
    // The value is written relative to the folder passed to toJson, using ".." when the file lies
    // outside it. With no folder, the path is cleaned but stays absolute.
    const std::vector<Case> cases = {
        { "in a subfolder", "/flash/sub/a.img", "/flash", "sub/a.img" },
        { "in the folder", "/flash/a.img", "/flash", "a.img" },
        { "beside the folder", "/other/a.img", "/flash", "../other/a.img" },
        { "no folder", "/flash/./sub//a.img", "", "/flash/sub/a.img" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashParameterValueFile option(QStringLiteral("a"), c.path, QStringLiteral("the image"));
        const JsonObject json = option.toJson(c.dir);
        QString value;
        QString description;
        EXPECT_EQ(json.getString("value", value), JsonObject::CONVERT_OK);
        EXPECT_EQ(json.getString("description", description), JsonObject::CONVERT_OK);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(description, "the image");
        // Only "value" and "description" are written.
        EXPECT_EQ(json.getAttributeNames().size(), 2);
    }

    // Temporary-file and string values write their value as given, whatever folder is passed.
    FlashParameterValueTemporaryFile temporary(QStringLiteral("t"), QStringLiteral("img.bin"),
                                               QStringLiteral("d"));
    QVariantMap expected { { "description", "d" }, { "value", "img.bin" } };
    EXPECT_EQ(temporary.toJson(QStringLiteral("/x")).toQVariantMap(), expected);
    FlashParameterValueString text(QStringLiteral("s"), QStringLiteral("hello"), QStringLiteral("d"));
    expected["value"] = "hello";
    EXPECT_EQ(text.toJson(QString()).toQVariantMap(), expected);
}

// A temporary file's stored value is the bare name. In a run it becomes the runner's flash
// temporary path, a separator, then the name.
TEST(FlashParameterTest, TemporaryAndStringValuesInARun)
{
    const FlashRunnerPtr runner = bareRunner();
    FlashParameterValueTemporaryFile temporary(QStringLiteral("t"), QStringLiteral("img.bin"), QString());
    EXPECT_EQ(temporary.getValue(), "img.bin");
    EXPECT_EQ(temporary.getValue(*runner), runner->getFlashTempPath() + QDir::separator() + "img.bin");
    EXPECT_EQ(temporary.getParameterType(), FlashParameter::TemporaryFile);
    EXPECT_TRUE(temporary.getError().isEmpty());

    FlashParameterValueString text(QStringLiteral("s"), QStringLiteral("v"), QString());
    EXPECT_EQ(text.getValue(*runner), "v");
    EXPECT_EQ(text.getParameterType(), FlashParameter::String);
}

TEST(FlashParameterTest, ParameterQueriesJsonAndClone)
{
    // With two values, getValue() with no id gives null, and lookup by id is case-sensitive, so
    // "A" finds nothing.
    const QSharedPointer<FlashParameter> two = stringParameter("p", { { "a", "1" }, { "b", "2" } });
    EXPECT_EQ(two->getType(), FlashParameter::String);
    EXPECT_TRUE(two->getValue().isNull());
    EXPECT_TRUE(two->getValue("c").isNull());
    EXPECT_TRUE(two->getValue("A").isNull());
    EXPECT_EQ(two->getValue("b")->getValue(), "2");

    const QSharedPointer<FlashParameter> one = stringParameter("q", { { "only", "x" } });
    // With a single value, getValue() with no id returns that value.
    EXPECT_EQ(one->getValue()->getValue(), "x");

    FlashParameter none(FlashParameter::File, "n", "N");
    // A parameter without values writes an empty JSON object.
    EXPECT_TRUE(none.toJson("/x").empty());
    EXPECT_TRUE(none.getValue().isNull());

    const JsonObject json = two->toJson(QString());
    QString type;
    QString name;
    JsonObject options;
    EXPECT_EQ(json.getString("type", type), JsonObject::CONVERT_OK);
    EXPECT_EQ(type, "string");
    EXPECT_EQ(json.getString("name", name), JsonObject::CONVERT_OK);
    EXPECT_EQ(name, "p name");
    ASSERT_EQ(json.getObject("options", options), JsonObject::CONVERT_OK);
    // The options object is keyed by value id, in the order "a", "b".
    EXPECT_EQ(options.getAttributeNames(), QStringList({ "a", "b" }));

    std::map<QString, FlashParameterValueTemporaryFile*> temporaries {
        { "t", new FlashParameterValueTemporaryFile("t", "x.bin", QString()) }
    };
    // This constructor takes its type from the kind of values in the map, written to JSON as
    // "temporary_file".
    FlashParameter temporary("tmp", "T", temporaries);
    EXPECT_EQ(temporary.getType(), FlashParameter::TemporaryFile);
    QString temporaryType;
    temporary.toJson(QString()).getString("type", temporaryType);
    EXPECT_EQ(temporaryType, "temporary_file");

    // The clone is deep: each value is a new object with the same id, value and description.
    const QSharedPointer<FlashParameter> copy = two->clone();
    EXPECT_NE(copy.data(), two.data());
    EXPECT_EQ(copy->getId(), "p");
    EXPECT_EQ(copy->getName(), "p name");
    EXPECT_EQ(copy->getType(), FlashParameter::String);
    ASSERT_EQ(copy->getValues().size(), 2u);
    for (const auto& entry : two->getValues()) {
        const QSharedPointer<FlashParameterValue> other = copy->getValue(entry.first);
        ASSERT_FALSE(other.isNull());
        EXPECT_NE(other.data(), entry.second.data());
        EXPECT_EQ(other->getValueId(), entry.second->getValueId());
        EXPECT_EQ(other->getValue(), entry.second->getValue());
        EXPECT_EQ(other->getDescription(), entry.second->getDescription());
    }
}
