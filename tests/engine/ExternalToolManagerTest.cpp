// The external-tool registry: lookups (built-in programs first, bare names on
// PATH), the command kinds it makes and leaves alone, its settings group, and
// the external-tools file completed and loaded by the settings load.

#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FlashCommand.h>
#include <FlashUtils.h>
#include <FlashVersion.h>
#include <JsonObject.h>
#include <MessageHandler.h>
#include <ToolConst.h>

#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The tool ids whose "tool" entries reached each fixture factory.
QStringList& shellCalls()
{
    // Function-local statics persist across tests; kindOf clears both lists before each probe.
    static QStringList calls;
    return calls;
}
QStringList& builtInCalls()
{
    static QStringList calls;
    return calls;
}

// The factories record this value so kindOf can tell which factory was called for which id.
QString toolOf(const JsonObject& p_kEntry)
{
    QString tool;
    p_kEntry.getString(QStringLiteral("tool"), tool);
    return tool;
}

// Stand-ins for the commands layer's factories: they record the call and make
// no command.
FlashCommand* shellFactory(const FlashVersion&, const JsonObject& p_kEntry)
{
    // Returning null makes no command; the test looks only at the recorded id.
    shellCalls() << toolOf(p_kEntry);
    return nullptr;
}
FlashCommand* builtInFactory(const FlashVersion&, const JsonObject& p_kEntry)
{
    builtInCalls() << toolOf(p_kEntry);
    return nullptr;
}

// Which fixture factory the command registry uses for a tool id: "shell",
// "built-in" or "none".
QString kindOf(const QString& p_sToolId)
{
    // Cleared first so only the calls of this one lookup count.
    shellCalls().clear();
    builtInCalls().clear();
    JsonObject entry;
    entry.setValue(QStringLiteral("tool"), QVariant(p_sToolId));
    // The registry picks its factory by the entry's "tool" id; the returned command is ignored.
    FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry);
    // For example, with the shell factory registered for "mytool", the lookup leaves shellCalls as
    // {"mytool"} and the answer is "shell".
    if (shellCalls() == QStringList { p_sToolId }) {
        return QStringLiteral("shell");
    }
    if (builtInCalls() == QStringList { p_sToolId }) {
        return QStringLiteral("built-in");
    }
    // Neither factory was called with exactly this id.
    return QStringLiteral("none");
}

class ExternalToolManagerTest : public ::testing::Test
{
protected:
    // Without a handed-over factory, registerTools makes no kinds, as one test below shows; every
    // fixture test starts with one.
    void SetUp() override { ExternalToolManager::setShellCommandFactory(&shellFactory); }

    void TearDown() override
    {
        ExternalToolManager::setShellCommandFactory(nullptr);
        FlashUtils::m_pkManager = nullptr;
        // The command registry is process-wide and outlives any manager, so each id a test or its
        // manager registered is removed here.
        for (const char* id : m_registered) {
            FlashCommand::removeCommandFactory(id);
        }
    }

    // A factory of the test's own, removed at the end.
    void addKind(const char* p_pcId, FlashCommand::Factory p_pfFactory)
    {
        // Only the pointer is kept in m_registered, so callers pass string literals that outlive
        // the test.
        FlashCommand::addCommandFactory(p_pcId, p_pfFactory);
        m_registered.push_back(p_pcId);
    }
    // For ids the manager itself registers; the test registers nothing under them.
    void forgetKindAtEnd(const char* p_pcId) { m_registered.push_back(p_pcId); }

    // Rooted at the test binaries' folder, where the built-in trelkburn is looked up.
    ExternalToolManager m_kManager { vqtest::binDir() };

private:
    std::vector<const char*> m_registered;
};

// Sets PATH for the scope of the object.
class PathOverride
{
public:
    // The old PATH is saved before the override and put back on destruction; nested overrides
    // restore in reverse order.
    explicit PathOverride(const QString& p_sPath)
        : m_saved(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(p_sPath));
    }
    ~PathOverride() { qputenv("PATH", m_saved); }

private:
    QByteArray m_saved;
};

bool writeExecutable(const QString& p_sPath)
{
    QFile file(p_sPath);
    // A shell script that exits 0, so PATH searches find a runnable file.
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\nexit 0\n") < 0) {
        return false;
    }
    file.close();
    // Owner-only permissions including execute; the result reports whether they were set.
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

TEST_F(ExternalToolManagerTest, StartsWithTheBuiltInProgramAndTheInternalIds)
{
    // The built-in program resolves without being configured and is no entry of getTools.
    EXPECT_EQ(m_kManager.getTool(QStringLiteral("trelkburn")),
              vqtest::binDir() + QStringLiteral("/trelkburn"));
    EXPECT_TRUE(m_kManager.getTools().isEmpty());
    // The nine internal ids form a fixed set.
    EXPECT_EQ(m_kManager.getInternalTools(),
              (QSet<QString> { "adb", "fastboot", "popup", "notifier", "sleep", "waitForDevice",
                               "trelkDownloader", "dfuDownloader", "jlinkDownloader" }));

    // Without a folder the program's own is used.
    ExternalToolManager defaultManager;
    // Without a folder the application's own folder is used.
    EXPECT_EQ(defaultManager.getTool(QStringLiteral("trelkburn")),
              QCoreApplication::applicationDirPath() + QStringLiteral("/trelkburn"));
}

TEST_F(ExternalToolManagerTest, BuiltInProgramWinsOverAConfiguredOne)
{
    // The configured path is stored but lookups still return the built-in program.
    m_kManager.setTool(QStringLiteral("trelkburn"), QStringLiteral("/usr/bin/true"));
    EXPECT_EQ(m_kManager.getTool(QStringLiteral("trelkburn")),
              vqtest::binDir() + QStringLiteral("/trelkburn"));
    EXPECT_EQ(m_kManager.getTools().value(QStringLiteral("trelkburn")), QStringLiteral("/usr/bin/true"));
}

TEST_F(ExternalToolManagerTest, LookUp)
{
    QTemporaryDir pathDir;
    ASSERT_TRUE(pathDir.isValid());
    ASSERT_TRUE(writeExecutable(pathDir.filePath(QStringLiteral("vq-path-tool"))));
    // The temporary folder comes first on PATH, ahead of the system folders.
    PathOverride path(pathDir.path() + QStringLiteral(":/usr/bin:/bin"));

    struct Case
    {
        const char* name;
        QString configured; // null: not configured
        QString expected; // null: a null answer
    };
    // Absolute paths and relative paths with a folder come back as configured, unchecked; only a
    // bare name is searched on PATH, and a bare name not found gives null, while an empty path
    // gives an empty, non-null answer.
    const std::vector<Case> cases = {
        { "unknown id", QString(), QString() },
        { "absolute path, kept even when missing", QStringLiteral("/no/such/dir/tool"),
          QStringLiteral("/no/such/dir/tool") },
        { "relative path with a folder, kept", QStringLiteral("tools/mytool"),
          QStringLiteral("tools/mytool") },
        { "bare name on PATH", QStringLiteral("vq-path-tool"),
          pathDir.filePath(QStringLiteral("vq-path-tool")) },
        { "bare name not on PATH", QStringLiteral("vq-no-such-tool"), QString() },
        { "empty path", QStringLiteral(""), QStringLiteral("") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager per case so no earlier case's entry carries over.
        ExternalToolManager manager(vqtest::binDir());
        if (!c.configured.isNull()) {
            manager.setTool(QStringLiteral("mytool"), c.configured);
        }
        const QString answer = manager.getTool(QStringLiteral("mytool"));
        // Checked apart because QString() and an empty string compare equal, which alone would not
        // tell null from empty.
        EXPECT_EQ(answer.isNull(), c.expected.isNull());
        EXPECT_EQ(answer, c.expected);
    }
    // Exact, case-sensitive ids.
    m_kManager.setTool(QStringLiteral("mytool"), QStringLiteral("/x/mytool"));
    // Ids are exact and case-sensitive: "MyTool" finds nothing though "mytool" is set.
    EXPECT_TRUE(m_kManager.getTool(QStringLiteral("MyTool")).isNull());
}

TEST_F(ExternalToolManagerTest, BareNameIsSearchedOnPathAtEveryCall)
{
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    ASSERT_TRUE(writeExecutable(first.filePath(QStringLiteral("vq-path-tool"))));
    ASSERT_TRUE(writeExecutable(second.filePath(QStringLiteral("vq-path-tool"))));
    // The stored value is one bare name; only PATH changes between the blocks below.
    m_kManager.setTool(QStringLiteral("mytool"), QStringLiteral("vq-path-tool"));
    {
        PathOverride path(first.path());
        EXPECT_EQ(m_kManager.getTool(QStringLiteral("mytool")),
                  first.filePath(QStringLiteral("vq-path-tool")));
    }
    {
        PathOverride path(second.path());
        // The same entry now resolves in the second folder, so no earlier search result is reused.
        EXPECT_EQ(m_kManager.getTool(QStringLiteral("mytool")),
                  second.filePath(QStringLiteral("vq-path-tool")));
    }
    {
        PathOverride path(QStringLiteral("/nonexistent-folder"));
        // A bare name found in no PATH folder gives null.
        EXPECT_TRUE(m_kManager.getTool(QStringLiteral("mytool")).isNull());
    }
}

TEST_F(ExternalToolManagerTest, ExternalToolsLeaveOutInternalIds)
{
    // adb is internal: left out of getExternalTools but still counted among the three entries of
    // getTools.
    m_kManager.setTool(QStringLiteral("adb"), QStringLiteral("/x/adb"));
    m_kManager.setTool(QStringLiteral("mytool"), QStringLiteral("/x/mytool"));
    m_kManager.setTool(QStringLiteral("cat"), QStringLiteral("/bin/cat"));
    EXPECT_EQ(m_kManager.getExternalTools(),
              (QMap<QString, QString> { { "cat", "/bin/cat" }, { "mytool", "/x/mytool" } }));
    EXPECT_EQ(m_kManager.getTools().size(), 3);
}

// What a tool id may hold: any printable character, none that could make it
// read as another id (controls, invisible formatting, line separators),
// judged by code point.
TEST(ExternalToolIdTest, ControlFormattingAndSeparatorCharactersAreNoPartOfAnId)
{
    struct IdCase
    {
        const char* name;
        QString id;
        bool valid;
    };
    // 0xD83D is a high surrogate; appended alone, it has no low surrogate to pair with.
    const QChar loneHigh(0xD83D);
    // The accepted ids cover blanks, punctuation, accented letters and an emoji outside the basic
    // plane; the rejected ones include the empty id, an embedded NUL kept by the explicit byte
    // length 10, tab, DEL, a C1 control, invisible formatting, line and paragraph separators, a
    // tag character and a lone surrogate.
    const std::vector<IdCase> cases = {
        { "plain", QStringLiteral("mytool"), true },
        { "blank and punctuation", QStringLiteral("my tool-2.x"), true },
        { "accented", QString::fromUtf8("outil\u00e9"), true },
        { "astral symbol", QString::fromUtf8("tool\U0001F600"), true },
        { "empty", QString(), false },
        { "U+0000", QString::fromUtf8("fastboot\0x", 10), false },
        { "tab", QStringLiteral("my\ttool"), false },
        { "DEL", QStringLiteral("my\x7ftool"), false },
        { "C1 next line", QString::fromUtf8("my\u0085tool"), false },
        { "zero-width space", QString::fromUtf8("fastboot\u200B"), false },
        { "right-to-left override", QString::fromUtf8("\u202Efastboot"), false },
        { "line separator", QString::fromUtf8("a\u2028b"), false },
        { "paragraph separator", QString::fromUtf8("a\u2029b"), false },
        { "astral tag character", QString::fromUtf8("fastboot\U000E0041"), false },
        { "lone surrogate", QStringLiteral("tool") + loneHigh, false },
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The check is static and needs no manager.
        EXPECT_EQ(ExternalToolManager::isValidToolId(c.id), c.valid);
    }
}

TEST_F(ExternalToolManagerTest, CommandKinds)
{
    // mytool is registered by registerTools itself, so it is only forgotten at the end.
    forgetKindAtEnd("mytool");
    // adb, cat and other start with the built-in factory so the test sees which ones the manager
    // replaces.
    addKind("adb", &builtInFactory);
    addKind("cat", &builtInFactory);
    addKind("other", &builtInFactory);

    // setTool alone makes no kind; registerTools does.
    m_kManager.setTool(QStringLiteral("mytool"), QStringLiteral("/x/mytool"));
    // setTool alone registers nothing, so no factory is called.
    EXPECT_EQ(kindOf(QStringLiteral("mytool")), QStringLiteral("none"));
    m_kManager.registerTools();
    EXPECT_EQ(kindOf(QStringLiteral("mytool")), QStringLiteral("shell"));

    // An internal id never becomes an external-program kind.
    m_kManager.setTool(QStringLiteral("adb"), QStringLiteral("/x/adb"));
    m_kManager.registerTools();
    // An internal id keeps its built-in kind even after registerTools.
    EXPECT_EQ(kindOf(QStringLiteral("adb")), QStringLiteral("built-in"));

    // A user tool "cat" replaces the built-in cat kind.
    m_kManager.setTool(QStringLiteral("cat"), QStringLiteral("/bin/cat"));
    // Until registerTools runs, cat keeps its built-in kind.
    EXPECT_EQ(kindOf(QStringLiteral("cat")), QStringLiteral("built-in"));
    m_kManager.registerTools();
    EXPECT_EQ(kindOf(QStringLiteral("cat")), QStringLiteral("shell"));

    // Removing an internal id forgets its path and keeps its kind.
    m_kManager.removeTool(QStringLiteral("adb"));
    EXPECT_TRUE(m_kManager.getTool(QStringLiteral("adb")).isNull());
    // The internal id's path is gone but its kind stays.
    EXPECT_EQ(kindOf(QStringLiteral("adb")), QStringLiteral("built-in"));

    // Removing an id that is not configured changes nothing, not even a kind
    // registered under it.
    m_kManager.removeTool(QStringLiteral("other"));
    // other was never configured, so its built-in kind stays.
    EXPECT_EQ(kindOf(QStringLiteral("other")), QStringLiteral("built-in"));

    // Removing a configured external tool removes its kind.
    m_kManager.removeTool(QStringLiteral("mytool"));
    EXPECT_TRUE(m_kManager.getTool(QStringLiteral("mytool")).isNull());
    // A configured external tool's removal also removes its kind.
    EXPECT_EQ(kindOf(QStringLiteral("mytool")), QStringLiteral("none"));

    // Destroying a registry leaves its kinds in place.
    {
        ExternalToolManager other(vqtest::binDir());
        other.setTool(QStringLiteral("mytool"), QStringLiteral("/x/mytool"));
        other.registerTools();
    }
    // The kind outlives the destroyed manager; the fixture's TearDown removes it.
    EXPECT_EQ(kindOf(QStringLiteral("mytool")), QStringLiteral("shell"));
}

TEST_F(ExternalToolManagerTest, WithoutAHandedOverFactoryNothingIsRegisteredOrRemoved)
{
    // Overrides the factory from SetUp for this test only; TearDown clears it again.
    ExternalToolManager::setShellCommandFactory(nullptr);
    forgetKindAtEnd("mytool");
    addKind("cat", &builtInFactory);
    m_kManager.setTool(QStringLiteral("mytool"), QStringLiteral("/x/mytool"));
    m_kManager.setTool(QStringLiteral("cat"), QStringLiteral("/bin/cat"));
    m_kManager.registerTools();
    EXPECT_EQ(kindOf(QStringLiteral("mytool")), QStringLiteral("none"));
    // With no factory, mytool gets no kind and cat keeps its built-in one.
    EXPECT_EQ(kindOf(QStringLiteral("cat")), QStringLiteral("built-in"));
}

TEST_F(ExternalToolManagerTest, SettingsGroup)
{
    // loadFile registers these two, so they are forgotten at the end.
    forgetKindAtEnd("mytool");
    forgetKindAtEnd("kept");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("tools.opt"));
    {
        // In its own scope so the settings are written to disk before loadFile reads them.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Tools/adb"), QStringLiteral("/x/adb"));
        settings.setValue(QStringLiteral("Tools/mytool"), QStringLiteral("/x/mytool"));
        settings.setValue(QStringLiteral("Tools/gone"), QStringLiteral("/x/gone"));
        settings.setValue(QStringLiteral("Other/ignored"), QStringLiteral("/x/ignored"));
        // "Other/ignored" and the top-level "ADB" lie outside the Tools group and are not loaded.
        settings.setValue(QStringLiteral("ADB"), QStringLiteral("/x/old-adb"));
    }

    // Loading keeps what the file lacks and registers the external kinds.
    m_kManager.setTool(QStringLiteral("kept"), QStringLiteral("/x/kept"));
    // Loading merges: kept stays and gone is added, and the QMap sorts the keys.
    m_kManager.loadFile(file);
    EXPECT_EQ(
        m_kManager.getTools(),
        (QMap<QString, QString> {
            { "adb", "/x/adb" }, { "gone", "/x/gone" }, { "kept", "/x/kept" }, { "mytool", "/x/mytool" } }));
    EXPECT_EQ(kindOf(QStringLiteral("mytool")), QStringLiteral("shell"));
    EXPECT_EQ(kindOf(QStringLiteral("kept")), QStringLiteral("shell"));

    // Saving after a removal leaves exactly the configured tools, internal
    // ids included; keys outside the group stay.
    m_kManager.removeTool(QStringLiteral("gone"));
    // Saving rewrites the group: gone is dropped and the internal adb is kept.
    m_kManager.saveFile(file);
    // A new QSettings reads back what saveFile wrote.
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Tools"));
    EXPECT_EQ(settings.childKeys(), (QStringList { "adb", "kept", "mytool" }));
    EXPECT_EQ(settings.value(QStringLiteral("kept")).toString(), QStringLiteral("/x/kept"));
    settings.endGroup();
    EXPECT_EQ(settings.value(QStringLiteral("Other/ignored")).toString(), QStringLiteral("/x/ignored"));
    EXPECT_EQ(settings.value(QStringLiteral("ADB")).toString(), QStringLiteral("/x/old-adb"));

    // A file without the group loads nothing and keeps everything.
    ExternalToolManager empty(vqtest::binDir());
    // A missing file loads nothing and the registry stays empty.
    empty.loadFile(dir.filePath(QStringLiteral("missing.opt")));
    EXPECT_TRUE(empty.getTools().isEmpty());
}

// ---- The external-tools file, completed and loaded by the settings load ----

namespace {

// Placeholders for the executables SetUp creates, whose temporary paths are known only at run
// time.
const QString kOldAdb = QStringLiteral("@OLD_ADB@");
const QString kOtherAdb = QStringLiteral("@OTHER_ADB@");

class ExternalToolsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test main gives the process an empty HOME of its own; every
        // case starts from a settings folder that does not exist.
        ASSERT_TRUE(QDir::homePath().contains(QStringLiteral("vq-test-home-")));
        // Each case starts with no settings folder, so the file is created from scratch.
        QDir(FMConst::settingsFilePath(QString())).removeRecursively();
        ASSERT_TRUE(m_tools.isValid());
        ASSERT_TRUE(writeExecutable(m_tools.filePath(QStringLiteral("old-adb"))));
        ASSERT_TRUE(writeExecutable(m_tools.filePath(QStringLiteral("other-adb"))));
    }
    // Cleared so the global pointer never outlives a case's manager.
    void TearDown() override { FlashUtils::m_pkManager = nullptr; }

    QString file() const { return FMConst::defaultExternalToolsSettingsFileName(); }

    // Writes the file from lines, the placeholders replaced by existing executables.
    void writeFile(const QString& p_sText) const
    {
        // Both placeholders become existing executables before the text is written.
        QString text = p_sText;
        text.replace(kOldAdb, m_tools.filePath(QStringLiteral("old-adb")));
        text.replace(kOtherAdb, m_tools.filePath(QStringLiteral("other-adb")));
        // The folder must exist first, since SetUp removed it.
        QDir().mkpath(QFileInfo(file()).path());
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The file is flushed and closed when out leaves the scope.
        out.write(text.toUtf8());
    }

    QString value(const QString& p_sKey) const
    {
        // A fresh QSettings per call reads the file as it is now.
        return QSettings(file(), QSettings::IniFormat).value(p_sKey).toString();
    }

    QTemporaryDir m_tools;
};

} // namespace

TEST_F(ExternalToolsFileTest, EntriesCompletedAndLoaded)
{
    QTemporaryDir pathDir;
    ASSERT_TRUE(pathDir.isValid());
    ASSERT_TRUE(writeExecutable(pathDir.filePath(QStringLiteral("vq-path-adb"))));
    // The temporary folder is prepended and the old PATH kept after it.
    PathOverride path(pathDir.path() + QStringLiteral(":") + QString::fromLocal8Bit(qgetenv("PATH")));
    struct Case
    {
        const char* name;
        QString fileText; // null: no file at all
        QString adb; // expected "Tools/adb"; null: the default
        QString oldAdb; // expected top-level "ADB"; null: absent
        QString usedAdb; // expected getTool("adb"); null: the default
        bool warned; // a WARNING names the entry and the default used instead
    };
    // No file or an empty file gets the default; an old ADB key naming an executable is copied
    // into Tools/adb and kept, while one naming nothing is kept but not taken over; a Tools entry
    // wins over ADB; an entry naming nothing stays in the file, lookups use the default, and a
    // warning is logged.
    const std::vector<Case> cases = {
        { "no file", QString(), QString(), QString(), QString(), false },
        { "empty file", QStringLiteral(""), QString(), QString(), QString(), false },
        { "old key taken over", QStringLiteral("ADB=") + kOldAdb + QStringLiteral("\n"), kOldAdb, kOldAdb,
          kOldAdb, false },
        { "old key naming nothing", QStringLiteral("ADB=/no/such/adb\n"), QString(),
          QStringLiteral("/no/such/adb"), QString(), false },
        { "new entry wins over the old key",
          QStringLiteral("ADB=") + kOldAdb + QStringLiteral("\n[Tools]\nadb=") + kOtherAdb
              + QStringLiteral("\n"),
          kOtherAdb, kOldAdb, kOtherAdb, false },
        // The user's entry stays as written; the flashes use the default.
        { "entry naming nothing", QStringLiteral("[Tools]\nadb=/no/such/adb\n"),
          QStringLiteral("/no/such/adb"), QString(), QString(), true },
        { "bare name found on PATH", QStringLiteral("[Tools]\nadb=vq-path-adb\n"),
          QStringLiteral("vq-path-adb"), QString(), pathDir.filePath(QStringLiteral("vq-path-adb")), false },
        { "bare name not on PATH", QStringLiteral("[Tools]\nadb=vq-no-such-adb\n"),
          QStringLiteral("vq-no-such-adb"), QString(), QString(), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again with no settings folder.
        QDir(FMConst::settingsFilePath(QString())).removeRecursively();
        if (!c.fileText.isNull()) {
            writeFile(c.fileText);
        }
        ExternalToolManager manager(vqtest::binDir());
        FlashUtils::m_pkManager = &manager;
        // A new spy per case, created before Init, so only this case's log lines are counted.
        QSignalSpy newLog(MessageHandler::instance(), &MessageHandler::newLog);

        // Init completes the file and loads it into the registry reached through
        // FlashUtils::m_pkManager.
        ToolConst::Init();

        const auto placed = [this](const QString& text) {
            return QString(text)
                .replace(kOldAdb, m_tools.filePath(QStringLiteral("old-adb")))
                .replace(kOtherAdb, m_tools.filePath(QStringLiteral("other-adb")));
        };
        // For example, "old key taken over" expects Tools/adb to hold the old-adb executable's
        // path.
        const QString expectedAdb = c.adb.isNull() ? FMConst::defaultAdbCmd() : placed(c.adb);
        EXPECT_EQ(value(QStringLiteral("Tools/adb")), expectedAdb);
        EXPECT_EQ(value(QStringLiteral("Tools/fastboot")), FMConst::defaultFastbootCmd());
        EXPECT_EQ(value(QStringLiteral("Tools/dfuDownloader")), FMConst::defaultDfuDownloaderCmd());
        // The J-Link default is the bare name "JLinkExe", kept as written.
        EXPECT_EQ(value(QStringLiteral("Tools/jlinkDownloader")), QStringLiteral("JLinkExe"));
        const QString expectedOld = c.oldAdb.isNull() ? QString() : placed(c.oldAdb);
        EXPECT_EQ(value(QStringLiteral("ADB")), expectedOld);

        // The registry holds what the file holds after the check, and finds
        // the default in place of an entry that names nothing.
        EXPECT_EQ(manager.getTools(),
                  (QMap<QString, QString> { { "adb", expectedAdb },
                                            { "dfuDownloader", FMConst::defaultDfuDownloaderCmd() },
                                            { "fastboot", FMConst::defaultFastbootCmd() },
                                            { "jlinkDownloader", QStringLiteral("JLinkExe") } }));
        // The lookup answers the default wherever usedAdb is null, also for the "no file" and
        // "empty file" cases.
        EXPECT_EQ(manager.getTool(QStringLiteral("adb")),
                  c.usedAdb.isNull() ? FMConst::defaultAdbCmd() : placed(c.usedAdb));
        int warnings = 0;
        // Argument 2 of newLog is the message; the warning must name the id, the entry and the
        // default.
        for (const QList<QVariant>& line : newLog) {
            warnings += line.at(2).toString()
                    == FMConst::TOOL_FALLBACK_WARNING.arg(QStringLiteral("adb"), expectedAdb,
                                                          FMConst::defaultAdbCmd())
                ? 1
                : 0;
        }
        EXPECT_EQ(warnings, c.warned ? 1 : 0);
        // Cleared before this case's manager is destroyed at the end of the iteration.
        FlashUtils::m_pkManager = nullptr;
    }
}

TEST_F(ExternalToolsFileTest, UserEntriesLoadedUncheckedAndBareNamesFoundOnPath)
{
    QTemporaryDir pathDir;
    ASSERT_TRUE(pathDir.isValid());
    ASSERT_TRUE(writeExecutable(pathDir.filePath(QStringLiteral("vq-path-tool"))));
    PathOverride path(pathDir.path() + QStringLiteral(":/usr/bin:/bin"));
    // Three user entries: a missing absolute path, a bare name on PATH and a bare name not on
    // PATH.
    writeFile(QStringLiteral("[Tools]\n"
                             "missing=/no/such/tool\n"
                             "onpath=vq-path-tool\n"
                             "notonpath=vq-no-such-tool\n"));
    ExternalToolManager manager(vqtest::binDir());
    FlashUtils::m_pkManager = &manager;

    ToolConst::Init();

    // User entries are neither checked nor rewritten.
    EXPECT_EQ(value(QStringLiteral("Tools/missing")), QStringLiteral("/no/such/tool"));
    EXPECT_EQ(value(QStringLiteral("Tools/onpath")), QStringLiteral("vq-path-tool"));
    EXPECT_EQ(manager.getTool(QStringLiteral("missing")), QStringLiteral("/no/such/tool"));
    EXPECT_EQ(manager.getTool(QStringLiteral("onpath")), pathDir.filePath(QStringLiteral("vq-path-tool")));
    EXPECT_TRUE(manager.getTool(QStringLiteral("notonpath")).isNull());
    // The J-Link commander's bare default is kept in the file and, not being
    // installed here, not found.
    EXPECT_EQ(manager.getTools().value(QStringLiteral("jlinkDownloader")), QStringLiteral("JLinkExe"));
    // Not on the overridden PATH, so the J-Link default resolves to null.
    EXPECT_TRUE(manager.getTool(QStringLiteral("jlinkDownloader")).isNull());

    // A path changed in memory only is replaced by the file's at the next load.
    manager.setTool(QStringLiteral("missing"), QStringLiteral("/elsewhere/tool"));
    ToolConst::Init();
    EXPECT_EQ(manager.getTool(QStringLiteral("missing")), QStringLiteral("/no/such/tool"));
}

TEST_F(ExternalToolsFileTest, WithoutRegistryTheFileIsStillCompleted)
{
    ExternalToolManager manager(vqtest::binDir());
    // With no registry set, Init still writes the defaults, and the manager stays empty.
    FlashUtils::m_pkManager = nullptr;
    ToolConst::Init();
    EXPECT_EQ(value(QStringLiteral("Tools/adb")), FMConst::defaultAdbCmd());
    EXPECT_EQ(value(QStringLiteral("Tools/jlinkDownloader")), QStringLiteral("JLinkExe"));
    EXPECT_TRUE(manager.getTools().isEmpty());
}

TEST_F(ExternalToolsFileTest, UnwritableFileIsReportedAndTheRegistryStillLoaded)
{
    // A folder where the file should be: it can be neither read nor written.
    ASSERT_TRUE(QDir().mkpath(file()));
    ExternalToolManager manager(vqtest::binDir());
    FlashUtils::m_pkManager = &manager;
    QSignalSpy newLog(MessageHandler::instance(), &MessageHandler::newLog);

    ToolConst::Init();

    bool reported = false;
    for (const QList<QVariant>& line : newLog) {
        // The message must match exactly, and its level, argument 0, must be a warning.
        if (line.at(2).toString() == QStringLiteral("Cannot write the external-tools file ") + file()) {
            EXPECT_EQ(line.at(0).value<LOGLEVEL>(), LOG_WARNING);
            reported = true;
        }
    }
    EXPECT_TRUE(reported);
    // The registry still gets the defaults although the file could not be written.
    EXPECT_EQ(manager.getTools().value(QStringLiteral("adb")), FMConst::defaultAdbCmd());
    // The folder in the file's place is left as it was.
    EXPECT_TRUE(QFileInfo(file()).isDir());
}
