// The command line of wireseat: what each form prints and its exit code.

#include "WireseatRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The usage text goes to stdout for help and for bad or incomplete command lines, and it is
// compared byte for byte.
const char* const kUsage = "wireseat usage : \n"
                           "\t--conf-file <file>    => (mandatory) Path of configuration file\n"
                           "\t--list-only           => (optionnal) List all devices\n"
                           "\t--license             => (optionnal) Show license information\n"
                           "\t--help                => (optionnal) Show this help\n"
                           "\t--verbose             => (optionnal) Debug mode\n";

const char* const kLicense = "Using RapidJSON under MIT license\n"
                             "\thttps://rapidjson.org/\n"
                             "Using libwdi under LGPL v3 license\n"
                             "\thttps://github.com/pbatard/libwdi\n";

// Printed ahead of the usage when no configuration file was given; it ends with a blank line.
const char* const kRequired = "--conf-file is required\n\n";

// The configuration the working folder holds under the name "-".
const char* const kDashConfiguration
    = R"({"driver": {"name": "dash", "driver_type": 2, "filter_device": false}})";
// The verbose echo of the dash configuration, with filter_device false printed as 0.
const char* const kDashEntry = "name : dash\n\t'driver_type' : 2\n\t'filter_device' : 0\n";

// One form of the command line: its arguments, the expected stdout and stderr, and the exit code.
struct CommandLineCase
{
    const char* what;
    std::vector<const char*> arguments;
    std::string out;
    std::string err;
    int exitCode;
};

} // namespace

// The rows show that help, license and a bad argument are handled in the order they appear. Help
// prints the usage and exits 1, license exits 0 even when a bad argument follows, and a bad
// argument seen before license gives the usage and exit 1. A trailing --conf-file with no value is
// ignored, and a later --conf-file replaces an earlier one.
TEST(CommandLine, PrintsAndExitsAsEachFormAsks)
{
    const std::vector<CommandLineCase> cases = {
        { "no arguments", {}, std::string(kRequired) + kUsage, "", 1 },
        { "help alone", { "--help" }, kUsage, "", 1 },
        { "help after other options", { "--verbose", "--list-only", "--help" }, kUsage, "", 1 },
        { "help ends the examination before a bad argument", { "--help", "--bogus" }, kUsage, "", 1 },
        { "license before a bad argument",
          { "--license", "--bogus" },
          kLicense,
          "arg '--bogus' unrecognized.\n",
          0 },
        { "license before help", { "--list-only", "--license", "--help" }, kLicense, "", 0 },
        { "a bad argument ends the examination before license",
          { "--bogus", "--license" },
          kUsage,
          "arg '--bogus' unrecognized.\n",
          1 },
        { "conf-file followed by an option",
          { "--conf-file", "--verbose" },
          kUsage,
          "'--verbose' is not a valid file.\n",
          1 },
        { "conf-file followed by a single dash takes it as the file",
          { "--conf-file", "-", "--verbose" },
          kDashEntry,
          "",
          0 },
        { "a later conf-file replaces an earlier one",
          { "--conf-file", "missing.json", "--conf-file", "-", "--verbose" },
          kDashEntry,
          "",
          0 },
        { "conf-file last has no effect",
          { "--verbose", "--conf-file" },
          std::string(kRequired) + kUsage,
          "",
          1 },
        { "list-only does not read the file", { "--list-only", "--conf-file", "missing.json" }, "", "", 0 },
        { "a file that cannot be opened",
          { "--conf-file", "missing.json" },
          "",
          "Can't open configuration file missing.json\nFail to parse confFile\n",
          1 },
    };
    for (const CommandLineCase& row : cases) {
        SCOPED_TRACE(row.what);
        // A fresh sandbox for every row keeps one row's files from reaching the next. The file
        // named "-" lets the rows show whether a lone dash is read as a file name.
        WireseatRun sandbox(QStringLiteral("sysfs-empty-bus"));
        ASSERT_TRUE(sandbox.isValid());
        // The dash configuration is written before each run, so the rows that name "-" read it
        // from the working folder.
        ASSERT_TRUE(sandbox.writeWorkFile(QStringLiteral("-"), kDashConfiguration));
        QStringList arguments;
        for (const char* argument : row.arguments) {
            arguments << QString::fromUtf8(argument);
        }
        // The run's stdout, stderr and exit code are compared as a whole for every row.
        const WireseatRun::Result result = sandbox.run(arguments);
        EXPECT_EQ(result.out.toStdString(), row.out);
        EXPECT_EQ(result.err.toStdString(), row.err);
        EXPECT_EQ(result.exitCode, row.exitCode);
        // Nothing but the file named "-" in the working folder, before and after.
        EXPECT_TRUE(sandbox.files().isEmpty()) << sandbox.files().keys().join(QLatin1Char(' ')).toStdString();
    }
}

// With the sysfs root set to the working folder, which holds no bus/usb folder, list-only prints
// nothing and exits 0.
TEST(CommandLine, ListsNothingAndSucceedsWithoutAUsbBus)
{
    // A machine without USB has no bus/usb folder at all.
    WireseatRun sandbox(QStringLiteral("does-not-exist"));
    ASSERT_TRUE(sandbox.isValid());
    // Without this override, the fixture name does-not-exist makes the scan fail, as the next test
    // shows.
    sandbox.setEnv(QStringLiteral("PROBIX_SYSFS_ROOT"), sandbox.workPath());
    const WireseatRun::Result result = sandbox.run({ QStringLiteral("--list-only") });
    EXPECT_EQ(result.out.toStdString(), "");
    EXPECT_EQ(result.err.toStdString(), "");
    EXPECT_EQ(result.exitCode, 0);
}

// Here the sysfs root is left at the missing fixture, so the device scan fails. The failure is
// written to stderr, but the exit code stays 0.
TEST(CommandLine, AFailedDeviceScanIsReportedAndEndsTheRun)
{
    WireseatRun sandbox(QStringLiteral("does-not-exist"));
    ASSERT_TRUE(sandbox.isValid());
    const WireseatRun::Result result = sandbox.run({ QStringLiteral("--list-only") });
    EXPECT_EQ(result.out.toStdString(), "");
    EXPECT_EQ(
        result.err.toStdString(),
        "wdi: cannot list the USB devices: Cannot fetch USB root hub list : No such file or directory\n");
    EXPECT_EQ(result.exitCode, 0);
}
