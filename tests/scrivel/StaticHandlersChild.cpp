// A small program whose log handlers live in static storage, as a program's
// own handlers often do. It returns 3; the test checks that the process ends
// with that code, that is that destroying the handlers after main() is safe.
//
// Modes (first argument):
//   bound-once    two static handlers, bound to each other once in main()
//   never-bound   a static handler that is never bound, while main() binds
//                 two handlers of its own
//   hook          the static debug-output hook, bound once in main()

#include <LogHandler.h>
#include <LogQDebugHandler.h>

#include <cstring>
#include <memory>

namespace {

LogHandler& staticSource()
{
    static LogHandler handler(Logger::TRACE, QStringLiteral("static source"), QStringLiteral("S"));
    return handler;
}

LogHandler& staticReceiver()
{
    static LogHandler handler(Logger::TRACE, QStringLiteral("static receiver"), QStringLiteral("R"));
    return handler;
}

LogQDebugHandler& staticHook()
{
    static LogQDebugHandler hook(Logger::TRACE, QStringLiteral("static hook"), QStringLiteral("Q"));
    return hook;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "bound-once") == 0) {
        // Both handlers exist before the first bind of the process.
        staticSource();
        staticReceiver().bind(staticSource());
        staticSource().logMessage(Logger::INFO, QStringLiteral("bound once"));
    } else if (std::strcmp(mode, "never-bound") == 0) {
        staticSource().logMessage(Logger::INFO, QStringLiteral("never bound"));
        LogHandler origin;
        LogHandler forwarder;
        forwarder.bind(origin);
    } else if (std::strcmp(mode, "hook") == 0) {
        staticHook();
        staticReceiver().bind(staticHook());
        staticHook().setSilentModeEnabled(false);
    } else {
        return 2;
    }
    return 3;
}
