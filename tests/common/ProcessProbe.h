// What tests need to know of a process they did not start themselves: the
// process id a fake tool wrote into a file, and whether that process still
// lives.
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

} // namespace vqtest
