// Static process, text and network utilities shared by both programs.
//
// Utils is never instantiated. executeCmd runs an outside program to its end
// with time-outs; splitArguments turns a command-line text into arguments;
// the rest are small helpers (OS name, short temporary copies, host
// addresses, digests, the console password prompt, ${key} names, ISO dates,
// a reversible text scrambler, ping probes).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <set>

class ToolProcess;

class Utils
{
public:
    Utils() = delete;

    // Runs program with arguments and waits up to 5000 ms for its start and
    // timeoutMs for its end (-1: no limit). Returns the exit code, or -1 when
    // the program did not start, did not end in time or crashed. output gets
    // the merged standard output and error up to the first NUL byte (null on
    // failure); *ok (when given) becomes true exactly for exit code 0.
    // A process object given by the caller is used and left as it is (after a
    // time-out its program still runs and the caller must end it); without one
    // a private object is used and closed, which kills a program still running.
    static int executeCmd(const QString& program, const QStringList& arguments, int timeoutMs,
                          bool logActivity, bool* ok, QString& output, ToolProcess* process = nullptr,
                          bool logFailures = true);

    // Splits a command line into arguments: white space separates them,
    // double- or single-quoted sections keep white space and join the text
    // around them, and inside a section a backslash escapes that section's quote.
    static QStringList splitArguments(const QString& commandLine);

    // The host system's name and architecture, e.g. "Debian GNU/Linux 12
    // (bookworm) (x64)". Computed once and cached; main thread only.
    static QString getOsName();

    // A short path for a file: a copy in a private per-user folder under the
    // system's temporary folder. Returns the path unchanged when the file does
    // not exist or the copy cannot be made whole.
    static QString copyFileToTempFolder(const QString& path);

    // Every address of every network interface of the host.
    static QList<QHostAddress> getHostAdresses();
    static QStringList getHostAdressesStringList();
    // Blocking name lookup; an empty list when it fails.
    static QList<QHostAddress> getHostByName(const QString& name);
    // The host's IPv4 addresses starting with "10." on interfaces that are up,
    // running, not loopback and not point-to-point.
    static QStringList getLocalHostAdress();

    // Digests of a file's content in lower-case hex; a null text when the
    // file cannot be opened or a read fails.
    static QString getFileSHA1(const QString& path);
    static QString getFileMD5(const QString& path);

    // Prompts "Password: " on the standard output and reads one line from the
    // standard input with the terminal's echo switched off.
    static QString getPasswordFromConsole();

    // Adds the name of every ${name} reference of the text to keys.
    static void getMagicKeys(const QString& text, std::set<QString>& keys);
    // Replaces every ${name} reference by its value; a name missing from the
    // map is removed when removeUnknown is set and kept otherwise. Inserted
    // values are never substituted again.
    static QString replaceMagicKeys(const QString& text, const std::map<QString, QString>& values,
                                    bool removeUnknown);

    // True when the run-time toolkit is at least major.minor.patch.
    static bool checkQtRuntimeVersion(int major, int minor, int patch);
    // The same test against a given dotted version text.
    static bool checkVersionText(const QString& versionText, int major, int minor, int patch);

    // Seconds since 1970-01-01 00:00 UTC of an ISO 8601 date and time; -1 when
    // the text is not a valid date and time.
    static int getUTCTimeFromISODate(const QString& text);

    // A reversible scrambling of a text into hex. It only hides a text from a
    // casual look: the key is built into the program, so it protects nothing
    // and is not used for secrets.
    static QByteArray encryptString(QString text);
    static QString decryptString(QByteArray hex);

    // Milliseconds from `from` to `to` (negative when `to` is earlier).
    static qint64 diffMSec(const QDateTime& from, const QDateTime& to);

    // Pings every host (count echo requests, timeoutMs per reply) with at
    // most 21 pings running at once and returns the hosts that answered, in
    // the order their pings were collected.
    static QStringList pingHosts(const QStringList& hosts, int count, unsigned long long timeoutMs);
    // Pings the host of every URL at once and returns the URL whose ping
    // reported the smallest minimum round-trip time; the first entry when
    // none did, a null text for an empty list.
    static QString getFastestHost(const QStringList& urls, int count);
    // Returns the URL whose ping first ended successfully and stops the others.
    static QString getFastestHost_2(const QStringList& urls, int count);
    // As getFastestHost, with a deadline of (count + 1) seconds after which
    // every ping still running is killed.
    static QString getFastestHost_3(const QStringList& urls, int count);
};
