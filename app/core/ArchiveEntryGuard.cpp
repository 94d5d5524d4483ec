#include "ArchiveEntryGuard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// 7-Zip separates the listing's header from the entries with this line.
const QString kEntriesStart = QStringLiteral("----------");

QStringList components(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators, Qt::SkipEmptyParts);
}

bool isAbsolute(const QString& path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
        || drive.match(path).hasMatch();
}

// Whether a relative path, taken from a folder `depth` levels below the root,
// stays inside the root.
bool staysInside(const QString& relative, int depth)
{
    if (isAbsolute(relative)) {
        return false;
    }
    for (const QString& part : components(relative)) {
        if (part == QLatin1String("..")) {
            if (--depth < 0) {
                return false;
            }
        } else if (part != QLatin1String(".")) {
            ++depth;
        }
    }
    return true;
}

// The entry's path as its components joined by "/", without "." parts.
QString normalized(const QString& path)
{
    QStringList parts;
    for (const QString& part : components(path)) {
        if (part != QLatin1String(".")) {
            parts << part;
        }
    }
    return parts.join(QLatin1Char('/'));
}

// The most links a path may go through, as the system allows.
const int kMaxLinkHops = 40;

// Whether target, read from the folder `base` (components below the root),
// stays inside the root when every component is resolved the way the system
// does it: a component that is a link (linkTargetOf gives its target; a null
// text for anything else) is replaced by its target, read from the link's own
// folder. So a link that is harmless by its text alone but leads through
// another link to the root and then up is caught.
bool resolvesInside(QStringList base, const QString& target,
                    const std::function<QString(const QString&)>& linkTargetOf)
{
    if (isAbsolute(target)) {
        return false;
    }
    QStringList pending = components(target);
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            if (base.isEmpty()) {
                return false;
            }
            base.removeLast();
            continue;
        }
        const QString next = linkTargetOf((base + QStringList { part }).join(QLatin1Char('/')));
        if (next.isNull()) {
            base << part;
            continue;
        }
        if (++hops > kMaxLinkHops || isAbsolute(next)) {
            return false;
        }
        pending = components(next) + pending;
    }
    return true;
}

bool modeIsLink(const QString& mode)
{
    const QString last = mode.trimmed().section(QLatin1Char(' '), -1);
    return last.size() == 10 && last.startsWith(QLatin1Char('l'));
}

} // namespace

QList<ArchiveEntryGuard::Entry> ArchiveEntryGuard::parseListing(const QString& listing)
{
    QList<Entry> entries;
    const QStringList lines = listing.split(QLatin1Char('\n'));
    int i = 0;
    while (i < lines.size() && lines.at(i).trimmed() != kEntriesStart) {
        ++i;
    }
    bool inEntry = false;
    Entry entry;
    for (++i; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        const int equals = line.indexOf(QLatin1String(" ="));
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals);
        QString value = line.mid(equals + 2);
        if (value.startsWith(QLatin1Char(' '))) {
            value.remove(0, 1);
        }
        if (key == QLatin1String("Path")) {
            if (inEntry) {
                entries << entry;
            }
            entry = Entry();
            entry.path = value;
            inEntry = true;
        } else if (!inEntry) {
            continue;
        } else if (key == QLatin1String("Symbolic Link")) {
            entry.linkTarget = value;
            entry.isLink = entry.isLink || !value.isEmpty();
        } else if (key == QLatin1String("Hard Link")) {
            entry.hardLinkTarget = value;
        } else if (key == QLatin1String("Attributes") || key == QLatin1String("Mode")) {
            entry.isLink = entry.isLink || modeIsLink(value);
        }
    }
    if (inEntry) {
        entries << entry;
    }
    return entries;
}

QString ArchiveEntryGuard::findUnsafeEntry(const QList<Entry>& entries)
{
    QStringList links;
    QHash<QString, QString> targets;
    for (const Entry& entry : entries) {
        if (entry.isLink) {
            links << normalized(entry.path);
            if (!entry.linkTarget.isEmpty()) {
                targets.insert(normalized(entry.path), entry.linkTarget);
            }
        }
    }
    const auto linkTargetOf = [&targets](const QString& path) { return targets.value(path); };
    for (const Entry& entry : entries) {
        if (!staysInside(entry.path, 0) || components(entry.path).contains(QLatin1String(".."))) {
            return entry.path;
        }
        const QStringList parts = normalized(entry.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (entry.isLink && !entry.linkTarget.isEmpty()
            && !resolvesInside(parts.mid(0, parts.size() - 1), entry.linkTarget, linkTargetOf)) {
            return entry.path;
        }
        if (!entry.hardLinkTarget.isEmpty()
            && (!staysInside(entry.hardLinkTarget, 0)
                || components(entry.hardLinkTarget).contains(QLatin1String("..")))) {
            return entry.path;
        }
        QString prefix;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            prefix += (i == 0 ? QString() : QStringLiteral("/")) + parts.at(i);
            if (links.contains(prefix)) {
                return entry.path;
            }
        }
    }
    return QString();
}

QString ArchiveEntryGuard::findEscapingLink(const QString& root)
{
    const QDir rootDir(root);
    // The target of a link of the tree (path relative to root); a null text
    // for anything else. An unreadable link gets a target that never passes.
    const auto linkTargetOnDisk = [&rootDir](const QString& relative) {
        const QByteArray native = QFile::encodeName(rootDir.filePath(relative));
        struct stat st;
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return QString();
        }
        char target[4096];
        const ssize_t length = ::readlink(native.constData(), target, sizeof(target));
        if (length < 0 || size_t(length) >= sizeof(target)) {
            return QStringLiteral("/");
        }
        return QFile::decodeName(QByteArray(target, int(length)));
    };
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink()) {
            continue;
        }
        const QString relative = rootDir.relativeFilePath(path);
        char buffer[4096];
        const QByteArray native = QFile::encodeName(path);
        const ssize_t length = ::readlink(native.constData(), buffer, sizeof(buffer));
        if (length < 0 || size_t(length) >= sizeof(buffer)) {
            return relative;
        }
        const QString target = QFile::decodeName(QByteArray(buffer, int(length)));
        QStringList base = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        base.removeLast();
        if (!resolvesInside(base, target, linkTargetOnDisk)) {
            return relative;
        }
    }
    return QString();
}
