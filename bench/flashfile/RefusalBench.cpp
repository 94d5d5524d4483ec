// Refusing a large flash file against parsing the same text alone: a JSON
// file without a version entry and a legacy XML file without an id, each
// nested 500 deep around a long list. Every operation runs in a child
// process of its own, so that its peak resident memory is its own.
//
//   flashfile_refusal_bench           10 MB files, goals checked (exit 1 on a miss)
//   flashfile_refusal_bench --quick   200 KB files, figures only
//
// Goals: the refusal, with DEBUG lines written or not, takes at most 1.5
// times the time and the peak memory of the parse alone.
#include "BenchProcess.h"
#include "CommandRegistration.h"
#include "FlashFileLoading.h"
#include "FlashFileManager.h"
#include "JsonObject.h"
#include "MessageHandler.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int kDepth = 500;
const double kGoal = 1.5;
// A child that takes longer is stopped and reported.
const int kChildTimeoutMs = 300000;
// A child's address space, so that a runaway operation fails on its own
// instead of taking the machine's memory.
const rlim_t kChildAddressSpace = rlim_t(6) << 30;

// One operation of a child, named on its command line.
struct Operation
{
    const char* name;
    bool xml;
    bool refuse; // false: parse alone
    bool debugWritten; // the message log writes DEBUG lines to a file
};

const Operation kOperations[] = {
    { "json-parse", false, false, false },      { "json-refuse", false, true, false },
    { "json-refuse-debug", false, true, true }, { "xml-parse", true, false, false },
    { "xml-refuse", true, true, false },        { "xml-refuse-debug", true, true, true },
};

// A JSON flash file without a version: a list 500 deep around "1," repeated
// until the file has about the given size.
QByteArray jsonText(qint64 p_iBytes)
{
    const qint64 count = std::max<qint64>(1, (p_iBytes - 2 * kDepth - 20) / 2);
    QByteArray text = "{\"flash\": {\"a\": ";
    text += QByteArray(kDepth, '[');
    text.reserve(int(p_iBytes + 64));
    for (qint64 i = 0; i < count; ++i) {
        text += "1,";
    }
    text += '1';
    text += QByteArray(kDepth, ']');
    text += "}}";
    return text;
}

// A legacy XML flash file without an id: elements 500 deep around "<v>1</v>"
// repeated until the file has about the given size.
QByteArray xmlText(qint64 p_iBytes)
{
    const qint64 count = std::max<qint64>(1, (p_iBytes - 7 * kDepth - 40) / 8);
    QByteArray text = "<flashfile version=\"1.0\">";
    for (int i = 0; i < kDepth; ++i) {
        text += "<x>";
    }
    text.reserve(int(p_iBytes + 64));
    for (qint64 i = 0; i < count; ++i) {
        text += "<v>1</v>";
    }
    for (int i = 0; i < kDepth; ++i) {
        text += "</x>";
    }
    text += "</flashfile>";
    return text;
}

// The child: runs one operation on the file and prints its time in
// milliseconds, its resident memory before and its peak resident memory in
// KiB. Exits 1 when the operation did not give the expected result.
int runChild(const QString& p_sOperation, const QString& p_sPath, const QString& p_sLogFile)
{
    const Operation* operation = nullptr;
    for (const Operation& candidate : kOperations) {
        if (p_sOperation == QLatin1String(candidate.name)) {
            operation = &candidate;
        }
    }
    if (!operation) {
        fprintf(stderr, "unknown operation\n");
        return 2;
    }
    CommandRegistration::initFactories();
    MessageHandler* const log = MessageHandler::instance();
    log->setLogFile(operation->debugWritten ? p_sLogFile : QString());
    const long before = vqbench::statusKb(getpid(), "VmRSS");

    QElapsedTimer timer;
    timer.start();
    bool expected = false;
    if (operation->refuse) {
        expected = FlashFileManager::loadFromFile(p_sPath, true).isNull();
    } else {
        // What the loader does to parse the file, and nothing more.
        QFile file(p_sPath);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            if (operation->xml) {
                QDomDocument document;
                expected = FlashFileLoading::parseXml(data, document);
            } else {
                JsonObject root;
                expected = root.loadMemory(data);
            }
        }
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    log->setLogFile(QString());
    printf("%.1f %ld %ld\n", ms, before, vqbench::statusKb(getpid(), "VmHWM"));
    return expected ? 0 : 1;
}

struct Figures
{
    double ms = -1;
    long peakGrowthKiB = -1;
    QString failure; // empty when the operation ran as expected
};

// A child process whose address space is capped.
class CappedProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        const struct rlimit limit = { kChildAddressSpace, kChildAddressSpace };
        setrlimit(RLIMIT_AS, &limit);
    }
};

// Runs one operation in a child process.
Figures runOperation(const QString& p_sOperation, const QString& p_sPath, const QString& p_sLogFile)
{
    Figures figures;
    CappedProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--child"), p_sOperation, p_sPath, p_sLogFile });
    if (!child.waitForFinished(kChildTimeoutMs)) {
        child.kill();
        child.waitForFinished(5000);
        figures.failure = QStringLiteral("did not end within %1 s").arg(kChildTimeoutMs / 1000);
        return figures;
    }
    if (child.exitStatus() != QProcess::NormalExit) {
        figures.failure = QStringLiteral("crashed (signal %1)").arg(child.exitCode());
        return figures;
    }
    const QList<QByteArray> values = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || values.size() != 3) {
        figures.failure = QStringLiteral("exit code %1: %2")
                              .arg(child.exitCode())
                              .arg(QString::fromLocal8Bit(child.readAllStandardError().right(2000)));
        return figures;
    }
    figures.ms = values[0].toDouble();
    figures.peakGrowthKiB = values[2].toLong() - values[1].toLong();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--child")) {
        return runChild(arguments.at(2), arguments.at(3), arguments.at(4));
    }
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const qint64 bytes = quick ? 200 * 1000 : 10 * 1000 * 1000;
    const int runs = quick ? 1 : 3;

    QTemporaryDir folder;
    if (!folder.isValid()) {
        fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString logFile = folder.filePath(QStringLiteral("application.log"));
    QTextStream out(stdout);
    bool met = true;
    for (const bool xml : { false, true }) {
        const QString path
            = folder.filePath(xml ? QStringLiteral("refused.xml") : QStringLiteral("refused.json"));
        {
            QFile file(path);
            const QByteArray text = xml ? xmlText(bytes) : jsonText(bytes);
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
                fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        out << (xml ? "legacy XML" : "JSON") << " file, " << kDepth << " deep, " << QFileInfo(path).size()
            << " bytes:\n";
        Figures parse;
        for (const Operation& operation : kOperations) {
            if (operation.xml != xml) {
                continue;
            }
            std::vector<double> times;
            long peak = 0;
            QString failure;
            for (int i = 0; i < runs && failure.isEmpty(); ++i) {
                const Figures figures = runOperation(QLatin1String(operation.name), path, logFile);
                failure = figures.failure;
                times.push_back(figures.ms);
                peak = std::max(peak, figures.peakGrowthKiB);
            }
            if (!failure.isEmpty()) {
                out << "  " << operation.name << ": " << failure << "\n";
                met = false;
                continue;
            }
            const double ms = vqbench::median(times);
            out << "  " << operation.name << ": " << ms << " ms, peak memory growth " << peak << " KiB";
            if (!operation.refuse) {
                parse.ms = ms;
                parse.peakGrowthKiB = peak;
            } else if (parse.ms > 0 && parse.peakGrowthKiB > 0) {
                const double timeRatio = ms / parse.ms;
                const double memoryRatio = double(peak) / double(parse.peakGrowthKiB);
                out << " (" << timeRatio << "x the time, " << memoryRatio << "x the memory of the parse"
                    << (quick ? "" : "; goal: at most 1.5x each") << ")";
                met = met && timeRatio <= kGoal && memoryRatio <= kGoal;
            }
            out << "\n";
            out.flush();
        }
    }
    if (quick) {
        return 0;
    }
    out << (met ? "goals met" : "goals missed") << "\n";
    return met ? 0 : 1;
}
