// Binds a command object to one of its const member functions so that the
// command receives every output line of its program (ShellProcess's line
// callback) with its own state at hand: the adaptor carries the run's runner
// and one extra value, zero at first, free for the method's use. It lives
// from the command's prepareShellProcess to its terminateShellProcess.
#pragma once

#include <FlashRunner.h>
#include <SharedPointer.h>

template <class Command, typename Line, typename Extra> class ShellCallbackData
{
public:
    typedef void (Command::*Method)(Line p_kLine, ShellCallbackData& p_kData) const;

    ShellCallbackData(const Command* p_pkCommand, Method p_pfMethod,
                      const SharedPointer<FlashRunner>& p_kRunner)
        : command(p_pkCommand)
        , method(p_pfMethod)
        , runner(p_kRunner)
        , extra()
    {
    }
    ~ShellCallbackData() { runner.reset(); }

    ShellCallbackData(const ShellCallbackData&) = delete;
    ShellCallbackData& operator=(const ShellCallbackData&) = delete;

    // The line callback to register with ShellProcess, with the adaptor as
    // client data.
    static void passThrought(const QString& p_sLine, void* p_pvClientData)
    {
        auto* data = static_cast<ShellCallbackData*>(p_pvClientData);
        if (data == nullptr || data->command == nullptr || data->method == nullptr) {
            return;
        }
        (data->command->*(data->method))(p_sLine, *data);
    }

    const Command* command;
    Method method;
    SharedPointer<FlashRunner> runner;
    Extra extra;
};
