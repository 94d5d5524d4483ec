// What tests need to know of a process they did not start themselves: the
// process id a fake tool wrote into a file, whether that process still
// lives, and the processes below one; and the resident memory of a process,
// this one included.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <map>
#include <vector>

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

// The processes below the process (its children, theirs, and so on) now,
// each before its own children.
inline std::vector<qint64> descendantsOf(qint64 pid)
{
    std::multimap<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            children.emplace(fields.at(1).toLongLong(), child);
        }
    }
    std::vector<qint64> found;
    std::vector<qint64> parents { pid };
    while (!parents.empty()) {
        const qint64 parent = parents.back();
        parents.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            parents.push_back(it->second);
        }
    }
    return found;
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
