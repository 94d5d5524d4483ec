// Every refusal of the JSON and XML readers: one small fixture per message,
// loaded through the entry point that reaches it, giving the ERROR line, the
// context dump behind "In context:" (or none) and a null manager, with
// nothing logged after the dump.
#include "FlashVersion.h"
#include "ReaderTestSupport.h"
#include "XmlReaderTestSupport.h"

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

// Table-driven tests of how the flash-file readers refuse bad input. Each Refusal row names a
// fixture, the expected ERROR text, the path of the context to dump and the entry point that
// reaches the message. The parameterized test first parses the fixture itself, so it can rebuild
// the expected dump from the same tree and hand a parsed root to the direct readers. It then loads
// under a MessageLogRecorder and compares every line from the error onward. The RefusalDumpTest
// cases fix the exact dump layout, the bound on the context of a large file, the no-root case and
// the reporting of several missing restriction keys.
enum class Entry
{
    File, // loadFromFile
    LoaderV2p0, // the 2.x reader called directly with the row's version
    LoaderV3p0, // the 3.0 reader called directly with the row's version
    LoaderV1p0 // the XML 1.0 reader called directly with the row's version
};

// Rows are filled in by position, and the last four fields have defaults, so most rows give only
// fixture, message and context.
struct Refusal
{
    const char* fixture; // under tests/fixtures/flashfile
    const char* message; // %DIR% stands for the fixture's folder
    // Path of the dumped JSON object, or for an .xml fixture of the dumped
    // element (elementAt); nullptr: no dump.
    const char* context;
    const char* preceding = nullptr; // an ERROR line the command base logs first
    // Passed as the second argument of loadFromFile only; the two rows that set it expect
    // "Parameter 'nope' not found.", which only this load reaches.
    bool check = false;
    // Selects the switch branch in the test body; any value other than File also adds
    // "_direct_<version>" to the test name.
    Entry entry = Entry::File;
    // Read only when entry is not File, both to build the FlashVersion and to name the test; File
    // rows leave it null.
    const char* version = nullptr; // for the direct reader calls
};

// Context path for document-level refusals, resolved by valueAt or elementAt like every other
// row's path.
const char* const kRoot = "";
// Context path for refusals whose dump is the object under the top-level "flash" key.
const char* const kFlash = "flash";

const Refusal kRefusals[] = {
    // Document and sections
    { "refusals/root-flash-missing.json", "Invalid or missing flash entry", kRoot },
    { "broken/flash-is-text.json", "Invalid or missing flash entry", kRoot },
    { "refusals/root-version-list.json", "Invalid or missing version entry", kRoot },
    { "refusals/root-version-empty.json", "Empty version entry", kRoot },
    { "refusals/root-version-unsupported.json", "Not supported JSON flash file version 3", kRoot },
    { "broken/flash-is-text.json", "Invalid value for flash", kRoot, nullptr, false, Entry::LoaderV3p0,
      "3.0" },
    { "refusals/root-flash-missing.json", "flash key not found", kRoot, nullptr, false, Entry::LoaderV3p0,
      "3.0" },
    { "broken/flash-is-text.json", "Invalid value for flash", kRoot, nullptr, false, Entry::LoaderV2p0,
      "2.0" },
    { "refusals/root-flash-missing.json", "flash key not found", kRoot, nullptr, false, Entry::LoaderV2p0,
      "2.0" },
    { "refusals/flash-configurations-list.json", "Invalid value for configurations", kFlash, nullptr, false,
      Entry::LoaderV2p0, "2.0" },
    { "refusals/flash-configurations-empty.json", "Invalid flash file version", kRoot, nullptr, false,
      Entry::LoaderV3p0, "1.0" },
    { "refusals/root-build-info-text.json", "Invalid value for build_info", kRoot },
    { "refusals/flash-platforms-unknown-word.json", "Invalid value for platforms", kFlash },
    { "refusals/flash-parameters-list.json", "Invalid value for parameters", kFlash },
    { "refusals/flash-groups-member-text.json", "Invalid value for groups", kFlash },
    { "refusals/flash-configurations-list.json", "Invalid value for configurations", kFlash },
    { "refusals/flash-configurations-missing.json", "configurations key not found", kFlash },
    { "refusals/v2.0-configurations-missing-parameters-invalid.json", "configurations key not found",
      kFlash },
    { "refusals/flash-configurations-empty.json", "No configuration found", kFlash },
    { "refusals/flash-commands-object.json", "Invalid value for commands", kFlash },
    { "refusals/flash-commands-number.json", "Invalid value for commands", kFlash },
    { "refusals/flash-commands-missing.json", "commands key not found", kFlash },
    { "refusals/two-default-configurations.json", "Too many default configurations",
      "flash/configurations/b" },
    { "refusals/restrict-missing-configuration.json", "No configuration found with zz key",
      "flash/commands/0" },
    { "refusals/check-unknown-parameter-reference.json", "Parameter 'nope' not found.", kFlash, nullptr,
      true },
    // Groups
    { "refusals/group-name-missing.json", "Invalid value for name", "flash/groups/g" },
    { "refusals/group-name-empty.json", "Empty value for name", "flash/groups/g" },
    // The dump is decoded as UTF-8.
    { "refusals/group-name-missing-non-ascii-context.json", "Invalid value for name", "flash/groups/g" },
    { "refusals/group-description-missing.json", "Invalid value for description", "flash/groups/g" },
    { "refusals/group-description-empty.json", "Empty value for description", "flash/groups/g" },
    // Configurations
    { "refusals/configuration-name-missing.json", "Invalid value for name", "flash/configurations/main" },
    { "refusals/configuration-description-list.json", "Invalid value for description",
      "flash/configurations/main" },
    { "refusals/configuration-brief-object.json", "Invalid value for brief", "flash/configurations/main" },
    { "refusals/configuration-start-state-missing.json", "Start state not found in configuration",
      "flash/configurations/main" },
    { "refusals/configuration-start-state-upper-case.json",
      "Invalid start state value value in configuration", "flash/configurations/main" },
    { "refusals/configuration-start-state-dnx-os-upper-case-in-2.0.json",
      "Invalid start state value value in configuration", "flash/configurations/main" },
    { "refusals/configuration-default-number.json", "Invalid value for default",
      "flash/configurations/main" },
    { "refusals/configuration-documentation-list.json", "Invalid value for documentation",
      "flash/configurations/main" },
    { "refusals/configuration-hidden-text.json", "Invalid value for hiddenToEndUser",
      "flash/configurations/main" },
    { "refusals/configuration-parameters-list.json", "Invalid value for parameters",
      "flash/configurations/main" },
    { "refusals/configuration-parameter-key-unknown.json", "Invalid parameter key q",
      "flash/configurations/main/parameters" },
    { "refusals/configuration-parameter-option-unknown.json", "Invalid parameter value 'b' for p",
      "flash/configurations/main/parameters" },
    { "refusals/configuration-parameter-file-missing.json",
      "Invalid parameter img : %DIR%/missing.img not found", "flash/configurations/main" },
    { "refusals/configuration-groups-state-list.json", "Invalid value for groupsState",
      "flash/configurations/main" },
    { "refusals/configuration-groups-state-key-unknown.json", "Invalid group key h",
      "flash/configurations/main/groupsState" },
    { "refusals/configuration-groups-state-null.json", "Invalid group g value",
      "flash/configurations/main/groupsState" },
    { "refusals/configuration-groups-state-list-value.json", "Invalid group g value",
      "flash/configurations/main/groupsState" },
    // Commands
    { "refusals/command-restrict-number.json", "Invalid value for restrict", "flash/commands/0" },
    { "refusals/command-restrict-boolean.json", "Invalid value for restrict", "flash/commands/0" },
    { "refusals/command-restrict-object.json", "Invalid value for restrict", "flash/commands/0" },
    { "refusals/command-group-list.json", "Invalid value for group", "flash/commands/0" },
    { "refusals/command-group-undeclared.json", "Group Id not defined h", "flash/commands/0" },
    { "refusals/command-tool-list.json", "Invalid tool value in command", "flash/commands/0" },
    { "refusals/command-tool-missing.json", "No tool set in command", "flash/commands/0" },
    { "refusals/command-tool-unregistered.json", "Tool nope not found or invalid tool configuration",
      "flash/commands/0", "Cannot create command, unknown tool 'nope'" },
    { "refusals/command-description-missing-in-3.0.json",
      "Tool fixture not found or invalid tool configuration", "flash/commands/0",
      "Cannot create command with tool \"fixture\"" },
    // Parameters of the types "file", "temporary_file" and "string"
    { "refusals/parameter-type-missing.json", "Invalid value for type", "flash/parameters/p" },
    { "refusals/parameter-type-unknown.json", "Invalid value for type", "flash/parameters/p" },
    { "refusals/parameter-type-variable-in-2.2.json", "Invalid value for type", "flash/parameters/p" },
    { "refusals/parameter-name-missing.json", "Missing value for name", "flash/parameters/p" },
    { "refusals/parameter-name-empty.json", "Invalid value for name", "flash/parameters/p" },
    { "refusals/parameter-value-list.json", "Internal load error (9)", "flash/parameters/p" },
    { "refusals/parameter-value-empty.json", "Invalid value for value", "flash/parameters/p" },
    { "refusals/parameter-value-and-options.json", "options and value are mutually exclusive",
      "flash/parameters/p" },
    { "refusals/parameter-description-empty.json", "Invalid value for description", "flash/parameters/p" },
    { "refusals/parameter-options-list.json", "Invalid value for options", "flash/parameters/p" },
    { "refusals/parameter-options-and-value-missing.json", "Missing options and value in a parameter",
      "flash/parameters/p" },
    { "refusals/parameter-options-empty.json", "Missing values in options", "flash/parameters/p" },
    { "refusals/option-value-missing.json", "Invalid value for value", "flash/parameters/p/options/a" },
    { "refusals/option-description-empty.json", "Invalid value for description",
      "flash/parameters/p/options/a" },
    // Variables
    { "refusals/variable-sub-command-text.json", "Invalid sub-command format in variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-sub-command-unregistered.json", "Unrecognized sub-command in variable parameter",
      "flash/parameters/v", "Cannot create command, unknown tool 'nope'" },
    { "refusals/variable-sub-command-fixture-kind.json", "Unsupported sub-command in variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-computed-value-list.json", "Invalid computedValue format in variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-computed-value-dash-object.json",
      "Invalid computed-value format in variable parameter", "flash/parameters/v" },
    { "refusals/variable-computed-value-missing.json", "No computedValue for variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-description-list.json", "Invalid description format in variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-description-missing.json", "No description for variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-description-empty.json", "Invalid empty description in variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-name-object.json", "Invalid name format in variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-name-missing.json", "No name for variable parameter", "flash/parameters/v" },
    { "refusals/variable-name-empty.json", "Invalid empty name in variable parameter", "flash/parameters/v" },
    { "refusals/variable-value-list.json", "Invalid initial value in variable parameter",
      "flash/parameters/v" },
    { "refusals/variable-value-object.json", "Invalid initial value in variable parameter",
      "flash/parameters/v" },
    // The XML document
    { "refusals/xml-root-tag-case.xml", "Invalid or missing flashfile tag", kRoot },
    { "refusals/xml-version-unsupported.xml", "Not supported XML flash file version 2.0", kRoot },
    { "refusals/xml-root-tag-case.xml", "No flashfile tag", kRoot, nullptr, false, Entry::LoaderV1p0, "1.0" },
    { "refusals/xml-id-missing.xml", "No 'id' tag", kRoot },
    { "refusals/xml-id-twice.xml", "Multiple 'id' tags detected", kRoot },
    { "refusals/xml-id-blank-before-word.xml", "Invalid 'id' value", kRoot },
    // XML files
    { "refusals/xml-file-type-missing.xml", "No value for TYPE attribute of a file tag", "file" },
    { "refusals/xml-code-group-file-type-empty.xml", "No value for TYPE attribute of a file tag",
      "code_group/file" },
    { "refusals/xml-file-name-twice.xml", "Multiple name tags detected in file tag", "file" },
    { "refusals/xml-file-name-missing.xml", "Empty name tag detected in file tag", "file" },
    { "refusals/xml-file-image-missing.xml", "Invalid parameter ifwi_file : %DIR%/missing.img not found",
      "file" },
    // XML FRU variants
    { "refusals/xml-fru-configs-twice.xml", "Multiple fru_configs tags detected", "fru_configs" },
    // A file without a configuration is refused in either format.
    { "refusals/xml-fru-configs-empty.xml", "No configuration found", "fru_configs" },
    { "refusals/xml-fru-config-name-twice.xml", "Multiple name tags detected in fru_config tag",
      "fru_configs/fru_config" },
    { "refusals/xml-fru-config-name-missing.xml", "Empty name tags detected in fru_config tag",
      "fru_configs/fru_config" },
    { "refusals/xml-fru-config-value-twice.xml", "Multiple value tags detected in fru_config tag",
      "fru_configs/fru_config" },
    { "refusals/xml-fru-config-value-empty.xml", "Empty value tags detected in fru_config tag",
      "fru_configs/fru_config" },
    { "refusals/xml-fru-config-description-twice.xml", "Multiple description tags detected in fru_config tag",
      "fru_configs/fru_config" },
    { "refusals/xml-fru-config-description-missing.xml", "Empty description tags detected in fru_config tag",
      "fru_configs/fru_config#1" },
    // XML firmware download
    { "refusals/xml-system-ifwi-missing.xml", "Missing IFWI file in blankphone/system flash file", kRoot },
    { "refusals/xml-blankphone-fw-dnx-missing.xml", "Missing FW_DNX file in blankphone/system flash file",
      kRoot },
    { "refusals/xml-gpflag-twice.xml", "Multiple gpflag tags detected", kRoot },
    { "refusals/xml-gpflag-value-twice.xml", "Multiple value tags detected in gpflag tag", kRoot },
    // XML command lines
    { "refusals/xml-command-string-missing.xml", "No `string` tags in command tag", "command" },
    { "refusals/xml-command-string-twice.xml", "Multiple `string` tags detected in command tag", "command" },
    { "refusals/xml-command-string-empty.xml", "Invalid command ''", "command" },
    { "refusals/xml-command-timeout-twice.xml", "Multiple timeout tags detected in command tag", "command" },
    { "refusals/xml-command-timeout-negative.xml", "Invalid timeout value (not an unsigned number)",
      "command" },
    { "refusals/xml-command-retry-twice.xml", "Multiple retry tags detected in command tag", "command" },
    { "refusals/xml-command-retry-not-number.xml", "Invalid retry value (not an unsigned number)",
      "command#1" },
    { "refusals/xml-command-mandatory-twice.xml", "Multiple mandatory tags detected in command tag",
      "command" },
    { "refusals/xml-command-mandatory-yes.xml", "Invalid mandatory value (0 or 1 expected)", "command" },
    { "refusals/xml-command-description-twice.xml", "Multiple description tags detected in command tag",
      "command" },
    { "refusals/xml-command-tool-unregistered.xml", "Tool nope not found or invalid tool configuration",
      "command", "Cannot create command, unknown tool 'nope'" },
    { "refusals/xml-check-unknown-parameter-reference.xml", "Parameter 'nope' not found.", kRoot, nullptr,
      true },
};

// Empty fixture; it only binds Refusal as the parameter type for TEST_P and
// INSTANTIATE_TEST_SUITE_P.
class RefusalTest : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(RefusalTest, LogsTheMessageAndItsContextAndLoadsNothing)
{
    const Refusal& row = GetParam();
    // Turns the fixture path in the table into a full path under the fixtures folder.
    const QString path = flashFixture(QString::fromLatin1(row.fixture));
    // Absolute folder of the fixture, given to the direct readers as their base directory and
    // substituted for %DIR% in the expected message.
    const QString dir = QFileInfo(path).absolutePath();
    // The extension picks both the parser used below and the dump format expected (element lines
    // versus JSON lines).
    const bool xml = path.endsWith(QLatin1String(".xml"));
    JsonObject root;
    QDomDocument document;
    // Each fixture must parse as a document even though the load refuses it; if it does not, the
    // ASSERT ends the row before any load, so a broken fixture shows as a parse failure, not as a
    // wrong message.
    if (xml) {
        ASSERT_TRUE(loadXmlFixture(path, document));
    } else {
        ASSERT_TRUE(root.loadFile(path));
    }

    RegisteredKinds kinds;
    RegisteredXmlKinds xmlKinds;
    MessageLogRecorder log;
    // Stays null unless a branch assigns it; every row expects null, i.e. nothing loaded.
    QSharedPointer<FlashFileManager> manager;
    // The direct readers take the already parsed root or document, the folder and the row's
    // version string, with false as the last argument. Only loadFromFile opens the file itself and
    // receives row.check.
    switch (row.entry) {
    case Entry::File:
        manager = FlashFileManager::loadFromFile(path, row.check);
        break;
    case Entry::LoaderV2p0:
        manager
            = FlashFileManager::loaderV2p0(dir, root, FlashVersion(QString::fromLatin1(row.version)), false);
        break;
    case Entry::LoaderV3p0:
        manager
            = FlashFileManager::loaderV3p0(dir, root, FlashVersion(QString::fromLatin1(row.version)), false);
        break;
    case Entry::LoaderV1p0:
        manager = FlashFileManager::loaderV1p0(dir, document, FlashVersion(QString::fromLatin1(row.version)),
                                               false);
        break;
    }
    // EXPECT rather than ASSERT so that the log checks below still run and report alongside a
    // wrong non-null result.
    EXPECT_TRUE(manager.isNull());

    // E.g. with the folder /src/tests/fixtures/flashfile/refusals, "Invalid parameter img :
    // %DIR%/missing.img not found" becomes "... :
    // /src/tests/fixtures/flashfile/refusals/missing.img not found". The folder is in native
    // separators, while the part after %DIR% keeps its slash.
    const QString message
        = QString::fromUtf8(row.message).replace(QStringLiteral("%DIR%"), QDir::toNativeSeparators(dir));
    // Without a context the expected list is this single ERROR line, so any DEBUG line after it
    // fails the comparison.
    QStringList expected { levelLine(LOG_ERROR, message) };
    if (row.context) {
        expected << levelLine(LOG_DEBUG, QStringLiteral("In context:"));
        if (xml) {
            // A path that names no element fails the ASSERT with the path printed, so a typo in
            // the table shows directly.
            const QDomElement element = elementAt(document, QString::fromLatin1(row.context));
            ASSERT_FALSE(element.isNull()) << row.context;
            for (const QString& line : elementDumpLines(element)) {
                expected << levelLine(LOG_DEBUG, line);
            }
        } else {
            // The dumped entry must be an object, so a path such as "flash/commands/0" has to
            // reach into the list down to a map; a path that stops at the list itself fails the
            // ASSERT.
            const QVariant context
                = valueAt(QVariant(root.toQVariantMap()), QString::fromLatin1(row.context));
            ASSERT_EQ(context.userType(), QMetaType::QVariantMap) << row.context;
            for (const QString& line : dumpLines(context.toMap())) {
                expected << levelLine(LOG_DEBUG, line);
            }
        }
    }
    // The refusal is the last thing logged, and logged once.
    EXPECT_EQ(linesFromError(log, message), expected) << log.dump().toStdString();
    // Counted over the whole log, not just the tail, so the same error logged earlier as well
    // still fails.
    EXPECT_EQ(log.count(LOG_ERROR, message), 1);
    // Only counted, not placed; the line comes before the refusal, so linesFromError leaves it out
    // of the tail compared above.
    if (row.preceding) {
        EXPECT_EQ(log.count(LOG_ERROR, QString::fromUtf8(row.preceding)), 1) << log.dump().toStdString();
    }
}

// E.g. "broken/flash-is-text.json" read through LoaderV3p0 with "3.0" becomes
// "flash-is-text_direct_3.0", then "broken_flash-is-text_direct_3.0", then
// "broken_flash_is_text_direct_3_0". completeBaseName drops only the last suffix, so
// "...-in-2.0.json" keeps "_2_0". The prefix keeps a broken/ fixture apart from a refusals/
// fixture with the same base name.
std::string refusalName(const ::testing::TestParamInfo<Refusal>& info)
{
    QString name = QFileInfo(QString::fromLatin1(info.param.fixture)).completeBaseName();
    if (info.param.entry != Entry::File) {
        name += QStringLiteral("_direct_") + QString::fromLatin1(info.param.version);
    }
    if (QString::fromLatin1(info.param.fixture).startsWith(QLatin1String("broken/"))) {
        name.prepend(QStringLiteral("broken_"));
    }
    std::string result;
    // gtest accepts only letters, digits and underscores in parameter names, so every other
    // character becomes '_'.
    for (const QChar c : name) {
        result += c.isLetterOrNumber() ? char(c.toLatin1()) : '_';
    }
    return result;
}

// Runs one test per row of kRefusals, each named by refusalName under the "Readers" prefix.
INSTANTIATE_TEST_SUITE_P(Readers, RefusalTest, ::testing::ValuesIn(kRefusals), refusalName);

// The dump itself, written out: one member per line behind four blanks.
TEST(RefusalDumpTest, ContextLinesAreTheIndentedJsonOfTheEntry)
{
    MessageLogRecorder log;
    EXPECT_TRUE(
        FlashFileManager::loadFromFile(flashFixture("refusals/group-name-empty.json"), false).isNull());
    // Object members are expected in the order description then name, the object at four blanks
    // and its members at eight, and the last member without a trailing comma.
    const QStringList expected {
        levelLine(LOG_ERROR, "Empty value for name"),
        levelLine(LOG_DEBUG, "In context:"),
        levelLine(LOG_DEBUG, "    {"),
        levelLine(LOG_DEBUG, "        \"description\": \"d\","),
        levelLine(LOG_DEBUG, "        \"name\": \"\""),
        levelLine(LOG_DEBUG, "    }"),
    };
    EXPECT_EQ(linesFromError(log, "Empty value for name"), expected) << log.dump().toStdString();
}

// The element dump written out: the element and its children, one per line,
// indented by four per level.
TEST(RefusalDumpTest, ContextLinesAreTheIndentedXmlOfTheElement)
{
    RegisteredXmlKinds kinds;
    MessageLogRecorder log;
    EXPECT_TRUE(
        FlashFileManager::loadFromFile(flashFixture("refusals/xml-command-retry-not-number.xml"), false)
            .isNull());
    // The same fixture's row in the table gives its context as "command#1"; here the expected dump
    // is written out to fix its exact layout.
    const QStringList expected {
        levelLine(LOG_ERROR, "Invalid retry value (not an unsigned number)"),
        levelLine(LOG_DEBUG, "In context:"),
        levelLine(LOG_DEBUG, "    <command>"),
        levelLine(LOG_DEBUG, "        <string>fastboot continue</string>"),
        levelLine(LOG_DEBUG, "        <retry>x</retry>"),
        levelLine(LOG_DEBUG, "    </command>"),
    };
    EXPECT_EQ(linesFromError(log, "Invalid retry value (not an unsigned number)"), expected)
        << log.dump().toStdString();
}

// A JSON flash file without a version: a list nested the given depth
// around the count of elements.
QByteArray deepJsonWithoutVersion(int depth, int count)
{
    // E.g. depth 2 and count 3 give {"flash": {"a": [[1,1,1]]}}. The object has no "version" key,
    // so the load is refused with "Invalid or missing version entry" whatever the size of the
    // text.
    QByteArray text = "{\"flash\": {\"a\": " + QByteArray(depth, '[');
    for (int i = 0; i < count; ++i) {
        text += i ? ",1" : "1";
    }
    return text + QByteArray(depth, ']') + "}}";
}

// A legacy XML flash file without an id: elements nested the given depth
// around the count of elements.
QByteArray deepXmlWithoutId(int depth, int count)
{
    // E.g. depth 1 and count 2 give <flashfile><x><v>1</v><v>1</v></x></flashfile>. There is no id
    // element, so the load is refused with "No 'id' tag".
    QByteArray text = "<flashfile>";
    for (int i = 0; i < depth; ++i) {
        text += "<x>";
    }
    for (int i = 0; i < count; ++i) {
        text += "<v>1</v>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</x>";
    }
    return text + "</flashfile>";
}

// The lines a context of these whole lines shows: at most 50, with at most
// 4096 characters after the indent of each, the line that crosses the
// budget cut short.
QStringList shownLines(const QStringList& whole, int indent)
{
    // The 4096 budget counts only what follows the indent. With indent 4 and contents of 3000,
    // 2000 and 10 characters, the first line is kept whole (room 1096), the second is cut to 1096
    // characters (room 0), and the third is not shown.
    QStringList shown;
    int room = 4096;
    for (const QString& line : whole) {
        // Both limits are checked before each line, so a line is never started once either is
        // reached.
        if (shown.size() == 50 || room == 0) {
            break;
        }
        // The indent is kept whole in front of the clipped content, so a cut line still lines up
        // with the others.
        const QString content = line.mid(indent).left(room);
        room -= content.size();
        shown << line.left(indent) + content;
    }
    return shown;
}

// The context of a refused file is bounded whatever the file's size: the
// indented text of the whole document used to be built and logged (a 201 KB
// file took 8.5 s and 1.27 GB, a 2.2 MB one crashed). It shows the first
// lines within the budget, then how many lines it left out.
TEST(RefusalDumpTest, ContextOfALargeFileIsItsFirstLinesAndTheCountOfTheRest)
{
    RegisteredKinds kinds;
    // Each case gives its hand-counted total number of dump lines, which the marker's count and
    // the whole-text check below both rely on.
    const struct
    {
        const char* name;
        QByteArray text;
        const char* message;
        // "{", the "flash" and "a" lines, the lists around the elements and
        // their closing lines, "}" twice; or the flashfile and x elements
        // around the elements, opened and closed.
        qint64 lines;
        bool xml;
    } cases[] = {
        { "JSON, 20 KB", deepJsonWithoutVersion(500, 10000), "Invalid or missing version entry",
          3 + 499 + 10000 + 499 + 3, false },
        { "JSON, 2.2 MB", deepJsonWithoutVersion(500, 1100000), "Invalid or missing version entry",
          3 + 499 + 1100000 + 499 + 3, false },
        { "XML, 80 KB", deepXmlWithoutId(500, 10000), "No 'id' tag", 1 + 500 + 10000 + 500 + 1, true },
        { "XML, 2.2 MB", deepXmlWithoutId(500, 270000), "No 'id' tag", 1 + 500 + 270000 + 500 + 1, true },
        // Short lines: the line budget ends the context before the byte one.
        { "JSON, short lines", deepJsonWithoutVersion(1, 10000), "Invalid or missing version entry",
          3 + 10000 + 3, false },
        { "XML, short lines", deepXmlWithoutId(1, 10000), "No 'id' tag", 1 + 1 + 10000 + 1 + 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLogRecorder log;
        // Loaded from memory under the path "/flash", so the test needs no large fixture file on
        // disk.
        EXPECT_TRUE(FlashFileManager::loadFromMemory(QStringLiteral("/flash"), c.text, false).isNull());
        QStringList logged = linesFromError(log, QString::fromLatin1(c.message));
        // At least the ERROR line, "In context:" and the closing count line, which are taken off
        // in turn below.
        ASSERT_GE(logged.size(), 3) << log.dump().left(2000).toStdString();
        EXPECT_EQ(logged.takeFirst(), levelLine(LOG_ERROR, QString::fromLatin1(c.message)));
        EXPECT_EQ(logged.takeFirst(), levelLine(LOG_DEBUG, "In context:"));
        // The count line is expected with four blanks after a JSON dump and none after an XML one.
        // The same width is what shownLines keeps out of the character budget.
        const QString indent = c.xml ? QString() : QStringLiteral("    ");
        // What remains after this line are the shown context lines. The count covers the rest,
        // e.g. 50 lines shown out of 11004 must read "... (10954 more lines)".
        const QString marker = logged.takeLast();
        ASSERT_LE(logged.size(), 50);
        EXPECT_EQ(
            marker.toStdString(),
            levelLine(LOG_DEBUG, indent + QStringLiteral("... (%1 more lines)").arg(c.lines - logged.size()))
                .toStdString());

        // The first lines of the whole text, for a file whose whole text a
        // test can afford.
        if (c.lines > 20000) {
            continue;
        }
        QStringList whole;
        if (c.xml) {
            QDomDocument document;
            ASSERT_TRUE(document.setContent(c.text));
            whole = elementDumpLines(document.documentElement());
        } else {
            JsonObject root;
            ASSERT_TRUE(root.loadMemory(c.text));
            whole = dumpLines(root.toQVariantMap());
        }
        // Ties the hand-counted total in the case table to what the dump helpers actually produce
        // for the same text.
        ASSERT_EQ(whole.size(), c.lines);
        QStringList expected;
        for (const QString& line : shownLines(whole, indent.size())) {
            expected << levelLine(LOG_DEBUG, line);
        }
        // Joined into one string each, so a mismatch shows as a single readable difference, not a
        // list comparison.
        EXPECT_EQ(logged.join(QLatin1Char('\n')).toStdString(),
                  expected.join(QLatin1Char('\n')).toStdString());
    }
}

// A document without a root element gives the ERROR line alone.
TEST(RefusalDumpTest, DocumentWithoutRootGivesTheErrorLineAlone)
{
    MessageLogRecorder log;
    // A default QDomDocument has no root element, so there is nothing to dump. Comparing the whole
    // log rather than the tail also rules out any message before the error.
    EXPECT_TRUE(FlashFileManager::loadFromDom("/flash", QDomDocument(), false).isNull());
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::pair<LOGLEVEL, QString>> { { LOG_ERROR, "Invalid or missing flashfile tag" } }));
}

// A restriction naming several missing configurations reports each of them.
TEST(RefusalDumpTest, EveryMissingRestrictionKeyIsReported)
{
    RegisteredKinds kinds;
    JsonObject root;
    ASSERT_TRUE(root.loadFile(flashFixture("refusals/restrict-missing-configuration.json")));
    // Qt's toMap and toList return copies, so each level is edited and then written back into its
    // parent, down from the command to the top map.
    QVariantMap content = root.toQVariantMap();
    QVariantMap flash = content.value("flash").toMap();
    QVariantList commands = flash.value("commands").toList();
    QVariantMap command = commands[0].toMap();
    // "yy" is listed twice yet its error is expected once, and "a" is expected to raise no error
    // at all.
    command["restrict"] = QStringList { "yy", "a", "zz", "yy" };
    commands[0] = command;
    flash["commands"] = commands;
    content["flash"] = flash;

    MessageLogRecorder log;
    // Going through loadFromVariant lets the edited map be loaded without writing a new fixture.
    EXPECT_TRUE(FlashFileManager::loadFromVariant("/flash", content, false).isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "No configuration found with yy key"), 1);
    EXPECT_EQ(log.count(LOG_ERROR, "No configuration found with zz key"), 1);
    EXPECT_EQ(log.count(LOG_ERROR, "No configuration found with a key"), 0);
    // One context dump for each reported key, i.e. for yy and for zz.
    EXPECT_EQ(log.count(LOG_DEBUG, "In context:"), 2);
}

} // namespace
