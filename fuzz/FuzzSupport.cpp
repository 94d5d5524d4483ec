#include "FuzzSupport.h"

#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The process's own HOME, a fresh folder removed at exit: the settings
// folders are computed from HOME during static initialisation, so it is set
// before any other initialiser of the executable runs, and a target never
// reaches the settings of whoever runs it.
class FuzzHome
{
public:
    FuzzHome()
        : m_kHome(QDir::tempPath() + QStringLiteral("/vq-fuzz-home-XXXXXX"))
    {
        if (!m_kHome.isValid()) {
            std::fprintf(stderr, "cannot create a temporary HOME\n");
            std::abort();
        }
        setenv("HOME", QFile::encodeName(m_kHome.path()).constData(), 1);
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
    g_pkFolder = std::make_unique<QTemporaryDir>();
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

void checkSettingsText(const QByteArray& p_kText)
{
    // A new file name for each input: the toolkit caches what it read by
    // file name.
    static int s_iCount = 0;
    const QString path = workFolder() + QStringLiteral("/check-%1.ini").arg(s_iCount++);
    writeFile(path, SettingsFile::withoutDroppedLines(p_kText));
    {
        QSettings settings(path, QSettings::IniFormat);
        for (const QString& key : settings.allKeys()) {
            if (!SettingsFile::isTextValue(settings.value(key))) {
                fail("a settings value the programs never write was read as an object");
            }
        }
    }
    QFile::remove(path);
}

} // namespace fuzz
