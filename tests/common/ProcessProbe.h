// What tests need to know of a process they did not start themselves: the
// process id a fake tool wrote into a file, and whether that process still
// lives; and the resident memory of a process, this one included.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace vqtest {

// The process id written in the file; 0 when there is none.
inline qint64 pidIn(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// Alive: it exists and is not a zombie waiting for a parent to collect it
// (an orphan's parent may never do so in a container).
inline bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end >= 0 && text.size() > end + 2 && text.at(end + 2) != 'Z' && text.at(end + 2) != 'X';
}

// A memory figure of /proc/<pid>/status in kB ("VmRSS" now, "VmHWM" its
// peak); pid 0 is this process. -1 when unknown.
inline long long statusKilobytes(qint64 pid, const QByteArray& field)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Makes a process's peak resident memory its present one; pid 0 is this
// process. False where the system does not allow it.
inline bool resetPeakMemory(qint64 pid = 0)
{
    QFile clear(pid == 0 ? QStringLiteral("/proc/self/clear_refs")
                         : QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

} // namespace vqtest
