#include "FileManager2.h"

#include "ArchiveEntryGuard.h"
#include "JsonObject.h"
#include "MessageHandler.h"

#include <ToolProcess.h>

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtDebug>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

namespace {

const QString kSevenZip = QStringLiteral("7z");
const int kSevenZipStartTimeoutMs = 30000;
// Listing a zip reads only its directory, but listing a tar streams the
// whole archive through the decompressor, which for images of several
// gigabytes takes minutes.
const int kListTimeoutMs = 30 * 60 * 1000;
// How long a blocking wait looks at one process before the other.
const int kPollMs = 20;
const qint64 kDefaultWalkTimeLimitMs = 15000;
qint64 g_walkTimeLimitMs = kDefaultWalkTimeLimitMs;

void log(LOGLEVEL level, const QString& text)
{
    MessageHandler::instance()->logMessage(level, text);
}

QString fromCString(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// File content matched against the patterns of the classification, byte for
// byte: a byte-order mark stays in the text and does not match.
QString contentText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString quotedArguments(const QStringList& arguments)
{
    QStringList parts;
    for (const QString& argument : arguments) {
        parts << quoted(argument);
    }
    return parts.join(QLatin1Char(' '));
}

// 7-Zip's output with every run of line breaks and bars made one line feed.
QString cleanedOutput(const QByteArray& bytes)
{
    static const QRegularExpression breaks(QStringLiteral("[\\n\\r|]+"));
    QString text = fromCString(bytes);
    text.replace(breaks, QStringLiteral("\n"));
    return text.trimmed();
}

bool isLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRealDir(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// One run of 7z, or two with the first one's output piped into the second.
struct SevenZipRun
{
    QStringList first;
    QStringList second; // empty: a single run
    QString workingFolder;
    bool withEvents = false;
    int timeoutMs = -1;
    // Standard error joins the output; without, only standard output counts.
    bool merged = true;

    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

void endProcess(ToolProcess& process)
{
    ToolProcess::end(process, kSevenZipStartTimeoutMs);
}

// Exit code of a finished process; one killed by a signal has none (the
// toolkit reports the signal's number) and failed, so it gives -1.
int exitCodeOf(const ToolProcess& process)
{
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Returns false, after logging, when a process did not start; the result of
// a started run is in run.finished, run.exitCode and run.output. No process
// outlives the call.
bool runSevenZip(SevenZipRun& run)
{
    ToolProcess first;
    ToolProcess second;
    const bool pipe = !run.second.isEmpty();
    ToolProcess& last = pipe ? second : first;
    first.setWorkingDirectory(run.workingFolder);
    if (pipe) {
        second.setWorkingDirectory(run.workingFolder);
        first.setStandardOutputProcess(&second);
    }
    if (run.merged) {
        last.setProcessChannelMode(QProcess::MergedChannels);
    }

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    if (run.withEvents) {
        QObject::connect(&last, &ToolProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    }

    first.start(kSevenZip, run.first, QIODevice::ReadWrite);
    if (pipe) {
        second.start(kSevenZip, run.second, QIODevice::ReadWrite);
    }
    if (!first.waitForStarted(kSevenZipStartTimeoutMs)
        || (pipe && !second.waitForStarted(kSevenZipStartTimeoutMs))) {
        log(LOG_ERROR, QStringLiteral("Failed to start ") + kSevenZip);
        endProcess(first);
        endProcess(second);
        return false;
    }

    if (run.withEvents) {
        if (run.timeoutMs >= 0) {
            deadline.start(run.timeoutMs);
        }
        if (last.state() != QProcess::NotRunning) {
            loop.exec();
        }
    } else {
        // A process's output is read only while it is waited on, so both
        // are waited on in turn: a full pipe of one would stall the other.
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const bool lastDone = last.state() == QProcess::NotRunning;
            const bool firstDone = !pipe || first.state() == QProcess::NotRunning;
            if ((lastDone && firstDone) || (run.timeoutMs >= 0 && timer.elapsed() >= run.timeoutMs)) {
                break;
            }
            if (!lastDone) {
                last.waitForFinished(kPollMs);
            }
            if (!firstDone) {
                first.waitForFinished(lastDone ? kPollMs : 0);
            }
        }
    }

    run.finished = last.state() == QProcess::NotRunning;
    if (pipe && first.state() != QProcess::NotRunning) {
        // The reading side has ended; the writing side ends with it.
        first.waitForFinished(run.finished ? 5000 : 0);
    }
    endProcess(first);
    endProcess(second);

    run.exitCode = exitCodeOf(last);
    if (pipe && run.exitCode == 0 && exitCodeOf(first) != 0) {
        // The unpacking side read an empty or cut stream: the archive itself
        // could not be read.
        run.exitCode = exitCodeOf(first);
    }
    run.output = run.merged ? last.readAll() : last.readAllStandardOutput();
    if (pipe) {
        run.output += first.readAllStandardError();
    }
    return true;
}

// Empties a folder and, with removeItself, removes it. Links inside are
// deleted and never followed; a root that is a link is emptied through it
// only when followRoot is set, else the link alone is deleted.
bool removeTree(const QString& folder, bool removeItself, bool followRoot)
{
    if (isLink(folder) && !followRoot) {
        return !removeItself || QFile::remove(folder);
    }
    const QDir dir(folder);
    if (!dir.exists()) {
        return true;
    }
    bool result = true;
    if (!isLink(folder)) {
        // A folder without write permission cannot lose its entries.
        QFile::setPermissions(
            folder, QFile::permissions(folder) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Special files and dangling links are listed too (QDir::System): on this
    // platform nothing marks a file as a system file that must stay.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        const QString path = dir.absolutePath() + QDir::separator() + entry.fileName();
        if (isRealDir(path)) {
            if (!removeTree(path, true, false)) {
                result = false;
            }
            continue;
        }
        if (!isLink(path)) {
            // Clears a read-only mark; a link's permissions would be its target's.
            QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
        }
        if (!QFile::remove(path)) {
            result = false;
        }
    }
    if (removeItself) {
        const bool removed = isLink(folder) ? QFile::remove(folder) : QDir().rmdir(folder);
        if (!removed) {
            result = false;
        }
    }
    return result;
}

// Moves the entries of from into the existing folder to, replacing entries
// of the same name; folders present on both sides are merged.
bool moveInto(const QString& from, const QString& to)
{
    bool result = true;
    const QDir source(from);
    const QStringList names
        = source.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString src = from + QLatin1Char('/') + name;
        const QString dst = to + QLatin1Char('/') + name;
        if (isRealDir(src) && isRealDir(dst)) {
            result = moveInto(src, dst) && result;
            continue;
        }
        if (pathExists(dst)) {
            const bool removed = isRealDir(dst) ? removeTree(dst, true, false) : QFile::remove(dst);
            if (!removed) {
                result = false;
                continue;
            }
        }
        if (::rename(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()) != 0) {
            result = false;
        }
    }
    return result;
}

// Lists the archive's entries and refuses it when one would land outside the
// output folder.
bool checkEntries(const QString& archivePath, bool tar, const QString& workingFolder, bool withEvents)
{
    SevenZipRun run;
    if (tar) {
        run.first = QStringList { QStringLiteral("x"), archivePath, QStringLiteral("-so") };
        run.second = QStringList { QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-si"),
                                   QStringLiteral("-ttar") };
    } else {
        run.first = QStringList { QStringLiteral("l"), QStringLiteral("-slt"), archivePath };
    }
    run.workingFolder = workingFolder;
    run.withEvents = withEvents;
    run.timeoutMs = kListTimeoutMs;
    if (!runSevenZip(run)) {
        return false;
    }
    if (!run.finished || run.exitCode != 0) {
        log(LOG_ERROR,
            QStringLiteral("Cannot list the entries of archive %1: \n").arg(quoted(archivePath))
                + cleanedOutput(run.output));
        return false;
    }
    QList<ArchiveEntryGuard::Entry> entries = ArchiveEntryGuard::parseListing(fromCString(run.output));
    // A zip listing does not show where a link points: its content does.
    for (ArchiveEntryGuard::Entry& entry : entries) {
        if (!entry.isLink || !entry.linkTarget.isEmpty()) {
            continue;
        }
        SevenZipRun target;
        target.first = QStringList { QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-spd"),
                                     archivePath, entry.path };
        target.workingFolder = workingFolder;
        target.withEvents = withEvents;
        target.timeoutMs = kListTimeoutMs;
        target.merged = false;
        if (!runSevenZip(target)) {
            return false;
        }
        if (!target.finished || target.exitCode != 0 || target.output.isEmpty()) {
            log(LOG_ERROR,
                QStringLiteral("Refusing archive %1: the target of its link %2 cannot be read")
                    .arg(quoted(archivePath), quoted(entry.path)));
            return false;
        }
        entry.linkTarget = QFile::decodeName(target.output);
    }
    const QString unsafe = ArchiveEntryGuard::findUnsafeEntry(entries);
    if (!unsafe.isNull()) {
        log(LOG_ERROR,
            QStringLiteral("Refusing archive %1: its entry %2 would be written outside the output folder")
                .arg(quoted(archivePath), quoted(unsafe)));
        return false;
    }
    return true;
}

// What one call of the unpacking routine did.
enum class Unpacked
{
    Failed,
    // A suffix the routine does not unpack: nothing was written.
    Nothing,
    Done
};

// Puts the unpacked staging folder in the place of the existing target: the
// target is renamed aside first, so that a failure leaves it as it was.
bool replaceFolder(const QString& staging, const QString& target)
{
    const QFileInfo targetInfo(target);
    QTemporaryDir aside(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName()
                        + QStringLiteral(".old-XXXXXX"));
    if (!aside.isValid()) {
        return false;
    }
    aside.setAutoRemove(false);
    const QByteArray asidePath = QFile::encodeName(aside.path());
    const QByteArray targetPath = QFile::encodeName(target);
    // A folder may be renamed over an empty one.
    if (::rename(targetPath.constData(), asidePath.constData()) != 0) {
        removeTree(aside.path(), true, false);
        return false;
    }
    if (::rename(QFile::encodeName(staging).constData(), targetPath.constData()) != 0) {
        ::rename(asidePath.constData(), targetPath.constData());
        return false;
    }
    if (!removeTree(aside.path(), true, false)) {
        log(LOG_WARNING,
            QStringLiteral("Cannot remove the earlier unpacked files in ") + quoted(aside.path()));
    }
    return true;
}

// Unpacks the archive into the output folder. An existing folder gets the
// archive's files over its own (replace false) or is replaced by them as a
// whole (replace true).
Unpacked unpack(const QString& archive, const QString& outputFolder, bool withEvents, bool replace)
{
    const QFileInfo info(archive);
    if (!info.exists() || !info.isFile()) {
        log(LOG_INFO, QStringLiteral("File '%1' not found").arg(archive));
        return Unpacked::Failed;
    }
    const QString suffix = info.suffix();
    bool tar = false;
    if (suffix == QLatin1String("zip")) {
        tar = false;
    } else if (suffix == QLatin1String("tgz")
               || (suffix == QLatin1String("gz")
                   && (QLatin1Char('.') + info.completeSuffix().toLower())
                          .endsWith(QLatin1String(".tar.gz")))) {
        tar = true;
    } else {
        return Unpacked::Nothing;
    }
    const QString archiveFolder = info.absolutePath();
    if (!QFileInfo(archiveFolder).isWritable()) {
        log(LOG_ERROR,
            QStringLiteral("You must have write permission to the output directory ") + archiveFolder);
        return Unpacked::Failed;
    }
    const QString archivePath = info.absoluteFilePath();
    log(LOG_INFO, QStringLiteral("Unzip archive ") + quoted(archivePath));

    if (!checkEntries(archivePath, tar, archiveFolder, withEvents)) {
        return Unpacked::Failed;
    }

    // Unpack beside the output so that the finished folder is renamed into
    // place on the same file system.
    const QString target = QDir::cleanPath(QFileInfo(outputFolder).absoluteFilePath());
    const QFileInfo targetInfo(target);
    if (!QDir().mkpath(targetInfo.absolutePath())) {
        log(LOG_ERROR, QStringLiteral("Cannot create the folder ") + quoted(targetInfo.absolutePath()));
        return Unpacked::Failed;
    }
    QTemporaryDir staging(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName()
                          + QStringLiteral(".unpack-XXXXXX"));
    if (!staging.isValid()) {
        log(LOG_ERROR, QStringLiteral("Cannot create a temporary folder beside ") + quoted(target));
        return Unpacked::Failed;
    }
    staging.setAutoRemove(false);
    const QString stagingPath = staging.path();
    const auto discard = [&stagingPath]() { removeTree(stagingPath, true, false); };

    SevenZipRun run;
    const QString outputArgument = QStringLiteral("-o") + stagingPath;
    if (tar) {
        run.first = QStringList { QStringLiteral("x"), archivePath, QStringLiteral("-so") };
        run.second = QStringList { QStringLiteral("x"),   QStringLiteral("-y"),    QStringLiteral("-aoa"),
                                   QStringLiteral("-si"), QStringLiteral("-ttar"), outputArgument };
    } else {
        run.first = QStringList { QStringLiteral("x"), archivePath, QStringLiteral("-y"),
                                  QStringLiteral("-aoa"), outputArgument };
    }
    run.workingFolder = archiveFolder;
    run.withEvents = withEvents;
    if (!runSevenZip(run)) {
        discard();
        return Unpacked::Failed;
    }
    const QString output = cleanedOutput(run.output);
    if (run.exitCode != 0) {
        log(LOG_ERROR, QStringLiteral("Fail to unzip! \n\t Message: \n") + output);
        QString command
            = QStringLiteral("Fail to execute: ") + kSevenZip + QLatin1Char(' ') + quotedArguments(run.first);
        if (tar) {
            command += QStringLiteral(" | ") + kSevenZip + QLatin1Char(' ') + quotedArguments(run.second)
                + QLatin1Char(' ');
        }
        log(LOG_DEBUG, command);
        discard();
        return Unpacked::Failed;
    }

    const QString escaping = ArchiveEntryGuard::findEscapingLink(stagingPath);
    if (!escaping.isNull()) {
        log(LOG_ERROR,
            QStringLiteral(
                "Refusing archive %1: its entry %2 is a link that points outside the output folder")
                .arg(quoted(archivePath), quoted(escaping)));
        discard();
        return Unpacked::Failed;
    }

    QFile::setPermissions(stagingPath,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    bool placed = false;
    if (!pathExists(target)) {
        placed = ::rename(QFile::encodeName(stagingPath).constData(), QFile::encodeName(target).constData())
            == 0;
    } else if (replace) {
        placed = replaceFolder(stagingPath, target);
    } else {
        placed = moveInto(stagingPath, target);
        discard();
    }
    if (!placed) {
        log(LOG_ERROR, QStringLiteral("Cannot move the unpacked files into ") + quoted(target));
        discard();
        return Unpacked::Failed;
    }

    log(LOG_DEBUG, kSevenZip + QStringLiteral(" output: \n") + output);
    if (!tar) {
        log(LOG_INFO, QStringLiteral("Archive ") + quoted(archivePath) + QStringLiteral(" unzipped"));
    }
    return Unpacked::Done;
}

// The record of the archive a folder was unpacked from, kept inside the
// folder beside the unpacked files (hidden, so no listing of flash files sees
// it): the archive's absolute path, size and modification time.
const QString kOriginFileName = QStringLiteral(".unpacked-from");

QString originRecord(const QFileInfo& archive)
{
    return QStringLiteral("archive=%1\nsize=%2\nmodified=%3\n")
        .arg(archive.absoluteFilePath())
        .arg(archive.size())
        .arg(archive.lastModified().toMSecsSinceEpoch());
}

// Whether the folder was unpacked from the archive as it is now: same path,
// same size, same modification time. A folder without a record was unpacked
// by something else, from an archive nobody can tell, and is not trusted.
bool hasOriginRecord(const QString& outputFolder)
{
    return QFileInfo(QDir(outputFolder).filePath(kOriginFileName)).isFile();
}

bool isUnpackedFrom(const QString& outputFolder, const QFileInfo& archive)
{
    QFile record(QDir(outputFolder).filePath(kOriginFileName));
    if (!record.open(QIODevice::ReadOnly)) {
        return false;
    }
    // A record is three short lines; anything longer is not one.
    const QByteArray text = record.read(64 * 1024);
    return QString::fromUtf8(text) == originRecord(archive);
}

// Writes the record after a successful unpack; a failure costs only a new
// unpack next time, and is reported.
void recordOrigin(const QString& outputFolder, const QFileInfo& archive)
{
    QSaveFile record(QDir(outputFolder).filePath(kOriginFileName));
    if (!record.open(QIODevice::WriteOnly) || record.write(originRecord(archive).toUtf8()) < 0
        || !record.commit()) {
        log(LOG_WARNING,
            QStringLiteral("Cannot record which archive %1 was unpacked from: %2")
                .arg(quoted(QDir::toNativeSeparators(outputFolder)), record.errorString()));
    }
}

// An existing output folder is reused as long as it was unpacked from the
// archive as it is now; an archive that changed since (or a folder of unknown
// origin) is unpacked again, unless the archive is gone and the folder is all
// there is. A folder unpacked from an earlier archive is replaced as a whole,
// so that no file of the earlier build is left to be flashed; a folder of
// unknown origin, and one unpacked again on request, gets the archive's files
// over its own.
bool unzip(const QString& archive, const QString& outputFolder, bool force, bool withEvents)
{
    const QFileInfo archiveInfo(archive);
    bool replace = false;
    if (QDir(outputFolder).exists() && !force) {
        if (!archiveInfo.isFile()) {
            return true;
        }
        if (isUnpackedFrom(outputFolder, archiveInfo)) {
            log(LOG_INFO,
                QStringLiteral("Using %1 unpacked from %2")
                    .arg(QDir::toNativeSeparators(QFileInfo(outputFolder).absoluteFilePath()),
                         QDir::toNativeSeparators(archiveInfo.absoluteFilePath())));
            return true;
        }
        replace = hasOriginRecord(outputFolder);
    }
    switch (unpack(archive, outputFolder, withEvents, replace)) {
    case Unpacked::Failed:
        log(LOG_ERROR, QStringLiteral("Cannot unzip flash file ") + quoted(archive));
        return false;
    case Unpacked::Done:
        recordOrigin(outputFolder, archiveInfo);
        break;
    case Unpacked::Nothing:
        break;
    }
    return true;
}

// State shared by the folders of one timed walk.
struct TimedWalk
{
    QElapsedTimer timer;
    bool timedOut = false;

    // True when the time is up; the first time logs the two WARNINGs.
    bool expired(const QString& firstWarning, const QString& folder)
    {
        if (timer.elapsed() <= g_walkTimeLimitMs) {
            return false;
        }
        if (!timedOut) {
            log(LOG_WARNING, firstWarning.arg(folder));
            log(LOG_WARNING,
                QStringLiteral("Please check if there is no invalid shortcut in the directory %1")
                    .arg(folder));
            timedOut = true;
        }
        return true;
    }
};

quint64 sizeOfTree(const QString& folder, TimedWalk& walk)
{
    quint64 total = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                                             QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (walk.expired(QStringLiteral("Timeout computing the size of %1 directory"), folder)) {
            break;
        }
        const QString path = entry.absolutePath() + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            total += sizeOfTree(path, walk);
            continue;
        }
        // A link counts with its own size, not its target's.
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            total += quint64(st.st_size);
        }
    }
    return total;
}

bool removeUnzipped(const QString& folder, TimedWalk& walk)
{
    const QDir dir(folder);
    const QStringList archives
        = dir.entryList(QStringList { QStringLiteral("*.zip") },
                        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& archive : archives) {
        if (walk.expired(QStringLiteral("Timeout deletting unzipped directories in %1"), folder)) {
            return false;
        }
        QString unpacked = archive;
        unpacked.remove(QStringLiteral(".zip"));
        if (unpacked.isEmpty()) {
            continue;
        }
        removeTree(dir.absolutePath() + QDir::separator() + unpacked, true, false);
    }
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir() || entry.isSymLink()) {
            continue;
        }
        if (!removeUnzipped(dir.absolutePath() + QDir::separator() + entry.fileName(), walk)) {
            return false;
        }
    }
    return true;
}

void removeStaleArchives(const QString& folder, const QDateTime& limit)
{
    QDir dir(folder);
    QStringList subfolders = dir.entryList(
        QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    const QStringList archives
        = dir.entryList(QStringList { QStringLiteral("*.zip") }, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& archive : archives) {
        const QString archivePath = folder + QLatin1Char('/') + archive;
        QDateTime lastUse = QFileInfo(archivePath).lastRead();
        const QString unpackedName = archive.section(QLatin1Char('.'), 0, 0);
        const QString unpackedPath = folder + QLatin1Char('/') + unpackedName;
        subfolders.removeAll(unpackedName);
        if (isRealDir(unpackedPath)) {
            const QFileInfoList xmlFiles = QDir(unpackedPath)
                                               .entryInfoList(QStringList { QStringLiteral("*.xml") },
                                                              QDir::Files, QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo& xml : xmlFiles) {
                if (xml.lastRead() > lastUse) {
                    lastUse = xml.lastRead();
                }
            }
        }
        if (lastUse < limit) {
            if (!unpackedName.isEmpty()) {
                removeTree(unpackedPath, true, false);
            }
            QFile::remove(archivePath);
        }
    }
    for (const QString& subfolder : subfolders) {
        removeStaleArchives(folder + QLatin1Char('/') + subfolder, limit);
    }
    dir.refresh();
    if (dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        QDir().rmdir(folder);
    }
}

int tokenId(const QString& path, bool* found)
{
    *found = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    static const QRegularExpression datagroup(
        QStringLiteral("<datagroup(?:\\s+[^>]+)?\\s+id=\"([0-9]+)\"[^>]*>"));
    const QRegularExpressionMatch match = datagroup.match(contentText(bytes));
    if (!match.hasMatch()) {
        return 0;
    }
    *found = true;
    bool converted = false;
    const int id = match.captured(1).toInt(&converted);
    if (!converted) {
        qDebug() << "Cannot find the token type for file" << path;
        return -1;
    }
    return id;
}

FileManager2::FileType xmlFileType(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return FileManager2::FT_FILE;
    }
    static const QRegularExpression flashFileHead(QStringLiteral(
        R"RE(^(\s*<\?xml\s+version=('1\.[0-9]+'|"1\.[0-9]+")(\s+encoding=('[A-Za-z]([A-Za-z0-9._]|-)*'|"[A-Za-z]([A-Za-z0-9._]|-)*"))?\s*(\s+standalone=('(yes|no)'|"(yes|no)"))?\s*\?>)?\s*<flashfile(\s+version=("1(\.0)?"|'1(\.0)?'))?>)RE"));
    return flashFileHead.match(contentText(file.read(1024))).hasMatch() ? FileManager2::FT_FLASH_FILE
                                                                        : FileManager2::FT_FILE;
}

FileManager2::FileType jsonFileType(const QString& path, JsonObject* document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return FileManager2::FT_FILE;
    }
    JsonObject object;
    QString error;
    if (!object.loadDevice(file, &error)) {
        // A file named as JSON that is not: where it breaks is what a hand
        // edit needs to know. The reader gives "<line> : <message>", line 0
        // when the file could not be read at all.
        const int separator = error.indexOf(QStringLiteral(" : "));
        if (separator > 0 && error.left(separator).toInt() > 0) {
            log(LOG_ERROR,
                QStringLiteral("%1: JSON error at line %2: %3")
                    .arg(path, error.left(separator), error.mid(separator + 3)));
        }
        return FileManager2::FT_FILE;
    }
    const JsonObject::ConvertResult flash = object.hasObject(QStringLiteral("flash"));
    const JsonObject::ConvertResult hardwares = object.hasObject(QStringLiteral("hardwares"));
    if (flash == JsonObject::CONVERT_OK && hardwares == JsonObject::CONVERT_MISSING) {
        if (document != nullptr) {
            *document = object;
        }
        return FileManager2::FT_FLASH_FILE;
    }
    if (flash == JsonObject::CONVERT_MISSING && hardwares == JsonObject::CONVERT_OK) {
        return FileManager2::FT_HARDWARE;
    }
    return FileManager2::FT_FILE;
}

} // namespace

FileManager2::FileType FileManager2::getFileType(const QString& path)
{
    return getFileType(path, nullptr);
}

FileManager2::FileType FileManager2::getFileType(const QString& path, JsonObject* document)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return FT_NONE;
    }
    if (info.isDir()) {
        return FT_DIRECTORY;
    }
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("zip") || suffix == QLatin1String("tgz")) {
        return FT_ARCHIVE;
    }
    if (suffix == QLatin1String("gz")) {
        return (QLatin1Char('.') + info.completeSuffix().toLower()).endsWith(QLatin1String(".tar.gz"))
            ? FT_ARCHIVE
            : FT_FILE;
    }
    if (suffix == QLatin1String("xml")) {
        return xmlFileType(path);
    }
    if (suffix == QLatin1String("json")) {
        return jsonFileType(path, document);
    }
    if (suffix == QLatin1String("zop")) {
        bool found = false;
        const int id = tokenId(path, &found);
        if (!found) {
            return FT_FILE;
        }
        const quint16 value = quint16(id);
        if (value == 6) {
            return FT_TOKEN_A;
        }
        if (value >= 15 && value <= 24) {
            return FT_TOKEN_B;
        }
        return FT_FILE;
    }
    return FT_FILE;
}

FileManager2::FileTypes FileManager2::getExpectedFileTypes(const QString& path)
{
    return getExpectedFileTypes(path, nullptr);
}

FileManager2::FileTypes FileManager2::getExpectedFileTypes(const QString& path, JsonObject* document)
{
    if (QFileInfo::exists(path)) {
        return getFileType(path, document);
    }
    const QString slashed = QDir::fromNativeSeparators(path);
    if (slashed.endsWith(QLatin1Char('/'))) {
        return FT_DIRECTORY;
    }
    const QString name = slashed.section(QLatin1Char('/'), -1);
    const int lastDot = name.lastIndexOf(QLatin1Char('.'));
    const int firstDot = name.indexOf(QLatin1Char('.'));
    const QString last = lastDot >= 0 ? name.mid(lastDot).toLower() : QString();
    const QString full = firstDot >= 0 ? name.mid(firstDot).toLower() : QString();
    if (last == QLatin1String(".zip")) {
        return FT_ARCHIVE;
    }
    if (last == QLatin1String(".gz")) {
        return full.endsWith(QLatin1String(".tar.gz")) ? FileTypes(FT_ARCHIVE) : FileTypes(FT_FILE);
    }
    if (last == QLatin1String(".tgz")) {
        return FT_ARCHIVE | FT_FILE;
    }
    if (last == QLatin1String(".xml")) {
        return FT_FLASH_FILE | FT_FILE;
    }
    if (last == QLatin1String(".json")) {
        return FT_FLASH_FILE | FT_HARDWARE | FT_FILE;
    }
    if (last == QLatin1String(".zop")) {
        return FT_TOKEN_A | FT_TOKEN_B | FT_FILE;
    }
    return FT_FILE;
}

QStringList FileManager2::getFiles(const QString& folder, FileTypes mask)
{
    QStringList names;
    const QDir dir(folder);
    if (!dir.exists()) {
        return names;
    }
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (mask & getFileType(entry.absoluteFilePath())) {
            names << entry.fileName();
        }
    }
    return names;
}

QDir FileManager2::getFileFolder(const QString& path)
{
    return QFileInfo(path).absoluteDir();
}

QString FileManager2::getFileBaseName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.endsWith(QLatin1String(".tar.gz"))) {
        return name.left(name.size() - 7);
    }
    return QFileInfo(path).completeBaseName();
}

bool FileManager2::unzipArchive(const QString& archive, const QString& outputFolder, bool force)
{
    return unzip(archive, outputFolder, force, false);
}

bool FileManager2::unzipArchiveWithEvents(const QString& archive, const QString& outputFolder, bool force)
{
    return unzip(archive, outputFolder, force, true);
}

bool FileManager2::removeDir(const QString& folder, bool removeItself)
{
    return removeTree(folder, removeItself, true);
}

quint64 FileManager2::getSizeOfdir(const QString& folder)
{
    TimedWalk walk;
    walk.timer.start();
    return sizeOfTree(folder, walk);
}

bool FileManager2::deleteUnsedCachedFiles(const QString& cacheFolder, unsigned days)
{
    if (days == 0) {
        return removeDir(cacheFolder, false);
    }
    const QString root = QFileInfo(cacheFolder).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        return true;
    }
    const QDateTime limit(QDate::currentDate().addDays(-qint64(days)), QTime(0, 0), Qt::LocalTime);
    removeStaleArchives(root, limit);
    return true;
}

bool FileManager2::deleteUnzippedDirectories(const QString& folder)
{
    TimedWalk walk;
    walk.timer.start();
    return removeUnzipped(folder, walk);
}

QString FileManager2::convertBytesToHumanReadableSize(quint64 bytes, quint16 precision)
{
    static const char* const units[] = { "bytes", "kB", "MB", "GB", "TB", "PB" };
    double value = double(bytes);
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof(units) / sizeof(units[0])) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', precision) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

qint64 FileManager2::walkTimeLimitMs()
{
    return g_walkTimeLimitMs;
}

void FileManager2::setWalkTimeLimitMs(qint64 milliseconds)
{
    g_walkTimeLimitMs = milliseconds;
}
