/*
 * Tests FileManager2's file type detection and its archive unpacking. getFileType and
 * getExpectedFileTypes are checked against fixture files that differ in content (XML tag form,
 * JSON keys, ids in .zop tokens) and against names that differ only in suffix; a JsonObject passed
 * in is replaced only for a flash file. Every unpacking test runs twice through the parameterized
 * suite, once with unzipArchive and once with unzipArchiveWithEvents. Archives are built at run
 * time from a content folder with the external 7z and tar programs, or copied from crafted
 * fixtures. The tests check output contents, reuse of an existing output folder, no leftovers
 * after failure, refusal of entries that would land outside the output, and the captured log
 * lines.
 */
#include "FileManager2.h"

#include "MessageLogRecorder.h"
#include "TestUtils.h"

#include <JsonObject.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using FT = FileManager2;

QString typeFixture(const char* name)
{
    // Type-detection fixtures live under core/filetypes in the shared fixture folder.
    return vqtest::fixture(QStringLiteral("core/filetypes/") + QLatin1String(name));
}

bool writeFile(const QString& path, const QByteArray& content)
{
    // Makes any missing parent folders, then writes; true only when every byte was written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so a content check then fails with a plain
    // mismatch.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below root, hidden ones included, as sorted relative paths.
QStringList treeOf(const QString& root)
{
    QStringList entries;
    QDir dir(root);
    const QFileInfoList infos = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : infos) {
        entries << info.fileName();
        // A link to a folder is listed but not entered, so a link out of the tree adds no outside
        // entries and cannot make the walk loop.
        if (info.isDir() && !info.isSymLink()) {
            for (const QString& below : treeOf(info.absoluteFilePath())) {
                entries << info.fileName() + QLatin1Char('/') + below;
            }
        }
    }
    return entries;
}

// Runs a packing program in folder; true when it ended with exit code 0.
bool pack(const QString& folder, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // stdout and stderr are merged into one channel.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A run longer than 60 s is killed and counts as a failure, so a stuck packer cannot hang the
    // test.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    // A crash counts as failure even when the reported exit code is 0.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// ------------------------------------------------------------------ file types

TEST(FileManager2TypeTest, ExistingFilesByContent)
{
    struct Case
    {
        const char* file;
        FT::FileType expected;
    };
    // XML counts as a flash file only when the tag comes first in the accepted forms; a comment
    // before it, a byte-order mark, another letter case or version 2 make it a plain file. JSON
    // must be one object with the flash or the hardwares key but not both. Token files are sorted
    // by the id they carry into two token kinds or a plain file.
    const std::vector<Case> cases = {
        { "flash-declaration-encoding-standalone.xml", FT::FT_FLASH_FILE },
        { "flash-bare-tag.xml", FT::FT_FLASH_FILE },
        { "flash-single-quotes.xml", FT::FT_FLASH_FILE },
        { "comment-before-tag.xml", FT::FT_FILE },
        { "byte-order-mark.xml", FT::FT_FILE },
        { "tag-other-case.xml", FT::FT_FILE },
        { "tag-version-2.xml", FT::FT_FILE },
        { "other.xml", FT::FT_FILE },
        { "flash.json", FT::FT_FLASH_FILE },
        { "hardwares.json", FT::FT_HARDWARE },
        { "flash-and-hardwares.json", FT::FT_FILE },
        { "flash-is-list.json", FT::FT_FILE },
        { "neither.json", FT::FT_FILE },
        { "truncated.json", FT::FT_FILE },
        { "trailing-comma.json", FT::FT_FILE },
        { "top-level-list.json", FT::FT_FILE },
        { "token-id-6.zop", FT::FT_TOKEN_A },
        { "token-id-6-at-start.zop", FT::FT_TOKEN_A },
        { "token-id-65542.zop", FT::FT_TOKEN_A },
        { "token-id-15.zop", FT::FT_TOKEN_B },
        { "token-id-24.zop", FT::FT_TOKEN_B },
        { "token-id-25.zop", FT::FT_FILE },
        { "token-id-7.zop", FT::FT_FILE },
        { "token-id-too-large.zop", FT::FT_FILE },
        { "token-without-id.zop", FT::FT_FILE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(FileManager2::getFileType(typeFixture(c.file)), c.expected);
    }
}

// Only a flash file hands its document out: the caller loads what it gets as
// a flash file, so a hardware file, another JSON object or broken JSON leaves
// the caller's document as it was, and getExpectedFileTypes does the same.
TEST(FileManager2TypeTest, OnlyAFlashFileHandsItsDocumentOut)
{
    struct Case
    {
        const char* file;
        FT::FileType expected;
        // The keys of the document handed out; empty: the caller's is kept.
        QStringList keys;
    };
    const std::vector<Case> cases = {
        { "flash.json", FT::FT_FLASH_FILE, { "flash" } }, { "hardwares.json", FT::FT_HARDWARE, {} },
        { "flash-and-hardwares.json", FT::FT_FILE, {} },  { "neither.json", FT::FT_FILE, {} },
        { "top-level-list.json", FT::FT_FILE, {} },       { "truncated.json", FT::FT_FILE, {} },
    };
    // A marker document: after each call, its keys show whether the call replaced it (key flash)
    // or left it (key callers).
    JsonObject callers;
    ASSERT_TRUE(callers.loadMemory(QByteArray(R"({"callers": true})")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string expected
            = (c.keys.isEmpty() ? QStringLiteral("callers") : c.keys.join(QLatin1Char(' '))).toStdString();
        const auto keysOf = [](const JsonObject& p_kDocument) {
            return p_kDocument.toQVariantMap().keys().join(QLatin1Char(' ')).toStdString();
        };
        // Starts from the marker before each of the two calls, so each call is checked on its own.
        JsonObject document = callers;
        EXPECT_EQ(FileManager2::getFileType(typeFixture(c.file), &document), c.expected);
        EXPECT_EQ(keysOf(document), expected);
        document = callers;
        // For an existing file, getExpectedFileTypes returns exactly the one detected type as a
        // flag set and fills the document the same way.
        EXPECT_EQ(FileManager2::getExpectedFileTypes(typeFixture(c.file), &document),
                  FT::FileTypes(c.expected));
        EXPECT_EQ(keysOf(document), expected);
    }
}

// A file named as JSON that does not parse is a plain file, and the ERROR
// line tells where it breaks; JSON that parses but is no object says nothing.
TEST(FileManager2TypeTest, JsonThatDoesNotParseNamesWhereItBreaks)
{
    struct Case
    {
        const char* file;
        // The start of the ERROR line after the path; empty: no line.
        QString error;
    };
    const std::vector<Case> cases = {
        { "trailing-comma.json", QStringLiteral(": JSON error at line 4: ") },
        { "truncated.json", QStringLiteral(": JSON error at line 2: ") },
        { "top-level-list.json", QString() },
        { "flash.json", QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = typeFixture(c.file);
        MessageLogRecorder log;
        FileManager2::getFileType(path);
        // Counting lines that contain an empty string counts every ERROR line: one for JSON that
        // fails to parse, none otherwise.
        EXPECT_EQ(log.countContaining(LOG_ERROR, QString()), c.error.isEmpty() ? 0 : 1)
            << log.dump().toStdString();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(log.countContaining(LOG_ERROR, path + c.error), 1) << log.dump().toStdString();
        }
    }
}

TEST(FileManager2TypeTest, SuffixesAndFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        FT::FileType expected;
    };
    // Archives are recognised by name alone, in any letter case.
    const std::vector<Case> cases = {
        { "a.zip", FT::FT_ARCHIVE },       { "A.ZIP", FT::FT_ARCHIVE },
        { "x.tar.gz", FT::FT_ARCHIVE },    { "x.TAR.GZ", FT::FT_ARCHIVE },
        { "x.v2.tar.gz", FT::FT_ARCHIVE }, { "x.tgz", FT::FT_ARCHIVE },
        { "x.gz", FT::FT_FILE },           { "x.bin", FT::FT_FILE },
        { "noSuffix", FT::FT_FILE },       { "FLASH.JSON", FT::FT_FLASH_FILE },
    };
    // Every file holds the same flash JSON, so the name alone decides the type. Archive suffixes
    // win over content, .gz alone is no archive, and FLASH.JSON is still read and found to be a
    // flash file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(writeFile(path, QByteArray("{\"flash\": {}}")));
        EXPECT_EQ(FileManager2::getFileType(path), c.expected);
    }
    // A folder is FT_DIRECTORY and a missing path is FT_NONE.
    EXPECT_EQ(FileManager2::getFileType(dir.path()), FT::FT_DIRECTORY);
    EXPECT_EQ(FileManager2::getFileType(dir.filePath(QStringLiteral("absent.json"))), FT::FT_NONE);
}

TEST(FileManager2TypeTest, UnreadableXmlIsPlainFile)
{
    // A folder named like a file cannot be read as one.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("flash.xml"));
    ASSERT_TRUE(writeFile(path, "<flashfile>"));
    // Taking away every permission makes the file unreadable; the test skips when the process can
    // open it anyway, as with superuser rights.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    if (QFile(path).open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "running with the right to read any file";
    }
    // Content that cannot be read gives a plain file, not a flash file, despite the .xml name.
    EXPECT_EQ(FileManager2::getFileType(path), FT::FT_FILE);
}

TEST(FileManager2TypeTest, ExpectedTypesOfMissingPaths)
{
    struct Case
    {
        const char* path;
        int expected;
    };
    // For paths that do not exist, the result is the integer form of the flag set guessed from the
    // name alone. A trailing slash, each archive suffix in any letter case, .tgz, .xml, .json and
    // .zop give their own sets. A relative path is handled like an absolute one, and a dot in a
    // folder name is not taken as a suffix.
    const std::vector<Case> cases = {
        { "/nonexistent/out/", 1 },       { "/nonexistent/x.zip", 32 },     { "/nonexistent/X.ZIP", 32 },
        { "/nonexistent/x.tar.gz", 32 },  { "/nonexistent/x.Tar.Gz", 32 },  { "/nonexistent/x.gz", 2 },
        { "/nonexistent/x.tgz", 34 },     { "/nonexistent/flash.xml", 66 }, { "/nonexistent/flash.json", 82 },
        { "/nonexistent/token.ZOP", 14 }, { "/nonexistent/image.bin", 2 },  { "/nonexistent/noSuffix", 2 },
        { "relative.json", 82 },          { "/nonexistent/dir.d/file", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(int(FileManager2::getExpectedFileTypes(QLatin1String(c.path))), c.expected);
    }
    // An existing path has exactly its own kind.
    EXPECT_EQ(int(FileManager2::getExpectedFileTypes(typeFixture("hardwares.json"))), 16);
}

TEST(FileManager2TypeTest, GetFilesFiltersByKind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The flash XML is copied as Flash.xml, a capital letter, to show the order of the result
    // below.
    ASSERT_TRUE(QFile::copy(typeFixture("flash-bare-tag.xml"), dir.filePath(QStringLiteral("Flash.xml"))));
    ASSERT_TRUE(QFile::copy(typeFixture("other.xml"), dir.filePath(QStringLiteral("other.xml"))));
    ASSERT_TRUE(QFile::copy(typeFixture("flash.json"), dir.filePath(QStringLiteral("b.json"))));
    ASSERT_TRUE(QFile::copy(typeFixture("flash.json"), dir.filePath(QStringLiteral(".hidden.json"))));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("c.zip")), "x"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("a-folder"))));

    // Results are sorted by name regardless of letter case: b.json comes before Flash.xml,
    // although F sorts before b in plain character order. The hidden .hidden.json is a flash file
    // too but is not listed.
    EXPECT_EQ(FileManager2::getFiles(dir.path(), FT::FT_FLASH_FILE),
              (QStringList { QStringLiteral("b.json"), QStringLiteral("Flash.xml") }));
    // Kinds can be combined: the mask picks both the folder and the archive.
    EXPECT_EQ(FileManager2::getFiles(dir.path(), FT::FT_ARCHIVE | FT::FT_DIRECTORY),
              (QStringList { QStringLiteral("a-folder"), QStringLiteral("c.zip") }));
    // FT_FILE picks only other.xml, the .xml without the flash tag; the flash files, the archive
    // and the folder are left out.
    EXPECT_EQ(FileManager2::getFiles(dir.path(), FT::FT_FILE), (QStringList { QStringLiteral("other.xml") }));
    // A missing folder gives an empty list.
    EXPECT_TRUE(FileManager2::getFiles(dir.filePath(QStringLiteral("absent")), FT::FT_FLASH_FILE).isEmpty());
}

TEST(FileManager2TypeTest, FolderAndBaseName)
{
    struct Case
    {
        const char* path;
        const char* baseName;
    };
    // .tar.gz is dropped as one suffix only in lower case, so image.TAR.GZ loses only .GZ.
    // Otherwise only the last suffix goes, and a leading dot stays part of the name.
    const std::vector<Case> cases = {
        { "/data/fw/image.tar.gz", "image" },
        { "/data/fw/image.v2.tar.gz", "image.v2" },
        { "/data/fw/image.TAR.GZ", "image.TAR" },
        { "/data/fw/a.b.zip", "a.b" },
        { "/data/fw/plain", "plain" },
        { "/data/fw/.hidden.zip", ".hidden" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileManager2::getFileBaseName(QLatin1String(c.path)), QLatin1String(c.baseName));
        EXPECT_EQ(FileManager2::getFileFolder(QLatin1String(c.path)).absolutePath(),
                  QStringLiteral("/data/fw"));
    }
    // A relative path's folder is resolved against the current working folder.
    EXPECT_EQ(FileManager2::getFileFolder(QStringLiteral("rel.zip")).absolutePath(), QDir::currentPath());
}

// ------------------------------------------------------------------ unpacking

using Unzip = bool (*)(const QString&, const QString&, bool);

// Pairs each unpack function with the name used for its test instances.
struct UnzipVariant
{
    const char* name;
    // Both functions take the archive, the output folder and a force flag.
    Unzip function;
};

class FileManager2UnzipTest : public ::testing::TestWithParam<UnzipVariant>
{
protected:
    void SetUp() override
    {
        // Each test gets its own temporary folder, so archives and outputs of different tests
        // cannot meet.
        ASSERT_TRUE(m_dir.isValid());
        m_work = m_dir.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(m_work));
        // The content every good archive holds.
        m_content = m_dir.filePath(QStringLiteral("content"));
        ASSERT_TRUE(writeFile(m_content + QStringLiteral("/flash.json"), "{\"flash\": {}}"));
        ASSERT_TRUE(writeFile(m_content + QStringLiteral("/images/system.img"), QByteArray(3000, 's')));
        // A hidden file shows that unpacking keeps names starting with a dot.
        ASSERT_TRUE(writeFile(m_content + QStringLiteral("/.hidden"), "h"));
    }

    bool unzip(const QString& archive, const QString& output, bool force)
    {
        // Calls whichever of the two functions this instance was made with.
        return GetParam().function(archive, output, force);
    }

    QString makeZip(const QString& name)
    {
        // Packs the entries of the content folder (".") into a zip in the work folder with 7z. A
        // failed run is reported through EXPECT, but the path is still returned.
        const QString archive = m_work + QLatin1Char('/') + name;
        EXPECT_TRUE(pack(m_content, QStringLiteral("7z"),
                         { QStringLiteral("a"), QStringLiteral("-tzip"), archive, QStringLiteral(".") }));
        return archive;
    }

    QString makeTarGz(const QString& name)
    {
        // tar czf gives a gzip-compressed tar of the same content.
        const QString archive = m_work + QLatin1Char('/') + name;
        EXPECT_TRUE(
            pack(m_content, QStringLiteral("tar"), { QStringLiteral("czf"), archive, QStringLiteral(".") }));
        return archive;
    }

    QString copyFixture(const char* name)
    {
        // Crafted archives that the packers would not produce are copied from core/archives.
        const QString archive = m_work + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(
            QFile::copy(vqtest::fixture(QStringLiteral("core/archives/") + QLatin1String(name)), archive));
        return archive;
    }

    void expectContent(const QString& output)
    {
        // Checks all three files the content folder holds, byte for byte.
        EXPECT_EQ(readFile(output + QStringLiteral("/flash.json")), QByteArray("{\"flash\": {}}"));
        EXPECT_EQ(readFile(output + QStringLiteral("/images/system.img")), QByteArray(3000, 's'));
        EXPECT_EQ(readFile(output + QStringLiteral("/.hidden")), QByteArray("h"));
    }

    QTemporaryDir m_dir;
    QString m_work;
    QString m_content;
};

TEST_P(FileManager2UnzipTest, ZipUnpacksIntoFreshFolder)
{
    const QString archive = makeZip(QStringLiteral("fw.zip"));
    const QString output = m_work + QStringLiteral("/fw");
    MessageLogRecorder log;
    ASSERT_TRUE(unzip(archive, output, false)) << log.dump().toStdString();
    expectContent(output);
    // Nothing else was left beside the output.
    EXPECT_EQ(treeOf(m_work).filter(QRegularExpression(QStringLiteral("^[^/]*$"))),
              (QStringList { QStringLiteral("fw"), QStringLiteral("fw.zip") }));
    // The start and the end of unpacking a zip are each logged once at INFO.
    EXPECT_EQ(log.count(LOG_INFO, QStringLiteral("Unzip archive \"") + archive + QLatin1Char('"')), 1);
    EXPECT_EQ(log.count(LOG_INFO, QStringLiteral("Archive \"") + archive + QStringLiteral("\" unzipped")), 1);
    // The output of 7z is logged once at DEBUG.
    EXPECT_EQ(log.countContaining(LOG_DEBUG, QStringLiteral("7z output: \n")), 1);
    // The output folder can be read by other users.
    EXPECT_EQ(QFileInfo(output).permissions() & QFile::ReadOther, QFile::ReadOther);
}

TEST_P(FileManager2UnzipTest, TarGzUnpacks)
{
    for (const char* name : { "fw.tar.gz", "fw.tgz", "fw.v2.tar.gz" }) {
        SCOPED_TRACE(name);
        const QString archive = makeTarGz(QLatin1String(name));
        const QString output = m_work + QStringLiteral("/out-") + QLatin1String(name);
        MessageLogRecorder log;
        ASSERT_TRUE(unzip(archive, output, false)) << log.dump().toStdString();
        expectContent(output);
        // Unlike a zip, a tar.gz logs no line containing unzipped, whichever of the three suffix
        // forms it has.
        EXPECT_EQ(log.countContaining(LOG_INFO, QStringLiteral("unzipped")), 0);
    }
}

TEST_P(FileManager2UnzipTest, ArchiveWithManyEntries)
{
    // The listing of so many entries is far larger than a pipe holds.
    for (int i = 0; i < 1500; ++i) {
        // 1500 long names make a listing that cannot fit in a pipe's buffer at once.
        ASSERT_TRUE(writeFile(m_content + QStringLiteral("/many/entry-with-a-long-name-%1.txt").arg(i), "x"));
    }
    for (const char* name : { "many.zip", "many.tar.gz" }) {
        SCOPED_TRACE(name);
        const QString archive = QString::fromLatin1(name).endsWith(QLatin1String(".zip"))
            ? makeZip(QLatin1String(name))
            : makeTarGz(QLatin1String(name));
        const QString output = m_work + QStringLiteral("/out-") + QLatin1String(name);
        MessageLogRecorder log;
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(unzip(archive, output, false)) << log.dump().toStdString();
        // A stalled pipe would hold the call until the listing's time-out.
        EXPECT_LT(timer.elapsed(), 60000);
        expectContent(output);
        // All 1500 entries arrive in the output.
        EXPECT_EQ(QDir(output + QStringLiteral("/many")).entryList(QDir::Files).size(), 1500);
    }
}

TEST_P(FileManager2UnzipTest, UnpacksIntoMissingParentFolders)
{
    const QString archive = makeZip(QStringLiteral("fw.zip"));
    const QString output = m_dir.filePath(QStringLiteral("deep/er/fw"));
    // The missing parent folders deep/er are made as needed.
    ASSERT_TRUE(unzip(archive, output, false));
    expectContent(output);
}

// An existing output folder is reused only while it was unpacked from the
// archive as it is now; after any change of the archive it is unpacked again.
TEST_P(FileManager2UnzipTest, ExistingOutputIsReusedWhileTheArchiveIsTheSame)
{
    struct Case
    {
        const char* name;
        // What happens between the first unpack and the second call.
        std::function<void(const QString& archive, const QString& output)> change;
        bool unpackedAgain;
        // What every byte of images/system.img is at the end.
        char image;
        // Whether a file the archive does not hold is still in the folder: a
        // folder unpacked from an earlier archive is replaced as a whole.
        bool otherFileStays;
    };
    // Rebuilds fw.zip under the same name with a different image, so the archive's content
    // changes.
    const auto otherContent = [this](const QString& archive, const QString&) {
        ASSERT_TRUE(writeFile(m_content + QStringLiteral("/images/system.img"), QByteArray(3000, 'n')));
        ASSERT_TRUE(QFile::remove(archive));
        makeZip(QFileInfo(archive).fileName());
    };
    // With no change, the folder is reused as it stands, hand edits included. A rebuilt archive, a
    // touched archive (modification time moved back an hour) or a folder made again by hand makes
    // the call unpack again. Only the two archive changes replace the folder as a whole and drop
    // notes.txt; over the folder made by hand, the unpack writes in place and notes.txt stays.
    const std::vector<Case> cases = {
        { "same archive", {}, false, 's', true },
        { "new archive of the same name", otherContent, true, 'n', false },
        { "same size, touched",
          [](const QString& archive, const QString&) {
              QFile file(archive);
              ASSERT_TRUE(file.open(QIODevice::ReadWrite));
              ASSERT_TRUE(file.setFileTime(QFileInfo(archive).lastModified().addSecs(-3600),
                                           QFileDevice::FileModificationTime));
          },
          true, 's', false },
        { "folder that was not unpacked here",
          [](const QString&, const QString& output) {
              // A folder deleted and made again by hand holds the same edited files but does not
              // count as unpacked from this archive.
              ASSERT_TRUE(FileManager2::removeDir(output, true));
              ASSERT_TRUE(writeFile(output + QStringLiteral("/notes.txt"), "mine"));
              ASSERT_TRUE(writeFile(output + QStringLiteral("/flash.json"), "changed"));
          },
          true, 's', true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the 's' image back each round, because the rebuild case changed it.
        ASSERT_TRUE(writeFile(m_content + QStringLiteral("/images/system.img"), QByteArray(3000, 's')));
        const QString archive = makeZip(QStringLiteral("fw.zip"));
        const QString output = m_work + QStringLiteral("/fw");
        ASSERT_TRUE(unzip(archive, output, false));
        // Something of the operator's in the folder, and an image he changed.
        ASSERT_TRUE(writeFile(output + QStringLiteral("/notes.txt"), "mine"));
        ASSERT_TRUE(writeFile(output + QStringLiteral("/flash.json"), "changed"));
        if (c.change) {
            c.change(archive, output);
        }

        MessageLogRecorder log;
        ASSERT_TRUE(unzip(archive, output, false)) << log.dump().toStdString();
        // The INFO line that reports the reuse of an unpacked folder.
        const QString using_ = QStringLiteral("Using %1 unpacked from %2").arg(output, archive);
        if (c.unpackedAgain) {
            EXPECT_EQ(log.count(LOG_INFO, QStringLiteral("Unzip archive \"") + archive + QLatin1Char('"')),
                      1);
            EXPECT_EQ(log.count(LOG_INFO, using_), 0);
            EXPECT_EQ(readFile(output + QStringLiteral("/flash.json")), QByteArray("{\"flash\": {}}"));
        } else {
            EXPECT_EQ(log.count(LOG_INFO, using_), 1) << log.dump().toStdString();
            EXPECT_EQ(log.countContaining(LOG_INFO, QStringLiteral("Unzip archive")), 0);
            EXPECT_EQ(readFile(output + QStringLiteral("/flash.json")), QByteArray("changed"));
        }
        EXPECT_EQ(readFile(output + QStringLiteral("/images/system.img")), QByteArray(3000, c.image));
        EXPECT_EQ(QFile::exists(output + QStringLiteral("/notes.txt")), c.otherFileStays);
        // Nothing is left beside the folder.
        EXPECT_EQ(treeOf(m_work).filter(QRegularExpression(QStringLiteral("^[^/]*$"))),
                  (QStringList { QStringLiteral("fw"), QStringLiteral("fw.zip") }));

        // Once unpacked again, the folder is reused as long as the archive stays.
        MessageLogRecorder third;
        ASSERT_TRUE(unzip(archive, output, false));
        EXPECT_EQ(third.count(LOG_INFO, using_), 1) << third.dump().toStdString();
        // Empties the work folder, so each case starts with a new archive and no output.
        ASSERT_TRUE(FileManager2::removeDir(m_work, false));
    }
}

// A folder whose archive is gone is all there is: it is taken as it stands.
TEST_P(FileManager2UnzipTest, ExistingOutputOfAMissingArchiveIsTaken)
{
    const QString output = m_work + QStringLiteral("/fw");
    ASSERT_TRUE(writeFile(output + QStringLiteral("/flash.json"), "kept"));
    MessageLogRecorder log;
    EXPECT_TRUE(unzip(m_work + QStringLiteral("/fw.zip"), output, false));
    // Only flash.json is there and nothing is logged: with the archive gone, the existing folder
    // is taken without error.
    EXPECT_EQ(treeOf(output), QStringList { QStringLiteral("flash.json") });
    EXPECT_EQ(log.lines().size(), 0u) << log.dump().toStdString();
}

// A new archive that fails to unpack leaves the old folder as it was, and
// does not make it pass for the new archive: the next call tries again.
TEST_P(FileManager2UnzipTest, FailedUnpackOfAnUpdatedArchiveIsTriedAgain)
{
    const QString archive = makeZip(QStringLiteral("fw.zip"));
    const QString output = m_work + QStringLiteral("/fw");
    ASSERT_TRUE(unzip(archive, output, false));
    ASSERT_TRUE(QFile::remove(archive));
    ASSERT_TRUE(QFile::copy(vqtest::fixture(QStringLiteral("core/archives/bad-crc.zip")), archive));
    // Two calls: the failure must not mark the old folder as matching the new archive, so the
    // second call tries again and logs the same error.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        MessageLogRecorder log;
        EXPECT_FALSE(unzip(archive, output, false));
        EXPECT_EQ(
            log.count(LOG_ERROR, QStringLiteral("Cannot unzip flash file \"") + archive + QLatin1Char('"')),
            1);
        // The folder unpacked from the good archive is intact after each failed try.
        expectContent(output);
    }
}

TEST_P(FileManager2UnzipTest, ForceUnpacksAgainOverExistingFiles)
{
    const QString archive = makeZip(QStringLiteral("fw.zip"));
    const QString output = m_work + QStringLiteral("/fw");
    ASSERT_TRUE(unzip(archive, output, false));
    ASSERT_TRUE(writeFile(output + QStringLiteral("/flash.json"), "changed"));
    ASSERT_TRUE(QFile::remove(output + QStringLiteral("/images/system.img")));
    ASSERT_TRUE(writeFile(output + QStringLiteral("/images/user-notes.txt"), "mine"));

    // force unpacks over the existing folder, writing changed files back and restoring deleted
    // ones.
    ASSERT_TRUE(unzip(archive, output, true));
    expectContent(output);
    // Files the archive does not hold stay.
    EXPECT_EQ(readFile(output + QStringLiteral("/images/user-notes.txt")), QByteArray("mine"));
    EXPECT_EQ(treeOf(m_work).filter(QRegularExpression(QStringLiteral("^[^/]*$"))),
              (QStringList { QStringLiteral("fw"), QStringLiteral("fw.zip") }));
}

TEST_P(FileManager2UnzipTest, LinksInsideTheArchiveAreKept)
{
    const QString archive = copyFixture("inner-link.zip");
    const QString output = m_work + QStringLiteral("/inner");
    MessageLogRecorder log;
    ASSERT_TRUE(unzip(archive, output, false)) << log.dump().toStdString();
    // The fixture holds a link that points inside its own tree; it arrives as a link and the file
    // can be read through it.
    const QFileInfo link(output + QStringLiteral("/data/current"));
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(readFile(link.filePath()), QByteArray("{\"flash\": {}}"));
}

TEST_P(FileManager2UnzipTest, HostileArchivesAreRefused)
{
    struct Case
    {
        const char* archive;
        const char* entry;
        QString outside; // a path the archive aims at; must not appear
    };
    // Each fixture tries to reach outside the output: with .. or an absolute entry name, with a
    // link pointing outside (absolute, relative, or chained through another link), by writing
    // through such a link, or with a hard link to an outside file. Each must fail with an ERROR
    // that names the entry in quotes.
    const std::vector<Case> cases = {
        { "dotdot-entry.zip", "../escaped.txt", m_work + QStringLiteral("/escaped.txt") },
        { "absolute-entry.tar.gz", "/tmp/vq-absolute-entry.txt",
          QStringLiteral("/tmp/vq-absolute-entry.txt") },
        { "absolute-link.zip", "images", QString() },
        { "escaping-link.zip", "sub/up", QString() },
        { "escaping-link.tar.gz", "sub/up", QString() },
        { "write-through-link.tar.gz", "images", m_work + QStringLiteral("/victim/planted.txt") },
        { "hard-link-outside.tar.gz", "passwd", QString() },
        { "chained-escaping-link.tar.gz", "up", QString() },
        { "chained-escaping-link.zip", "up", QString() },
    };
    // The folder that write-through-link.tar.gz aims to plant a file in; it must stay empty.
    ASSERT_TRUE(QDir().mkpath(m_work + QStringLiteral("/victim")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const QString archive = copyFixture(c.archive);
        const QString output = m_work + QStringLiteral("/out");
        MessageLogRecorder log;
        EXPECT_FALSE(unzip(archive, output, false));
        EXPECT_EQ(
            log.countContaining(LOG_ERROR, QLatin1Char('"') + QLatin1String(c.entry) + QLatin1Char('"')), 1)
            << log.dump().toStdString();
        EXPECT_EQ(
            log.count(LOG_ERROR, QStringLiteral("Cannot unzip flash file \"") + archive + QLatin1Char('"')),
            1);
        // The output folder is not made at all, not even in part.
        EXPECT_FALSE(QFileInfo::exists(output));
        if (!c.outside.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.outside));
        }
        // Only the archives and the untouched victim folder are beside it.
        for (const QString& entry : treeOf(m_work)) {
            EXPECT_TRUE(entry.endsWith(QLatin1String(".zip")) || entry.endsWith(QLatin1String(".gz"))
                        || entry == QLatin1String("victim"))
                << entry.toStdString();
        }
    }
}

TEST_P(FileManager2UnzipTest, FailedUnpackLeavesNothing)
{
    struct Case
    {
        const char* archive;
        const char* message;
    };
    // A corrupt zip fails while its entries are listed. A CRC error, or a tar where a file and a
    // folder share a name, fails during extraction.
    const std::vector<Case> cases = {
        { "corrupt.zip", "Cannot list the entries of archive" },
        { "bad-crc.zip", "Fail to unzip! \n\t Message: \n" },
        { "file-and-folder-clash.tar.gz", "Fail to unzip! \n\t Message: \n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const QString archive = copyFixture(c.archive);
        const QString output = m_work + QStringLiteral("/out");
        MessageLogRecorder log;
        EXPECT_FALSE(unzip(archive, output, false));
        EXPECT_EQ(log.countContaining(LOG_ERROR, QLatin1String(c.message)), 1) << log.dump().toStdString();
        EXPECT_EQ(
            log.count(LOG_ERROR, QStringLiteral("Cannot unzip flash file \"") + archive + QLatin1Char('"')),
            1);
        EXPECT_FALSE(QFileInfo::exists(output));
        // No leftover folder with out in its name remains.
        EXPECT_EQ(treeOf(m_work).filter(QStringLiteral("out")), QStringList());
    }
}

TEST_P(FileManager2UnzipTest, FailedForcedUnpackKeepsTheOldOutput)
{
    const QString archive = copyFixture("bad-crc.zip");
    const QString output = m_work + QStringLiteral("/out");
    ASSERT_TRUE(writeFile(output + QStringLiteral("/flash.json"), "old"));
    // A failed forced unpack leaves the old folder as it was, with no partly extracted files
    // added.
    EXPECT_FALSE(unzip(archive, output, true));
    EXPECT_EQ(treeOf(output), QStringList { QStringLiteral("flash.json") });
    EXPECT_EQ(readFile(output + QStringLiteral("/flash.json")), QByteArray("old"));
}

TEST_P(FileManager2UnzipTest, FailedRunsNameTheirCommands)
{
    struct Case
    {
        const char* archive;
        QString commandStart; // after the archive's path
        bool pipe;
    };
    // A zip runs one 7z x command. A tar.gz runs 7z x -so to stream the unpacked tar into a second
    // 7z that reads it with -si -ttar. The DEBUG line quotes every argument.
    const std::vector<Case> cases = {
        { "bad-crc.zip", QStringLiteral("\" \"-y\" \"-aoa\" \"-o"), false },
        { "file-and-folder-clash.tar.gz",
          QStringLiteral("\" \"-so\" | 7z \"x\" \"-y\" \"-aoa\" \"-si\" \"-ttar\" \"-o"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const QString archive = copyFixture(c.archive);
        MessageLogRecorder log;
        EXPECT_FALSE(unzip(archive, m_work + QStringLiteral("/out"), false));
        // The expected start of the DEBUG line, up to just after the output switch.
        const QString prefix = QStringLiteral("Fail to execute: 7z \"x\" \"") + archive + c.commandStart;
        int found = 0;
        for (const auto& line : log.lines()) {
            if (line.first == LOG_DEBUG && line.second.startsWith(prefix)) {
                ++found;
                // A pipe's line ends with a blank after the second command.
                EXPECT_TRUE(line.second.endsWith(c.pipe ? QStringLiteral("\" ") : QStringLiteral("\"")))
                    << line.second.toStdString();
            }
        }
        EXPECT_EQ(found, 1) << log.dump().toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_work + QStringLiteral("/out")));
    }
}

TEST_P(FileManager2UnzipTest, UnreadableTarStreamFails)
{
    // 7z reads nothing from the broken stream and the unpacking side would
    // report an empty archive as success.
    const QString archive = m_work + QStringLiteral("/broken.tar.gz");
    // Not gzip data at all, despite the .tar.gz name.
    ASSERT_TRUE(writeFile(archive, "not gzip data"));
    MessageLogRecorder log;
    EXPECT_FALSE(unzip(archive, m_work + QStringLiteral("/out"), false));
    EXPECT_EQ(log.count(LOG_ERROR, QStringLiteral("Cannot unzip flash file \"") + archive + QLatin1Char('"')),
              1)
        << log.dump().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_work + QStringLiteral("/out")));
}

TEST_P(FileManager2UnzipTest, UpperCaseZipIsNothingToUnpack)
{
    const QString archive = makeZip(QStringLiteral("FW.ZIP"));
    // Detection calls FW.ZIP an archive, yet unpacking it returns true and makes no output folder.
    EXPECT_EQ(FileManager2::getFileType(archive), FT::FT_ARCHIVE);
    EXPECT_TRUE(unzip(archive, m_work + QStringLiteral("/fw"), false));
    EXPECT_FALSE(QFileInfo::exists(m_work + QStringLiteral("/fw")));
}

TEST_P(FileManager2UnzipTest, MissingArchive)
{
    const QString archive = m_work + QStringLiteral("/absent.zip");
    MessageLogRecorder log;
    EXPECT_FALSE(unzip(archive, m_work + QStringLiteral("/out"), false));
    // A missing archive with no output folder logs not found at INFO, then the ERROR.
    EXPECT_EQ(log.count(LOG_INFO, QStringLiteral("File '") + archive + QStringLiteral("' not found")), 1);
    EXPECT_EQ(log.count(LOG_ERROR, QStringLiteral("Cannot unzip flash file \"") + archive + QLatin1Char('"')),
              1);
}

TEST_P(FileManager2UnzipTest, WithoutSevenZip)
{
    for (const char* name : { "fw.zip", "fw.tar.gz" }) {
        SCOPED_TRACE(name);
        const QString archive = m_work + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(writeFile(archive, "x"));
        const QByteArray oldPath = qgetenv("PATH");
        // PATH points at a folder that does not exist, so 7z cannot be found. It is set back
        // before any check, so a failed check cannot leave it changed.
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("no-programs"))));
        MessageLogRecorder log;
        const bool result = unzip(archive, m_work + QStringLiteral("/out"), false);
        qputenv("PATH", oldPath);
        EXPECT_FALSE(result);
        // Three lines: the first is not checked, then the failed start of 7z, then the unpack
        // error.
        ASSERT_EQ(log.lines().size(), 3u) << log.dump().toStdString();
        EXPECT_EQ(log.lines()[1].first, LOG_ERROR);
        EXPECT_EQ(log.lines()[1].second, QStringLiteral("Failed to start 7z"));
        EXPECT_EQ(log.lines()[2].first, LOG_ERROR);
        EXPECT_EQ(log.lines()[2].second,
                  QStringLiteral("Cannot unzip flash file \"") + archive + QLatin1Char('"'));
        EXPECT_FALSE(QFileInfo::exists(m_work + QStringLiteral("/out")));
    }
}

// Runs every TEST_P once with unzipArchive and once with unzipArchiveWithEvents, naming each
// instance after its variant.
INSTANTIATE_TEST_SUITE_P(
    BothWays, FileManager2UnzipTest,
    ::testing::Values(UnzipVariant { "blocking", &FileManager2::unzipArchive },
                      UnzipVariant { "withEvents", &FileManager2::unzipArchiveWithEvents }),
    [](const ::testing::TestParamInfo<UnzipVariant>& info) { return std::string(info.param.name); });
