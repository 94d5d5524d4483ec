/*
 * Writes log records to a file that exists only between open() and close(); one mutex guards the
 * file pointer, so write() and flush() on any thread do nothing while it is closed, and records
 * logged then are dropped.
 */
#include "FileLogger.h"

#include <QDir>
#include <QFile>
#include <mutex>

FileLogger::FileLogger(const QString& outputPath, const QString& header, QObject* parent)
    : LoggerInterface(parent)
    , m_outputPath(QDir::toNativeSeparators(outputPath))
    , m_header(header)
{
}

FileLogger::~FileLogger()
{
    // Records under way on other threads finish before the file goes.
    detachFromHandlers();
    close();
}

bool FileLogger::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        return false;
    }
    // The path already uses native separators, so the last native separator splits folder from
    // file name; a bare file name gives -1 and creates no folder.
    const int separator = m_outputPath.lastIndexOf(QDir::separator());
    if (separator >= 0) {
        const QString folder = m_outputPath.left(separator);
        if (!folder.isEmpty() && !QDir(folder).exists()) {
            QDir().mkpath(folder); // a failure shows in the open below
        }
    }
    auto* file = new QFile(m_outputPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        delete file;
        return false;
    }
    file->write((m_header + QLatin1Char('\n')).toUtf8());
    // The pointer is set only after a successful open, so write() never sees a half-opened file.
    m_file = file;
    return true;
}

void FileLogger::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file) {
        return;
    }
    m_file->close();
    delete m_file;
    m_file = nullptr;
}

void FileLogger::flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        m_file->flush();
    }
}

QString FileLogger::getOutputPath() const
{
    return m_outputPath;
}

void FileLogger::write(Logger::LogLevel, QDateTime, const QString& header, const QString&,
                       const QString& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file) {
        return;
    }
    m_file->write((header + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8());
}
