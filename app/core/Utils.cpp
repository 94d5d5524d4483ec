/*
 * Implements the Utils helpers over Qt and POSIX calls. executeCmd drives one ToolProcess through
 * start, finish and exit checks. The ping helpers start one ToolProcess per host whose finished or
 * errorOccurred signals quit a local QEventLoop; they then sweep their pending list for ended
 * processes and erase them, repeating until the list is empty. textUpToNul is the shared path from
 * raw process output or unscrambled bytes to text. The cached OS name and the short-copy folder
 * path are filled on first use and kept across calls.
 */
#include "Utils.h"

#include "MessageHandler.h"
#include "OsQuery.h"
#include "PingProgram.h"

#include <ToolProcess.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostInfo>
#include <QMetaType>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <list>
#include <memory>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Names under which queued signals can carry the fixed-width integer types.
const int kTypeAliasesRegistered = [] {
    // Runs when this file's statics are initialized; the returned 0 exists only to give the lambda
    // a value to initialize the constant with.
    qRegisterMetaType<int8_t>("int8_t");
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<int16_t>("int16_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<int32_t>("int32_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<uint64_t>("uint64_t");
    return 0;
}();

// Empty until the first getOsName call fills it; later calls return it unchanged.
QString _osName;

// The scrambler's key: 25 lower-case letters.
const QByteArray ENCRYPTION_KEY("qmzvhtrjwkdxbnyfgloepcsau");

// Limit for a process start; it is also the wait after killing a leftover ping in
// getFastestHost_2.
const int kStartTimeoutMs = 5000;
// Pings that may stay uncollected while pingHosts starts the next one.
const int kMaxUncollectedPings = 20;

void log(LOGLEVEL level, const QString& text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// Bytes up to the first NUL, read as 8-bit text.
QString textUpToNul(QByteArray bytes)
{
    // Output may hold a NUL, e.g. bytes "ab\0cd" give "ab".
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    QString text = QString::fromLocal8Bit(bytes);
    // An empty byte array can give a null text; an empty one is returned instead. executeCmd then
    // can tell an empty output from the null output it leaves on failure.
    if (text.isNull()) {
        text = QLatin1String("");
    }
    return text;
}

// The folder of the short copies: private to the user, so that no other user
// can read the copies or plant files or links in it.
QString shortCopyFolder()
{
    // Static, so computed once per process. The effective user id keeps users apart, e.g. uid 1000
    // gives "<temp>/lfm-short-1000/". The trailing slash makes the QTemporaryFile template in
    // copyFileToTempFolder put the copy inside the folder.
    static const QString folder
        = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("lfm-short-%1").arg(geteuid()))
        + QLatin1Char('/');
    return folder;
}

// Creates the folder when missing (mode 0700) and accepts it only when it is
// a real folder of this user that nobody else can reach.
bool ensurePrivateFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(folder);
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat does not follow links, so a symlink planted at the name is seen as a link, fails
    // S_ISDIR below and is refused.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        // Only the parent is created with mkpath; the folder itself is made with mkdir so that its
        // mode is 0700 from the start.
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            return false;
        }
        // EEXIST covers another process creating the name between lstat and mkdir; the second
        // lstat then checks whatever is there.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (::lstat(native.constData(), &st) != 0) {
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return false;
    }
    // An existing folder with group or other bits, e.g. mode 0755 (0755 & 077 = 055), is tightened
    // to 0700; a failed chmod rejects it.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return false;
    }
    return true;
}

QString fileDigest(const QString& path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QCryptographicHash hash(algorithm);
    // Fixed 2048-byte blocks keep memory bounded for files of any size.
    char block[2048];
    for (;;) {
        const qint64 read = file.read(block, sizeof(block));
        if (read < 0) {
            // A digest of part of the file would look valid; report nothing.
            return QString();
        }
        if (read == 0) {
            break;
        }
        hash.addData(block, int(read));
    }
    // Hex of the raw digest: 40 characters for SHA-1, 32 for MD5.
    return QString::fromLatin1(hash.result().toHex());
}

const QRegularExpression& magicKeyPattern()
{
    // Group 1 is the name: one or more characters other than '}'. "${}" does not match, and in
    // "${a${b}" the name is "a${b".
    static const QRegularExpression pattern(QStringLiteral("\\$\\{([^\\}]+)\\}"));
    return pattern;
}

// PRETTY_NAME of an os-release text; "Linux" when it has none.
QString prettyNameOf(const QByteArray& osRelease)
{
    // Lines are trimmed, so indented lines count; the first PRETTY_NAME line with a non-empty
    // value wins.
    for (const QByteArray& rawLine : osRelease.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("PRETTY_NAME=")) {
            continue;
        }
        QByteArray value = line.mid(int(qstrlen("PRETTY_NAME=")));
        // Matching outer quotes are stripped, e.g. "Debian 12" in double quotes gives Debian 12; a
        // lone or mismatched quote stays.
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\''))
            && value.endsWith(value.at(0))) {
            value = value.mid(1, value.size() - 2);
        }
        QByteArray unescaped;
        // A backslash is dropped and the next byte kept, e.g. a\"b gives a"b; a backslash at the
        // end stays.
        for (int i = 0; i < value.size(); ++i) {
            if (value.at(i) == '\\' && i + 1 < value.size()) {
                ++i;
            }
            unescaped.append(value.at(i));
        }
        // An empty value such as PRETTY_NAME="" falls through to later lines and finally to
        // "Linux".
        if (!unescaped.isEmpty()) {
            return QString::fromUtf8(unescaped);
        }
    }
    return QStringLiteral("Linux");
}

// A ping that ran and ended by itself with exit code 0.
bool pingSucceeded(const ToolProcess& process)
{
    // A process that never started is excluded by its error before its exit status and code are
    // consulted. A ping killed by a signal fails the NormalExit test.
    return process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Starts a ping whose end (or failed start) wakes the loop.
std::unique_ptr<ToolProcess> startPing(QEventLoop& loop, const QStringList& arguments)
{
    std::unique_ptr<ToolProcess> process = std::make_unique<ToolProcess>();
    // Queued, so the quit arrives as an event while the caller is inside loop.exec(), which then
    // returns to the caller's sweep. A failed start reaches the loop through errorOccurred.
    QObject::connect(process.get(), &ToolProcess::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QObject::connect(process.get(), &ToolProcess::errorOccurred, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    process->start(PingProgram::program(), arguments, QIODevice::ReadWrite);
    return process;
}

// Pairs a URL with the ping started for its host, so that an ended process maps back to the URL to
// return.
struct UrlPing
{
    QString url;
    // Owned here: erasing the UrlPing from its list destroys the process object.
    std::unique_ptr<ToolProcess> process;
};

// Starts one ping per URL (to its host) at once. With waitEach the start of
// each is awaited before the next and logged.
std::list<UrlPing> startUrlPings(QEventLoop& loop, const QStringList& urls, int count, bool waitEach)
{
    std::list<UrlPing> pings;
    for (const QString& url : urls) {
        const QStringList arguments = PingProgram::arguments(count, QUrl(url).host());
        UrlPing ping { url, startPing(loop, arguments) };
        if (waitEach) {
            // A ping that does not start in time is kept anyway; once NotRunning, the callers'
            // sweep removes it like an ended one.
            ping.process->waitForStarted(kStartTimeoutMs);
            log(LOG_TRACE,
                QStringLiteral("Ping command started with args: ") + arguments.join(QLatin1Char(' ')));
        }
        pings.push_back(std::move(ping));
    }
    return pings;
}

} // namespace

int Utils::executeCmd(const QString& program, const QStringList& arguments, int timeoutMs, bool logActivity,
                      bool* ok, QString& output, ToolProcess* process, bool logFailures)
{
    // Each part is quoted for the logs only, e.g. ls with -l and /tmp gives "ls" "-l" "/tmp"; the
    // process gets the list unquoted.
    const QString command
        = QStringLiteral("\"%1\" \"%2\"").arg(program, arguments.join(QStringLiteral("\" \"")));
    // Either way output is null until a normal exit fills it.
    if (!output.isNull()) {
        output = QString();
    }
    if (ok != nullptr) {
        *ok = false;
    }
    if (logActivity) {
        log(LOG_INFO, QStringLiteral("Executing %1").arg(command));
    }

    // A program of its own dies with its group at the end of the call.
    std::unique_ptr<ToolProcess> ownProcess;
    ToolProcess* proc = process;
    if (proc == nullptr) {
        ownProcess = std::make_unique<ToolProcess>();
        proc = ownProcess.get();
    }
    // Merged channels make readAll below return standard error interleaved with standard output.
    proc->setProcessChannelMode(QProcess::MergedChannels);
    proc->start(program, arguments, QIODevice::ReadWrite);

    int result = -1;
    // Each failure branch leaves result at -1 and *ok false.
    if (!proc->waitForStarted(kStartTimeoutMs)) {
        if (logFailures) {
            log(LOG_WARNING, QStringLiteral("Process TIMEOUT wait for started to execute ") + command);
        }
    } else if (!proc->waitForFinished(timeoutMs)) {
        if (logFailures) {
            log(LOG_TRACE,
                QStringLiteral("Process TIMEOUT (") + QString::number(timeoutMs)
                    + QStringLiteral("ms) wait to execute ") + command);
        }
    } else if (proc->exitStatus() == QProcess::NormalExit) {
        // A non-zero exit code is still returned as it is; only *ok turns false.
        result = proc->exitCode();
        output = textUpToNul(proc->readAll());
        if (logActivity) {
            const QString trimmed = output.trimmed();
            if (!trimmed.isEmpty()) {
                log(LOG_TRACE, QStringLiteral("%1 return:\n").arg(command) + trimmed);
            } else {
                log(LOG_INFO, QStringLiteral("%1 OK").arg(command));
            }
        }
        if (ok != nullptr) {
            *ok = (result == 0);
        }
    } else {
        // A program killed by a signal has no exit code of its own (the
        // toolkit reports the signal's number); it failed, so it gives -1.
        if (logFailures) {
            log(LOG_TRACE, QStringLiteral("Process exited abnormally ") + command);
        }
    }

    if (ownProcess) {
        // Only the private object is closed; a caller's process keeps its state, its output and
        // any program still running.
        ownProcess->close();
    }
    return result;
}

QStringList Utils::splitArguments(const QString& commandLine)
{
    QStringList arguments;
    QString current;
    const int length = commandLine.size();
    // Trace: a "b c"d 'e\'f' gives a, b cd and e'f. Quoted text and its unquoted neighbours build
    // one argument until white space.
    for (int i = 0; i < length; ++i) {
        const QChar c = commandLine.at(i);
        if (c.isSpace()) {
            if (!current.isEmpty()) {
                arguments << current;
                current.clear();
            }
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            if (i + 1 >= length || commandLine.at(i + 1) == c) {
                // An empty pair (or a quote at the very end) adds nothing.
                ++i;
                continue;
            }
            // An unclosed quote runs to the end of the text, e.g. "ab with no closing quote gives
            // ab; i then reaches the length and the outer loop ends.
            int j = i + 1;
            for (; j < length; ++j) {
                const QChar inner = commandLine.at(j);
                if (inner == c) {
                    break;
                }
                // Only a backslash before this section's own quote escapes; other backslashes
                // stay, e.g. "a\b" gives a\b.
                if (inner == QLatin1Char('\\') && j + 1 < length && commandLine.at(j + 1) == c) {
                    current += c;
                    ++j;
                    continue;
                }
                current += inner;
            }
            i = j;
            continue;
        }
        current += c;
    }
    if (!current.isEmpty()) {
        arguments << current;
    }
    return arguments;
}

QString Utils::getOsName()
{
    if (!_osName.isEmpty()) {
        return _osName;
    }
    QString name;
    QFile osRelease(QStringLiteral("/etc/os-release"));
    if (osRelease.open(QIODevice::ReadOnly)) {
        name = prettyNameOf(osRelease.readAll());
    } else {
        // Without a readable os-release the name starts as "Linux".
        name = prettyNameOf(QByteArray());
    }
    switch (getWinVersion().architecture) {
    case 0:
        name += QStringLiteral(" (x64)");
        break;
    case 1:
        name += QStringLiteral(" (x86)");
        break;
    default:
        name += QStringLiteral(" (unknown)");
        break;
    }
    // The architecture suffix is always appended, so _osName is never empty after the first call
    // and the cache check above holds.
    _osName = name;
    return _osName;
}

QString Utils::copyFileToTempFolder(const QString& path)
{
    const QString folder = shortCopyFolder();
    // Every failure returns the original path, so the caller always gets a path it can use.
    if (!QFileInfo::exists(path)) {
        return path;
    }
    if (!ensurePrivateFolder(folder)) {
        return path;
    }
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        return path;
    }
    // The folder path as template: the copy is the folder followed by a dot
    // and six random characters. It is removed again unless it is complete.
    QTemporaryFile copy(folder);
    copy.setAutoRemove(true);
    if (!copy.open()) {
        return path;
    }
    char block[512];
    for (;;) {
        const qint64 read = source.read(block, sizeof(block));
        if (read < 0) {
            return path;
        }
        if (read == 0) {
            break;
        }
        // A short write fails the copy, e.g. on a full disk, so the source path is returned rather
        // than a truncated copy.
        if (copy.write(block, read) != read) {
            return path;
        }
    }
    if (!copy.flush()) {
        return path;
    }
    copy.close();
    // Errors raised while closing are caught here, before the copy is kept.
    if (copy.error() != QFileDevice::NoError) {
        return path;
    }
    source.close();
    // Auto-remove is turned off only after every check has passed; from then on nothing here
    // removes the file.
    copy.setAutoRemove(false);
    return copy.fileName();
}

QList<QHostAddress> Utils::getHostAdresses()
{
    return QNetworkInterface::allAddresses();
}

QStringList Utils::getHostAdressesStringList()
{
    QStringList texts;
    for (const QHostAddress& address : getHostAdresses()) {
        texts << address.toString();
    }
    return texts;
}

QList<QHostAddress> Utils::getHostByName(const QString& name)
{
    // fromName blocks the calling thread until the lookup ends.
    const QHostInfo info = QHostInfo::fromName(name);
    if (info.error() != QHostInfo::NoError) {
        return QList<QHostAddress>();
    }
    return info.addresses();
}

QStringList Utils::getLocalHostAdress()
{
    QStringList result;
    const QNetworkInterface::InterfaceFlags wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        if (!iface.isValid() || (flags & wanted) != wanted || (flags & QNetworkInterface::IsLoopBack)
            || (flags & QNetworkInterface::IsPointToPoint)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address == QHostAddress::LocalHost) {
                continue;
            }
            qDebug() << "NetWorkInterface " << iface.name() << " IP " << address.toString();
            const QString text = address.toString();
            if (text.startsWith(QLatin1String("10.")) && !result.contains(text)) {
                result << text;
            }
        }
    }
    return result;
}

QString Utils::getFileSHA1(const QString& path)
{
    return fileDigest(path, QCryptographicHash::Sha1);
}

QString Utils::getFileMD5(const QString& path)
{
    return fileDigest(path, QCryptographicHash::Md5);
}

QString Utils::getPasswordFromConsole()
{
    termios saved;
    // tcgetattr fails when standard input is not a terminal, e.g. a pipe; the line is then read
    // without changing echo.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios silent = saved;
        // Only ECHO is cleared; canonical mode stays, so the terminal still hands over input by
        // lines.
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    std::fputs("Password: ", stdout);
    std::fflush(stdout);

    // Read byte by byte so that nothing after the line stays in a buffer.
    QByteArray line;
    for (;;) {
        char c = 0;
        const ssize_t read = ::read(STDIN_FILENO, &c, 1);
        // A read interrupted by a signal is retried instead of ending the password.
        if (read < 0 && errno == EINTR) {
            continue;
        }
        // End of input or a read error ends the line like a newline, so a closed input yields what
        // was typed so far.
        if (read <= 0 || c == '\n') {
            break;
        }
        line.append(c);
    }
    // A CR before the LF, as in CRLF input, is dropped.
    if (line.endsWith('\r')) {
        line.chop(1);
    }

    // The saved settings are restored before returning, so echo comes back on.
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    // The newline stands in for the Enter that was not echoed.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return QString::fromUtf8(line);
}

void Utils::getMagicKeys(const QString& text, std::set<QString>& keys)
{
    QRegularExpressionMatchIterator it = magicKeyPattern().globalMatch(text);
    while (it.hasNext()) {
        // keys is a set, so a name used twice is kept once; entries already in keys stay.
        keys.insert(it.next().captured(1));
    }
}

QString Utils::replaceMagicKeys(const QString& text, const std::map<QString, QString>& values,
                                bool removeUnknown)
{
    QString result;
    // copied marks the end of the text already taken over; the text between matches is copied
    // verbatim.
    int copied = 0;
    QRegularExpressionMatchIterator it = magicKeyPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Trace: "x${a}y${b}" with a=1 gives "x1y" when removeUnknown is set and "x1y${b}" when it
        // is not.
        result += text.midRef(copied, match.capturedStart() - copied);
        const auto value = values.find(match.captured(1));
        if (value != values.end()) {
            result += value->second;
        } else if (!removeUnknown) {
            result += match.captured(0);
        }
        copied = match.capturedEnd();
    }
    // The tail after the last match, or the whole text when nothing matched.
    result += text.midRef(copied);
    return result;
}

bool Utils::checkQtRuntimeVersion(int major, int minor, int patch)
{
    return checkVersionText(QString::fromLatin1(qVersion()), major, minor, patch);
}

bool Utils::checkVersionText(const QString& versionText, int major, int minor, int patch)
{
    const QStringList parts = versionText.split(QLatin1Char('.'));
    if (parts.size() < 3) {
        return false;
    }
    const int wanted[3] = { major, minor, patch };
    // The first part that differs decides, e.g. against 5.15.2, "6.0.0" is true at the first part
    // and "5.14.9" is false at the second.
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int value = parts.at(i).toInt(&ok, 10);
        // A part that is not a plain number, e.g. "2-rc", fails the test.
        if (!ok || value < wanted[i]) {
            return false;
        }
        if (value > wanted[i]) {
            return true;
        }
    }
    return true;
}

int Utils::getUTCTimeFromISODate(const QString& text)
{
    // The run-time toolkit (5.15 and later) reads fractions of seconds and
    // zone offsets itself.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return -1;
    }
    // A text without a zone is read as local time before the conversion to UTC seconds.
    return int(time.toSecsSinceEpoch());
}

QByteArray Utils::encryptString(QString text)
{
    // Each byte is XORed with the key byte at its position modulo the key length, so running the
    // same loop again restores it; decryptString does that after fromHex. Hex doubles the size: 3
    // bytes give 6 digits.
    QByteArray bytes = text.toLocal8Bit();
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = char(bytes.at(i) ^ ENCRYPTION_KEY.at(i % ENCRYPTION_KEY.size()));
    }
    return bytes.toHex();
}

QString Utils::decryptString(QByteArray hex)
{
    // fromHex skips characters that are not hex digits, so damaged input gives garbled text rather
    // than an error.
    QByteArray bytes = QByteArray::fromHex(hex);
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = char(bytes.at(i) ^ ENCRYPTION_KEY.at(i % ENCRYPTION_KEY.size()));
    }
    // Anything after a NUL byte in the restored bytes is dropped.
    return textUpToNul(bytes);
}

qint64 Utils::diffMSec(const QDateTime& from, const QDateTime& to)
{
    return from.msecsTo(to);
}

QStringList Utils::pingHosts(const QStringList& hosts, int count, unsigned long long timeoutMs)
{
    QStringList reachable;
    if (hosts.isEmpty()) {
        log(LOG_DEBUG, QStringLiteral("Utils::pingHosts(): Empty host list"));
        return reachable;
    }

    QEventLoop loop;
    // Each host with its running ping, in start order; collect removes every ended ping and
    // records its host when it succeeded.
    std::list<std::pair<QString, std::unique_ptr<ToolProcess>>> pending;
    const auto collect = [&]() {
        for (auto it = pending.begin(); it != pending.end();) {
            ToolProcess& process = *it->second;
            if (process.state() != QProcess::NotRunning) {
                ++it;
                continue;
            }
            // A host counts only when its ping exited with 0 and PingProgram also judges its exit
            // code and output as reachable.
            if (pingSucceeded(process)
                && PingProgram::isReachable(process.exitCode(),
                                            textUpToNul(process.readAllStandardOutput()))) {
                reachable << it->first;
            }
            it = pending.erase(it);
        }
    };

    for (const QString& host : hosts) {
        pending.emplace_back(host, startPing(loop, PingProgram::arguments(count, timeoutMs, host)));
        // Delivers pending events before the sweep, without waiting.
        loop.processEvents(QEventLoop::AllEvents);
        collect();
        // Trace: with 20 pending pings the next start makes 21, and exec waits until a sweep
        // brings the list back to 20 before the next host starts.
        while (pending.size() > size_t(kMaxUncollectedPings)) {
            loop.exec();
            collect();
        }
    }
    // After the last start, every remaining ping is awaited; a sweep follows each wake, so hosts
    // are added in the order their pings ended.
    while (!pending.empty()) {
        loop.exec();
        collect();
    }
    return reachable;
}

QString Utils::getFastestHost(const QStringList& urls, int count)
{
    if (urls.isEmpty()) {
        log(LOG_DEBUG, QStringLiteral("Utils::getFastestHost(): Empty host list"));
        return QString();
    }
    QEventLoop loop;
    std::list<UrlPing> pings = startUrlPings(loop, urls, count, false);
    QString fastest = urls.first();
    // Infinity makes the first parsed time replace it; on equal times the URL swept first keeps
    // the place.
    double best = std::numeric_limits<double>::infinity();

    // The sweep runs before exec, so pings that have already ended are collected before any wait.
    for (;;) {
        for (auto it = pings.begin(); it != pings.end();) {
            if (it->process->state() != QProcess::NotRunning) {
                ++it;
                continue;
            }
            double value = 0;
            // Only the output decides here, not the exit code, e.g. times of 12.3 and 8.1 pick the
            // URL with 8.1.
            if (PingProgram::minimumRoundTrip(textUpToNul(it->process->readAllStandardOutput()), &value)
                && value < best) {
                best = value;
                fastest = it->url;
            }
            it = pings.erase(it);
        }
        if (pings.empty()) {
            break;
        }
        loop.exec();
    }
    return fastest;
}

QString Utils::getFastestHost_2(const QStringList& urls, int count)
{
    if (urls.isEmpty()) {
        log(LOG_DEBUG, QStringLiteral("Utils::getFastestHost(): Empty host list"));
        return QString();
    }
    QEventLoop loop;
    std::list<UrlPing> pings = startUrlPings(loop, urls, count, true);
    QString fastest = urls.first();
    log(LOG_TRACE, QStringLiteral("Default host \"") + fastest);

    bool found = false;
    while (!found) {
        // The first ended ping that succeeded wins, in sweep order when several ended between two
        // wakes; failed ones are logged and dropped.
        for (auto it = pings.begin(); it != pings.end();) {
            ToolProcess& process = *it->process;
            if (process.state() != QProcess::NotRunning) {
                ++it;
                continue;
            }
            const QString output = textUpToNul(process.readAllStandardOutput()).trimmed();
            if (pingSucceeded(process)) {
                log(LOG_TRACE, QStringLiteral("Ping result of fastest host \"%1\": %2").arg(it->url, output));
                fastest = it->url;
                found = true;
                // erase invalidates it, so the loop breaks at once.
                pings.erase(it);
                break;
            }
            log(LOG_TRACE,
                QStringLiteral("Ping result of fastest host \"%1\": %2 %3")
                    .arg(it->url, QString::number(process.exitCode()), output));
            it = pings.erase(it);
        }
        if (found || pings.empty()) {
            break;
        }
        loop.exec();
    }

    // The winner is known: the other pings are stopped.
    for (UrlPing& ping : pings) {
        const QString output = textUpToNul(ping.process->readAllStandardOutput()).trimmed();
        log(LOG_TRACE, QStringLiteral("Ping result of host \"%1\": %2").arg(ping.url, output));
        ping.process->close();
        // The state test after close decides whether a kill and a wait of up to 5000 ms are still
        // needed.
        if (ping.process->state() != QProcess::NotRunning) {
            ping.process->kill();
            ping.process->waitForFinished(kStartTimeoutMs);
        }
    }
    return fastest;
}

QString Utils::getFastestHost_3(const QStringList& urls, int count)
{
    if (urls.isEmpty()) {
        log(LOG_DEBUG, QStringLiteral("Utils::getFastestHost(): Empty host list"));
        return QString();
    }
    QEventLoop loop;
    std::list<UrlPing> pings = startUrlPings(loop, urls, count, true);
    QString fastest = urls.first();
    double best = std::numeric_limits<double>::infinity();

    // Pings still running at the deadline are killed; they yield no value.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&pings]() {
        for (UrlPing& ping : pings) {
            if (ping.process->state() != QProcess::NotRunning) {
                ToolProcess::signalGroup(ping.process->processId());
            }
        }
    });
    // Trace: count 4 gives a deadline of 5000 ms, one second per echo request plus one.
    deadline.start((count + 1) * 1000);

    for (;;) {
        for (auto it = pings.begin(); it != pings.end();) {
            ToolProcess& process = *it->process;
            if (process.state() != QProcess::NotRunning) {
                ++it;
                continue;
            }
            // Unlike getFastestHost, a ping must also have exited with 0, so a killed or failed
            // ping is dropped even when its output holds times.
            if (pingSucceeded(process)) {
                const QString output = textUpToNul(process.readAllStandardOutput());
                qDebug() << "Ping result of host" << it->url << ":" << output;
                double value = 0;
                if (PingProgram::minimumRoundTrip(output, &value)) {
                    log(LOG_TRACE,
                        QStringLiteral("Ping value host \"%1\": %2")
                            .arg(it->url, QString::number(value, 'g', 6)));
                    if (value < best) {
                        best = value;
                        fastest = it->url;
                    }
                }
            }
            it = pings.erase(it);
        }
        if (pings.empty()) {
            break;
        }
        loop.exec();
    }
    return fastest;
}
