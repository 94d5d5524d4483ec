// A child's output read back into log records, as a tool's log is: lines in
// the library's log-line form (time stamp, level, prefix, text) handed to
// the reader in chunks of 64 KB, each line becoming one record. The process
// keeps its own time-zone setting (TZ as it is).
//
// Figures and goals:
//   - CPU for 100,000 lines: <= 1 s (every stamp is read in one zone
//     fetched once; no look-up of the zone per line);
//   - beside it, the same lines in raw mode (no line read as a record), as
//     the cost of cutting the lines alone (no goal).
//
//     child_log_bench            100,000 lines, goal checked
//     child_log_bench --quick    2,000 lines, figures only
//     --lines N                  another number of lines
//
// The exit code is 1 only when the records made are not one per line.

#include <LogConsoleHandler.h>

#include <QByteArray>
#include <QDateTime>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const double kGoalMsPer100k = 1000.0;
const int kChunkBytes = 64 * 1024;

double cpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The lines: stamps a millisecond apart from a day in summer, the levels and
// prefixes in turn.
QByteArray makeLines(int p_iLines)
{
    static const char* const levels[] = { "INFO   ", "DEBUG  ", "WARNING", "ERROR  " };
    QByteArray text;
    text.reserve(p_iLines * 80);
    const QDateTime start(QDate(2026, 7, 14), QTime(9, 30, 0, 0));
    for (int i = 0; i < p_iLines; ++i) {
        const QDateTime at = start.addMSecs(i);
        text += at.toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz")).toLatin1();
        text += ' ';
        text += levels[i % 4];
        text += ": [Port 1/";
        text += QByteArray::number(i % 8);
        text += "] line ";
        text += QByteArray::number(i);
        text += " of the tool's output\n";
    }
    return text;
}

struct Pass
{
    double cpuMs = 0.0;
    int records = 0;
};

Pass readAll(const QByteArray& p_kText, bool p_bRaw)
{
    QProcess process;
    LogConsoleHandler handler(process, Logger::TRACE, QStringLiteral("tool"), QStringLiteral("Tool"));
    handler.setRawMode(p_bRaw, Logger::INFO, Logger::INFO);
    Pass pass;
    QObject::connect(
        &handler, &LogHandler::newLog, &handler,
        [&pass](Logger::LogLevel, Logger::LogLevel, QDateTime dateTime, QString, QString) {
            pass.records += dateTime.isValid() ? 1 : 0;
        },
        Qt::DirectConnection);
    QString carryOver;
    const double start = cpuMs();
    for (int at = 0; at < p_kText.size(); at += kChunkBytes) {
        handler.handleChunk(p_kText.mid(at, kChunkBytes), carryOver);
    }
    pass.cpuMs = cpuMs() - start;
    return pass;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    int lines = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (i + 1 < argc && std::strcmp(argv[i], "--lines") == 0) {
            lines = std::atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: %s [--quick] [--lines N]\n", argv[0]);
            return 2;
        }
    }
    if (lines <= 0) {
        lines = quick ? 2000 : 100000;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* zone = getenv("TZ");
    printf("child log lines read back into records: %d lines in 64 KB chunks, TZ %s%s\n", lines,
           zone ? zone : "(unset)", quick ? " (quick: figures only)" : "");

    const QByteArray text = makeLines(lines);
    const Pass parsed = readAll(text, false);
    const Pass raw = readAll(text, true);
    printf("  read as records: CPU %9.2f ms, %d records with a time stamp\n", parsed.cpuMs, parsed.records);
    printf("  raw mode:        CPU %9.2f ms\n", raw.cpuMs);
    if (parsed.records != lines) {
        fprintf(stderr, "%d records with a time stamp for %d lines\n", parsed.records, lines);
        return 1;
    }
    const double per100k = parsed.cpuMs * 100000.0 / double(lines);
    const bool met = per100k <= kGoalMsPer100k;
    printf("%-50s %9.2f ms %-16s %s\n", "CPU per 100,000 lines read as records", per100k, "goal <= 1000 ms",
           quick     ? "(not checked)"
               : met ? "ok"
                     : "MISSED");
    return 0;
}
