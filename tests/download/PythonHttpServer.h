// Python's own HTTP server ("python3 -m http.server") serving a folder on
// 127.0.0.1 at an ephemeral port, for end-to-end tests and benchmarks. The
// server ends with the object, and with the test process should that abort.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

class PythonHttpServer
{
    // Killed when the process that started it ends, however it ends.
    class ChildProcess : public QProcess
    {
    protected:
        void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
    };

public:
    // How long the server may take to start and name its port: a hang guard
    // only (the benchmark uses this class too, without the test helpers).
    static constexpr int kStartGuardMs = 60000;

    explicit PythonHttpServer(const QString& p_sFolder)
    {
        m_kProcess.setProgram(QStringLiteral("python3"));
        // Unbuffered, so that the line naming the port arrives at once.
        m_kProcess.setArguments({ QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("--directory"), p_sFolder, QStringLiteral("0") });
        m_kProcess.setProcessChannelMode(QProcess::SeparateChannels);
        m_kProcess.start();
        if (!m_kProcess.waitForStarted(kStartGuardMs)) {
            return;
        }
        static const QRegularExpression serving(QStringLiteral("Serving HTTP on \\S+ port (\\d+)"));
        QElapsedTimer timer;
        timer.start();
        QByteArray output;
        while (m_iPort == 0 && timer.elapsed() < kStartGuardMs && m_kProcess.state() == QProcess::Running) {
            m_kProcess.waitForReadyRead(100);
            output += m_kProcess.readAllStandardOutput();
            const QRegularExpressionMatch match = serving.match(QString::fromLatin1(output));
            if (match.hasMatch()) {
                m_iPort = quint16(match.captured(1).toUInt());
            }
        }
    }
    ~PythonHttpServer()
    {
        m_kProcess.kill();
        m_kProcess.waitForFinished(10000);
    }
    PythonHttpServer(const PythonHttpServer&) = delete;
    PythonHttpServer& operator=(const PythonHttpServer&) = delete;

    // 0 when the server did not start.
    quint16 port() const { return m_iPort; }

private:
    ChildProcess m_kProcess;
    quint16 m_iPort = 0;
};
