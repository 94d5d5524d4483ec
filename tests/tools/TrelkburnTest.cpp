// trelkburn as a child process over the stand-in download library: what it
// prints, its exit code, and (from the library's journal) every call it made
// with its arguments, in order.

#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The calls every run that got a download object makes first.
const QByteArray kSetUp = "alloc\n"
                          "setStatusCallback\tfunction\tnull\n"
                          "setDetectionAttempts\t40\n"
                          "setIntegerOption\t1\n"
                          "setIntegerOption2\t-1\n";

// Each expected output is built by joining these exact lines, blanks included, such as the blank
// before the newline in kSuccess.
const QByteArray kMiscOff = "Disabling Trelk Misc DnX\n";
const QByteArray kWipeOn = "Enabling Trelk wipe out ifwi option\n";
const QByteArray kWipeOff = "Disabling Trelk wipe out ifwi option\n";
const QByteArray kSolo = "Using Trelk Solo interface (new API)\n";
const QByteArray kMultiTarget = "Using Trelk MT interface (new API)\n";
const QByteArray kFuseOff = "Trelk Soft Fuse not set\n";
const QByteArray kSuccess = "trelkburn exited with success \n";
// Printed for a wrong argument count, followed by a line holding only a blank.
const QByteArray kWrongParameters = "trelkburn ERROR: Wrong Parameters \n \n";

// With misc DnX off, the path field after the tab is empty.
const QByteArray kMiscOffCall = "setMiscDnx\tfalse\t\n";
const QByteArray kWipeOnCall = "setWipeIfwi\ttrue\n";
const QByteArray kWipeOffCall = "setWipeIfwi\tfalse\n";

// The nine arguments, with fixed image files.
QStringList burnArguments(const QString& device, const QString& misc, const QString& softFuse,
                          const QString& wipe)
{
    // The order trelkburn reads them in: the device, five fixed texts, then misc DnX, soft fuse
    // and the wipe flag.
    return { device,
             QStringLiteral("ifwi_dnx.bin"),
             QStringLiteral("ifwi.bin"),
             QStringLiteral("os_dnx.bin"),
             QStringLiteral("os.img"),
             QStringLiteral("GP7"),
             misc,
             softFuse,
             wipe };
}

// The five fixed texts, then the device and soft-fuse fields; the default softFuse leaves the last
// field empty.
QByteArray multiTargetCall(const QByteArray& device, const QByteArray& softFuse = QByteArray())
{
    return "downloadMultiTarget\tifwi_dnx.bin\tifwi.bin\tos_dnx.bin\tos.img\tGP7\t" + device + "\t" + softFuse
        + "\n";
}

// The solo line has no device field: the soft-fuse field follows the fifth text directly.
QByteArray soloCall(const QByteArray& softFuse = QByteArray())
{
    return "downloadSolo\tifwi_dnx.bin\tifwi.bin\tos_dnx.bin\tos.img\tGP7\t" + softFuse + "\n";
}

// One run of trelkburn: arguments and control lines go in, and the exact output, exit code and
// journal are compared after it ends.
struct BurnCase
{
    std::string name;
    QStringList arguments;
    // Control-file lines besides the journal.
    QByteArray control;
    QByteArray output;
    // 0 for each successful run and 255 for each failing one in these cases.
    int exitCode;
    // The whole journal; empty when nothing may be allocated at all.
    QByteArray journal;
};

std::vector<BurnCase> burnCases()
{
    const QString serial = QStringLiteral("SER1");
    // "none" in any ASCII case marks misc DnX or soft fuse as unset; with a blank on either side,
    // it is taken as a file name.
    const QString none = QStringLiteral("none");
    const QByteArray ok = "result=ok\n";
    // Only exactly "-1" selects the solo call; "-1 " and "-01" pass through as device names. The
    // first case keeps eight arguments (mid(0, 8)), and the case with eleven runs like the nine.
    std::vector<BurnCase> cases = {
        { "nine entries: wrong parameters, nothing allocated",
          burnArguments(serial, none, none, QStringLiteral("0")).mid(0, 8),
          ok,
          kWrongParameters,
          255,
          {} },
        { "no arguments: wrong parameters, nothing allocated", {}, ok, kWrongParameters, 255, {} },
        { "serial: multi-target download", burnArguments(serial, none, none, QStringLiteral("0")), ok,
          kMiscOff + kWipeOff + kMultiTarget + kFuseOff + kSuccess, 0,
          kSetUp + kMiscOffCall + kWipeOffCall + multiTargetCall("SER1") },
        { "eleven and more entries behave as ten",
          burnArguments(serial, none, none, QStringLiteral("0"))
              + QStringList { QStringLiteral("extra"), none },
          ok, kMiscOff + kWipeOff + kMultiTarget + kFuseOff + kSuccess, 0,
          kSetUp + kMiscOffCall + kWipeOffCall + multiTargetCall("SER1") },
        { "-1: solo download with misc DnX, soft fuse and wipe",
          burnArguments(QStringLiteral("-1"), QStringLiteral("misc.bin"), QStringLiteral("fuse.bin"),
                        QStringLiteral("1")),
          ok,
          "Enabling Trelk Misc DnX: misc.bin\n" + kWipeOn + kSolo + "Trelk Soft Fuse (file: fuse.bin )\n"
              + kSuccess,
          0, kSetUp + "setMiscDnx\ttrue\tmisc.bin\n" + kWipeOnCall + soloCall("fuse.bin") },
        { "-1 and a blank: multi-target with that device",
          burnArguments(QStringLiteral("-1 "), none, none, QStringLiteral("0")), ok,
          kMiscOff + kWipeOff + kMultiTarget + kFuseOff + kSuccess, 0,
          kSetUp + kMiscOffCall + kWipeOffCall + multiTargetCall("-1 ") },
        { "-01: multi-target with that device",
          burnArguments(QStringLiteral("-01"), none, none, QStringLiteral("0")), ok,
          kMiscOff + kWipeOff + kMultiTarget + kFuseOff + kSuccess, 0,
          kSetUp + kMiscOffCall + kWipeOffCall + multiTargetCall("-01") },
        { "empty device id: multi-target with the empty device",
          burnArguments(QString(), none, none, QStringLiteral("0")), ok,
          kMiscOff + kWipeOff + kMultiTarget + kFuseOff + kSuccess, 0,
          kSetUp + kMiscOffCall + kWipeOffCall + multiTargetCall("") },
        { "NONE and nOnE mean unset",
          burnArguments(serial, QStringLiteral("NONE"), QStringLiteral("nOnE"), QStringLiteral("0")), ok,
          kMiscOff + kWipeOff + kMultiTarget + kFuseOff + kSuccess, 0,
          kSetUp + kMiscOffCall + kWipeOffCall + multiTargetCall("SER1") },
        { "none with a blank is a file",
          burnArguments(serial, QStringLiteral("none "), QStringLiteral(" none"), QStringLiteral("0")), ok,
          "Enabling Trelk Misc DnX: none \n" + kWipeOff + kMultiTarget + "Trelk Soft Fuse (file:  none )\n"
              + kSuccess,
          0, kSetUp + "setMiscDnx\ttrue\tnone \n" + kWipeOffCall + multiTargetCall("SER1", " none") },
        // Only ASCII letters fold: a non-ASCII look-alike of the word is a file.
        { "non-ASCII texts pass byte for byte",
          { serial, QStringLiteral("固件 dnx.bin"), QStringLiteral("ïfwi.bin"), QStringLiteral("os_dnx.bin"),
            QStringLiteral("os.img"), QStringLiteral("G\tP"), QStringLiteral("ＮＯＮＥ"),
            QStringLiteral("fusé.bin"), QStringLiteral("0") },
          ok,
          "Enabling Trelk Misc DnX: ＮＯＮＥ\n" + kWipeOff + kMultiTarget
              + "Trelk Soft Fuse (file: fusé.bin )\n" + kSuccess,
          0,
          kSetUp + "setMiscDnx\ttrue\tＮＯＮＥ\n" + kWipeOffCall
              + "downloadMultiTarget\t固件 dnx.bin\tïfwi.bin\tos_dnx.bin\tos.img\tG\\tP\tSER1\tfusé.bin\n" },
        { "status messages: attempt #40 in any case gives the time-out line",
          burnArguments(serial, none, none, QStringLiteral("0")),
          "status=TRELK-LOG--Detecting device, attempt #40\n"
          "status=ATTEMPT #40 OF 40\n"
          "status=Attempt #400\n"
          "status=attempt #4\n"
          "status=attempt # 40\n"
          "status=TRELK-PROGRESS--42\n"
          "status_thread=1\n"
          "result=ok\n",
          kMiscOff + kWipeOff + kMultiTarget + kFuseOff
              + "TRELK-LOG--Detecting device, attempt #40\n"
                "TRELK-STATUS--Detecting Corvane Device - Timeout\n"
                "ATTEMPT #40 OF 40\n"
                "TRELK-STATUS--Detecting Corvane Device - Timeout\n"
                "Attempt #400\n"
                "TRELK-STATUS--Detecting Corvane Device - Timeout\n"
                "attempt #4\n"
                "attempt # 40\n"
                "TRELK-PROGRESS--42\n"
              + kSuccess,
          0, kSetUp + kMiscOffCall + kWipeOffCall + multiTargetCall("SER1") },
        { "failed download: the last error, code unsigned, text as it is",
          burnArguments(serial, none, none, QStringLiteral("0")),
          "status=TRELK-STATUS--Error Code: 7 - no device\nresult=fail:0x80000001: no device \n",
          kMiscOff + kWipeOff + kMultiTarget + kFuseOff + "TRELK-STATUS--Error Code: 7 - no device\n"
              + "trelkburn exited with error code 2147483649  no device \n",
          255,
          kSetUp + kMiscOffCall + kWipeOffCall + multiTargetCall("SER1")
              + "getLastError\t2147483649\t no device \n" },
        { "exception from the download: its text, then the last error",
          burnArguments(QStringLiteral("-1"), none, none, QStringLiteral("0")),
          "result=throw:device vanished\n",
          kMiscOff + kWipeOff + kSolo + kFuseOff
              + "trelkburn catches an exception from trelk \ndevice vanished"
              + "trelkburn exited with error code 0 \n",
          255, kSetUp + kMiscOffCall + kWipeOffCall + soloCall() + "getLastError\t0\t\n" },
        { "no download object", burnArguments(serial, none, none, QStringLiteral("1")), "alloc=null\n",
          "Failed to allocate trelk handle\n", 255, "alloc\tnull\n" },
    };

    // The wipe flag by standard decimal conversion.
    const std::vector<std::pair<QString, bool>> wipeFlags = {
        { QStringLiteral("1"), true },
        { QStringLiteral(" 1"), true },
        { QStringLiteral("+1"), true },
        { QStringLiteral("1x"), true },
        { QStringLiteral("01"), true },
        { QStringLiteral("0"), false },
        { QStringLiteral("2"), false },
        { QStringLiteral("true"), false },
        { QStringLiteral("yes"), false },
        { QStringLiteral("-1"), false },
        { QString(), false },
        { QStringLiteral("4294967297"), false },
    };
    // Leading blanks, "+", leading zeros and trailing text still give 1, and only the value 1
    // enables wiping. "4294967297" would be 1 if cut to 32 bits, yet it disables wiping.
    for (const auto& [flag, enabled] : wipeFlags) {
        // Each flag gets its own case, which differs from the plain serial case only in the wipe
        // line printed and the setWipeIfwi call.
        cases.push_back(
            { "wipe flag '" + flag.toStdString() + "'", burnArguments(serial, none, none, flag), ok,
              kMiscOff + (enabled ? kWipeOn : kWipeOff) + kMultiTarget + kFuseOff + kSuccess, 0,
              kSetUp + kMiscOffCall + (enabled ? kWipeOnCall : kWipeOffCall) + multiTargetCall("SER1") });
    }
    return cases;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing file reads as empty; this also supplies the text shown when a journal appears that
    // should not exist.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Returns false on a short write as well as on a failed open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

TEST(Trelkburn, CallsTheLibraryAsItsArgumentsSay)
{
    for (const BurnCase& burn : burnCases()) {
        SCOPED_TRACE(burn.name);
        // A fresh directory per case, so no journal carries over from one case to the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString journal = dir.filePath(QStringLiteral("journal"));
        const QString control = dir.filePath(QStringLiteral("control"));
        ASSERT_TRUE(writeFile(control, burn.control + "journal=" + QFile::encodeName(journal) + "\n"));

        const vqtest::ProgramRun run = vqtest::runProgram(QStringLiteral("trelkburn"), burn.arguments,
                                                          vqtest::programEnvironment(control));
        // ASSERT returns from the whole test, so a run that did not finish stops every remaining
        // case.
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, burn.exitCode);
        EXPECT_EQ(run.out, burn.output);
        // Nothing may go to standard error, not even in failing cases; every message is expected
        // on standard output.
        EXPECT_EQ(run.err, QByteArray());
        // An empty expected journal means the journal file must never appear, because trelkburn
        // stopped before allocating anything.
        if (burn.journal.isEmpty()) {
            EXPECT_FALSE(QFile::exists(journal)) << readFile(journal).constData();
        } else {
            EXPECT_EQ(readFile(journal), burn.journal);
        }
    }
}

// Without a control file the library cannot download: the run fails with the
// library's own status line and last error.
TEST(Trelkburn, FailsWithoutAControlFile)
{
    // No programEnvironment is given, so no control file is named and the library fails the
    // download with code 1.
    const vqtest::ProgramRun run
        = vqtest::runProgram(QStringLiteral("trelkburn"),
                             burnArguments(QStringLiteral("SER1"), QStringLiteral("none"),
                                           QStringLiteral("none"), QStringLiteral("0")));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 255);
    // The library's own status line comes first, then trelkburn's exit line with the same code and
    // text taken from the last error.
    EXPECT_EQ(run.out,
              kMiscOff + kWipeOff + kMultiTarget + kFuseOff
                  + "TRELK-STATUS--Error Code: 1 - firmware download is not available in this build\n"
                    "trelkburn exited with error code 1 firmware download is not available in this build\n");
}
