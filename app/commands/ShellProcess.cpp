#include "ShellProcess.h"

#include <FlashRunner.h>

#include <QProcess>

#include <utility>
#include <vector>

namespace {

const char cs_acTooMuchLogs[] = "External program sent too much logs, skipping ";

bool isLineBreak(QChar p_cChar)
{
    return p_cChar == QLatin1Char('\r') || p_cChar == QLatin1Char('\n');
}

// The text of a read: its bytes up to the first zero byte, as Latin-1.
QString readText(const QByteArray& p_kBytes)
{
    const int zero = p_kBytes.indexOf('\0');
    return QString::fromLatin1(p_kBytes.constData(), zero < 0 ? p_kBytes.size() : zero);
}

} // namespace

ShellProcess::ShellProcess(QProcess* p_pkProcess, const SharedPointer<FlashRunner>& p_kRunner,
                           int p_iCaptureFlags)
    : QObject(nullptr)
    , m_pkProcess(p_pkProcess)
    , m_kRunner(p_kRunner)
{
    if (p_iCaptureFlags & CaptureStdOutput) {
        m_pkStdOutput = new QByteArray();
    }
    if (p_iCaptureFlags & CaptureStdError) {
        m_pkStdError = new QByteArray();
    }
    if (p_iCaptureFlags & CaptureStdMerged) {
        m_pkStdMerged = new QByteArray();
    }
    if (m_pkProcess != nullptr) {
        connect(m_pkProcess, &QProcess::readyReadStandardError, this, &ShellProcess::readStandardError,
                Qt::DirectConnection);
        connect(m_pkProcess, &QProcess::readyReadStandardOutput, this, &ShellProcess::readStandardOutput,
                Qt::DirectConnection);
        connect(m_pkProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                &ShellProcess::cleanBuffers, Qt::DirectConnection);
    }
}

ShellProcess::~ShellProcess()
{
    if (m_pkProcess != nullptr) {
        disconnect(m_pkProcess, nullptr, this, nullptr);
    }
    delete m_pkStdOutput;
    delete m_pkStdError;
    delete m_pkStdMerged;
    m_kRunner.reset();
}

void ShellProcess::registerLogCallback(LogCallback p_pfCallback, void* p_pvClientData)
{
    m_pfLogCallback = p_pfCallback;
    m_pvLogClientData = p_pvClientData;
}

void ShellProcess::unregisterLogCallback()
{
    m_pfLogCallback = nullptr;
    m_pvLogClientData = nullptr;
}

void ShellProcess::setWorkingDirectory(const QString& p_sDirectory)
{
    if (m_pkProcess != nullptr) {
        m_pkProcess->setWorkingDirectory(p_sDirectory);
    }
}

void ShellProcess::readStandardOutput()
{
    if (m_pkProcess == nullptr) {
        return;
    }
    handleRead(m_pkProcess->readAllStandardOutput(), m_pkStdOutput, m_sPendingStdOutput, false);
}

void ShellProcess::readStandardError()
{
    if (m_pkProcess == nullptr) {
        return;
    }
    handleRead(m_pkProcess->readAllStandardError(), m_pkStdError, m_sPendingStdError, true);
}

void ShellProcess::cleanBuffers()
{
    readStandardOutput();
    readStandardError();
    for (QString* pending : { &m_sPendingStdOutput, &m_sPendingStdError }) {
        if (!pending->trimmed().isEmpty()) {
            passOn(*pending, pending == &m_sPendingStdError);
        }
        *pending = QString();
    }
}

void ShellProcess::handleRead(const QByteArray& p_kBytes, QByteArray* p_pkOwnBuffer, QString& p_sPending,
                              bool p_bErrorChannel)
{
    if (p_kBytes.isEmpty()) {
        return;
    }
    if (p_pkOwnBuffer != nullptr) {
        p_pkOwnBuffer->append(p_kBytes);
    }
    if (m_pkStdMerged != nullptr) {
        m_pkStdMerged->append(p_kBytes);
    }
    p_sPending += readText(p_kBytes);

    // The pieces between runs of line breaks, empty ones dropped; only their
    // bounds are kept, so the lines that are skipped are never built.
    std::vector<std::pair<int, int>> pieces;
    const QChar* text = p_sPending.constData();
    const int length = p_sPending.size();
    int start = 0;
    for (int i = 0; i < length; ++i) {
        if (isLineBreak(text[i])) {
            if (i > start) {
                pieces.emplace_back(start, i - start);
            }
            start = i + 1;
        }
    }
    if (length > start) {
        pieces.emplace_back(start, length - start);
    }
    if (pieces.empty()) {
        p_sPending = QString();
        return;
    }

    QString newPending;
    size_t complete = pieces.size();
    if (length > 0 && isLineBreak(text[length - 1])) {
        const QString last = p_sPending.mid(pieces.back().first, pieces.back().second);
        if (last.trimmed().isEmpty()) {
            newPending = last + QLatin1Char('\n');
            --complete;
        }
    } else {
        newPending = p_sPending.mid(pieces.back().first, pieces.back().second);
        --complete;
    }

    size_t first = 0;
    // Only standard output is cut short: a tool's errors are all kept.
    if (!p_bErrorChannel && complete > size_t(kMaxLinesPerRead)) {
        first = complete - kKeptLines;
        if (m_kRunner) {
            m_kRunner->logMessage(Logger::WARNING,
                                  QString::fromLatin1(cs_acTooMuchLogs)
                                      + QString::number(complete - kKeptLines) + QStringLiteral(" lines..."));
        }
    }
    // The lines are built before the pending text is replaced.
    QStringList lines;
    lines.reserve(int(complete - first));
    for (size_t i = first; i < complete; ++i) {
        lines << p_sPending.mid(pieces[i].first, pieces[i].second);
    }
    p_sPending = newPending;
    for (const QString& line : lines) {
        passOn(line, p_bErrorChannel);
    }
}

void ShellProcess::passOn(const QString& p_sLine, bool p_bErrorChannel)
{
    if (p_bErrorChannel) {
        const QString trimmed = p_sLine.trimmed();
        if (!trimmed.isEmpty()) {
            if (m_kLastErrorLines.size() == kKeptErrorLines) {
                m_kLastErrorLines.removeFirst();
            }
            m_kLastErrorLines << trimmed;
        }
    }
    if (m_pfLogCallback != nullptr) {
        m_pfLogCallback(p_sLine, m_pvLogClientData);
    } else if (m_kRunner) {
        m_kRunner->logMessage(Logger::DEBUG, p_sLine);
    }
}
