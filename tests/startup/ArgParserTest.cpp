// The console command line: one row per command line, with the result, the
// parsed record, every line logged, the settings the parser changes, the
// registered tools, the log level and the later validity test.
//
// Each row runs in a temporary folder holding the fixture files (relative
// paths name them) and is parsed twice, once with the single-target download
// setting on and once off beforehand, so a row shows whether the parser
// writes that setting or leaves it.

#include "ArgParser.h"
#include "ExternalToolManager.h"
#include "FMConst.h"
#include "FlashUtils.h"
#include "MessageHandler.h"
#include "MessageLogRecorder.h"
#include "TestUtils.h"
#include "Vorteq.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<LOGLEVEL, QString>>;

// Stands for the help text in expected lines.
const QString HELP = QStringLiteral("@HELP@");
// Stands for the temporary folder in arguments and expected texts.
const QString DIR = QStringLiteral("@D");

// Logged at LOG_INFO right after the help text when a parse ends without any flash file; the rows
// expect result 1 for it, including the row with no words at all.
const QString NO_FLASH_FILE = QStringLiteral(
    "Please specify a .zip, .tgz, .xml or .json file (\"-f\" option) \n\t to start flashing");

// What a row expects the parser to do with FMConst::USE_TRELK_SOLO. Each row is run once with the
// setting off and once with it on, so only a row that writes the setting gives the same value on
// both passes.
enum class Solo
{
    // The parser leaves the setting alone, so afterwards it still holds whatever the pass set
    // before parsing; every row that fails with an error uses this.
    Untouched,
    // The parser is expected to switch the setting on, whatever it was before.
    On,
    // The parser is expected to switch the setting off. Among the successful rows, each one that
    // gives a SoC serial (--soc-sn, --dnx-sn or an abbreviation of them) expects this.
    Off
};

// One command line and everything expected from parsing it. The rows are written as positional
// aggregate initialisers in field order (name, args, result, expect, lines, solo, unzip, logLevel,
// adb, fastboot, valid, validError), so reordering or inserting fields silently shifts the meaning
// of every row that sets the later ones.
struct Case
{
    // Shown in the gtest trace so a failure names the row and which pass it was.
    const char* name;
    // The words after the program name; "@D" in any word is replaced by the temporary folder
    // before parsing, and relative names resolve against that folder because it is the current
    // directory.
    QStringList args;
    // The return value of ArgParser::generateTask. In this table 0 is a parse ready to run, 1 is
    // help, 12 is a missing option value, 13 is an incomplete clean-eMMC request, 18 is a bad
    // time-out or parameter format, and 11 covers the other invalid values.
    int result;
    // Applied to a default record: the fields the row expects (checked for
    // results 0 and 1).
    std::function<void(ArgParser::Options&)> expect;
    // Every ERROR, WARNING and INFO line of the parse, in order.
    Lines lines;
    // Most successful rows expect the parser to switch the single-target setting on, so that is
    // the default; error rows override it with Solo::Untouched.
    Solo solo = Solo::On;
    // Expected value of both FMConst::ALWAYS_UNZIP_FLAG and ALWAYS_UNZIP_FLAG_ARTIFACTORY
    // afterwards. Only the rows that pass --always-unzip, or its abbreviation --alw, set it.
    bool unzip = false;
    // The message log's level afterwards; -1: unchanged.
    int logLevel = -1;
    // Registered tool paths; null: none registered.
    QString adb = QString();
    // Same rule as adb: the expected absolute path, or a null string when fastboot must not appear
    // among the registered tools.
    QString fastboot = QString();
    // The validity test (results 0 and 1) and its ERROR line, if any.
    bool valid = true;
    // Checked with isNull, so a null string means isValid must log nothing at all; an empty string
    // would instead expect one ERROR line with empty text.
    QString validError = QString();
};

// The expect function for rows that want the default record. Rows whose result is not 0 or 1 also
// use it, because their record is never compared.
void none(ArgParser::Options&) { }

// Expected ERROR text when an option that needs a value is the last word. The option is quoted
// exactly as typed: err("-f") gives Missing argument for "-f".
QString err(const char* option)
{
    return QStringLiteral("Missing argument for \"%1\"").arg(QLatin1String(option));
}

// Expected WARNING text for a word the parser ignores. The word is quoted exactly as typed,
// including any "=value" part, for example "--cli=1".
QString warn(const char* word)
{
    return QStringLiteral("Invalid option: %1").arg(QLatin1String(word));
}

// Checked first in clean-eMMC mode: with --clean-emmc alone only this line is logged, not the
// firmware one as well. Either --soc-sn or --dnx-sn satisfies it.
const QString CLEAN_NO_SOC
    = QStringLiteral("Please specify a soc serial number (using --soc-sn) to use the clean emmc option");
// Logged when a serial is given but a firmware file is missing, either because it was not named or
// because a named file does not exist (missing.bin in the rows).
const QString CLEAN_NO_FW
    = QStringLiteral("Please specify the fw DnX and the corresponding image (using --fw-dnx "
                     "and --fw-image) to use the clean emmc option");
// First of the two ERROR lines for a device manager level that is out of range (6 or 9) or is not
// a number; the second line is DM_LEVEL_INVALID.
const QString DM_LEVEL_RANGE = QStringLiteral(
    "Input a number between [0, 5] for device manager log level\nFor more infomation, see output of --help");
// Second line of that pair; the rows expect result 11 for both the range and the non-number case.
const QString DM_LEVEL_INVALID = QStringLiteral("Invalid option for device manager log level");
// Unlike the device manager level, a numeric -l outside [0, 5] is clamped with a warning, so only
// a non-number (the "seven" row) produces this pair of lines.
const QString LEVEL_RANGE = QStringLiteral(
    "Input a number between [0, 5] for log level\nFor more infomation, see output of --help");
// Follows LEVEL_RANGE in the "log level seven" row.
const QString LEVEL_INVALID = QStringLiteral("Invalid option for log level");

// The whole table of rows, built afresh for each run of the CommandLines test. The comment lines
// inside it only group the rows; the order of the rows has no effect on the checks.
std::vector<Case> cases()
{
    using O = ArgParser::Options;
    // quint64 all ones, captured by value by the row that expects it. The same number is the
    // record's default detection time-out, as DefaultsAndCleanEmmcValidity checks.
    const quint64 allOnes = std::numeric_limits<quint64>::max();
    // Each row lists name, args, result, expect and lines, then only as many of the trailing
    // fields as it needs; omitted fields keep the defaults declared in Case.
    return {
        // ---- Flash file kinds ----
        { "short -f with a JSON flash file",
          { "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          {} },
        { "XML flash file",
          { "-f", "flash.xml" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.xml"); },
          {} },
        { "hardware file",
          { "--flash-file", "hardware.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("hardware.json"); },
          {} },
        { "existing archive",
          { "--flash-file=build.zip" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("build.zip"); },
          {} },
        { "missing .json parses, fails the validity test",
          { "-f", "missing.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("missing.json"); },
          {},
          Solo::On,
          false,
          -1,
          QString(),
          QString(),
          false,
          QStringLiteral("flash file 'missing.json' doesn't exist") },
        { "missing .tar.gz is an expected archive",
          { "-f", "missing.tar.gz" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("missing.tar.gz"); },
          {},
          Solo::On,
          false,
          -1,
          QString(),
          QString(),
          false,
          QStringLiteral("flash file 'missing.tar.gz' doesn't exist") },
        { "text file is no flash file",
          { "-f", "notes.txt" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("Unknown flash file type: notes.txt") },
            { LOG_ERROR, QStringLiteral("Invalid option") } },
          Solo::Untouched },
        { "JSON file without a flash object",
          { "-f", "no-flash-object.json" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("Unknown flash file type: no-flash-object.json") },
            { LOG_ERROR, QStringLiteral("Invalid option") } },
          Solo::Untouched },
        { "missing file of an unknown kind",
          { "-f", "missing.bin" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("Unknown flash file type: missing.bin") },
            { LOG_ERROR, QStringLiteral("Invalid option") } },
          Solo::Untouched },
        { "zip-file takes any file unchecked",
          { "-z", "notes.txt" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("notes.txt"); },
          {} },
        { "zip-file long form, later flash file wins",
          { "--zip-file", "build.zip", "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          {} },
        { "-f without its value", { "-d", "-f" }, 12, none, { { LOG_ERROR, err("-f") } }, Solo::Untouched },

        // ---- No flash file, help ----
        { "no options at all", {}, 1, none, { { LOG_INFO, HELP }, { LOG_INFO, NO_FLASH_FILE } } },
        { "options but no flash file",
          { "-c", "conf", "--cli" },
          1,
          [](O& o) { o.configuration = QStringLiteral("conf"); },
          { { LOG_INFO, HELP }, { LOG_INFO, NO_FLASH_FILE } } },
        { "-h stops at once",
          { "-d", "-h", "-f", "flash.json" },
          1,
          [](O& o) { o.deamon = true; },
          { { LOG_INFO, HELP } },
          Solo::Untouched },
        { "--help", { "--help" }, 1, none, { { LOG_INFO, HELP } }, Solo::Untouched },
        { "abbreviated help", { "--he" }, 1, none, { { LOG_INFO, HELP } }, Solo::Untouched },

        // ---- Flags, short forms, clusters, abbreviations, permutation ----
        { "every flag in long form",
          { "--skip-flash", "--debuglog", "--test-flashfile", "--deamon", "--always-unzip", "--cli", "-f",
            "flash.json" },
          0,
          [](O& o) {
              // --cli appears in the arguments but no record field is compared for it, so it only
              // has to parse without a warning.
              o.flashFile = QStringLiteral("flash.json");
              // Chained assignment: every flag field becomes true. This row also sets unzip,
              // because --always-unzip writes the FMConst unzip flags as well as the record field.
              o.skipFlash = o.debugLog = o.testFlashFile = o.deamon = o.alwaysUnzip = true;
          },
          {},
          Solo::On,
          true },
        { "debug-log flag",
          { "--debug-log", "-f", "flash.json" },
          0,
          [](O& o) {
              // Both spellings, --debug-log here and --debuglog above, are expected to set the
              // same field.
              o.flashFile = QStringLiteral("flash.json");
              o.debugLog = true;
          },
          {} },
        { "short options clustered and joined",
          { "-dt", "-cconf", "-xinner.xml", "-fflash.json" },
          0,
          [](O& o) {
              // "-fflash.json" is the -f option with its value joined to it.
              o.flashFile = QStringLiteral("flash.json");
              // "-cconf" gives "conf": the rest of the word after -c is the value.
              o.configuration = QStringLiteral("conf");
              o.xmlFilename = QStringLiteral("inner.xml");
              // "-dt" is a cluster of the two flags -d and -t.
              o.deamon = o.testFlashFile = true;
          },
          {} },
        { "unambiguous abbreviations and = forms",
          { "--conf=c1", "--skip", "--os", "OS1", "--dnx=DNX1", "--time=5", "--alw", "--debug",
            "--flash-filen", "in.xml", "--zip=build.zip", "--enable", "g1", "--device-d=9", "--device-m=4",
            "--reb=0", "--fru=F" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("build.zip");
              o.configuration = QStringLiteral("c1");
              o.osSerial = QStringLiteral("OS1");
              // "--dnx=DNX1" abbreviates --dnx-sn, which writes the same SoC serial field as
              // --soc-sn.
              o.socSerial = QStringLiteral("DNX1");
              o.timeout = 5;
              o.skipFlash = o.alwaysUnzip = o.debugLog = true;
              o.xmlFilename = QStringLiteral("in.xml");
              // "--enable" abbreviates --enable-group; true marks the group as enabled.
              o.groups.insert(QStringLiteral("g1"), true);
              // The abbreviations "--device-d" and "--device-m" are unambiguous only because of
              // their next letter; "--de" alone is ambiguous in the next row.
              o.deviceDetectionTimeout = 9;
              o.deviceManagerLogLevel = 4;
              // "--reb=0" takes the attached value, so the default of 1 becomes 0.
              o.reboot = 0;
              o.fruValue = QStringLiteral("F");
          },
          {},
          Solo::Off,
          true },
        { "ambiguous abbreviations and unknown options only warn",
          { "--fw", "x1", "--flash-fi", "--de", "--bogus", "-q", "--cli=1", "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          { { LOG_WARNING, warn("--fw") },
            { LOG_WARNING, warn("--flash-fi") },
            { LOG_WARNING, warn("--de") },
            { LOG_WARNING, warn("--bogus") },
            { LOG_WARNING, warn("-q") },
            { LOG_WARNING, warn("--cli=1") } } },
        { "the options not handled only warn, quoting the last word taken",
          { "--board",
            "b1",
            "--board=b2",
            "--flashfile-type",
            "json",
            "--search-only",
            "--status-server",
            "7",
            "--status-server=8",
            "--status-server-port",
            "80",
            "--status-server-max-clients",
            "3",
            "--wait-client-timeout",
            "9",
            "--buildvariant",
            "user",
            "--get-latest-version",
            "--get-latest-version=1.2",
            "-f",
            "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          { { LOG_WARNING, warn("b1") },
            { LOG_WARNING, warn("--board=b2") },
            { LOG_WARNING, warn("json") },
            { LOG_WARNING, warn("--search-only") },
            { LOG_WARNING, warn("--status-server") },
            { LOG_WARNING, warn("--status-server=8") },
            { LOG_WARNING, warn("80") },
            { LOG_WARNING, warn("3") },
            { LOG_WARNING, warn("9") },
            { LOG_WARNING, warn("user") },
            { LOG_WARNING, warn("--get-latest-version") },
            { LOG_WARNING, warn("--get-latest-version=1.2") } } },
        { "words that are not options are skipped",
          { "stray", "-f", "flash.json", "more", "--deamon" },
          0,
          [](O& o) {
              // Stray words before and after the options are skipped silently, and an option after
              // them ("--deamon") is still parsed.
              o.flashFile = QStringLiteral("flash.json");
              // The only flag set, because "--deamon" comes after the stray word "more" and is
              // still read.
              o.deamon = true;
          },
          {} },
        { "-- ends the options",
          { "-f", "flash.json", "--", "--deamon", "-t" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          {} },
        { "build-info-output sets the path without a warning",
          { "--build-info-output", "out/info.json", "-f", "flash.json" },
          0,
          [](O& o) {
              // --build-info-output fills its field and logs nothing, unlike the other options in
              // the previous rows that take a value and only warn.
              o.flashFile = QStringLiteral("flash.json");
              o.buildInfoOutput = QStringLiteral("out/info.json");
          },
          {} },
        { "configuration, inner file, serials, groups",
          { "--configuration",
            "conf",
            "--xml-filename",
            "a.xml",
            "--flash-filename",
            "b.xml",
            "--os-sn",
            "OS1",
            "--soc-sn",
            "SOC1",
            "--dnx-sn",
            "SOC2",
            "--enable-group",
            "g",
            "--disable-group",
            "g",
            "--disable-group",
            "h",
            "--fw-dnx",
            "d.bin",
            "--fw-image",
            "i.bin",
            "-f",
            "flash.json" },
          0,
          [](O& o) {
              // Each option in this row is given in its long form, and the later occurrence of a
              // field decides.
              o.flashFile = QStringLiteral("flash.json");
              o.configuration = QStringLiteral("conf");
              // Both --xml-filename and --flash-filename write this field; the later value, b.xml,
              // wins.
              o.xmlFilename = QStringLiteral("b.xml");
              o.osSerial = QStringLiteral("OS1");
              // --dnx-sn SOC2 comes after --soc-sn SOC1 and replaces it, showing that both options
              // share one field.
              o.socSerial = QStringLiteral("SOC2");
              // --enable-group g then --disable-group g leaves a single entry for g holding false:
              // the map keeps one value per group name, and the last option wins.
              o.groups.insert(QStringLiteral("g"), false);
              // A group named only by --disable-group is stored with false.
              o.groups.insert(QStringLiteral("h"), false);
              o.fwDnx = QStringLiteral("d.bin");
              o.fwImage = QStringLiteral("i.bin");
          },
          {},
          Solo::Off },
        { "-c without its value",
          { "-f", "flash.json", "-c" },
          12,
          none,
          { { LOG_ERROR, err("-c") } },
          Solo::Untouched },
        { "-x without its value", { "-x" }, 12, none, { { LOG_ERROR, err("-x") } }, Solo::Untouched },
        { "--os-sn without its value",
          { "-f", "flash.json", "--os-sn" },
          12,
          none,
          { { LOG_ERROR, err("--os-sn") } },
          Solo::Untouched },

        // ---- Vendor and product ids ----
        { "vid and pid in hexadecimal, with and without 0x",
          { "--vid", "8087", "--pid=0x0A65", "-f", "flash.json" },
          0,
          [](O& o) {
              // "8087" has no 0x prefix yet is read as hexadecimal 0x8087, not as decimal 8087.
              o.flashFile = QStringLiteral("flash.json");
              o.vid = 0x8087;
              // "--pid=0x0A65": the prefix and uppercase digits are accepted.
              o.pid = 0x0a65;
          },
          {} },
        { "vid with 0x",
          { "--vid", "0x8087", "-f", "flash.json" },
          0,
          [](O& o) {
              // With the prefix, the vid gives the same value as "8087" without it.
              o.flashFile = QStringLiteral("flash.json");
              o.vid = 0x8087;
          },
          {} },
        { "vid zz",
          { "--vid", "zz", "-f", "flash.json" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid Vendor ID (zz)") } },
          Solo::Untouched },
        { "vid too large for 16 bits",
          { "--vid=10000" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid Vendor ID (10000)") } },
          Solo::Untouched },
        { "pid zz",
          { "--pid", "zz" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid Product ID (zz)") } },
          Solo::Untouched },
        { "pid without vid parses, fails the validity test",
          { "--pid", "0a65", "-f", "flash.json" },
          0,
          [](O& o) {
              // The parse succeeds without a vid; the rule that a pid needs a vid is enforced only
              // by isValid, which logs the ERROR in validError.
              o.flashFile = QStringLiteral("flash.json");
              o.pid = 0x0a65;
          },
          {},
          Solo::On,
          false,
          -1,
          QString(),
          QString(),
          false,
          QStringLiteral("Product ID can not be specified without Vendor ID") },
        { "--vid without its value",
          { "-f", "flash.json", "--vid" },
          12,
          none,
          { { LOG_ERROR, err("--vid") } },
          Solo::Untouched },

        // ---- Device manager log level (optional argument) ----
        { "device-mgr-log-level as the last word gives 5",
          { "-f", "flash.json", "--device-mgr-log-level" },
          0,
          [](O& o) {
              // --device-mgr-log-level takes an optional value: given as the last word with
              // nothing after it, it yields 5, not the default 3.
              o.flashFile = QStringLiteral("flash.json");
              o.deviceManagerLogLevel = 5;
          },
          {} },
        { "device-mgr-log-level before -f gives 5 and -f is parsed",
          { "--device-mgr-log-level", "-f", "flash.json" },
          0,
          [](O& o) {
              // The next word "-f" starts with a dash, so it is not taken as the level; it is
              // parsed as an option and the level becomes 5.
              o.flashFile = QStringLiteral("flash.json");
              o.deviceManagerLogLevel = 5;
          },
          {} },
        { "device-mgr-log-level takes the next word",
          { "--device-mgr-log-level", "2", "-f", "flash.json" },
          0,
          [](O& o) {
              // A bare number in the next word is taken as the level.
              o.flashFile = QStringLiteral("flash.json");
              o.deviceManagerLogLevel = 2;
          },
          {} },
        { "device-mgr-log-level=0",
          { "--device-mgr-log-level=0", "-f", "flash.json" },
          0,
          [](O& o) {
              // 0 is the lowest accepted level and is stored as given.
              o.flashFile = QStringLiteral("flash.json");
              o.deviceManagerLogLevel = 0;
          },
          {} },
        { "device-mgr-log-level=5, the highest level",
          { "--device-mgr-log-level=5", "-f", "flash.json" },
          0,
          [](O& o) {
              // 5 is the highest accepted level; 6 in the next row fails with result 11.
              o.flashFile = QStringLiteral("flash.json");
              o.deviceManagerLogLevel = 5;
          },
          {} },
        { "device-mgr-log-level=6, one above the highest",
          { "--device-mgr-log-level=6", "-f", "flash.json" },
          11,
          none,
          { { LOG_ERROR, DM_LEVEL_RANGE }, { LOG_ERROR, DM_LEVEL_INVALID } },
          Solo::Untouched },
        { "device-mgr-log-level=9",
          { "--device-mgr-log-level=9", "-f", "flash.json" },
          11,
          none,
          { { LOG_ERROR, DM_LEVEL_RANGE }, { LOG_ERROR, DM_LEVEL_INVALID } },
          Solo::Untouched },
        { "device-mgr-log-level with a next word that is no number",
          { "--device-mgr-log-level", "two" },
          11,
          none,
          { { LOG_ERROR, DM_LEVEL_RANGE }, { LOG_ERROR, DM_LEVEL_INVALID } },
          Solo::Untouched },

        // ---- Reboot (optional argument) ----
        { "reboot alone gives 1",
          { "--reboot", "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          {} },
        { "reboot with the word 0",
          { "--reboot", "0", "-f", "flash.json" },
          0,
          [](O& o) {
              // --reboot is followed by "-f" here, so no value is taken and the default 1 is kept,
              // which the "reboot alone" row shows by leaving reboot unset.
              o.flashFile = QStringLiteral("flash.json");
              // The separate word "0" is taken as the reboot value.
              o.reboot = 0;
          },
          {} },
        { "reboot=-3 gives 3",
          { "--reboot=-3", "-f", "flash.json" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("flash.json");
              // The row expects the magnitude of the value: -3 becomes 3.
              o.reboot = 3;
          },
          {} },
        { "reboot with a word that is no number gives 0",
          { "--reboot", "abc", "-f", "flash.json" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("flash.json");
              // A word that is not a number is still consumed as the value and gives 0; no warning
              // or error is logged.
              o.reboot = 0;
          },
          {} },
        { "reboot with the lowest int is capped",
          { "--reboot=-2147483648", "-f", "flash.json" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("flash.json");
              // The magnitude of -2147483648 does not fit in an int, so the row expects
              // std::numeric_limits<int>::max().
              o.reboot = std::numeric_limits<int>::max();
          },
          {} },

        // ---- Time-outs, kept exactly as given ----
        { "timeout 0",
          { "--timeout", "0", "-f", "flash.json" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("flash.json");
              // Time-outs are stored without clamping; 0 stays 0.
              o.timeout = 0;
          },
          {} },
        { "timeout -5",
          { "--timeout", "-5", "-f", "flash.json" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("flash.json");
              // A negative time-out is accepted and kept as -5.
              o.timeout = -5;
          },
          {} },
        { "timeout beyond a 32-bit millisecond timer stays exact",
          { "--timeout=2147483647", "-f", "flash.json" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("flash.json");
              // 2147483647 is the largest int and is kept exactly; 2147483648, one more, fails
              // with 18 in a later row.
              o.timeout = 2147483647;
          },
          {} },
        { "timeout not a number",
          { "--timeout", "abc", "-f", "flash.json" },
          18,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid value for --timeout") } },
          Solo::Untouched },
        { "timeout too large for an int",
          { "--timeout", "2147483648" },
          18,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid value for --timeout") } },
          Solo::Untouched },
        { "timeout without value",
          { "-f", "flash.json", "--timeout" },
          12,
          none,
          { { LOG_ERROR, err("--timeout") } },
          Solo::Untouched },
        { "detection time-out of 2^32 ms stays exact",
          { "--device-detection-timeout", "4294967296", "-f", "flash.json" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("flash.json");
              // 4294967296 is 2^32 and needs more than 32 bits, so the field holds 64-bit values.
              o.deviceDetectionTimeout = 4294967296ULL;
          },
          {} },
        { "detection time-out 0 and all ones",
          { "--device-detection-timeout=0", "--device-detection-timeout", "18446744073709551615", "-f",
            "flash.json" },
          0,
          [allOnes](O& o) {
              // The option is given twice, first =0 then all ones; the later value replaces the
              // earlier one.
              o.flashFile = QStringLiteral("flash.json");
              // 18446744073709551615 is the largest quint64, the same value as allOnes.
              o.deviceDetectionTimeout = allOnes;
          },
          {} },
        { "detection time-out 0",
          { "--device-detection-timeout=0", "-f", "flash.json" },
          0,
          [](O& o) {
              o.flashFile = QStringLiteral("flash.json");
              // 0 is a valid detection time-out, unlike -1, which fails with 18.
              o.deviceDetectionTimeout = 0;
          },
          {} },
        { "detection time-out not a number",
          { "--device-detection-timeout", "5s" },
          18,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid value for --device-detection-timeout") } },
          Solo::Untouched },
        { "negative detection time-out",
          { "--device-detection-timeout", "-1" },
          18,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid value for --device-detection-timeout") } },
          Solo::Untouched },
        { "detection time-out above 64 bits",
          { "--device-detection-timeout", "18446744073709551616" },
          18,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid value for --device-detection-timeout") } },
          Solo::Untouched },

        // ---- Parameter values and the FRU value ----
        { "parameter values: key before the first =, later value replaces",
          { "--set-parameter-value", "a=b=c", "--set-parameter-value=k=1", "--set-parameter-value", "k=2",
            "-f", "flash.json" },
          0,
          [](O& o) {
              // The key ends at the first '=': "a=b=c" gives key a with value b=c.
              o.flashFile = QStringLiteral("flash.json");
              o.parameterValues.insert(QStringLiteral("a"), QStringLiteral("b=c"));
              // k is given twice, "k=1" attached and "k=2" as the next word; the map keeps only
              // the later value.
              o.parameterValues.insert(QStringLiteral("k"), QStringLiteral("2"));
          },
          {} },
        { "parameter value beginning with =",
          { "--set-parameter-value", "=x", "-f", "flash.json" },
          18,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid value format for --set-parameter-value") } },
          Solo::Untouched },
        { "parameter value without =",
          { "--set-parameter-value", "key" },
          18,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid value format for --set-parameter-value") } },
          Solo::Untouched },
        { "parameter value with an empty value",
          { "--set-parameter-value", "key=" },
          18,
          none,
          { { LOG_ERROR, QStringLiteral("Invalid value format for --set-parameter-value") } },
          Solo::Untouched },
        { "parameter value empty after =",
          { "--set-parameter-value=", "-f", "flash.json" },
          12,
          none,
          { { LOG_ERROR, QStringLiteral("Missing value for --set-parameter-value") } },
          Solo::Untouched },
        { "parameter value empty word",
          { "--set-parameter-value", "", "-f", "flash.json" },
          12,
          none,
          { { LOG_ERROR, QStringLiteral("Missing value for --set-parameter-value") } },
          Solo::Untouched },
        { "parameter value missing at the end",
          { "-f", "flash.json", "--set-parameter-value" },
          12,
          none,
          { { LOG_ERROR, err("--set-parameter-value") } },
          Solo::Untouched },
        { "fru value",
          { "--fru-value", "F1", "-f", "flash.json" },
          0,
          [](O& o) {
              // Alone, a FRU value parses; it is the combination with --set-parameter-value that
              // fails, and the error text names whichever of the two came second.
              o.flashFile = QStringLiteral("flash.json");
              o.fruValue = QStringLiteral("F1");
          },
          {} },
        { "fru value then parameter value",
          { "--fru-value", "F1", "--set-parameter-value", "a=b", "-f", "flash.json" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("--set-parameter-value and --fru-value are mutually exclusive") } },
          Solo::Untouched },
        { "an empty fru value counts as given",
          { "--fru-value=", "--set-parameter-value", "a=b" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("--set-parameter-value and --fru-value are mutually exclusive") } },
          Solo::Untouched },
        { "parameter value then fru value",
          { "--set-parameter-value", "a=b", "--fru-value", "F1" },
          11,
          none,
          { { LOG_ERROR, QStringLiteral("--fru-value and --set-parameter-value are mutually exclusive") } },
          Solo::Untouched },

        // ---- External tools ----
        { "adb and fastboot executables are registered by absolute path",
          { "--adb", "tool-exe", "--fastboot", "@D/tool-exe", "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          {},
          Solo::On,
          false,
          -1,
          QStringLiteral("@D/tool-exe"),
          QStringLiteral("@D/tool-exe") },
        { "adb that does not exist",
          { "--adb", "no-such-adb", "-f", "flash.json" },
          11,
          none,
          { { LOG_ERROR,
              QStringLiteral("Invalid adb file 'no-such-adb': File not found or not an executable file") } },
          Solo::Untouched },
        { "fastboot that is not executable",
          { "--fastboot=tool-plain" },
          11,
          none,
          { { LOG_ERROR,
              QStringLiteral(
                  "Invalid fastboot file 'tool-plain': File not found or not an executable file") } },
          Solo::Untouched },
        { "adb naming a folder",
          { "--adb", "@D/tools-dir" },
          11,
          none,
          { { LOG_ERROR,
              QStringLiteral("Invalid adb file '@D/tools-dir': File not found or not an executable file") } },
          Solo::Untouched },

        // ---- Message log level ----
        { "log level 7 is clamped to 5",
          { "-l", "7", "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          { { LOG_WARNING, QStringLiteral("Log level must in [0, 5], convert 7 to 5") } },
          Solo::On,
          false,
          LOG_TRACE },
        { "log level 010 is octal 8, clamped",
          { "--log-level", "010", "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          { { LOG_WARNING, QStringLiteral("Log level must in [0, 5], convert 010 to 5") } },
          Solo::On,
          false,
          LOG_TRACE },
        { "log level -1 is clamped to 0",
          { "-l", "-1", "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          { { LOG_WARNING, QStringLiteral("Log level must in [0, 5], convert -1 to 0") } },
          Solo::On,
          false,
          LOG_FATAL },
        { "log level in hexadecimal",
          { "--log-level=0x2", "-f", "flash.json" },
          0,
          [](O& o) { o.flashFile = QStringLiteral("flash.json"); },
          {},
          Solo::On,
          false,
          LOG_WARNING },
        { "log level seven",
          { "-l", "seven", "-f", "flash.json" },
          11,
          none,
          { { LOG_ERROR, LEVEL_RANGE }, { LOG_ERROR, LEVEL_INVALID } },
          Solo::Untouched },

        // ---- Clean eMMC ----
        { "clean eMMC with serial and both firmware files",
          { "--clean-emmc", "--soc-sn", "SOC1", "--fw-dnx", "dnx.bin", "--fw-image", "image.bin" },
          0,
          [](O& o) {
              // With --clean-emmc and no -f, the flash file becomes the literal "none" and the
              // result is 0, not the help result 1.
              o.flashFile = QStringLiteral("none");
              o.cleanEmmc = true;
              // The serial needed by clean eMMC is the SoC serial, given here by --soc-sn.
              o.socSerial = QStringLiteral("SOC1");
              o.fwDnx = QStringLiteral("dnx.bin");
              o.fwImage = QStringLiteral("image.bin");
          },
          {},
          Solo::Off },
        { "clean eMMC replaces a flash file by none",
          { "-f", "flash.json", "--clean-emmc", "--dnx-sn", "SOC1", "--fw-dnx", "dnx.bin", "--fw-image",
            "image.bin" },
          0,
          [](O& o) {
              // A given -f flash.json is replaced by "none" in clean-eMMC mode.
              o.flashFile = QStringLiteral("none");
              o.cleanEmmc = true;
              // --dnx-sn fills the same field that --soc-sn fills in the row above.
              o.socSerial = QStringLiteral("SOC1");
              o.fwDnx = QStringLiteral("dnx.bin");
              o.fwImage = QStringLiteral("image.bin");
          },
          {},
          Solo::Off },
        { "clean eMMC alone",
          { "--clean-emmc" },
          13,
          none,
          { { LOG_ERROR, CLEAN_NO_SOC } },
          Solo::Untouched },
        { "clean eMMC without a serial",
          { "--clean-emmc", "--fw-dnx", "dnx.bin", "--fw-image", "image.bin" },
          13,
          none,
          { { LOG_ERROR, CLEAN_NO_SOC } },
          Solo::Untouched },
        { "clean eMMC without firmware files",
          { "--clean-emmc", "--dnx-sn", "SOC1" },
          13,
          none,
          { { LOG_ERROR, CLEAN_NO_FW } },
          Solo::Untouched },
        { "clean eMMC with a missing image",
          { "--clean-emmc", "--soc-sn", "S", "--fw-dnx", "dnx.bin", "--fw-image", "missing.bin" },
          13,
          none,
          { { LOG_ERROR, CLEAN_NO_FW } },
          Solo::Untouched },
        { "clean eMMC with a missing DnX",
          { "--clean-emmc", "--soc-sn", "S", "--fw-dnx", "missing.bin", "--fw-image", "image.bin" },
          13,
          none,
          { { LOG_ERROR, CLEAN_NO_FW } },
          Solo::Untouched },
    };
}

// Replaces every "@D" with the folder path. The text is taken by value, so the table's strings are
// left as they are; it is used on arguments, expected log lines and expected tool paths.
QString expand(QString text, const QString& dir)
{
    return text.replace(DIR, dir);
}

// An argv array over copies of the words, as the driver builds one.
class Argv
{
public:
    // Builds argc and argv as a C main would receive them: the program name first, then each word
    // in the local 8-bit encoding, then a null pointer.
    explicit Argv(const QStringList& args)
    {
        // argv[0] is the program name, so argc() counts one more than the number of row words.
        m_words.push_back(QByteArrayLiteral("vorteqlitecli"));
        for (const QString& word : args) {
            m_words.push_back(word.toLocal8Bit());
        }
        // The pointers are taken only after m_words is complete, so a later push_back cannot move
        // the buffers they point into.
        for (QByteArray& word : m_words) {
            m_pointers.push_back(word.data());
        }
        // argv[argc] is a null pointer, as in a real main.
        m_pointers.push_back(nullptr);
    }
    int argc() const { return int(m_words.size()); }
    // The pointers refer into m_words, so they are valid only while this Argv lives; it is kept
    // alive across the generateTask call.
    char** argv() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_words;
    std::vector<char*> m_pointers;
};

// Compares the parsed record with the expected one field by field, so each mismatch is reported
// under its own field name. A new Options field is not checked until it is added here.
void expectSameOptions(const ArgParser::Options& actual, const ArgParser::Options& expected)
{
    EXPECT_EQ(actual.flashFile, expected.flashFile);
    EXPECT_EQ(actual.xmlFilename, expected.xmlFilename);
    EXPECT_EQ(actual.configuration, expected.configuration);
    EXPECT_EQ(actual.groups, expected.groups);
    EXPECT_EQ(actual.parameterValues, expected.parameterValues);
    EXPECT_EQ(actual.vid, expected.vid);
    EXPECT_EQ(actual.pid, expected.pid);
    EXPECT_EQ(actual.osSerial, expected.osSerial);
    EXPECT_EQ(actual.socSerial, expected.socSerial);
    EXPECT_EQ(actual.fwDnx, expected.fwDnx);
    EXPECT_EQ(actual.fwImage, expected.fwImage);
    EXPECT_EQ(actual.reboot, expected.reboot);
    EXPECT_EQ(actual.fruValue, expected.fruValue);
    // QString equality treats a null string and an empty string as equal, so nullness is compared
    // as well. That separates no --fru-value (null) from "--fru-value=" (empty), which the
    // mutual-exclusion rows treat as given.
    EXPECT_EQ(actual.fruValue.isNull(), expected.fruValue.isNull());
    EXPECT_EQ(actual.timeout, expected.timeout);
    EXPECT_EQ(actual.deviceDetectionTimeout, expected.deviceDetectionTimeout);
    EXPECT_EQ(actual.buildInfoOutput, expected.buildInfoOutput);
    EXPECT_EQ(actual.skipFlash, expected.skipFlash);
    EXPECT_EQ(actual.testFlashFile, expected.testFlashFile);
    EXPECT_EQ(actual.deamon, expected.deamon);
    EXPECT_EQ(actual.alwaysUnzip, expected.alwaysUnzip);
    EXPECT_EQ(actual.cleanEmmc, expected.cleanEmmc);
    EXPECT_EQ(actual.debugLog, expected.debugLog);
    EXPECT_EQ(actual.deviceManagerLogLevel, expected.deviceManagerLogLevel);
}

// Creates a small file with a shell-script body and the given permissions. The && chain stops at
// the first failing step and returns false.
bool writeFile(const QString& path, QFile::Permissions permissions)
{
    QFile file(path);
    // The same body is used for data files and tools; for tools, only the executable bit decides
    // whether --adb and --fastboot accept the file.
    return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\nexit 0\n") > 0 && file.flush()
        && file.setPermissions(permissions);
}

// Gives each test a temporary folder holding every file the rows name, makes it the current
// directory, and restores the process-wide state afterwards.
class ArgParserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QTemporaryDir deletes the folder and its contents when the fixture is destroyed.
        ASSERT_TRUE(m_dir.isValid());
        // Copies the fixture files from the "startup" fixture folder, so relative paths such as
        // "flash.json" resolve inside the temporary folder.
        const QDir fixtures(vqtest::fixture(QStringLiteral("startup")));
        for (const char* name :
             { "flash.json", "flash.xml", "hardware.json", "no-flash-object.json", "notes.txt" }) {
            const QString file = QString::fromLatin1(name);
            ASSERT_TRUE(QFile::copy(fixtures.filePath(file), m_dir.filePath(file))) << name;
        }
        // Owner read and write only, with no execute bit.
        const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner;
        ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("build.zip")), readable));
        ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("dnx.bin")), readable));
        ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("image.bin")), readable));
        // Readable but not executable: used by the "fastboot that is not executable" row.
        ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("tool-plain")), readable));
        // The only executable file; both tool paths in the external-tools row point at it.
        ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("tool-exe")), readable | QFile::ExeOwner));
        // A folder, for the row that passes a directory as --adb and expects the same rejection as
        // for a missing file.
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("tools-dir")));
        // The current directory is process-wide, so it is saved here and restored in TearDown.
        m_previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
        // The message handler is a shared singleton; its level is saved because both the test loop
        // and the parser change it.
        m_previousLevel = MessageHandler::instance()->getLogLevel();
    }

    // Restores everything SetUp and the test changed that lives outside the fixture.
    void TearDown() override
    {
        QDir::setCurrent(m_previousFolder);
        MessageHandler::instance()->setLogLevel(m_previousLevel);
        // Clears the global tool-manager pointer, which may still point at a manager that lived in
        // the loop body and has since been destroyed.
        FlashUtils::m_pkManager = nullptr;
    }

    QTemporaryDir m_dir;
    QString m_previousFolder;
    // Used only to restore the level; the value set here is replaced in SetUp.
    LOGLEVEL m_previousLevel = LOG_INFO;
};

// Runs every row twice, on fresh global settings, and checks the result, the log lines, the
// settings the parser writes, the log level, the registered tools, and, for results 0 and 1, the
// record and its validity test.
TEST_F(ArgParserTest, CommandLines)
{
    for (const Case& c : cases()) {
        // The two passes differ only in the single-target setting before parsing, so a
        // Solo::Untouched row must leave it as it was on both.
        for (const bool soloBefore : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (soloBefore ? " (single target on before)" : " (off before)"));

            // A fresh manager per pass, so tools registered by one pass or row cannot show up in
            // the next.
            ExternalToolManager tools(vqtest::binDir());
            FlashUtils::m_pkManager = &tools;
            // Resets the level every pass; a row with logLevel -1 expects it to still be LOG_DEBUG
            // afterwards.
            MessageHandler::instance()->setLogLevel(LOG_DEBUG);
            // Sets values that differ from those expected afterwards (0 and false), so the checks
            // below prove the parser wrote them rather than inheriting them.
            FMConst::REMOVE_HISTORY_AGE = 14;
            FMConst::REMOVE_HISTORY_FLAG = true;
            FMConst::REMOVE_HISTORY_ASK = true;
            FMConst::ALWAYS_UNZIP_FLAG = false;
            FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY = false;
            FMConst::USE_TRELK_SOLO = soloBefore;

            QStringList args;
            for (const QString& word : c.args) {
                // Replaces "@D" so rows can name files by absolute path inside the temporary
                // folder.
                args << expand(word, m_dir.path());
            }
            Argv argv(args);
            ArgParser::Options options;
            // Overwritten by the call; -1 matches no expected result.
            int result = -1;
            Lines logged;
            {
                // The recorder is scoped to the parse alone, so lines logged by the later isValid
                // call are recorded separately.
                MessageLogRecorder recorder;
                result = ArgParser::generateTask(argv.argc(), argv.argv(), options);
                for (const auto& line : recorder.lines()) {
                    // Keeps LOG_INFO and every level ordered before it, dropping debug and trace
                    // output, so rows only list the ERROR, WARNING and INFO lines.
                    if (line.first <= LOG_INFO) {
                        logged.push_back(line);
                    }
                }
            }
            EXPECT_EQ(result, c.result);

            Lines expectedLines;
            for (const auto& line : c.lines) {
                // The HELP marker becomes the real help text; other texts get "@D" expanded, as
                // the arguments did.
                expectedLines.emplace_back(line.first,
                                           line.second == HELP ? Vorteq::help_message
                                                               : expand(line.second, m_dir.path()));
            }
            EXPECT_EQ(logged, expectedLines);

            // Settings of the flash engine.
            EXPECT_EQ(uint32_t(FMConst::REMOVE_HISTORY_AGE), 0u);
            // Every row expects the history settings cleared, even rows that fail.
            EXPECT_FALSE(bool(FMConst::REMOVE_HISTORY_FLAG));
            EXPECT_FALSE(bool(FMConst::REMOVE_HISTORY_ASK));
            // Both unzip flags must match unzip; they are false before parsing, so only a row with
            // --always-unzip may set them.
            EXPECT_EQ(bool(FMConst::ALWAYS_UNZIP_FLAG), c.unzip);
            EXPECT_EQ(bool(FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY), c.unzip);
            // Untouched keeps the value set before parsing. For example, an error row on the "on
            // before" pass expects true, and on the other pass expects false.
            const bool soloAfter = c.solo == Solo::Untouched ? soloBefore : c.solo == Solo::On;
            EXPECT_EQ(bool(FMConst::USE_TRELK_SOLO), soloAfter);

            // -1 stands for unchanged, meaning LOG_DEBUG as set at the start of the pass.
            // Otherwise -l is expected to apply its clamped or parsed level.
            EXPECT_EQ(int(MessageHandler::instance()->getLogLevel()),
                      c.logLevel < 0 ? int(LOG_DEBUG) : c.logLevel);
            // Holds only the tools the parser registered during this pass, because the manager was
            // created fresh for it.
            const QMap<QString, QString> registered = tools.getTools();
            EXPECT_EQ(registered.value(QStringLiteral("adb")), expand(c.adb, m_dir.path()));
            // The path and its presence are checked separately, because a null expected path means
            // the tool must not be registered at all.
            EXPECT_EQ(registered.contains(QStringLiteral("adb")), !c.adb.isNull());
            EXPECT_EQ(registered.value(QStringLiteral("fastboot")), expand(c.fastboot, m_dir.path()));
            EXPECT_EQ(registered.contains(QStringLiteral("fastboot")), !c.fastboot.isNull());

            // Only results 0 and 1 leave a record worth checking; for any other result the record
            // and its validity test are not checked.
            if (result == 0 || result == 1) {
                ArgParser::Options expected;
                // Starts from a default record and applies only the fields the row names, so every
                // other field must keep its default.
                c.expect(expected);
                expectSameOptions(options, expected);

                // A new recorder catches only what isValid logs, which must be exactly validError
                // or nothing.
                MessageLogRecorder recorder;
                EXPECT_EQ(options.isValid(), c.valid);
                Lines expectedValidLines;
                if (!c.validError.isNull()) {
                    expectedValidLines.emplace_back(LOG_ERROR, c.validError);
                }
                EXPECT_EQ(recorder.lines(), expectedValidLines);
            }
            // The manager is destroyed at the end of this iteration, so the global pointer is
            // cleared before it is.
            FlashUtils::m_pkManager = nullptr;
        }
    }
}

// The record's own defaults, what a run reads when nothing was given, and
// the validity test of clean-eMMC mode, which needs no file named "none".
TEST_F(ArgParserTest, DefaultsAndCleanEmmcValidity)
{
    // A default record, with no parsing involved.
    ArgParser::Options options;
    EXPECT_TRUE(options.flashFile.isEmpty());
    EXPECT_TRUE(options.fruValue.isNull());
    EXPECT_EQ(options.reboot, 1);
    EXPECT_EQ(options.timeout, 30);
    // The default detection time-out is all ones, the same value the "all ones" row parses.
    EXPECT_EQ(options.deviceDetectionTimeout, std::numeric_limits<quint64>::max());
    // The default device manager level is 3, while a bare --device-mgr-log-level gives 5.
    EXPECT_EQ(options.deviceManagerLogLevel, 3);
    // The defaults pass the validity test, even though the flash file is empty.
    EXPECT_TRUE(options.isValid());

    // No file named "none" exists in the temporary current folder, so the validity test fails
    // without clean-eMMC mode.
    options.flashFile = QStringLiteral("none");
    EXPECT_FALSE(options.isValid());
    options.cleanEmmc = true;
    // With cleanEmmc set, "none" passes; this is the record state the clean-eMMC rows produce.
    EXPECT_TRUE(options.isValid());

    // Pins the return value 15 for these arguments with a clean-eMMC record whose flash file is
    // "none".
    EXPECT_EQ(ArgParser::getUpdate(true, false, QString(), options), 15);
}

} // namespace
