// The SPID database: loading the XML file, lookups, and refused files.

#include <SpidDatabase.h>
#include <SpidResponse.h>

#include "LogRecorder.h"
#include "TestUtils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds the path of a test-data fixture under the tethra folder through the shared fixture
// helper; the name is read as Latin-1.
QString spidFixture(const char* name)
{
    return vqtest::fixture(QStringLiteral("tethra/") + QLatin1String(name));
}

// Every load failure is logged as this prefix followed by a reason, so the checks below compare
// kFailure plus a reason, or test only the start of a message.
const QString kFailure = QStringLiteral("Fail to load SPID database : ");

} // namespace

// A default response is invalid and its names are null strings, not empty ones. A response with
// four non-empty names is valid, and assigning it keeps both its validity and its names.
TEST(SpidResponseTest, ValidOnlyWithFourNonEmptyNames)
{
    const SpidResponse none;
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(none.getVendorName().isNull());
    EXPECT_TRUE(none.getHardwareName().isNull());

    const SpidResponse full(QStringLiteral("v"), QStringLiteral("p"), QStringLiteral("l"),
                            QStringLiteral("h"));
    EXPECT_TRUE(full.isValid());
    SpidResponse copy;
    copy = full;
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(copy.getPlatformName(), QStringLiteral("p"));
    EXPECT_EQ(copy.getProductName(), QStringLiteral("l"));

    // An empty, not null, product name is enough to make the response invalid.
    EXPECT_FALSE(
        SpidResponse(QStringLiteral("v"), QStringLiteral("p"), QString(""), QStringLiteral("h")).isValid());
}

TEST(SpidDatabaseTest, Lookups)
{
    // Every case below looks up a four-part id (vendor, family, line, hardware) in the same
    // fixture, loaded once.
    SpidDatabase database(spidFixture("spid-database.xml"));
    struct Case
    {
        const char* name;
        unsigned short vendor, family, line, hardware;
        bool valid;
        QString hardwareName;
    };
    const std::vector<Case> cases = {
        { "named entry", 0x1A2B, 1, 2, 3, true, QStringLiteral("Rev C") },
        { "unnamed id inside the product line", 0x1A2B, 1, 2, 2, false, QString() },
        { "id beyond the product line", 0x1A2B, 1, 2, 4, false, QString() },
        { "empty hardware name", 0x1A2B, 1, 2, 5, false, QStringLiteral("") },
        { "ids with letters are hexadecimal", 0x1A2B, 1, 0xA0, 0xFFFF, true, QStringLiteral("Wide") },
        { "1FFFF keeps FFFF, not 1", 0x1A2B, 1, 0xA0, 1, false, QString() },
        { "unknown vendor", 0x1A2C, 1, 2, 3, false, QString() },
        { "later vendor of the same id replaces the families", 7, 1, 1, 1, false, QString() },
        { "later vendor's own family", 7, 2, 1, 1, true, QStringLiteral("New Hardware") },
    };
    for (const Case& c : cases) {
        // The case name is added to any failure message inside the loop.
        SCOPED_TRACE(c.name);
        const SpidResponse response = database.getSpid(c.vendor, c.family, c.line, c.hardware);
        EXPECT_EQ(response.isValid(), c.valid);
        EXPECT_EQ(response.getHardwareName(), c.hardwareName);
        // QString equality treats null and empty strings as equal, so the line above cannot tell
        // "no name" from "empty name". This check makes the empty-name case keep an empty,
        // non-null name.
        EXPECT_EQ(response.getHardwareName().isNull(), c.hardwareName.isNull());
    }

    // A found entry also carries the vendor, platform and product names of the elements that
    // enclose it.
    const SpidResponse named = database.getSpid(0x1A2B, 1, 2, 3);
    EXPECT_EQ(named.getVendorName(), QStringLiteral("Acme"));
    EXPECT_EQ(named.getPlatformName(), QStringLiteral("Falcon"));
    EXPECT_EQ(named.getProductName(), QStringLiteral("Falcon Phone"));
}

// Each refused file is loaded over a database that already holds the good fixture. Afterwards its
// entry must be gone, and exactly one WARNING with the expected reason must be logged. A missing
// file must log nothing at all.
TEST(SpidDatabaseTest, RefusedFilesLeaveTheTableEmpty)
{
    struct Case
    {
        const char* file;
        QString warning; // empty: no warning at all
    };
    const std::vector<Case> cases = {
        { "spid-wrong-root.xml", kFailure + QStringLiteral("Invalid file format") },
        { "spid-family-without-name.xml", kFailure + QStringLiteral("Invalid platform format") },
        { "spid-hardware-bad-id.xml", kFailure + QStringLiteral("Invalid hardware ID format") },
        { "no-such-database.xml", QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new database for each case, so that every case starts from the loaded fixture.
        SpidDatabase database(spidFixture("spid-database.xml"));
        ASSERT_TRUE(database.getSpid(0x1A2B, 1, 2, 3).isValid());
        // The recorder is attached after the constructor's load, so it holds only the lines of the
        // load under test.
        tethratest::LogRecorder log(database);
        database.loadDatabase(spidFixture(c.file));
        // The vendor read before the fault is gone as well.
        EXPECT_FALSE(database.getSpid(0x1A2B, 1, 2, 3).isValid());
        const std::vector<tethratest::LogLine> lines = log.lines();
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // ASSERT stops the case before lines[0] is read from an empty vector.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, Logger::WARNING);
            EXPECT_EQ(lines[0].message, c.warning);
        }
    }
}

TEST(SpidDatabaseTest, ParseErrorNamesLineAndColumn)
{
    // The database is built from an empty path and the recorder is attached after that, so only
    // the load of the unparsable file is counted.
    SpidDatabase database { QString() };
    tethratest::LogRecorder log(database);
    database.loadDatabase(spidFixture("spid-not-xml.xml"));
    const std::vector<QString> messages = log.messagesStartingWith(kFailure);
    ASSERT_EQ(messages.size(), 1u);
    // escape() makes the prefix match literally. ".+" requires a non-empty reason, and the pattern
    // ends with the parser's position written as "(digits,digits)".
    EXPECT_TRUE(
        QRegExp(QRegExp::escape(kFailure) + QStringLiteral(".+ \\(\\d+,\\d+\\)")).exactMatch(messages[0]))
        << messages[0].toStdString();
}

// The document classes recurse once per level: a file nested 30,000 deep
// (210 KB) exhausted the stack. It is refused before any tree is built and
// leaves the database empty; nesting within the limit still loads.
TEST(SpidDatabaseTest, DeeplyNestedFiles)
{
    // spid_database is level 1, the depth-5 <x> wrappers take levels 2 to depth-4, and the four
    // entry elements take the last four levels. The hardware element therefore sits exactly at the
    // given depth: at 512, hardware is at level 512.
    const auto file = [](int depth) {
        QByteArray text = "<spid_database>";
        for (int i = 1; i < depth - 4; ++i) {
            text += "<x>";
        }
        text += "<vendor id=\"1\" name=\"V\"><platform_family id=\"2\" name=\"P\">"
                "<product_line id=\"3\" name=\"L\"><hardware id=\"4\" name=\"H\"/>"
                "</product_line></platform_family></vendor>";
        for (int i = 1; i < depth - 4; ++i) {
            text += "</x>";
        }
        return text + "</spid_database>";
    };
    // One folder serves all cases, and each case rewrites deep.xml with Truncate.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct
    {
        const char* name;
        int depth;
        bool loads;
    } cases[] = { { "30,000 deep", 30000, false }, { "513 deep", 513, false }, { "512 deep", 512, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QStringLiteral("deep.xml"));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            const QByteArray text = file(c.depth);
            ASSERT_EQ(out.write(text), text.size());
        }
        // The good fixture is loaded first, so both refused and accepted loads can be shown to
        // remove its entry.
        SpidDatabase database(spidFixture("spid-database.xml"));
        tethratest::LogRecorder log(database);
        database.loadDatabase(path);
        // 1/2/3/4 is the entry at the deepest level, so it is found only when the file was
        // accepted.
        EXPECT_EQ(database.getSpid(1, 2, 3, 4).isValid(), c.loads);
        // An accepted load also drops the fixture's entry, because the new file does not contain
        // it.
        EXPECT_FALSE(database.getSpid(0x1A2B, 1, 2, 3).isValid());
        const std::vector<QString> messages = log.messagesStartingWith(kFailure);
        if (c.loads) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(
                messages[0].startsWith(kFailure + QStringLiteral("Elements nested deeper than 512 (")))
                << messages[0].toStdString();
        }
    }
}

// Writes the text to a file of the folder and loads it.
void loadText(SpidDatabase& database, const QTemporaryDir& folder, const QByteArray& text)
{
    // The file name is the same on every call, so each call replaces the previous text. A failed
    // ASSERT returns from this helper only, not from the calling test.
    const QString path = folder.filePath(QStringLiteral("spid.xml"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(text), text.size());
    out.close();
    database.loadDatabase(path);
}

// The elements of each level nested the given count deep inside each other,
// the next level inside the innermost one: ids 1 to count at each level,
// the innermost vendor (id count) holding every family, and so on.
QByteArray nestedLevels(int count)
{
    // The four levels in nesting order; the closing loop walks them backwards.
    const char* const tags[] = { "vendor", "platform_family", "product_line", "hardware" };
    QByteArray text = "<spid_database>";
    for (const char* tag : tags) {
        for (int id = 1; id <= count; ++id) {
            // Ids are written in hexadecimal and names in decimal: id 125 is written id="7d" with
            // the name "vendor125", which the lookups then find as the number 125.
            text += QByteArray("<") + tag + " id=\"" + QByteArray::number(id, 16) + "\" name=\"" + tag
                + QByteArray::number(id) + "\">";
        }
    }
    // Closes count tags of each level, innermost level first, which gives a well-formed document:
    // 4 × count opening tags matched by 4 × count closing tags.
    for (int level = 3; level >= 0; --level) {
        for (int id = 1; id <= count; ++id) {
            text += QByteArray("</") + tags[level] + ">";
        }
    }
    return text + "</spid_database>";
}

// An element nested inside another of its own level belongs to the nearest
// one, and is read once: every element used to be read again under each of
// its ancestors of the level above, so the cost grew with the fourth power
// of the nesting (a crafted 22 KB file took 105 s and 790 MB).
TEST(SpidDatabaseTest, NestedElementsBelongToTheirNearestAncestor)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Lookup
    {
        unsigned short vendor, family, line, hardware;
        const char* hardwareName; // nullptr: not valid
    };
    const struct
    {
        const char* name;
        QByteArray text;
        std::vector<Lookup> lookups;
    } cases[] = {
        { "vendor inside a vendor",
          "<spid_database><vendor id='1' name='Outer'><vendor id='2' name='Inner'>"
          "<platform_family id='3' name='F'><product_line id='4' name='L'><hardware id='5' name='H'/>"
          "</product_line></platform_family></vendor>"
          "<platform_family id='6' name='G'><product_line id='4' name='L'><hardware id='5' name='J'/>"
          "</product_line></platform_family></vendor></spid_database>",
          { { 2, 3, 4, 5, "H" }, { 1, 3, 4, 5, nullptr }, { 1, 6, 4, 5, "J" }, { 2, 6, 4, 5, nullptr } } },
        { "hardware inside a hardware, family inside a product line",
          "<spid_database><vendor id='1' name='V'><platform_family id='2' name='F'>"
          "<product_line id='3' name='L'><hardware id='4' name='H'><hardware id='5' name='I'/></hardware>"
          "<platform_family id='6' name='G'><product_line id='7' name='M'><hardware id='8' name='K'/>"
          "</product_line></platform_family></product_line></platform_family></vendor></spid_database>",
          { { 1, 2, 3, 4, "H" },
            { 1, 2, 3, 5, "I" },
            { 1, 6, 7, 8, "K" },
            { 1, 2, 7, 8, nullptr },
            { 1, 6, 3, 4, nullptr } } },
        { "each level 125 deep (23 KB)",
          nestedLevels(125),
          { { 125, 125, 125, 1, "hardware1" },
            { 125, 125, 125, 125, "hardware125" },
            { 125, 124, 125, 125, nullptr },
            { 1, 125, 125, 125, nullptr },
            { 125, 125, 1, 125, nullptr } } },
    };
    // Each case loads its text into a new database built from an empty path. It must log no load
    // failure, and each lookup is then valid exactly when it names a hardware name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpidDatabase database { QString() };
        tethratest::LogRecorder log(database);
        loadText(database, folder, c.text);
        EXPECT_TRUE(log.messagesStartingWith(kFailure).empty());
        for (const Lookup& lookup : c.lookups) {
            SCOPED_TRACE(testing::Message() << lookup.vendor << "/" << lookup.family << "/" << lookup.line
                                            << "/" << lookup.hardware);
            const SpidResponse response
                = database.getSpid(lookup.vendor, lookup.family, lookup.line, lookup.hardware);
            EXPECT_EQ(response.isValid(), lookup.hardwareName != nullptr);
            if (lookup.hardwareName) {
                EXPECT_EQ(response.getHardwareName(), QString::fromLatin1(lookup.hardwareName));
            }
        }
    }
}

// A refused load empties the table, and loading the good file again brings the entry back: each
// load replaces the content, whatever the previous load did.
TEST(SpidDatabaseTest, ReloadReplacesTheContent)
{
    SpidDatabase database(spidFixture("spid-database.xml"));
    database.loadDatabase(spidFixture("spid-wrong-root.xml"));
    database.loadDatabase(spidFixture("spid-database.xml"));
    EXPECT_TRUE(database.getSpid(0x1A2B, 1, 2, 3).isValid());
}
