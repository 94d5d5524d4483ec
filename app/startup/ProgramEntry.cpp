#include "ProgramEntry.h"

#include "FlashManagerApplication.h"
#include "Vorteq.h"

#include <CommandRegistration.h>
#include <DebuggerOutput.h>
#include <ExternalToolManager.h>
#include <FlashUtils.h>
#include <HashManager.h>
#include <LogQDebugHandler.h>
#include <LoggerBridge.h>
#include <SingletonException.h>
#include <ToolConst.h>
#include <ToolProcess.h>
#include <UsbPortMap.h>
#include <VorteqLib.h>
#include <VtqErrorCode.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtDebug>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// What the program frees goes back to the system. Large buffers (a flooding
// tool's output, a listing's kept tail) get pages of their own that are
// returned when they are freed, and free memory at the top of each thread's
// heap is returned too. The allocator would otherwise raise both limits after
// the first such buffer and keep, in the heap of each thread that ever held
// one, the room of the largest: over a long run the resident memory climbs by
// tens of MB per thread's heap while what the program uses stays the same.
void returnFreedMemory()
{
#ifdef __GLIBC__
    const int bound = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, bound);
    mallopt(M_TRIM_THRESHOLD, bound);
#endif
}

const char* const kDebugOutputVariable = "VQ_DEBUG_OUTPUT";

void discardDebuggerOutput(const char*) { }

// The debugger output goes to standard error only when asked for.
void setUpDebuggerOutput()
{
    Logger::setDebuggerOutputWriter(qEnvironmentVariableIsEmpty(kDebugOutputVariable) ? &discardDebuggerOutput
                                                                                      : nullptr);
}

// The first sink of the toolkit's messages, until the debug hook replaces it
// and again after the hook is gone: each text goes to the debugger output
// unchanged; a fatal one always reaches standard error.
void myMessageOutputNoMessagePrinted(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (type == QtFatalMsg) {
        Logger::writeFatalDebuggerOutput(bytes.constData());
    } else {
        Logger::writeDebuggerOutput(bytes.constData());
    }
}

// The architecture the program was built for.
QString buildArchitecture()
{
#if defined(__x86_64__)
    return QStringLiteral("x64");
#elif defined(__i386__)
    return QStringLiteral("x86");
#elif defined(__aarch64__)
    return QStringLiteral("arm64");
#else
    return QSysInfo::buildCpuArchitecture();
#endif
}

// The Unix time of a build-date text such as
// "Thursday October 15th 2015, 13:55:27 UTC"; 0 for any other text.
double buildTimestamp(const QString& buildDate)
{
    static const QRegularExpression form(
        QStringLiteral("^\\w+ (\\w+) (\\d{1,2})(?:st|nd|rd|th) (\\d{4}), (\\d\\d):(\\d\\d):(\\d\\d) UTC$"));
    static const QStringList months
        = { QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
            QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
            QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
            QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December") };
    const QRegularExpressionMatch match = form.match(buildDate);
    if (!match.hasMatch()) {
        return 0.0;
    }
    const QDate date(match.captured(3).toInt(), months.indexOf(match.captured(1)) + 1,
                     match.captured(2).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    const QDateTime moment(date, time, Qt::UTC);
    return moment.isValid() ? double(moment.toSecsSinceEpoch()) : 0.0;
}

// Name, version and the properties other parts read by name.
void setIdentity(FlashManagerApplication& app)
{
    QCoreApplication::setApplicationName(QStringLiteral("Corvane") + QChar(0x00AE)
                                         + QStringLiteral(" Vorteq Lite"));
    const QString version = QString::fromLatin1(VorteqLib::getVersion());
    QCoreApplication::setApplicationVersion(version);

    const QString buildTime = QString::fromLatin1(VorteqLib::getBuildDate());
    app.setProperty("APP_FULL_VERSION", version);
    app.setProperty("APP_BUILD_TIME", buildTime);
    app.setProperty("APP_BUILD_TIMESTAMP", buildTimestamp(buildTime));
    app.setProperty("APP_ARCH", buildArchitecture());
    app.setProperty("APP_LIB_PATH", QCoreApplication::applicationDirPath());
    app.setProperty("APP_SHARE_PATH", QCoreApplication::applicationDirPath());
    app.setProperty("APP_ZOP_CONFIG_INI",
                    app.property("APP_LIB_PATH").toString() + QDir::separator()
                        + QStringLiteral("config.ini"));
    app.setProperty("FONT_SIZE_GENERAL", 11);
    app.setProperty("FONT_SIZE_DEVICE_WIDGET", 10);
    app.setProperty("FONT_SIZE_LOG_BUTTON", 11);
    app.setProperty("FONT_SIZE_TOOL_BUTTON", 11);
    app.setProperty("FONT_SIZE_ABOUT", 11);
    app.setProperty("FONT_SIZE_AUTOUPDATE", 11);
    app.setProperty("FONT_SIZE_LOGGER", 11);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The decimal number at the start of the text, which begins with a digit; a
// number too large for an int gives the largest int.
int leadingNumber(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : int(value);
}

// Applies every "-l <level>" and "-l<level>" of the command line in turn, so
// the last one wins; without a number the level is INFO. Only elements that
// begin with "-l" count ("--log-level" is the option parser's).
void applyLogLevelOptions(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr || std::strncmp(argument, "-l", 2) != 0) {
            continue;
        }
        int level = LOG_INFO;
        if (argument[2] == '\0') {
            const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
            if (next != nullptr && isDigit(next[0])) {
                level = leadingNumber(next);
            }
        } else if (isDigit(argument[2])) {
            level = leadingNumber(argument + 2);
        }
        MessageHandler::instance()->setLogLevel(static_cast<LOGLEVEL>(level));
    }
}

// The final console line.
void writeExitLine(int code)
{
    const std::string line = ProgramEntry::getMessage(code == 0 ? LOG_INFO : LOG_ERROR,
                                                      "Vorteq Lite exited with code " + std::to_string(code));
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// An exception line on standard error.
void writeFatalLine(const char* text)
{
    const std::string line = ProgramEntry::getMessage(LOG_FATAL, text);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Stops the hash manager's thread and deletes it.
void releaseHashManager(HashManager*& manager)
{
    if (manager == nullptr) {
        return;
    }
    qDebug("Deleting hash manager");
    delete manager;
    manager = nullptr;
}

// Holds the controller of the normal run, so that it is deleted while the
// application object exists on every road, an exception's included.
class ControllerHolder
{
public:
    explicit ControllerHolder(std::unique_ptr<ApplicationController> controller)
        : m_controller(std::move(controller))
    {
    }
    ~ControllerHolder() { release(); }

    ApplicationController* get() const { return m_controller.get(); }

    void release()
    {
        if (m_controller) {
            qDebug("Deleting Vorteq Lite");
            m_controller.reset();
        }
    }

private:
    std::unique_ptr<ApplicationController> m_controller;
};

} // namespace

int ProgramEntry::run(int& argc, char** argv, const Hooks& hooks)
{
    // A console piped into a reader that leaves (`| head -1`) must not end
    // the program in the middle of a flash: writes to the closed output fail
    // and are dropped instead, and the flash runs on and is recorded. The
    // tools started get the default back.
    std::signal(SIGPIPE, SIG_IGN);
    returnFreedMemory();
    setUpDebuggerOutput();
    qInstallMessageHandler(&myMessageOutputNoMessagePrinted);

    if (hooks.scanCommandLine) {
        hooks.scanCommandLine(argc, argv);
    }

    LoggerBridge* bridge = nullptr;
    LogQDebugHandler* qtHandler = nullptr;
    HashManager* hashManager = nullptr;
    try {
        MessageHandler::instance();

        // The toolkit's messages reach the message log through the hook and
        // the bridge once the hook is not silent.
        bridge = new LoggerBridge(nullptr);
        qtHandler = new LogQDebugHandler(QStringLiteral("Qt"), QStringLiteral("Debug logs"));
        bridge->bind(*qtHandler);

        hashManager = new HashManager();

        int exitCode = 0;
        {
            UsbPortMap portMap;
            FlashManagerApplication app(argc, argv, true);
            setIdentity(app);

            FlashUtils::m_pkManager = new ExternalToolManager();
            // The command kinds enter the model's registry before anything
            // can load a flash file.
            CommandRegistration::initFactories();

            const QStringList arguments = QCoreApplication::arguments();
            const bool debugLog = arguments.contains(QStringLiteral("--debuglog"))
                || arguments.contains(QStringLiteral("--debug-log"));
            qtHandler->setSilentModeEnabled(!debugLog);

            // Single-action options: the first that is present wins.
            QString text;
            if (arguments.contains(QStringLiteral("--version"))) {
                text = QStringLiteral("Corvane(R) Vorteq Lite V %1 %2 (build on %3)")
                           .arg(QCoreApplication::applicationVersion(), app.property("APP_ARCH").toString(),
                                app.property("APP_BUILD_TIME").toString());
            } else if (arguments.contains(QStringLiteral("--help"))
                       || arguments.contains(QStringLiteral("-h"))) {
                text = Vorteq::help_message + QLatin1Char('\n') + VtqErrorCode::getAllErrorCodeStr();
            } else if (arguments.contains(QStringLiteral("--get-error-code"))) {
                const int position = arguments.indexOf(QStringLiteral("--get-error-code"));
                if (position + 1 >= arguments.size()) {
                    MessageHandler::instance()->logMessage(LOG_ERROR, "Missing error code argument");
                    releaseHashManager(hashManager);
                    return cleanProgram(VtqErrorCode::ERR_CLI_MISSING_ARGUMENTS, bridge, qtHandler, true);
                }
                bool converted = false;
                int code = arguments.at(position + 1).toInt(&converted, 10);
                if (!converted) {
                    code = -1;
                }
                text = VtqErrorCode::getErrorCodeStr(code);
            }

            if (hooks.refuseRun) {
                if (const std::optional<int> refused = hooks.refuseRun()) {
                    releaseHashManager(hashManager);
                    return cleanProgram(*refused, bridge, qtHandler, true);
                }
            }

            if (!text.isEmpty()) {
                if (hooks.showSingleActionText) {
                    hooks.showSingleActionText(text, arguments);
                } else {
                    writeToStandardOutput(text, arguments);
                }
                releaseHashManager(hashManager);
                return cleanProgram(VtqErrorCode::ERR_NONE, bridge, qtHandler, false);
            }

            // The normal run. The controller comes before the settings.
            ControllerHolder controller(hooks.makeController ? hooks.makeController() : nullptr);
            if (controller.get() == nullptr) {
                throw std::bad_alloc();
            }
            ToolConst::Init();
            applyLogLevelOptions(argc, argv);

            int rc = controller.get()->init(&app, hooks.gui);
            if (rc != 0) {
                if (controller.get()->leavesWorkRunning()) {
                    endAtOnce(rc == 1 ? 0 : rc, true);
                }
                controller.release();
                releaseHashManager(hashManager);
                return cleanProgram(rc == 1 ? 0 : rc, bridge, qtHandler, true);
            }

            MessageHandler::instance()->logMessage(LOG_INFO, "Vorteq Lite initialized successfully");
            rc = QApplication::exec();

            std::signal(SIGABRT, SIG_IGN);
            controller.get()->terminate(rc);
            if (controller.get()->leavesWorkRunning()) {
                endAtOnce(rc, true);
            }
            controller.release();
            releaseHashManager(hashManager);
            exitCode = rc;
        }
        return cleanProgram(exitCode, bridge, qtHandler, true);
    } catch (const std::bad_alloc& e) {
        writeFatalLine(e.what());
        releaseHashManager(hashManager);
        return cleanProgram(VtqErrorCode::ERR_CLI_OUT_OF_MEMORY, bridge, qtHandler, true);
    } catch (const SingletonException& e) {
        writeFatalLine(e.what());
        releaseHashManager(hashManager);
        MessageHandler::releaseInstance();
        return cleanProgram(VtqErrorCode::ERR_INTERNAL, bridge, qtHandler, true);
    } catch (...) {
        writeFatalLine("Internal error");
        releaseHashManager(hashManager);
        return cleanProgram(VtqErrorCode::ERR_INTERNAL, bridge, qtHandler, true);
    }
}

void ProgramEntry::writeToStandardOutput(const QString& text, const QStringList&)
{
    const QByteArray bytes = text.toLatin1();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string ProgramEntry::getMessage(LOGLEVEL level, const std::string& text)
{
    std::string line = QDateTime::currentDateTime()
                           .toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz"))
                           .toLatin1()
                           .toStdString();
    const QString tag = MessageHandler::getLogLevelTag(level);
    if (!tag.isEmpty()) {
        line += tag.toStdString();
        line += ": ";
    }
    line += text;
    return line;
}

int ProgramEntry::cleanProgram(int code, LoggerBridge*& bridge, LogQDebugHandler*& qtHandler, bool print)
{
    delete bridge;
    bridge = nullptr;
    // The hook puts the sink it replaced back.
    delete qtHandler;
    qtHandler = nullptr;
    delete FlashUtils::m_pkManager;
    FlashUtils::m_pkManager = nullptr;
    MessageHandler::releaseInstance();

    if (print) {
        writeExitLine(code);
    }
    return code;
}

void ProgramEntry::endAtOnce(int code, bool exitLine)
{
    ToolProcess::killRunningGroups();
    if (exitLine) {
        writeExitLine(code);
    }
    std::fflush(nullptr);
    ::_exit(code);
}
