#include "FuzzSupport.h"

#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// Where the files of a run go: a folder in memory where the machine has one,
// since the settings writers sync every file they save, else the temporary
// folder.
QString scratchFolder()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

// The process's own HOME, a fresh folder removed at exit, and a fixed search
// path: the settings folders are computed from HOME during static
// initialisation, so it is set before any other initialiser of the
// executable runs, and a target never reaches the settings of whoever runs
// it.
class FuzzHome
{
public:
    FuzzHome()
        : m_kHome(scratchFolder() + QStringLiteral("/vq-fuzz-home-XXXXXX"))
    {
        if (!m_kHome.isValid()) {
            std::fprintf(stderr, "cannot create a temporary HOME\n");
            std::abort();
        }
        setenv("HOME", QFile::encodeName(m_kHome.path()).constData(), 1);
        // The tools the settings name are looked up on a search path of the
        // system's own folders, so that a finding does not depend on the
        // path of whoever runs the target (nor does the time a lookup takes).
        setenv("PATH", "/usr/bin:/bin", 1);
    }

private:
    QTemporaryDir m_kHome;
};

FuzzHome g_kHome __attribute__((init_priority(101)));

std::unique_ptr<QTemporaryDir> g_pkFolder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The programs' own set-up: an application object for the toolkit.
    static QCoreApplication app(*argc, *argv);
    // The toolkit's debug output is not read: every log handler's destructor
    // writes two lines to it, and an input makes and drops several.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    g_pkFolder = std::make_unique<QTemporaryDir>(scratchFolder() + QStringLiteral("/vq-fuzz-work-XXXXXX"));
    if (!g_pkFolder->isValid()) {
        fuzz::fail("cannot create a temporary folder");
    }
    return 0;
}

namespace fuzz {

QString workFolder()
{
    return g_pkFolder->path();
}

void writeFile(const QString& p_sPath, const QByteArray& p_kData)
{
    QFile file(p_sPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(p_kData) != p_kData.size()) {
        fail("cannot write a work file");
    }
}

void writeSettingsFile(const QString& p_sPath, const QByteArray& p_kData)
{
    static qint64 s_iSeconds = 0;
    writeFile(p_sPath, p_kData);
    QFile file(p_sPath);
    if (!file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime::fromSecsSinceEpoch(++s_iSeconds, Qt::UTC),
                             QFileDevice::FileModificationTime)) {
        fail("cannot set the time of a work file");
    }
}

void releaseSettingsFile(const QString& p_sPath)
{
    writeSettingsFile(p_sPath, QByteArray());
    // A file read as empty is not kept once its last reader is gone.
    QSettings settings(p_sPath, QSettings::IniFormat);
    settings.allKeys();
}

void fail(const char* p_pWhat)
{
    std::fprintf(stderr, "finding: %s\n", p_pWhat);
    std::fflush(stderr);
    std::abort();
}

void settle()
{
    // The message log hands its lines on through queued events.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int maxWrittenListElements()
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // At most 512 KB moved this many times: 2 to 3 s under the sanitizer
    // on a busy machine.
    return 64;
#endif
#endif
    return std::numeric_limits<int>::max();
}

bool checkSettingsText(const QByteArray& p_kText)
{
    const QString path = workFolder() + QStringLiteral("/check.ini");
    writeSettingsFile(path, SettingsFile::withoutDroppedLines(p_kText));
    int longestList = 0;
    {
        QSettings settings(path, QSettings::IniFormat);
        for (const QString& key : settings.allKeys()) {
            const QVariant value = settings.value(key);
            if (!SettingsFile::isTextValue(value)) {
                fail("a settings value the programs never write was read as an object");
            }
            if (value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QVariantList) {
                longestList = std::max(longestList, value.toList().size());
            }
        }
    }
    releaseSettingsFile(path);
    return longestList <= maxWrittenListElements();
}

} // namespace fuzz
