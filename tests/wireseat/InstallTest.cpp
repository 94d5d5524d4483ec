// wireseat over the fixture tree sysfs-wireseat: the device listing, which
// entry each device gets, the package folders and udev rules written, and the
// udevadm calls that follow them.

#include "WireseatRun.h"

#include "TestUtils.h"

#include <QFile>
#include <QFileDevice>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The ids of the four devices of the tree, as the rules and udevadm name them.
const char* const kProbe = "8087_0a65"; // composite, interfaces bound to cdc_acm
// Ids are the vendor and product, four hex digits each, joined by an underscore. rule() and
// udevadmCallsFor() cut them at offsets 0 and 5.
const char* const kNoStrings = "0483_df11";
const char* const kPhoneA = "18d1_4ee0";
const char* const kPhoneB = "18d1_d00d";

// The udev rule expected for one device, built from its ids alone. For "18d1_4ee0", vendor is 18d1
// and product is 4ee0; the rule sets mode 0660, group plugdev and the uaccess tag.
QByteArray rule(const std::string& ids)
{
    const std::string vendor = ids.substr(0, 4);
    const std::string product = ids.substr(5, 4);
    return QByteArray::fromStdString("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"" + vendor
                                     + "\", ATTR{idProduct}==\"" + product
                                     + "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n");
}

// A path relative to the sandbox root, with one file per entry and device. For example,
// ruleFile("phones", kPhoneA) is rules/70-wireseat-phones-18d1_4ee0.rules.
QString ruleFile(const std::string& name, const std::string& ids)
{
    return QString::fromStdString("rules/70-wireseat-" + name + "-" + ids + ".rules");
}

// One package file per entry under home/wireseat/<name>/. It is rewritten for each device the
// entry gets, so it ends with the last one.
QString packageFile(const std::string& name)
{
    return QString::fromStdString("home/wireseat/" + name + "/" + name + ".rules");
}

// The two udevadm calls expected after each rule is written: a reload, then a trigger for that
// vendor and product.
QStringList udevadmCallsFor(const std::string& ids)
{
    return { QStringLiteral("control --reload"),
             QString::fromStdString("trigger --action=add --subsystem-match=usb --attr-match=idVendor="
                                    + ids.substr(0, 4) + " --attr-match=idProduct=" + ids.substr(5, 4)) };
}

// The calls one per line, for readable failures.
std::string joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')).toStdString();
}

// A fixture that cannot be opened gives an empty string, so the comparison fails instead of the
// test stopping.
std::string readFixture(const QString& relative)
{
    QFile file(vqtest::fixture(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Flattens files into "path: content" text in the map's sorted key order, so a failed comparison
// shows a readable difference.
std::string describe(const QMap<QString, QByteArray>& files)
{
    std::string text;
    for (auto it = files.begin(); it != files.end(); ++it) {
        text += it.key().toStdString() + ": " + it.value().toStdString();
    }
    return text;
}

// Runs wireseat with the configuration (a list of driver objects).
WireseatRun::Result install(WireseatRun& sandbox, const std::vector<std::string>& drivers,
                            bool verbose = false, bool withoutDacOverride = false)
{
    // Each driver becomes a separate "driver" member of one object, so the entries are tried in
    // list order.
    std::string json = "{";
    for (size_t i = 0; i < drivers.size(); ++i) {
        json += (i > 0 ? ", " : "") + std::string("\"driver\": ") + drivers[i];
    }
    json += "}";
    // A failed write returns a default Result, which then fails the caller's checks.
    if (!sandbox.writeWorkFile(QStringLiteral("conf.json"), QByteArray::fromStdString(json))) {
        return WireseatRun::Result();
    }
    QStringList arguments = { QStringLiteral("--conf-file"), QStringLiteral("conf.json") };
    if (verbose) {
        arguments << QStringLiteral("--verbose");
    }
    // withoutDacOverride is passed through to run, so permission faults on the rules folder take
    // effect.
    return sandbox.run(arguments, withoutDacOverride);
}

// For example, driver("d", R"(, "vid": "0x8087")") gives an entry of type 0 with the filter off
// and that one pattern. The patterns text must start with a comma.
std::string driver(const std::string& name, const std::string& patterns = std::string(), int type = 0)
{
    return R"({"name": ")" + name + R"(", "driver_type": )" + std::to_string(type)
        + R"(, "filter_device": false)" + patterns + "}";
}

} // namespace

// Compares stdout with the stored listing of the sysfs-wireseat tree. It also checks that listing
// writes no file, not even the udevadm log.
TEST(Install, ListOnlyPrintsEveryDeviceButTheHub)
{
    WireseatRun sandbox;
    ASSERT_TRUE(sandbox.isValid());
    const WireseatRun::Result result = sandbox.run({ QStringLiteral("--list-only") });
    EXPECT_EQ(result.out.toStdString(), readFixture(QStringLiteral("wireseat/sysfs-wireseat-devices.txt")));
    EXPECT_EQ(result.err.toStdString(), "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(sandbox.files().isEmpty()) << describe(sandbox.files());
}

// The probe entry gives driver_type as the text "0x1" and matches on driver cdc_acm. The phones
// entry matches vendor 0x18d1 with desc Android. The device without strings matches neither, so it
// gets no rule.
TEST(Install, WritesOnePackageAndOneRulePerMatchedDeviceThenAppliesIt)
{
    WireseatRun sandbox;
    ASSERT_TRUE(sandbox.isValid());
    const WireseatRun::Result result
        = install(sandbox,
                  { R"({"name": "probe", "driver_type": "0x1", "filter_device": true, "driver": "cdc_acm"})",
                    driver("phones", R"(, "vid": "0x18d1", "desc": "Android")") });
    EXPECT_EQ(result.out.toStdString(), "");
    EXPECT_EQ(result.err.toStdString(), "");
    EXPECT_EQ(result.exitCode, 0);

    // The package file of an entry holds the rule of the last device it got.
    const QMap<QString, QByteArray> expected = {
        { packageFile("probe"), rule(kProbe) },         { packageFile("phones"), rule(kPhoneB) },
        { ruleFile("probe", kProbe), rule(kProbe) },    { ruleFile("phones", kPhoneA), rule(kPhoneA) },
        { ruleFile("phones", kPhoneB), rule(kPhoneB) }, { QStringLiteral("log/udevadm.log"), QByteArray() },
    };
    QMap<QString, QByteArray> files = sandbox.files();
    // The log's content is blanked on both sides; the calls in it are checked separately through
    // udevadmCalls().
    files[QStringLiteral("log/udevadm.log")] = QByteArray();
    EXPECT_EQ(describe(files), describe(expected));
    // Calls come in device order (probe, phone A, phone B), each pair a reload and then a trigger.
    EXPECT_EQ(joined(sandbox.udevadmCalls()),
              joined(udevadmCallsFor(kProbe) + udevadmCallsFor(kPhoneA) + udevadmCallsFor(kPhoneB)));
}

TEST(Install, GivesEachDeviceTheFirstEntryWhoseEveryPatternMatchesTheWholeValue)
{
    struct MatchCase
    {
        const char* what;
        std::vector<std::string> drivers;
        // The rule files expected, as entry name and device ids.
        std::vector<std::pair<std::string, std::string>> rules;
    };
    // Patterns are regular expressions that must match the whole value. The first entry whose
    // patterns all match wins. In the id rows, each "\\\\" in the raw string becomes "\\" after
    // JSON decoding, which the regex reads as one literal backslash, as in USB\VID_18D1.
    const std::vector<MatchCase> cases = {
        { "vid with its 0x prefix", { driver("d", R"(, "vid": "0x8087")") }, { { "d", kProbe } } },
        { "vid without the prefix matches no whole value", { driver("d", R"(, "vid": "8087")") }, {} },
        { "vid with two dots", { driver("d", R"(, "vid": "0x80..")") }, { { "d", kProbe } } },
        { "pid in lower-case hexadecimal", { driver("d", R"(, "pid": "0xdf11")") }, { { "d", kNoStrings } } },
        { "pid in upper-case hexadecimal: patterns are case-sensitive",
          { driver("d", R"(, "pid": "0xDF11")") },
          {} },
        { "no patterns: every device",
          { driver("d") },
          { { "d", kProbe }, { "d", kNoStrings }, { "d", kPhoneA }, { "d", kPhoneB } } },
        { "empty patterns are not tested",
          { driver("d", R"(, "vid": "", "desc": "")") },
          { { "d", kProbe }, { "d", kNoStrings }, { "d", kPhoneA }, { "d", kPhoneB } } },
        { "a device that matches two entries gets the first",
          { driver("first", R"(, "vid": "0x18d1", "pid": "0x4ee0")"), driver("second") },
          { { "second", kProbe }, { "second", kNoStrings }, { "first", kPhoneA }, { "second", kPhoneB } } },
        { "the first failing pattern ends the entry's test",
          { driver("d", R"(, "vid": "0x18d1", "pid": "0x4ee0", "desc": "Other")") },
          {} },
        { "desc of a device without strings is empty",
          { driver("d", R"(, "desc": "^$")") },
          { { "d", kNoStrings } } },
        { "desc without the blanks around it",
          { driver("d", R"(, "desc": "Composite Probe")") },
          { { "d", kProbe } } },
        { "driver of the first interface", { driver("d", R"(, "driver": "cdc_.*")") }, { { "d", kProbe } } },
        { "device_id with the serial",
          { driver("d", R"(, "device_id": "USB\\\\VID_18D1&PID_D00D\\\\PH0002")") },
          { { "d", kPhoneB } } },
        { "device_id with the sysfs name when there is no serial",
          { driver("d", R"(, "device_id": ".*\\\\1-2")") },
          { { "d", kNoStrings } } },
        { "hardware_id with the release",
          { driver("d", R"(, "hardware_id": "USB\\\\VID_0483&PID_DF11&REV_2200")") },
          { { "d", kNoStrings } } },
        { "compatible_id with the device class",
          { driver("d", R"(, "compatible_id": "USB\\\\Class_EF&SubClass_02&Prot_01")") },
          { { "d", kProbe } } },
        { "upper_filter is empty", { driver("d", R"(, "upper_filter": ".+")") }, {} },
    };
    for (const MatchCase& row : cases) {
        SCOPED_TRACE(row.what);
        WireseatRun sandbox;
        ASSERT_TRUE(sandbox.isValid());
        // A fresh sandbox per row keeps earlier rules out of the comparison.
        const WireseatRun::Result result = install(sandbox, row.drivers);
        EXPECT_EQ(result.err.toStdString(), "");
        EXPECT_EQ(result.exitCode, 0);
        QStringList expected;
        QStringList calls;
        // Expected rule files and calls follow the row's pairs. The files are then sorted to match
        // the key order of files(), while the calls keep the order given.
        for (const auto& [name, ids] : row.rules) {
            expected << ruleFile(name, ids);
            calls += udevadmCallsFor(ids);
        }
        expected.sort();
        QStringList written;
        // Only files under rules/ are compared; package files and the log are left to other tests.
        for (const QString& file : sandbox.files().keys()) {
            if (file.startsWith(QLatin1String("rules/"))) {
                written << file;
            }
        }
        EXPECT_EQ(written.join(QLatin1Char(' ')).toStdString(),
                  expected.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(joined(sandbox.udevadmCalls()), joined(calls));
    }
}

TEST(Install, AFailedInstallationIsReportedAndTheNextDeviceIsStillHandled)
{
    struct FaultCase
    {
        const char* what;
        // Prepares the sandbox; returns the rules folder and the error text.
        std::function<std::pair<std::string, std::string>(WireseatRun&)> setUp;
    };
    const std::vector<FaultCase> cases = {
        { "a read-only rules folder",
          [](WireseatRun& sandbox) {
              // Read and execute without write, so creating a rule file in the folder fails with
              // "Permission denied".
              QFile::setPermissions(sandbox.rulesPath(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
              return std::make_pair(sandbox.rulesPath().toStdString(), std::string("Permission denied"));
          } },
        { "a missing rules folder",
          [](WireseatRun& sandbox) {
              const QString missing = sandbox.rootPath() + QStringLiteral("/missing");
              // WDI_UDEV_RULES_DIR points the rules folder at a path that does not exist.
              sandbox.setEnv(QStringLiteral("WDI_UDEV_RULES_DIR"), missing);
              return std::make_pair(missing.toStdString(), std::string("No such file or directory"));
          } },
    };
    for (const FaultCase& row : cases) {
        SCOPED_TRACE(row.what);
        WireseatRun sandbox;
        ASSERT_TRUE(sandbox.isValid());
        const auto [folder, error] = row.setUp(sandbox);
        const WireseatRun::Result result
            = install(sandbox, { driver("phones", R"(, "vid": "0x18d1")") }, false, true);
        // Owner read, write and execute are restored on the real rules folder before the checks,
        // whichever case ran.
        QFile::setPermissions(sandbox.rulesPath(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(result.out.toStdString(), "");
        // Both phones fail at the rule write, each reported with -1, and the run goes on to the
        // next device with exit code 0.
        EXPECT_EQ(result.err.toStdString(),
                  "wdi: cannot write " + folder + "/70-wireseat-phones-18d1_4ee0.rules: " + error
                      + "\nFail to install driver -1\n"
                        "wdi: cannot write "
                      + folder + "/70-wireseat-phones-18d1_d00d.rules: " + error
                      + "\nFail to install driver -1\n");
        EXPECT_EQ(result.exitCode, 0);
        // Both packages were prepared; no rule, and no udevadm call for a rule not written.
        const QMap<QString, QByteArray> expected = { { packageFile("phones"), rule(kPhoneB) } };
        EXPECT_EQ(describe(sandbox.files()), describe(expected));
        EXPECT_TRUE(sandbox.udevadmCalls().isEmpty());
    }
}

// A driver type outside the supported set, or a HOME that is unset or empty, makes preparing the
// package fail, reported with -2. The run then moves on to the next device.
TEST(Install, AFailedPreparationIsReportedAndTheNextDeviceIsStillHandled)
{
    struct PrepareCase
    {
        const char* what;
        const char* home; // null: unset
        int driverType;
        std::string err;
        bool bothWritten; // whether the phones were installed after all
    };
    const std::vector<PrepareCase> cases = {
        { "driver type 9", "home", 9, "wdi: unsupported driver type 9\nFail to prerare driver -2\n", true },
        { "driver type -1", "home", -1, "wdi: unsupported driver type -1\nFail to prerare driver -2\n",
          true },
        { "HOME unset", nullptr, 0,
          "wdi: no folder given for the driver package\nFail to prerare driver -2\n"
          "wdi: no folder given for the driver package\nFail to prerare driver -2\n"
          "wdi: no folder given for the driver package\nFail to prerare driver -2\n",
          false },
        { "HOME empty", "", 0,
          "wdi: no folder given for the driver package\nFail to prerare driver -2\n"
          "wdi: no folder given for the driver package\nFail to prerare driver -2\n"
          "wdi: no folder given for the driver package\nFail to prerare driver -2\n",
          false },
    };
    for (const PrepareCase& row : cases) {
        SCOPED_TRACE(row.what);
        WireseatRun sandbox;
        ASSERT_TRUE(sandbox.isValid());
        // A null home unsets HOME, and an empty string keeps it set but empty. The rows with
        // "home" leave HOME untouched.
        if (row.home == nullptr) {
            sandbox.setEnv(QStringLiteral("HOME"), QString());
        } else if (*row.home == '\0') {
            sandbox.setEnv(QStringLiteral("HOME"), QStringLiteral(""));
        }
        // The probe gets the first entry, the phones the second.
        const WireseatRun::Result result = install(sandbox,
                                                   { driver("bad", R"(, "vid": "0x8087")", row.driverType),
                                                     driver("phones", R"(, "vid": "0x18d1")") });
        EXPECT_EQ(result.out.toStdString(), "");
        EXPECT_EQ(result.err.toStdString(), row.err);
        EXPECT_EQ(result.exitCode, 0);
        QMap<QString, QByteArray> expected;
        // With a bad type, only the probe fails and both phones are installed. With no usable
        // HOME, all three matched devices fail, so nothing is written.
        if (row.bothWritten) {
            expected = { { packageFile("phones"), rule(kPhoneB) },
                         { ruleFile("phones", kPhoneA), rule(kPhoneA) },
                         { ruleFile("phones", kPhoneB), rule(kPhoneB) } };
        }
        QMap<QString, QByteArray> files = sandbox.files();
        // The log is dropped here; only the package and rule files are compared.
        files.remove(QStringLiteral("log/udevadm.log"));
        EXPECT_EQ(describe(files), describe(expected));
    }
}

// The fake udevadm is set to exit with code 1. Both rules are still written, one warning is
// printed per phone, and the exit code stays 0.
TEST(Install, AFailingUdevadmIsOnlyAWarning)
{
    WireseatRun sandbox;
    ASSERT_TRUE(sandbox.isValid());
    sandbox.setEnv(QStringLiteral("FAKE_UDEVADM_EXIT"), QStringLiteral("1"));
    const WireseatRun::Result result = install(sandbox, { driver("phones", R"(, "vid": "0x18d1")") });
    const std::string warning
        = "WARNING: udevadm failed (exit code 1); the rule applies when the device is next plugged.\n";
    EXPECT_EQ(result.out.toStdString(), "");
    // One warning per phone. After the failed reload no trigger runs for that device, as the calls
    // below show.
    EXPECT_EQ(result.err.toStdString(), warning + warning);
    EXPECT_EQ(result.exitCode, 0);
    QMap<QString, QByteArray> files = sandbox.files();
    files.remove(QStringLiteral("log/udevadm.log"));
    const QMap<QString, QByteArray> expected = { { packageFile("phones"), rule(kPhoneB) },
                                                 { ruleFile("phones", kPhoneA), rule(kPhoneA) },
                                                 { ruleFile("phones", kPhoneB), rule(kPhoneB) } };
    EXPECT_EQ(describe(files), describe(expected));
    // The rules were not read again: no trigger.
    EXPECT_EQ(joined(sandbox.udevadmCalls()), "control --reload\ncontrol --reload");
}

TEST(Install, WithoutUdevadmOnPathTheRuleIsOnlyWritten)
{
    WireseatRun sandbox;
    ASSERT_TRUE(sandbox.isValid());
    // PATH holds only a folder without udevadm, and relative entries that
    // would find the fake if the working folder were searched.
    QFile::copy(WireseatRun::fakeUdevadmDir() + QStringLiteral("/udevadm"),
                sandbox.workPath() + QStringLiteral("/udevadm"));
    // PATH holds the home folder, an empty entry, "." and a trailing empty entry.
    sandbox.setEnv(QStringLiteral("PATH"), sandbox.homePath() + QStringLiteral("::.:"));
    // Verbose, so stderr shows the two "wrote" lines and would also show any "running" line.
    const WireseatRun::Result result = install(sandbox, { driver("probe", R"(, "vid": "0x8087")") }, true);
    EXPECT_EQ(result.err.toStdString(),
              "wdi: wrote " + sandbox.homePath().toStdString()
                  + "/wireseat/probe/probe.rules\n"
                    "wdi: wrote "
                  + sandbox.rulesPath().toStdString() + "/70-wireseat-probe-8087_0a65.rules\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(sandbox.udevadmCalls().isEmpty());
    QMap<QString, QByteArray> files = sandbox.files();
    // The copied fake is the one extra file, so it is dropped before the comparison.
    files.remove(QStringLiteral("work/udevadm"));
    const QMap<QString, QByteArray> expected
        = { { packageFile("probe"), rule(kProbe) }, { ruleFile("probe", kProbe), rule(kProbe) } };
    EXPECT_EQ(describe(files), describe(expected));
}

TEST(Install, VerboseRunPrintsEntriesMatchTestsDevicesAndLibraryLines)
{
    WireseatRun sandbox;
    ASSERT_TRUE(sandbox.isValid());
    // Order matters. The probe fails the first entry on its vid, then matches the second on its
    // driver. Phone A matches the first entry, and phone B fails both.
    const WireseatRun::Result result = install(sandbox,
                                               { driver("phones", R"(, "vid": "0x18d1", "pid": "0x4ee0")"),
                                                 driver("probe", R"(, "driver": "cdc_acm")") },
                                               true);
    // Each pattern tested prints one line. A device that matches prints its fields, ending with a
    // line holding a single space.
    const std::string out = "name : phones\n\t'driver_type' : 0\n\t'filter_device' : 0\n"
                            "\tmatch vid : '0x18d1'\n\tmatch pid : '0x4ee0'\n"
                            "name : probe\n\t'driver_type' : 0\n\t'filter_device' : 0\n"
                            "\tmatch driver : 'cdc_acm'\n"
                            // The probe: the first entry fails on its vid, the second matches.
                            "Dev Vid = '0x8087' , searchVid = '0x18d1'  => doesn't match.\n"
                            "Dev Driver = 'cdc_acm' , searchDriver = 'cdc_acm'  => match\n"
                            "desc = Composite Probe\n"
                            "driver = cdc_acm\n"
                            "device_id = USB\\VID_8087&PID_0A65\\WSC0001\n"
                            "hardware_id = USB\\VID_8087&PID_0A65&REV_0100\n"
                            "compatible_id = USB\\Class_EF&SubClass_02&Prot_01\n"
                            "upper_filter = \n"
                            "driver_version = 0x00000000\n"
                            "driver_version parsed = 0.0.0.0\n"
                            "vid = 0x8087\n"
                            "pid = 0x0a65\n"
                            "mi = 0\n"
                            "isComposite = 1\n \n"
                            // The device without strings matches neither and is not printed.
                            "Dev Vid = '0x0483' , searchVid = '0x18d1'  => doesn't match.\n"
                            "Dev Driver = '' , searchDriver = 'cdc_acm'  => doesn't match.\n"
                            // The first phone matches the first entry.
                            "Dev Vid = '0x18d1' , searchVid = '0x18d1'  => match\n"
                            "Dev Pid = '0x4ee0' , searchPid = '0x4ee0'  => match\n"
                            "desc = Android\n"
                            "driver = \n"
                            "device_id = USB\\VID_18D1&PID_4EE0\\PH0001\n"
                            "hardware_id = USB\\VID_18D1&PID_4EE0&REV_0100\n"
                            "compatible_id = USB\\Class_00&SubClass_00&Prot_00\n"
                            "upper_filter = \n"
                            "driver_version = 0x00000000\n"
                            "driver_version parsed = 0.0.0.0\n"
                            "vid = 0x18d1\n"
                            "pid = 0x4ee0\n"
                            "mi = 0\n"
                            "isComposite = 0\n \n"
                            // The second phone fails on its pid, then on the driver.
                            "Dev Vid = '0x18d1' , searchVid = '0x18d1'  => match\n"
                            "Dev Pid = '0xd00d' , searchPid = '0x4ee0'  => doesn't match.\n"
                            "Dev Driver = '' , searchDriver = 'cdc_acm'  => doesn't match.\n";
    EXPECT_EQ(result.out.toStdString(), out);
    // For every matched device, stderr lists the package write, the rule write, then the reload
    // and the trigger. The fake udevadm appears under its full path, which shows it was found on
    // PATH.
    const std::string home = sandbox.homePath().toStdString();
    const std::string rules = sandbox.rulesPath().toStdString();
    const std::string udevadm = WireseatRun::fakeUdevadmDir().toStdString() + "/udevadm";
    EXPECT_EQ(result.err.toStdString(),
              "wdi: wrote " + home
                  + "/wireseat/probe/probe.rules\n"
                    "wdi: wrote "
                  + rules
                  + "/70-wireseat-probe-8087_0a65.rules\n"
                    "wdi: running "
                  + udevadm
                  + " control --reload\n"
                    "wdi: running "
                  + udevadm
                  + " trigger --action=add --subsystem-match=usb --attr-match=idVendor=8087 "
                    "--attr-match=idProduct=0a65\n"
                    "wdi: wrote "
                  + home
                  + "/wireseat/phones/phones.rules\n"
                    "wdi: wrote "
                  + rules
                  + "/70-wireseat-phones-18d1_4ee0.rules\n"
                    "wdi: running "
                  + udevadm
                  + " control --reload\n"
                    "wdi: running "
                  + udevadm
                  + " trigger --action=add --subsystem-match=usb --attr-match=idVendor=18d1 "
                    "--attr-match=idProduct=4ee0\n");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(Install, NoConfigurationTextReachesARuleOrUdevadm)
{
    // Quotes and line breaks in names are refused at load; every pattern may
    // hold them, and the device texts come from outside: the rule is built
    // from the ids alone.
    WireseatRun sandbox;
    ASSERT_TRUE(sandbox.isValid());
    // The vid pattern carries a quote, a rule assignment and a line break. Its first alternative,
    // 0x8087, still matches the probe, and the desc pattern likewise, so the probe gets the entry.
    const WireseatRun::Result result = install(
        sandbox,
        { driver("p", R"(, "vid": "0x8087|\", RUN+=\"/bin/x\"\n", "desc": "Composite Probe|\"\n")") });
    EXPECT_EQ(result.err.toStdString(), "");
    EXPECT_EQ(result.exitCode, 0);
    const QMap<QString, QByteArray> files = sandbox.files();
    // The rule and the package text equal rule(kProbe), which shows no pattern text reached them.
    EXPECT_EQ(files.value(ruleFile("p", kProbe)), rule(kProbe));
    EXPECT_EQ(files.value(packageFile("p")), rule(kProbe));
    // The calls carry only the probe's ids, with nothing from the patterns.
    EXPECT_EQ(joined(sandbox.udevadmCalls()), joined(udevadmCallsFor(kProbe)));
}
