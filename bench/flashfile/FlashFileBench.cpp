// Loads a generated version 3.0 flash file as the window does (with the
// check) and compares the median load time with Python's json.loads on the
// same bytes; then watches resident memory over repeated loads.
//
//   flashfile_bench           2,000 commands, goals checked (exit 1 on a miss)
//   flashfile_bench --quick   200 commands, figures only
//
// The real command kinds are registered as the programs do; an id that no
// real kind holds would get a stand-in that reads the common keys and the
// keys of an outside-program command.
#include "CommandRegistration.h"
#include "FlashCommand.h"
#include "FlashConfiguration.h"
#include "FlashFileManager.h"
#include "FlashVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char* const kToolIds[]
    = { "fastboot",    "adb",           "fastboot",      "trelkDownloader", "fastboot", "adb",
        "sleep",       "waitForDevice", "popup",         "fastboot",        "notifier", "pass",
        "setVariable", "cat",           "dfuDownloader", "fastboot",        "adb",      "jlinkDownloader" };
const int kToolCount = int(sizeof(kToolIds) / sizeof(kToolIds[0]));
const char* const kConfigurations[] = { "flash", "erase", "update" };
const int kParameterCount = 20;
const int kFileParameterCount = 14;

// A stand-in command kind: the common keys and the keys most kinds have.
class BenchCommand : public FlashCommand
{
public:
    // Keeps every value the entry supplied; the data object passed in goes to the FlashCommand
    // base, which create has already filled from the common keys.
    BenchCommand(FlashCommandData* p_pkData, const QString& p_sTool, const QString& p_sArgs,
                 unsigned long long p_ullTimeout, bool p_bMandatory, int p_iRetry)
        : FlashCommand(p_pkData)
        , m_sTool(p_sTool)
        , m_sArgs(p_sArgs)
        , m_ullTimeout(p_ullTimeout)
        , m_bMandatory(p_bMandatory)
        , m_iRetry(p_iRetry)
    {
    }
    BenchCommand(const BenchCommand& other) = default;

    // Template parameter is an index into kToolIds. The tool id each command reports comes from
    // that index, not from the entry's own "tool" key, so one instantiation exists per table slot.
    template <int p_iTool>
    static FlashCommand* create(const FlashVersion& p_kVersion, const JsonObject& p_kEntry)
    {
        // A null result means the common keys did not read, so no command is built.
        FlashCommandData* data = getCommandData(p_kVersion, p_kEntry);
        if (!data) {
            return nullptr;
        }
        QString args;
        // Defaults for keys the entry leaves out: the largest unsigned timeout, mandatory, and no
        // retries.
        unsigned long long timeout = ~0ULL;
        bool mandatory = true;
        int retry = 0;
        // Only CONVERT_FAILED rejects the entry. Any other status from a getter leaves its default
        // in place, so a pass or sleep entry without args still builds a command with empty args.
        if (p_kEntry.getString(QStringLiteral("args"), args) == JsonObject::CONVERT_FAILED
            || p_kEntry.getUInt64(QStringLiteral("timeout"), timeout) == JsonObject::CONVERT_FAILED
            || p_kEntry.getBoolean(QStringLiteral("mandatory"), mandatory) == JsonObject::CONVERT_FAILED
            || p_kEntry.getInt32(QStringLiteral("retry"), retry) == JsonObject::CONVERT_FAILED) {
            // No command took ownership of data yet, so it is freed here before giving up.
            delete data;
            return nullptr;
        }
        return new BenchCommand(data, QString::fromLatin1(kToolIds[p_iTool]), args, timeout, mandatory,
                                retry);
    }

    // With a runner the raw args are logged, parameter references and all; the configuration
    // overload below substitutes them instead.
    QString getLogCommand(const SharedPointer<FlashRunner>&) const override { return m_sArgs; }
    QString getLogCommand(const FlashConfiguration& p_kConfig) const override
    {
        return replaceParameters(p_kConfig, m_sArgs);
    }
    FlashTypes::CommandType getType() const override { return FlashTypes::Shell; }
    bool isMandatory() const override { return m_bMandatory; }
    unsigned long long getTimeout() const override { return m_ullTimeout; }
    // Adds every parameter the args text references to the keys the base already collects, so a
    // configuration check sees the images and texts a command uses.
    CommandParameterSet getParameterKeys() const override
    {
        CommandParameterSet keys = FlashCommand::getParameterKeys();
        addParameterKeys(m_sArgs, keys);
        return keys;
    }
    // Writes tool, args and retry on top of the base keys.
    JsonObject toJson() const override
    {
        JsonObject json = getJsonBase();
        json.setValue(QStringLiteral("tool"), m_sTool);
        json.setValue(QStringLiteral("args"), m_sArgs);
        json.setValue(QStringLiteral("retry"), m_iRetry);
        return json;
    }
    QString getToolId() const override { return m_sTool; }
    QString getToolParameters() const override { return m_sArgs; }
    // Copies all five fields through the defaulted copy constructor; the base part is copied as
    // FlashCommand's own copy constructor does it.
    QSharedPointer<FlashCommand> clone() const override
    {
        return QSharedPointer<FlashCommand>(new BenchCommand(*this));
    }
    // Nothing runs: every call reports success at once, whatever runner, device or timeout it is
    // given.
    int performCommand(const SharedPointer<FlashRunner>&, const SharedPointer<FlashDevice2>&,
                       unsigned long long, QString&) const override
    {
        return PerformSuccess;
    }
    JsonObjectList getJsonEditorInterfaceImpl() const override { return getJsonEditorInterfaceTemplate(); }

private:
    QString m_sTool;
    QString m_sArgs;
    unsigned long long m_ullTimeout;
    bool m_bMandatory;
    int m_iRetry;
};

// Compile-time recursion from index 0: each step registers create<p_iTool> under that slot's id,
// and the if constexpr stops after index kToolCount - 1 (17 for the 18 slots), so no out-of-range
// instantiation is made. Ids listed more than once, such as fastboot, are registered once per
// slot.
template <int p_iTool> void registerKinds()
{
    FlashCommand::addCommandFactory(kToolIds[p_iTool], &BenchCommand::create<p_iTool>);
    if constexpr (p_iTool + 1 < kToolCount) {
        registerKinds<p_iTool + 1>();
    }
}

// Keys 0 to 13 name file parameters and 14 to 19 text ones, and the number is not restarted: index
// 3 gives image3, index 16 gives text16.
QString parameterKey(int p_iIndex)
{
    return (p_iIndex < kFileParameterCount ? QStringLiteral("image") : QStringLiteral("text"))
        + QString::number(p_iIndex);
}

// Writes the flash file and the files its parameters name; returns its path.
QString generate(const QString& p_sFolder, int p_iCommands)
{
    // The images folder must exist before the loop writes one small file per option.
    QDir(p_sFolder).mkpath(QStringLiteral("images"));
    QVariantMap parameters;
    QVariantMap choices;
    for (int i = 0; i < kParameterCount; ++i) {
        const QString key = parameterKey(i);
        QVariantMap parameter;
        if (i < kFileParameterCount) {
            parameter[QStringLiteral("type")] = QStringLiteral("file");
            parameter[QStringLiteral("name")] = QStringLiteral("Image ") + QString::number(i);
            QVariantMap options;
            // Each file parameter offers two options, with files such as images/image3-debug.img,
            // each holding the line image followed by a newline.
            for (const char* variant : { "user", "debug" }) {
                const QString file = QStringLiteral("images/") + key + QLatin1Char('-')
                    + QLatin1String(variant) + QStringLiteral(".img");
                QFile image(p_sFolder + QLatin1Char('/') + file);
                if (image.open(QIODevice::WriteOnly)) {
                    image.write("image\n");
                }
                // The option's value is the path relative to the flash file's folder, not the
                // absolute path the file was written to.
                options[QLatin1String(variant)]
                    = QVariantMap { { QStringLiteral("value"), file },
                                    { QStringLiteral("description"),
                                      QLatin1String(variant) + QStringLiteral(" build") } };
            }
            parameter[QStringLiteral("options")] = options;
            // Every configuration picks debug for odd indexes and user for even ones, for example
            // image3 gets debug and image4 gets user.
            choices[key] = i % 2 ? QStringLiteral("debug") : QStringLiteral("user");
        } else {
            parameter[QStringLiteral("type")] = QStringLiteral("string");
            parameter[QStringLiteral("name")] = QStringLiteral("Text ") + QString::number(i);
            parameter[QStringLiteral("value")] = QStringLiteral("value-") + QString::number(i);
            parameter[QStringLiteral("description")] = QStringLiteral("A text parameter");
        }
        parameters[key] = parameter;
    }
    // The variable the set-variable commands compute, from a cat of an image.
    parameters[QStringLiteral("word")] = QVariantMap {
        { QStringLiteral("type"), QStringLiteral("variable") },
        { QStringLiteral("name"), QStringLiteral("Word") },
        { QStringLiteral("description"), QStringLiteral("The first word of an image") },
        { QStringLiteral("subCommand"),
          QVariantMap { { QStringLiteral("tool"), QStringLiteral("cat") },
                        { QStringLiteral("description"), QStringLiteral("Read the image") },
                        { QStringLiteral("source"), QStringLiteral("${%1}").arg(parameterKey(0)) } } },
        { QStringLiteral("filter"), QStringLiteral("(\\w+)") },
        { QStringLiteral("computedValue"), QStringLiteral("$1") },
    };

    // These four names are the only values the group key of a command can take below.
    QVariantMap groups;
    for (const char* group : { "radio", "modem", "extra", "cleanup" }) {
        groups[QLatin1String(group)]
            = QVariantMap { { QStringLiteral("name"), QLatin1String(group) },
                            { QStringLiteral("description"), QStringLiteral("Group") } };
    }

    QVariantMap configurations;
    // Paired by index with kConfigurations: flash starts in dnx_fw, erase in pos, update in mos.
    const char* const states[] = { "dnx_fw", "pos", "mos" };
    for (int c = 0; c < 3; ++c) {
        // flash is the only default configuration and update the only one hidden from end users;
        // all three share the same parameter choices.
        configurations[QLatin1String(kConfigurations[c])] = QVariantMap {
            { QStringLiteral("name"), QLatin1String(kConfigurations[c]) },
            { QStringLiteral("description"), QStringLiteral("Generated configuration") },
            { QStringLiteral("brief"), QStringLiteral("Generated") },
            { QStringLiteral("startState"), QLatin1String(states[c]) },
            { QStringLiteral("default"), c == 0 },
            { QStringLiteral("documentation"), QStringLiteral("doc/index.html") },
            { QStringLiteral("hiddenToEndUser"), c == 2 },
            { QStringLiteral("parameters"), choices },
            { QStringLiteral("groupsState"),
              QVariantMap { { QStringLiteral("radio"), true },
                            { QStringLiteral("modem"), c != 1 },
                            { QStringLiteral("extra"), c == 2 },
                            { QStringLiteral("cleanup"), true } } },
        };
    }

    QVariantList commands;
    for (int i = 0; i < p_iCommands; ++i) {
        // Kinds cycle through the table, so command 20 uses slot 2 (fastboot) and command 25 uses
        // slot 7 (waitForDevice).
        const QString tool = QLatin1String(kToolIds[i % kToolCount]);
        QVariantMap command {
            { QStringLiteral("tool"), tool },
            { QStringLiteral("description"), QStringLiteral("Step ") + QString::number(i) },
        };
        // Each kind with the keys it reads.
        if (tool == QLatin1String("sleep")) {
            command[QStringLiteral("duration")] = 1000 + i;
        } else if (tool == QLatin1String("waitForDevice")) {
            command[QStringLiteral("state")] = QStringLiteral("pos");
            command[QStringLiteral("timeout")] = 60000 + i;
        } else if (tool == QLatin1String("popup")) {
            command[QStringLiteral("type")] = QStringLiteral("info");
        } else if (tool == QLatin1String("notifier")) {
            command[QStringLiteral("source")] = QStringLiteral("Step ") + QString::number(i);
            command[QStringLiteral("duration")] = 5000;
        } else if (tool == QLatin1String("setVariable")) {
            command[QStringLiteral("variable")] = QStringLiteral("word");
            command[QStringLiteral("mandatory")] = false;
            command[QStringLiteral("defaultValue")] = QStringLiteral("none");
        } else if (tool == QLatin1String("cat")) {
            command[QStringLiteral("source")]
                = QStringLiteral("${%1}").arg(parameterKey(i % kFileParameterCount));
            command[QStringLiteral("mode")] = QStringLiteral("hex");
        } else if (tool == QLatin1String("trelkDownloader")) {
            command[QStringLiteral("ifwi")]
                = QStringLiteral("${%1}").arg(parameterKey(i % kFileParameterCount));
            command[QStringLiteral("ifwi_dnx")]
                = QStringLiteral("${%1}").arg(parameterKey((i + 1) % kFileParameterCount));
            command[QStringLiteral("os")]
                = QStringLiteral("${%1}").arg(parameterKey((i + 2) % kFileParameterCount));
            // Hexadecimal without padding: command 3 gets 0x3 and command 21, the next one of this
            // kind, gets 0x15.
            command[QStringLiteral("gpflag")] = QStringLiteral("0x%1").arg(i, 0, 16);
        } else if (tool != QLatin1String("pass")) {
            // Command 20 gets "flash partition20 ${image6} --slot ${text16}", since 20 % 14 is 6
            // and 14 + 20 % 6 is 16; the second reference always lands on one of the six text
            // keys.
            command[QStringLiteral("args")] = QStringLiteral("flash partition%1 ${%2} --slot ${%3}")
                                                  .arg(i)
                                                  .arg(parameterKey(i % kFileParameterCount))
                                                  .arg(parameterKey(kFileParameterCount + i % 6));
            command[QStringLiteral("timeout")] = 60000 + i;
            // Retry counts run 0, 1, 2; every fifth command (i % 5 == 0) is optional.
            command[QStringLiteral("retry")] = i % 3;
            command[QStringLiteral("mandatory")] = i % 5 != 0;
        }
        // Commands with i % 4 of 1 are limited to flash and update, those with 3 to erase, and the
        // even ones run in every configuration.
        if (i % 4 == 1) {
            command[QStringLiteral("restrict")]
                = QStringList { QStringLiteral("flash"), QStringLiteral("update") };
        } else if (i % 4 == 3) {
            command[QStringLiteral("restrict")] = QStringList { QStringLiteral("erase") };
        }
        // Every third command joins a group, rotating through them: command 0 radio, 3 modem, 6
        // extra, 9 cleanup, 12 radio again.
        if (i % 3 == 0) {
            const char* const names[] = { "radio", "modem", "extra", "cleanup" };
            command[QStringLiteral("group")] = QLatin1String(names[(i / 3) % 4]);
        }
        if (i % 10 == 0) {
            // Every tenth command is skipped rather than failed when the first text parameter
            // (text14) is empty.
            command[QStringLiteral("precondition")] = QVariantMap {
                { QStringLiteral("expression"),
                  QStringLiteral("\"${%1}\" != \"\"").arg(parameterKey(kFileParameterCount)) },
                { QStringLiteral("skipOnFailure"), true }
            };
        }
        // A wait with the scan blocked could never see its device.
        if (i % 7 == 0 && tool != QLatin1String("waitForDevice")) {
            // For example command 7 is a waitForDevice and so gets no block_scan, while command 14
            // (setVariable) does.
            command[QStringLiteral("block_scan")] = true;
        }
        commands << command;
    }

    // The JsonObject is built from the nested QVariantMaps and lists in one step, with the flash
    // section under a single top-level key next to build_info.
    const JsonObject document = JsonObject::fromQVariantMap(QVariantMap {
        { QStringLiteral("build_info"),
          QVariantMap { { QStringLiteral("build"), QStringLiteral("bench") },
                        { QStringLiteral("number"), 1 } } },
        { QStringLiteral("flash"),
          QVariantMap {
              { QStringLiteral("version"), QStringLiteral("3.0") },
              { QStringLiteral("platforms"), QStringList { QStringLiteral("corvane_android") } },
              { QStringLiteral("parameters"), parameters },
              { QStringLiteral("groups"), groups },
              { QStringLiteral("configurations"), configurations },
              { QStringLiteral("commands"), commands },
          } },
    });
    const QString path = p_sFolder + QStringLiteral("/generated.json");
    QString error;
    if (!document.saveToFile(path, &error)) {
        fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(error));
        // An empty path tells main the generation failed; the reason is already printed.
        return QString();
    }
    return path;
}

// Takes the vector by value so sorting leaves the caller's samples untouched. With an odd count
// the middle element is returned (index 2 of 5); with an even count the two middle ones are
// averaged.
double median(std::vector<double> p_kValues)
{
    std::sort(p_kValues.begin(), p_kValues.end());
    const size_t middle = p_kValues.size() / 2;
    return p_kValues.size() % 2 ? p_kValues[middle] : (p_kValues[middle - 1] + p_kValues[middle]) / 2;
}

// Resident memory in KiB, from the kernel's status of this process.
long residentKiB()
{
    // Linux only; -1 stands for unknown, both here and when no VmRSS line is found.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // A line such as "VmRSS:    12345 kB" loses its six-character label, is trimmed, and
            // its first space-separated token, 12345, is the result.
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Python's median json.loads time in seconds; negative when it cannot run.
double pythonMedian(const QString& p_sPath, int p_iRuns)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        fprintf(stderr, "python3 not found\n");
        return -1;
    }
    QProcess process;
    // The script, the flash file and the run count are passed as arguments; its standard output
    // must be a single number of seconds.
    process.start(python, { QStringLiteral(VQ_BENCH_JSON_LOADS), p_sPath, QString::number(p_iRuns) });
    // A run longer than a minute is killed and waited on briefly so no process is left behind.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        fprintf(stderr, "python3 did not finish\n");
        return -1;
    }
    bool ok = false;
    const double seconds = process.readAllStandardOutput().trimmed().toDouble(&ok);
    // A nonzero exit or output that is not a number both count as failure, and the script's error
    // output is printed.
    if (process.exitCode() != 0 || !ok) {
        fprintf(stderr, "python3 failed: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // Quick mode shrinks the file tenfold and cuts the timed runs and memory cycles; both run
    // counts are odd, so the median is one measured value.
    const int commandCount = quick ? 200 : 2000;
    const int runs = quick ? 5 : 21;
    const int cycles = quick ? 10 : 100;

    // The generated file and images live in this folder, which QTemporaryDir removes when main
    // returns.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    // The real factories go first, before the table's ids are registered.
    CommandRegistration::initFactories();
    // Only the ids no real kind holds take a stand-in.
    registerKinds<0>();
    const QString path = generate(folder.path(), commandCount);
    if (path.isEmpty()) {
        return 1;
    }
    // The byte size is only reported, next to the command count.
    const qint64 size = QFileInfo(path).size();

    // The first load, held while memory is read.
    const long before = residentKiB();
    // A load that returns nothing, or a command list of another length than was generated, ends
    // the run before anything is timed.
    QSharedPointer<FlashFileManager> first = FlashFileManager::loadFromFile(path, true);
    if (!first || first->getCommandList().size() != size_t(commandCount)) {
        fprintf(stderr, "the generated file did not load\n");
        return 1;
    }
    // Queued events from the load are delivered before memory is read, so the reading includes
    // what they allocate.
    QCoreApplication::processEvents();
    const long afterFirst = residentKiB();
    // Released before timing so each timed load starts without the first one held.
    first.reset();

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Only the load is timed; the manager's release at the end of the iteration, the event
        // delivery and the failure check all fall outside the timed span.
        const QSharedPointer<FlashFileManager> manager = FlashFileManager::loadFromFile(path, true);
        times.push_back(timer.nsecsElapsed() / 1e9);
        QCoreApplication::processEvents();
        if (!manager) {
            fprintf(stderr, "a load failed\n");
            return 1;
        }
    }
    const double loadSeconds = median(times);

    for (int i = 0; i < cycles; ++i) {
        // Each manager is dropped right after loading, so any memory left over accumulates across
        // cycles.
        FlashFileManager::loadFromFile(path, true).reset();
        // The message log hands its lines to the views through queued
        // events; the program's event loop delivers them between loads.
        QCoreApplication::processEvents();
    }
    const long afterCycles = residentKiB();

    const double pythonSeconds = pythonMedian(path, runs);
    // -1 marks a missing Python figure, which the goal check below treats as a miss.
    const double ratio = pythonSeconds > 0 ? loadSeconds / pythonSeconds : -1;
    // One file's cost is the rise over the first load and growth is the rise over all later
    // cycles; for example 50000, 62000 and 65000 KiB give 12000 and 3000, which meets the memory
    // goal.
    const long oneFile = afterFirst - before;
    const long growth = afterCycles - afterFirst;

    QTextStream out(stdout);
    out << "flash file: " << commandCount << " commands, " << size << " bytes\n";
    out << "loadFromFile with check, median of " << runs << ": " << loadSeconds * 1000 << " ms\n";
    out << "python3 json.loads, median of " << runs << ": " << pythonSeconds * 1000 << " ms\n";
    out << "ratio: " << ratio << (quick ? "" : " (goal: at most 10)") << "\n";
    out << "resident memory: " << before << " KiB before, " << afterFirst << " KiB after the first load, "
        << afterCycles << " KiB after " << cycles << " more load/release cycles\n";
    out << "growth: " << growth << " KiB; one loaded file: " << oneFile << " KiB"
        << (quick ? "" : " (goal: growth below one loaded file)") << "\n";
    out.flush();
    // Quick mode prints the figures and always succeeds, whatever they are.
    if (quick) {
        return 0;
    }
    // Both goals must hold: loading at most ten times slower than json.loads, and less growth over
    // the cycles than one loaded file costs.
    const bool met = ratio > 0 && ratio <= 10 && growth < oneFile;
    out << (met ? "goals met" : "goals missed") << "\n";
    return met ? 0 : 1;
}
