// The program the start-up tests run as a child: the shared start-up of the
// programs with a stub controller. The environment steers it:
//   VQ_STUB_INIT        what init() does: a number to return (0 runs the event
//                       loop, which VQ_STUB_EXIT then ends), or "bad_alloc",
//                       "singleton", "other" to throw; default 1
//   VQ_STUB_EXIT        the code the event loop ends with; default 0
//   VQ_STUB_REPORT      non-empty: the controller reports on standard output
//                       what it sees (its calls, the log level, the identity)
//   VQ_STUB_ECHO        non-empty: the message log echoes to standard output
//                       from the start
//   VQ_STUB_DEBUG_TEXT  a text init() writes to the toolkit's debug output
//   VQ_STUB_HASH_DIR    a folder whose files init() hands to the hash manager
//   VQ_STUB_FATAL       "early", "init" or "after": a fatal toolkit message
//                       before the debug hook exists, in init(), or after
//                       the start-up has ended
//   VQ_STUB_LEFT_RUNNING non-empty: after terminate() the controller leaves
//                       work of its run going (leavesWorkRunning())
// The argument "--refuse" makes the program end before any single-action
// text with code 11, as a program that refuses an option does.

#include <ApplicationController.h>
#include <FlashManagerApplication.h>
#include <HashManager.h>
#include <MessageHandler.h>
#include <ProgramEntry.h>
#include <UsbPortMap.h>

#include <QDir>
#include <QTimer>
#include <QtDebug>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

QByteArray setting(const char* name)
{
    return qgetenv(name);
}

bool reporting()
{
    return !qEnvironmentVariableIsEmpty("VQ_STUB_REPORT");
}

void report(const QString& line)
{
    if (reporting()) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }
}

class StubController : public ApplicationController
{
public:
    ~StubController() override
    {
        report(QStringLiteral("destroyed application=%1")
                   .arg(QCoreApplication::instance() ? QStringLiteral("yes") : QStringLiteral("no")));
    }

    int init(FlashManagerApplication* app, bool gui) override
    {
        report(QStringLiteral("init gui=%1 level=%2")
                   .arg(int(gui))
                   .arg(int(MessageHandler::instance()->getLogLevel())));
        report(QStringLiteral("name=") + QCoreApplication::applicationName());
        report(QStringLiteral("version=") + QCoreApplication::applicationVersion());
        for (const QByteArray& name : app->dynamicPropertyNames()) {
            const QVariant value = app->property(name.constData());
            report(QStringLiteral("property %1=%2:%3")
                       .arg(QString::fromLatin1(name), QString::fromLatin1(value.typeName()),
                            value.type() == QVariant::Double ? QString::number(value.toDouble(), 'f', 1)
                                                             : value.toString()));
        }

        const QByteArray debugText = setting("VQ_STUB_DEBUG_TEXT");
        if (!debugText.isEmpty()) {
            qDebug("%s", debugText.constData());
        }
        const QByteArray hashDir = setting("VQ_STUB_HASH_DIR");
        if (!hashDir.isEmpty()) {
            const QDir dir(QString::fromLocal8Bit(hashDir));
            for (const QString& name : dir.entryList(QDir::Files)) {
                HashManager::instance()->hasHash(dir.filePath(name));
            }
        }
        if (setting("VQ_STUB_FATAL") == "init") {
            qFatal("Stub fatal text in init");
        }

        const QByteArray mode = setting("VQ_STUB_INIT");
        if (mode == "bad_alloc") {
            throw std::bad_alloc();
        }
        if (mode == "singleton") {
            UsbPortMap second;
        }
        if (mode == "other") {
            throw std::runtime_error("stub failure");
        }
        const int result = mode.isEmpty() ? 1 : mode.toInt();
        if (result == 0) {
            const int code = setting("VQ_STUB_EXIT").toInt();
            QTimer::singleShot(0, app, [this, code] { terminate(code); });
        }
        return result;
    }

    VtqErrorCode::VtqErrorCodeEnum terminate(int code) override
    {
        report(QStringLiteral("terminate %1").arg(code));
        QCoreApplication::exit(code);
        return static_cast<VtqErrorCode::VtqErrorCodeEnum>(code);
    }

    bool leavesWorkRunning() const override { return !qEnvironmentVariableIsEmpty("VQ_STUB_LEFT_RUNNING"); }
};

// A fatal toolkit message aborts the process: end it quietly, without a
// core file.
void onAbort(int)
{
    _exit(134);
}

} // namespace

int main(int argc, char** argv)
{
    const rlimit noCore { 0, 0 };
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGABRT, &onAbort);

    if (!qEnvironmentVariableIsEmpty("VQ_STUB_ECHO")) {
        MessageHandler::instance()->setShell(true);
    }
    const QByteArray fatal = setting("VQ_STUB_FATAL");

    bool refuse = false;
    ProgramEntry::Hooks hooks;
    hooks.gui = false;
    hooks.scanCommandLine = [&refuse, &fatal](int count, char** arguments) {
        for (int i = 1; i < count; ++i) {
            refuse = refuse || std::strcmp(arguments[i], "--refuse") == 0;
        }
        if (fatal == "early") {
            qFatal("Stub fatal text before the hook");
        }
    };
    hooks.refuseRun = [&refuse]() -> std::optional<int> {
        if (!refuse) {
            return std::nullopt;
        }
        std::printf("refused\n");
        std::fflush(stdout);
        return 11;
    };
    hooks.showSingleActionText = &ProgramEntry::writeToStandardOutput;
    hooks.makeController = [] { return std::make_unique<StubController>(); };

    const int code = ProgramEntry::run(argc, argv, hooks);
    if (fatal == "after") {
        qFatal("Stub fatal text after the start-up");
    }
    return code;
}
