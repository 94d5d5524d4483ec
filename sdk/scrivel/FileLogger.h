// A log sink that writes UTF-8 log lines to a file.
#pragma once

#include "LoggerInterface.h"
#include "scrivel_export.h"

#include <mutex>

class QFile;

class SCRIVEL_EXPORT FileLogger : public LoggerInterface
{
public:
    // Stores the path (in native separators) and the header line; opens nothing.
    FileLogger(const QString& outputPath, const QString& header, QObject* parent);
    // Waits for records under way on other threads, then closes the file.
    ~FileLogger() override;

    // Creates the missing folders, truncates the file and writes the header
    // line. False when the file is already open or cannot be opened.
    bool open();
    void close();
    void flush();
    QString getOutputPath() const;

protected:
    void write(Logger::LogLevel level, QDateTime dateTime, const QString& header, const QString& prefix,
               const QString& message) override;

private:
    QString m_outputPath;
    QString m_header;
    QFile* m_file = nullptr;
    std::mutex m_mutex;
};
