#include "ShellProcess.h"

#include <FlashRunner.h>

#include <OutsideText.h>
#include <ToolProcess.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const char cs_acTooMuchLogs[] = "External program sent too much logs, skipping ";
const char cs_acLongLine[] = "External program sent a line longer than 1 MiB: only its last 1 MiB is kept";

bool isLineBreak(char p_cByte)
{
    return p_cByte == '\r' || p_cByte == '\n';
}

// Blank as QString::trimmed() sees Latin-1 text: blanks, tabs, the other
// white-space controls, and the two Latin-1 spaces (next line, no-break).
bool isBlank(const char* p_pcText, int p_iLength)
{
    for (int i = 0; i < p_iLength; ++i) {
        switch (static_cast<unsigned char>(p_pcText[i])) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x85:
        case 0xA0:
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

ShellProcess::ShellProcess(ToolProcess* p_pkProcess, const SharedPointer<FlashRunner>& p_kRunner,
                           int p_iCaptureFlags)
    : QObject(nullptr)
    , m_pkProcess(p_pkProcess)
    , m_kRunner(p_kRunner)
{
    if (p_iCaptureFlags & CaptureStdOutput) {
        m_kStdOutput.bytes = new QByteArray();
    }
    if (p_iCaptureFlags & CaptureStdError) {
        m_kStdError.bytes = new QByteArray();
    }
    if (p_iCaptureFlags & CaptureStdMerged) {
        m_kStdMerged.bytes = new QByteArray();
    }
    if (m_pkProcess != nullptr) {
        connect(m_pkProcess, &ToolProcess::readyReadStandardError, this, &ShellProcess::readStandardError,
                Qt::DirectConnection);
        connect(m_pkProcess, &ToolProcess::readyReadStandardOutput, this, &ShellProcess::readStandardOutput,
                Qt::DirectConnection);
        connect(m_pkProcess, &ToolProcess::finished, this, &ShellProcess::cleanBuffers, Qt::DirectConnection);
    }
}

ShellProcess::~ShellProcess()
{
    if (m_pkProcess != nullptr) {
        disconnect(m_pkProcess, nullptr, this, nullptr);
    }
    // A program that never reported its end (it could not be started, or
    // its attempt was left early) still has its skipped lines counted.
    reportSkippedLines();
    delete m_kStdOutput.bytes;
    delete m_kStdError.bytes;
    delete m_kStdMerged.bytes;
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
    handleRead(m_pkProcess->readAllStandardOutput(), m_kStdOutput, m_kPendingStdOutput, false);
}

void ShellProcess::readStandardError()
{
    if (m_pkProcess == nullptr) {
        return;
    }
    handleRead(m_pkProcess->readAllStandardError(), m_kStdError, m_kPendingStdError, true);
}

void ShellProcess::cleanBuffers()
{
    readStandardOutput();
    readStandardError();
    const bool wanted = linesWanted();
    for (Pending* pending : { &m_kPendingStdOutput, &m_kPendingStdError }) {
        const int length = pending->text.size();
        if (length > pending->start
            && !isBlank(pending->text.constData() + pending->start, length - pending->start)) {
            if (pending == &m_kPendingStdError) {
                const std::pair<int, int> line(pending->start, length);
                rememberErrorLines(pending->text, &line, 1);
            }
            if (wanted) {
                passOn(lineOf(pending->text, pending->start, length));
            }
        }
        *pending = Pending();
    }
    for (Capture* captured : { &m_kStdOutput, &m_kStdError, &m_kStdMerged }) {
        if (captured->bytes != nullptr) {
            cutLine(*captured);
        }
    }
    reportSkippedLines();
}

void ShellProcess::reportSkippedLines()
{
    if (m_ullSkippedLines == 0) {
        return;
    }
    if (m_kRunner) {
        m_kRunner->logMessage(Logger::WARNING,
                              QString::fromLatin1(cs_acTooMuchLogs) + QString::number(m_ullSkippedLines)
                                  + QStringLiteral(" lines..."));
    }
    m_ullSkippedLines = 0;
}

void ShellProcess::capture(Capture& p_kCapture, const QByteArray& p_kBytes)
{
    QByteArray& bytes = *p_kCapture.bytes;
    const char* data = p_kBytes.constData();
    const int size = p_kBytes.size();
    int position = 0;
    while (position < size) {
        const char* found = std::find_if(data + position, data + size, isLineBreak);
        if (found == data + size) {
            // The line goes on: it is cut only when twice the limit is passed,
            // so a long line costs one move per megabyte, not one per read.
            bytes.append(data + position, size - position);
            if (bytes.size() - p_kCapture.lineStart > 2 * kMaxUnfinishedLine) {
                cutLine(p_kCapture);
            }
            return;
        }
        const int end = int(found - data);
        bytes.append(data + position, end - position);
        cutLine(p_kCapture);
        // The line ends that follow and the lines between them go in at once
        // when that stretch is too short to hold a line beyond the limit.
        int last = size - 1;
        while (!isLineBreak(data[last])) {
            --last;
        }
        if (last - end > kMaxUnfinishedLine) {
            last = end;
        }
        bytes.append(data + end, last + 1 - end);
        p_kCapture.lineStart = bytes.size();
        position = last + 1;
    }
}

void ShellProcess::cutLine(Capture& p_kCapture)
{
    QByteArray& bytes = *p_kCapture.bytes;
    const int length = bytes.size() - p_kCapture.lineStart;
    if (length > kMaxUnfinishedLine) {
        bytes.remove(p_kCapture.lineStart, length - kMaxUnfinishedLine);
        warnLongLine();
    }
}

bool ShellProcess::linesWanted() const
{
    if (m_pfLogCallback != nullptr) {
        return true;
    }
    return m_kRunner && m_kRunner->getLogHandler()->isLoggable(Logger::DEBUG);
}

QString ShellProcess::lineOf(const QByteArray& p_kText, int p_iStart, int p_iEnd)
{
    if (p_iEnd - p_iStart > kMaxUnfinishedLine) {
        p_iStart = p_iEnd - kMaxUnfinishedLine;
        warnLongLine();
    }
    return QString::fromUtf8(p_kText.constData() + p_iStart, p_iEnd - p_iStart);
}

QString ShellProcess::shownLine(const QString& p_sLine)
{
    return OutsideText::forLine(p_sLine, kMaxUnfinishedLine);
}

void ShellProcess::logLine(FlashRunner& p_kRunner, Logger::LogLevel p_eLevel, const QString& p_sLine)
{
    if (p_kRunner.getLogHandler()->isLoggable(p_eLevel)) {
        p_kRunner.logMessage(p_eLevel, shownLine(p_sLine));
    }
}

void ShellProcess::warnLongLine()
{
    if (m_bLongLineWarned) {
        return;
    }
    m_bLongLineWarned = true;
    if (m_kRunner) {
        m_kRunner->logMessage(Logger::WARNING, QString::fromLatin1(cs_acLongLine));
    }
}

void ShellProcess::rememberErrorLines(const QByteArray& p_kText, const std::pair<int, int>* p_pkPieces,
                                      size_t p_uCount)
{
    // Only the last few lines of a read can matter: walk back from its end.
    QStringList found;
    for (size_t i = p_uCount; i > 0 && found.size() < kKeptErrorLines; --i) {
        const std::pair<int, int>& piece = p_pkPieces[i - 1];
        if (!isBlank(p_kText.constData() + piece.first, piece.second - piece.first)) {
            found.prepend(lineOf(p_kText, piece.first, piece.second).trimmed());
        }
    }
    m_kLastErrorLines << found;
    while (m_kLastErrorLines.size() > kKeptErrorLines) {
        m_kLastErrorLines.removeFirst();
    }
}

void ShellProcess::handleRead(const QByteArray& p_kBytes, Capture& p_kOwn, Pending& p_kPending,
                              bool p_bErrorChannel)
{
    if (p_kBytes.isEmpty()) {
        return;
    }
    if (p_kOwn.bytes != nullptr) {
        capture(p_kOwn, p_kBytes);
    }
    if (m_kStdMerged.bytes != nullptr) {
        capture(m_kStdMerged, p_kBytes);
    }
    // The text of a read ends at its first zero byte.
    const int zero = p_kBytes.indexOf('\0');
    const int textLength = zero < 0 ? p_kBytes.size() : zero;
    if (textLength == 0) {
        return;
    }
    p_kPending.text.append(p_kBytes.constData(), textLength);

    // The pieces between runs of line ends, empty ones dropped; only their
    // bounds. Only the new bytes are looked at: the text before holds no
    // line end.
    const QByteArray& text = p_kPending.text;
    const char* data = text.constData();
    const int length = text.size();
    std::vector<std::pair<int, int>> pieces;
    int start = p_kPending.start;
    for (int i = p_kPending.scanFrom; i < length; ++i) {
        if (isLineBreak(data[i])) {
            if (i > start) {
                pieces.emplace_back(start, i);
            }
            start = i + 1;
        }
    }
    if (length > start) {
        pieces.emplace_back(start, length);
    }
    if (pieces.empty()) {
        p_kPending = Pending();
        return;
    }

    size_t complete = pieces.size();
    const bool endsWithBreak = isLineBreak(data[length - 1]);
    bool keepBlank = false;
    if (endsWithBreak) {
        const std::pair<int, int>& last = pieces.back();
        if (isBlank(data + last.first, last.second - last.first)) {
            keepBlank = true;
            --complete;
        }
    } else {
        --complete;
    }

    if (p_bErrorChannel && complete > 0) {
        rememberErrorLines(text, pieces.data(), complete);
    }
    size_t first = 0;
    if (complete > size_t(kMaxLinesPerRead)) {
        first = complete - kKeptLines;
        // Told once, when the program ends, with the count of every read.
        m_ullSkippedLines += first;
    }
    // The lines are built before the pending text changes, and only when
    // someone takes them.
    QStringList lines;
    if (complete > first && linesWanted()) {
        lines.reserve(int(complete - first));
        for (size_t i = first; i < complete; ++i) {
            lines << lineOf(text, pieces[i].first, pieces[i].second);
        }
    }

    if (keepBlank) {
        const std::pair<int, int> last = pieces.back();
        Pending blank;
        blank.text = QByteArray(data + last.first, last.second - last.first) + '\n';
        p_kPending = blank;
    } else if (endsWithBreak) {
        p_kPending = Pending();
    } else {
        // The unfinished line: of it, at most the limit is kept, and the
        // dropped bytes leave the buffer once they are as many as the limit.
        int begin = pieces.back().first;
        if (length - begin > kMaxUnfinishedLine) {
            begin = length - kMaxUnfinishedLine;
            warnLongLine();
        }
        p_kPending.start = begin;
        if (begin > kMaxUnfinishedLine || (begin > 0 && length - begin < begin)) {
            p_kPending.text.remove(0, begin);
            p_kPending.start = 0;
        }
        p_kPending.scanFrom = p_kPending.text.size();
    }

    for (const QString& line : lines) {
        passOn(line);
    }
}

void ShellProcess::passOn(const QString& p_sLine)
{
    if (m_pfLogCallback != nullptr) {
        m_pfLogCallback(p_sLine, m_pvLogClientData);
    } else if (m_kRunner) {
        logLine(*m_kRunner, Logger::DEBUG, p_sLine);
    }
}
