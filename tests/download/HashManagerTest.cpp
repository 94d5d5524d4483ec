/*
 * Tests a background file-hashing manager against the system md5sum and sha1sum tools. The tests
 * also cover its queue order, ignore list, stored digests, change watching, destruction and
 * single-instance rule. The fixture gives each test a temporary folder, a LogWatch that records
 * and can hold the thread writing message-log lines, a counter of fileChanged signals, and the
 * manager. LogWatch lets a test stop the hash thread at its "Computing hash of" line, fill the
 * queue, then release it and read the order from the log. DebugOutputCapture compares the
 * manager's destructor trace with a fixed list.
 */
#include "HashManager.h"

#include "MessageHandler.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Deterministic content of the given size.
QByteArray patternBytes(qint64 size)
{
    // QByteArray takes an int size, so callers keep sizes within int range.
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        // Every byte is one of 0..250, and the same size always gives the same bytes: i=0 gives 7,
        // i=1 gives 38, i=8 gives 255 % 251 = 4.
        bytes[i] = char((i * 31 + 7) % 251);
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& content,
               QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    // True only when the open succeeds and every byte is written; the default mode truncates, and
    // Append adds to the file so the watcher sees a change.
    return file.open(mode) && file.write(content) == content.size();
}

// The digest a system tool (md5sum, sha1sum) prints for the file.
QString toolDigest(const QString& program, const QString& path)
{
    QProcess process;
    process.start(program, { path });
    // On a hang the process is killed and an empty digest is returned, which then fails the
    // comparison rather than blocking the test.
    if (!process.waitForFinished(vqtest::kHangGuardMs)) {
        process.kill();
        process.waitForFinished(1000);
        return QString();
    }
    // The tools print the digest, a space and the path, so the first space-separated field is the
    // digest even for names with spaces.
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Records the message-log lines from any thread. A line can be made a gate:
// the thread that logs it stops there until the gate opens, which holds the
// hash thread at a known point.
class LogWatch
{
public:
    LogWatch()
    {
        // A functor connected without a context object runs on the emitting thread, which is what
        // lets onLine hold the hash thread.
        m_connection
            = QObject::connect(MessageHandler::instance(), &MessageHandler::newLog,
                               [this](LOGLEVEL, const QString&, const QString& text) { onLine(text); });
    }
    ~LogWatch()
    {
        // Opens the gate before disconnecting so a thread still held in onLine wakes up and
        // leaves.
        open();
        QObject::disconnect(m_connection);
    }

    void closeAt(const QString& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After a hold the gate stays closed until open(), so each further logging of the same
        // line is held too.
        m_gate = line;
        m_gateOpen = false;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gateOpen = true;
        }
        m_changed.notify_all();
    }

    int count(const QString& line) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts exact matches only, so a line with a different path never counts.
        return int(std::count(m_lines.begin(), m_lines.end(), line));
    }
    QStringList linesStartingWith(const QString& start) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList found;
        for (const QString& line : m_lines) {
            if (line.startsWith(start)) {
                found << line;
            }
        }
        return found;
    }
    bool waitFor(const QString& line, int timeoutMs = vqtest::kHangGuardMs) const
    {
        // Polls count rather than waiting on the condition variable, which only open() signals.
        return vqtest::waitUntil([&] { return count(line) > 0; }, timeoutMs);
    }
    // The gate's line was logged and its thread is held.
    bool waitUntilHeld(int timeoutMs = vqtest::kHangGuardMs) const
    {
        return vqtest::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_held;
            },
            timeoutMs);
    }

private:
    void onLine(const QString& text)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The line is stored before any hold, so waitFor and count already see the gate line while
        // its thread is stopped.
        m_lines << text;
        if (!m_gateOpen && text == m_gate) {
            m_held = true;
            // wait releases the mutex while blocked, so open, count and waitUntilHeld can take it;
            // m_held is true for exactly the time the thread is stopped.
            m_changed.wait(lock, [this] { return m_gateOpen; });
            m_held = false;
        }
    }

    QMetaObject::Connection m_connection;
    // Mutable so the const readers can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_lines;
    QString m_gate;
    // Open by default, so nothing is held until closeAt names a line.
    bool m_gateOpen = true;
    bool m_held = false;
};

// Collects the toolkit's debug texts while it lives.
class DebugOutputCapture
{
public:
    DebugOutputCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        texts().clear();
        // qInstallMessageHandler takes a plain function pointer, so the captured texts live in
        // function-local statics shared by every capture rather than in the object.
        m_previous = qInstallMessageHandler(&DebugOutputCapture::handler);
    }
    // Restores the handler that was active before, ending the capture.
    ~DebugOutputCapture() { qInstallMessageHandler(m_previous); }

    QStringList captured() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return texts();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Only debug messages are kept, and nothing is passed on to the previous handler while
        // capturing.
        if (type == QtDebugMsg) {
            std::lock_guard<std::mutex> lock(mutex());
            texts() << text;
        }
    }
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static QStringList& texts()
    {
        static QStringList instance;
        return instance;
    }

    QtMessageHandler m_previous = nullptr;
};

// The exact debug lines, in order, that destroying the manager must print and nothing else.
const QStringList kDestructionLines = {
    QStringLiteral("Destructor of HashManager..."),
    QStringLiteral("Clear jobs"),
    QStringLiteral("Wake threads"),
    QStringLiteral("Wait hash thread finished"),
    QStringLiteral("Destructor of HashManager OK"),
};

// The line the hash thread logs when it starts on a path; it is used as the gate and to read the
// queue order.
QString computing(const QString& path)
{
    return QStringLiteral("Computing hash of ") + path;
}

class HashManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_manager = std::make_unique<HashManager>();
        // Counted atomically because the signal comes from the manager's threads.
        QObject::connect(m_manager.get(), &HashManager::fileChanged, [this] { ++m_fileChanged; });
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QString makeFile(const QString& name, const QByteArray& content)
    {
        const QString file = path(name);
        EXPECT_TRUE(writeFile(file, content)) << file.toStdString();
        return file;
    }

    QTemporaryDir m_dir;
    LogWatch m_log;
    std::atomic<int> m_fileChanged { 0 };
    // Members are destroyed in reverse order, so the manager goes before the log watch and the
    // folder its threads use.
    std::unique_ptr<HashManager> m_manager;
};

TEST_F(HashManagerTest, DigestsEqualTheSystemToolsOnesForEverySize)
{
    const int volumeBlock = QStorageInfo(m_dir.path()).blockSize();
    // A non-positive block size means the volume did not report one; 2048 is used then. With 4096
    // the sizes are 4095, 4096, 4097 and 12295, straddling block boundaries.
    const qint64 block = volumeBlock > 0 ? volumeBlock : 2048;
    struct Case
    {
        const char* name;
        qint64 size;
        bool relative; // asked with a path relative to the current folder
    };
    const std::vector<Case> cases = {
        { "empty.bin", 0, false },
        { "one-byte.bin", 1, false },
        { "block-minus-one.bin", block - 1, false },
        { "one-block.bin", block, false },
        { "block-plus-one.bin", block + 1, false },
        { "three-blocks-and-a-bit.bin", 3 * block + 7, false },
        { "name with spaces é.bin", 100, false },
        { "relative.bin", 5000, true },
    };

    const QString previousFolder = QDir::currentPath();
    // The relative case resolves its name against the current folder, so it is set to the
    // temporary folder and restored after the loop.
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const QString file = makeFile(QString::fromUtf8(row.name), patternBytes(row.size));
        const QString asked = row.relative ? QString::fromUtf8(row.name) : file;

        HashManager::Hash hash;
        // hasHash answers false for a path not hashed yet and queues it.
        EXPECT_FALSE(m_manager->hasHash(asked)) << "not hashed yet";
        ASSERT_TRUE(m_manager->waitForHash(asked, vqtest::kHangGuardMs));
        ASSERT_TRUE(m_manager->getHashAsync(asked, hash));
        EXPECT_EQ(hash.md5, toolDigest(QStringLiteral("md5sum"), file));
        EXPECT_EQ(hash.sha1, toolDigest(QStringLiteral("sha1sum"), file));
        EXPECT_EQ(hash.md5.size(), 32);
        EXPECT_EQ(hash.sha1.size(), 40);
        EXPECT_TRUE(m_manager->hasHash(asked));
        if (!row.relative) {
            const HashManager::Hash waited = m_manager->getHash(asked);
            EXPECT_EQ(waited.md5, hash.md5);
            EXPECT_EQ(waited.sha1, hash.sha1);
        }
        // The log names the absolute file even when a relative name was asked, so a relative
        // request is resolved and computed only once.
        EXPECT_EQ(m_log.count(QStringLiteral("Hash of ") + file + QStringLiteral(" computed")), 1);
    }
    QDir::setCurrent(previousFolder);
    // fileChanged may arrive after the digests are readable, so it is polled.
    EXPECT_TRUE(vqtest::waitUntil([&] { return m_fileChanged.load() > 0; }));
}

TEST_F(HashManagerTest, FilesThatCannotBeHashed)
{
    const QString missing = path(QStringLiteral("missing.bin"));
    const QString folder = path(QStringLiteral("a-folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Reading the start of the process's own memory fails after the open
    // succeeded.
    const QString unreadable = QStringLiteral("/proc/self/mem");

    // A missing file: nothing to wait for, nothing queued.
    EXPECT_TRUE(m_manager->waitForHash(missing, HashManager::NoTimeout));
    // No "Computing hash of" line appears for it, as checked at the end.
    EXPECT_FALSE(m_manager->hasHash(missing));
    HashManager::Hash untouched { QStringLiteral("m"), QStringLiteral("s") };
    // On failure the passed structure is left as it was.
    EXPECT_FALSE(m_manager->getHashAsync(missing, untouched));
    EXPECT_EQ(untouched.md5, QStringLiteral("m"));

    // A file that cannot be opened or read: the wait times out, nothing is
    // stored, and the failure is logged.
    struct Case
    {
        QString file;
        QString line;
    };
    const std::vector<Case> cases = {
        { folder, QStringLiteral("File ") + folder + QStringLiteral(" can't be opened") },
        { unreadable, QStringLiteral("File ") + unreadable + QStringLiteral(" can't be read") },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.file.toStdString());
        // A folder opens but fails, and /proc/self/mem fails on read; either way nothing is
        // stored, so a 200 ms wait ends false.
        EXPECT_FALSE(m_manager->waitForHash(row.file, 200));
        EXPECT_TRUE(m_log.waitFor(row.line));
        HashManager::Hash hash;
        EXPECT_FALSE(m_manager->getHashAsync(row.file, hash));
        EXPECT_TRUE(hash.md5.isEmpty());
    }

    // The unreadable file's failure is logged at least twice, so a file that failed is tried again
    // rather than remembered as bad.
    EXPECT_TRUE(vqtest::waitUntil([&] { return m_log.count(cases[1].line) >= 2; }));
    EXPECT_EQ(m_log.count(computing(missing)), 0);
}

TEST_F(HashManagerTest, WaiterOnAnUnopenableFileReturnsWhenItDisappears)
{
    const QString folder = path(QStringLiteral("vanishing"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString other = makeFile(QStringLiteral("other.bin"), "x");

    std::atomic<int> result { -1 };
    // -1 means the call has not returned; 1 and 0 record its result.
    std::thread waiter([&] { result = m_manager->waitForHash(folder, HashManager::NoTimeout) ? 1 : 0; });
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("File ") + folder + QStringLiteral(" can't be opened")));
    EXPECT_EQ(result.load(), -1) << "still waiting";

    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Storing any digests wakes the waiter, which then finds the file gone.
    EXPECT_TRUE(m_manager->setHash({ QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"),
                                     QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709") },
                                   other));
    EXPECT_TRUE(vqtest::waitUntil([&] { return result.load() != -1; }));
    waiter.join();
    // Once woken, a wait on a path that no longer exists returns true, as it does for the missing
    // file above.
    EXPECT_EQ(result.load(), 1);
}

TEST_F(HashManagerTest, QueueOrderAndRepeatedPaths)
{
    const QString gate = makeFile(QStringLiteral("gate.bin"), "gate");
    const QString a = makeFile(QStringLiteral("a.bin"), "a");
    const QString b = makeFile(QStringLiteral("b.bin"), "b");
    const QString front = makeFile(QStringLiteral("front.bin"), "front");

    // Hold the hash thread while the queue fills.
    m_log.closeAt(computing(gate));
    // Queues gate; the hash thread then stops at its "Computing hash of" line.
    EXPECT_FALSE(m_manager->hasHash(gate));
    ASSERT_TRUE(m_log.waitUntilHeld());
    EXPECT_FALSE(m_manager->hasHash(a));
    // Asking twice queues a twice.
    EXPECT_FALSE(m_manager->hasHash(a));
    EXPECT_FALSE(m_manager->hasHash(b));
    // A time-out of 0 queues at the front and returns at once.
    EXPECT_TRUE(m_manager->waitForHash(front, 0));
    // Order expected: gate, then front (timeout 0 puts it first), then a, a, b.
    m_log.open();

    ASSERT_TRUE(m_log.waitFor(QStringLiteral("Hash of ") + b + QStringLiteral(" computed")));
    // The second queued entry of a finds the stored digests and logs "found" instead of computing
    // them again.
    EXPECT_EQ(m_log.count(QStringLiteral("Hash of ") + a + QStringLiteral(" found")), 1);
    const QStringList order = m_log.linesStartingWith(QStringLiteral("Computing hash of "));
    const QStringList expected
        = { computing(gate), computing(front), computing(a), computing(a), computing(b) };
    EXPECT_EQ(order.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(m_log.count(QStringLiteral("Hash of ") + a + QStringLiteral(" computed")), 1);
}

TEST_F(HashManagerTest, IgnoredPathsAndStoredDigests)
{
    const QString hashed = makeFile(QStringLiteral("hashed.bin"), "hashed");
    const QString fresh = makeFile(QStringLiteral("fresh.bin"), "fresh");
    // getHash blocks until the digests are stored.
    const HashManager::Hash before = m_manager->getHash(hashed);
    ASSERT_FALSE(before.md5.isEmpty());
    // The hash thread reports the digests it stored after storing them.
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_fileChanged.load() == 1; }));

    m_manager->addToIgnoreList(hashed);
    m_manager->addToIgnoreList(fresh);
    HashManager::Hash hash;
    EXPECT_FALSE(m_manager->hasHash(hashed));
    EXPECT_FALSE(m_manager->getHashAsync(hashed, hash));
    EXPECT_FALSE(m_manager->hasHash(fresh));
    // An ignored path is not waited for, even with no time-out; the call returns false at once.
    EXPECT_FALSE(m_manager->waitForHash(fresh, HashManager::NoTimeout));

    // Digests stored before the path was ignored are still there.
    m_manager->removeFromIgnoreList(hashed);
    ASSERT_TRUE(m_manager->getHashAsync(hashed, hash));
    // The ignore list only hides digests; removing the path shows the stored ones again.
    EXPECT_EQ(hash.md5, before.md5);

    // setHash: refused for an empty digest or a missing file, else replaces.
    const HashManager::Hash given { QStringLiteral("00112233445566778899aabbccddeeff"),
                                    QStringLiteral("00112233445566778899aabbccddeeff00112233") };
    EXPECT_FALSE(m_manager->setHash({ given.md5, QString() }, hashed));
    EXPECT_FALSE(m_manager->setHash(given, path(QStringLiteral("missing.bin"))));
    const int changedBefore = m_fileChanged.load();
    EXPECT_TRUE(m_manager->setHash(given, hashed));
    // Checked without waiting: a successful setHash reports the change before it returns.
    EXPECT_EQ(m_fileChanged.load(), changedBefore + 1);
    ASSERT_TRUE(m_manager->getHashAsync(hashed, hash));
    EXPECT_EQ(hash.sha1, given.sha1);

    m_manager->removeFileHash(hashed);
    EXPECT_FALSE(m_manager->hasHash(hashed)) << "forgotten, queued again";
    // The recomputed digests equal the first ones because the content is unchanged.
    EXPECT_EQ(m_manager->getHash(hashed).md5, before.md5);
    // fresh was ignored before it was ever hashed, so it was never queued.
    EXPECT_EQ(m_log.count(computing(fresh)), 0);
}

TEST_F(HashManagerTest, ChangedFileIsHashedAgain)
{
    const QString file = makeFile(QStringLiteral("changing.bin"), "first content\n");
    ASSERT_TRUE(m_manager->waitForHash(file, vqtest::kHangGuardMs));
    HashManager::Hash first;
    ASSERT_TRUE(m_manager->getHashAsync(file, first));
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_fileChanged.load() == 1; }));

    // Hold the hash thread when it starts hashing the file again, so what the
    // change itself did shows. The watch is set on the watcher's thread
    // shortly after the digests are stored: change the file until the change
    // is seen, for at most 5 s.
    m_log.closeAt(computing(file));
    bool seen = false;
    // Up to 20 tries of 250 ms each, 5 s in all.
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        ASSERT_TRUE(writeFile(file, "and more\n", QIODevice::Append));
        seen = m_log.waitUntilHeld(250);
    }
    ASSERT_TRUE(seen) << "the change was not seen";
    EXPECT_GE(m_fileChanged.load(), 2) << "the change is reported";
    // Read while the thread is held at the new "Computing hash of" line, so only the change itself
    // has run.
    EXPECT_FALSE(m_manager->hasHash(file)) << "the old digests are dropped";
    m_log.open();

    const QString md5 = toolDigest(QStringLiteral("md5sum"), file);
    const QString sha1 = toolDigest(QStringLiteral("sha1sum"), file);
    // The appended text must give different digests, or the poll below could pass on the old ones.
    ASSERT_NE(md5, first.md5);
    HashManager::Hash now;
    // Polled because the new digests are stored only after the thread is released.
    EXPECT_TRUE(vqtest::waitUntil([&] { return m_manager->getHashAsync(file, now) && now.md5 == md5; }));
    EXPECT_EQ(now.sha1, sha1);

    // A removed file loses its digests.
    ASSERT_TRUE(QFile::remove(file));
    // Removing a watched file makes the manager log it as not found and drop its digests.
    EXPECT_TRUE(m_log.waitFor(QStringLiteral("File ") + file + QStringLiteral(" not found")));
    EXPECT_FALSE(m_manager->hasHash(file));
}

TEST_F(HashManagerTest, DestructionReleasesWaitingCallers)
{
    const QString folderA = path(QStringLiteral("never-a"));
    const QString folderB = path(QStringLiteral("never-b"));
    ASSERT_TRUE(QDir().mkpath(folderA));
    ASSERT_TRUE(QDir().mkpath(folderB));

    std::atomic<int> waited { -1 };
    std::atomic<int> gotEmpty { -1 };
    std::thread waiter([&] { waited = m_manager->waitForHash(folderA, HashManager::NoTimeout) ? 1 : 0; });
    // getHash on an unopenable folder blocks like an unbounded waitForHash.
    std::thread getter([&] { gotEmpty = m_manager->getHash(folderB).md5.isEmpty() ? 1 : 0; });
    ASSERT_TRUE(m_log.waitFor(QStringLiteral("File ") + folderA + QStringLiteral(" can't be opened")));
    ASSERT_TRUE(m_log.waitFor(QStringLiteral("File ") + folderB + QStringLiteral(" can't be opened")));

    {
        DebugOutputCapture debug;
        // Both callers are blocked at this point; destruction must wake them and print exactly
        // kDestructionLines.
        m_manager.reset();
        EXPECT_EQ(debug.captured().join(QLatin1Char('\n')).toStdString(),
                  kDestructionLines.join(QLatin1Char('\n')).toStdString());
    }
    waiter.join();
    getter.join();
    EXPECT_EQ(waited.load(), 0);
    // The released waitForHash returns false and the released getHash returns empty digests.
    EXPECT_EQ(gotEmpty.load(), 1);
}

TEST_F(HashManagerTest, SecondInstanceIsRefused)
{
    try {
        // Constructing a second manager while one exists throws SingletonException; the message
        // contains the type name as typeid prints it.
        HashManager second;
        FAIL() << "a second hash manager was constructed";
    } catch (const SingletonException& e) {
        EXPECT_STREQ(e.what(), "Double instanciation of 11HashManager singleton");
    }
    // The refused construction leaves the first instance registered and working.
    EXPECT_EQ(HashManager::instance(), m_manager.get());
    const QString file = makeFile(QStringLiteral("still-works.bin"), "abc");
    EXPECT_EQ(m_manager->getHash(file).md5, QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

// Destroys managers while callers wait, files are hashed and watched files
// change, over and over: every caller returns, no thread outlives its manager.
TEST(HashManagerStressTest, DestructionWhileCallersWaitAndFilesChange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<QString> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(dir.filePath(QStringLiteral("file%1.bin").arg(i)));
        ASSERT_TRUE(writeFile(files.back(), patternBytes(20000 + i)));
    }
    // One folder per caller: a folder is queued, found unopenable and left
    // waiting for, so its "can't be opened" line shows its caller waits.
    constexpr int kCallers = 8;
    std::vector<QString> folders;
    for (int c = 0; c < kCallers; ++c) {
        folders.push_back(dir.filePath(QStringLiteral("unopenable%1").arg(c)));
        ASSERT_TRUE(QDir().mkpath(folders.back()));
    }

    std::atomic<bool> writing { true };
    // Appends one byte to a file in turn every 200 µs, so the watcher keeps reporting changes
    // during every round.
    std::thread writer([&] {
        int n = 0;
        while (writing) {
            writeFile(files[size_t(n++ % 4)], "x", QIODevice::Append);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        // A fresh watch per round; it is declared before the manager, so it outlives it.
        LogWatch log;
        auto manager = std::make_unique<HashManager>();
        for (const QString& file : files) {
            // Queues every file so hashing and watching run while the manager is destroyed.
            manager->hasHash(file);
        }

        std::atomic<int> returnedFalse { 0 };
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&, c] {
                const QString& folder = folders[size_t(c)];
                // Even callers wait on their folder, odd callers block in getHash on theirs.
                const bool ok = (c % 2 == 0) ? manager->waitForHash(folder, HashManager::NoTimeout)
                                             : !manager->getHash(folder).md5.isEmpty();
                returnedFalse += ok ? 0 : 1;
            });
        }
        for (const QString& folder : folders) {
            // Every folder has been found unopenable, so every caller is already blocked before
            // destruction.
            EXPECT_TRUE(log.waitFor(QStringLiteral("File ") + folder + QStringLiteral(" can't be opened")));
        }
        // A 1 ms wait queues one more file at the front, and the 0 to 2 ms sleep below shifts
        // destruction to a different point of that work each round.
        manager->waitForHash(files[size_t(round % 4)], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        manager.reset();
        for (std::thread& caller : callers) {
            caller.join();
        }
        // All eight callers must have been released with a false or empty result.
        EXPECT_EQ(returnedFalse.load(), kCallers);
    }
    writing = false;
    writer.join();
}

} // namespace
