// wireseat's JSON configuration: the entries it takes, the ones it skips and
// the files it refuses, seen through a verbose run over a bus without devices.

#include "WireseatRun.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One configuration run: the JSON text, the expected stdout and stderr, and the exit code.
struct ConfigurationCase
{
    const char* what;
    std::string json;
    std::string out;
    std::string err;
    int exitCode;
};

// Writes the JSON as conf.json in a fresh sandbox over an empty bus and runs wireseat verbose on
// it, so every accepted entry is echoed on stdout. If the sandbox or the write fails, a default
// Result is returned, and the row's expectations then reject it.
WireseatRun::Result runConfiguration(const std::string& json)
{
    WireseatRun sandbox(QStringLiteral("sysfs-empty-bus"));
    if (!sandbox.isValid()
        || !sandbox.writeWorkFile(QStringLiteral("conf.json"), QByteArray::fromStdString(json))) {
        return WireseatRun::Result();
    }
    return sandbox.run(
        { QStringLiteral("--verbose"), QStringLiteral("--conf-file"), QStringLiteral("conf.json") });
}

// Runs every row through runConfiguration and compares stdout, stderr and the exit code, labelling
// failures with the row's name.
void expectCases(const std::vector<ConfigurationCase>& cases)
{
    for (const ConfigurationCase& row : cases) {
        SCOPED_TRACE(row.what);
        const WireseatRun::Result result = runConfiguration(row.json);
        EXPECT_EQ(result.out.toStdString(), row.out);
        EXPECT_EQ(result.err.toStdString(), row.err);
        EXPECT_EQ(result.exitCode, row.exitCode);
    }
}

// A driver object with the given members after a valid name, type and switch.
std::string entry(const std::string& name, const std::string& more = std::string())
{
    // For example, entry("n", R"(, "vid": 8087)") gives {"name": "n", "driver_type": 0,
    // "filter_device": false, "vid": 8087}. The extra members must therefore begin with a comma.
    return R"({"name": ")" + name + R"(", "driver_type": 0, "filter_device": false)" + more + "}";
}

std::string entryLines(const std::string& name)
{
    // The verbose lines for an entry built by entry(): type 0, and the false switch printed as 0.
    return "name : " + name + "\n\t'driver_type' : 0\n\t'filter_device' : 0\n";
}

} // namespace

// Every member named "driver" is read, in file order, even when the key repeats. A member with any
// other name, such as "drivers", is ignored. Patterns print in a fixed order whatever their order
// in the file.
TEST(Configuration, TakesEveryDriverMemberInFileOrder)
{
    expectCases({
        { "two driver members, another member ignored",
          R"({"driver": {"name": "first", "driver_type": 1, "filter_device": true},
              "drivers": {"name": "ignored", "driver_type": 1, "filter_device": true},
              "driver": {"name": "second", "driver_type": 0, "filter_device": false}})",
          "name : first\n\t'driver_type' : 1\n\t'filter_device' : 1\n"
          "name : second\n\t'driver_type' : 0\n\t'filter_device' : 0\n",
          "", 0 },
        { "every pattern, printed in the fixed order whatever the file order",
          R"({"driver": {"upper_filter": "u", "compatible_id": "c", "hardware_id": "h", "device_id": "d",
                         "driver": "dr", "desc": "de", "pid": "0x4ee0", "vid": "0x18d1",
                         "name": "all", "driver_type": 0, "filter_device": false}})",
          entryLines("all")
              + "\tmatch vid : '0x18d1'\n\tmatch pid : '0x4ee0'\n\tmatch desc : 'de'\n\tmatch driver : 'dr'\n"
                "\tmatch device_id : 'd'\n\tmatch hardware_id : 'h'\n\tmatch compatible_id : 'c'\n"
                "\tmatch upper_filter : 'u'\n",
          "", 0 },
        { "a pattern that is not a string is not tested",
          "{\"driver\": " + entry("n", R"(, "vid": 8087)") + "}", entryLines("n"), "", 0 },
        { "no driver member at all", R"({"other": 1})", "", "", 0 },
    });
}

// A driver_type is accepted when it is a JSON integer within int range, or a string holding a
// whole integer. That string may be decimal with leading blanks and a sign, or hexadecimal with a
// lower-case 0x. Anything else skips the entry: trailing text, an upper-case 0X, empty text, a
// fraction, a value out of range, or another JSON type.
TEST(Configuration, ReadsTheDriverTypeFromANumberOrAWholeIntegerText)
{
    struct TypeCase
    {
        const char* json;
        int value; // -1000 when the entry is skipped
    };
    // For example, "0x1F" reads as 31. "2147483648" is one past the int maximum and is refused,
    // while -2147483648, the int minimum, is taken both as a number and as text.
    const std::vector<TypeCase> cases = {
        { R"("0x7")", 7 },
        { R"("0x1F")", 31 },
        { R"("12")", 12 },
        { R"("  -4")", -4 },
        { R"("+5")", 5 },
        { "3", 3 },
        { "-2147483648", -2147483648LL },
        { R"("-2147483648")", -2147483648LL },
        { R"("2147483647")", 2147483647 },
        { R"("-2147483649")", -1000 },
        { R"("7x")", -1000 },
        { R"("12 ")", -1000 },
        { R"("0x")", -1000 },
        { R"("0x-5")", -1000 },
        { R"("0X7")", -1000 },
        { R"("")", -1000 },
        { R"("2147483648")", -1000 },
        { R"("0x80000000")", -1000 },
        { "2.5", -1000 },
        { "3.0", -1000 },
        { "4294967296", -1000 },
        { "true", -1000 },
        { "null", -1000 },
    };
    for (const TypeCase& row : cases) {
        SCOPED_TRACE(row.json);
        const WireseatRun::Result result = runConfiguration(
            std::string(R"({"driver": {"name": "t", "filter_device": true, "driver_type": )") + row.json
            + "}}");
        // A skipped entry still prints its name line, because the name is echoed before the type
        // is read.
        if (row.value == -1000) {
            EXPECT_EQ(result.out.toStdString(), "name : t\n");
            EXPECT_EQ(result.err.toStdString(), "'driver_type not found for t.\n");
        } else {
            EXPECT_EQ(result.out.toStdString(),
                      "name : t\n\t'driver_type' : " + std::to_string(row.value)
                          + "\n\t'filter_device' : 1\n");
            EXPECT_EQ(result.err.toStdString(), "");
        }
        // A bad type drops the entry, not the run, so the exit code stays 0.
        EXPECT_EQ(result.exitCode, 0);
    }
}

// Every bad entry comes before a valid "kept" entry. Its message goes to stderr while kept is
// still printed, which shows that one bad entry does not stop the others. Names and patterns of
// 255 bytes are taken, and 256 or more are refused.
TEST(Configuration, SkipsBadEntriesAndKeepsTheOthers)
{
    // 300 bytes, past the 255-byte limit that names and patterns are held to.
    const std::string longText(300, 'a');
    // keep closes the outer object, so each row appends it after its own bad entry.
    const std::string keep = R"(, "driver": )" + entry("kept") + "}";
    const std::string kept = entryLines("kept");
    expectCases({
        { "a number", R"({"driver": 5)" + keep, kept, "Invalid driver structure detected (type=6).\n", 0 },
        { "null", R"({"driver": null)" + keep, kept, "Invalid driver structure detected (type=0).\n", 0 },
        { "false", R"({"driver": false)" + keep, kept, "Invalid driver structure detected (type=1).\n", 0 },
        { "true", R"({"driver": true)" + keep, kept, "Invalid driver structure detected (type=2).\n", 0 },
        { "an array", R"({"driver": [1])" + keep, kept, "Invalid driver structure detected (type=4).\n", 0 },
        { "a string", R"({"driver": "x")" + keep, kept, "Invalid driver structure detected (type=5).\n", 0 },
        { "no name", R"({"driver": {"driver_type": 0, "filter_device": true})" + keep, kept,
          "'name' not found in driver structure.\n", 0 },
        { "a name that is not a string",
          R"({"driver": {"name": 7, "driver_type": 0, "filter_device": true})" + keep, kept,
          "'name' not found in driver structure.\n", 0 },
        { "a name over 255 bytes", R"({"driver": )" + entry(longText) + keep, kept,
          "'name' not found in driver structure.\n", 0 },
        { "a name of 255 bytes", R"({"driver": )" + entry(std::string(255, 'b')) + "}",
          entryLines(std::string(255, 'b')), "", 0 },
        { "no driver type", R"({"driver": {"name": "n", "filter_device": true})" + keep, "name : n\n" + kept,
          "'driver_type not found for n.\n", 0 },
        { "no filter switch", R"({"driver": {"name": "n", "driver_type": 3})" + keep,
          "name : n\n\t'driver_type' : 3\n" + kept, "'filter_device' not found for n.\n", 0 },
        { "a filter switch that is a number",
          R"({"driver": {"name": "n", "driver_type": 3, "filter_device": 1})" + keep,
          "name : n\n\t'driver_type' : 3\n" + kept, "'filter_device' not found for n.\n", 0 },
        { "a name that leaves its folder", R"({"driver": )" + entry("../x") + keep, kept,
          "Invalid driver name '../x'.\n", 0 },
        { "a name with a slash", R"({"driver": )" + entry("a/b") + keep, kept, "Invalid driver name 'a/b'.\n",
          0 },
        { "the name ..", R"({"driver": )" + entry("..") + keep, kept, "Invalid driver name '..'.\n", 0 },
        { "an empty name", R"({"driver": )" + entry("") + keep, kept, "Invalid driver name ''.\n", 0 },
        { "a name with a quote", R"({"driver": )" + entry(R"(a\"b)") + keep, kept,
          "Invalid driver name 'a\"b'.\n", 0 },
        { "a name with a line break", R"({"driver": )" + entry(R"(a\nb)") + keep, kept,
          "Invalid driver name 'a\nb'.\n", 0 },
        { "an invalid pattern", R"({"driver": )" + entry("n", R"(, "vid": "0x18d1", "desc": "(")") + keep,
          entryLines("n") + "\tmatch vid : '0x18d1'\n" + kept, "Invalid pattern '(' for n.\n", 0 },
        { "a pattern over 255 bytes",
          R"({"driver": )" + entry("n", R"(, "desc": ")" + longText + "\"") + keep, entryLines("n") + kept,
          "Pattern too long for n.\n", 0 },
        { "a pattern of 255 bytes",
          R"({"driver": )" + entry("n", R"(, "desc": ")" + std::string(255, 'c') + "\"") + "}",
          entryLines("n") + "\tmatch desc : '" + std::string(255, 'c') + "'\n", "", 0 },
    });
}

// The root must be one JSON object with nothing after it. Every failing form gives the same two
// lines and exit 1.
TEST(Configuration, RefusesAFileThatIsNotAJsonObject)
{
    expectCases({
        { "an array root", "[1, 2]", "", "configuration file is invalid\nFail to parse confFile\n", 1 },
        { "a string root", R"("driver")", "", "configuration file is invalid\nFail to parse confFile\n", 1 },
        { "not JSON", R"({"driver": )", "", "configuration file is invalid\nFail to parse confFile\n", 1 },
        { "an empty file", "", "", "configuration file is invalid\nFail to parse confFile\n", 1 },
        { "text after the object", R"({} x)", "", "configuration file is invalid\nFail to parse confFile\n",
          1 },
    });
}

TEST(Configuration, ReadsAFileLargerThanTheReadBuffer)
{
    // The entry after the padding lies beyond the first 65536 bytes.
    const std::string padding(100000, 'p');
    // The padding is a single string member, which is ignored because it is not named "driver".
    expectCases({
        { "padding, then an entry", R"({"padding": ")" + padding + R"(", "driver": )" + entry("late") + "}",
          entryLines("late"), "", 0 },
    });
}

// The deep member is an array, so it is reported as type 4 and skipped, and the later entry is
// still read.
TEST(Configuration, SkipsADeeplyNestedEntryWithoutRunningOutOfStack)
{
    // One million levels of opening brackets, followed by as many closing ones.
    const int depth = 1000000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    expectCases({
        { "a million nested arrays, then an entry",
          R"({"driver": )" + deep + R"(, "driver": )" + entry("kept") + "}", entryLines("kept"),
          "Invalid driver structure detected (type=4).\n", 0 },
    });
}

// With every permission removed, the open fails. run gets true for the flag that install() below
// names withoutDacOverride, so the mode bits are not bypassed.
TEST(Configuration, RefusesAFileItCannotRead)
{
    WireseatRun sandbox(QStringLiteral("sysfs-empty-bus"));
    ASSERT_TRUE(sandbox.isValid());
    ASSERT_TRUE(sandbox.writeWorkFile(QStringLiteral("conf.json"), R"({"driver": {"name": "n"}})"));
    const QString file = sandbox.workPath() + QStringLiteral("/conf.json");
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::Permissions()));
    const WireseatRun::Result result
        = sandbox.run({ QStringLiteral("--conf-file"), QStringLiteral("conf.json") }, true);
    // Owner read and write are restored right after the run, before the checks.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(result.out.toStdString(), "");
    EXPECT_EQ(result.err.toStdString(), "Can't open configuration file conf.json\nFail to parse confFile\n");
    EXPECT_EQ(result.exitCode, 1);
}

// A folder path passes the open but fails parsing, so the message is "invalid" rather than "Can't
// open".
TEST(Configuration, RefusesAFolderGivenAsTheFile)
{
    WireseatRun sandbox(QStringLiteral("sysfs-empty-bus"));
    ASSERT_TRUE(sandbox.isValid());
    const WireseatRun::Result result = sandbox.run({ QStringLiteral("--conf-file"), sandbox.homePath() });
    EXPECT_EQ(result.out.toStdString(), "");
    EXPECT_EQ(result.err.toStdString(), "configuration file is invalid\nFail to parse confFile\n");
    EXPECT_EQ(result.exitCode, 1);
}
