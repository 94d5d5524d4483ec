// Downloads to the simulated devices of the tests: with VQ_SIM_DIR set, a
// download is handed to the simulation's "vqsim soc-download" command, found
// on PATH, which acts on the device in download mode (tests/sim/README.md).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TrelkSimulation
{
public:
    // What one download to the simulation gave.
    struct Outcome
    {
        bool success = false;
        uint32_t code = 0;
        std::string text;
    };

    // How long the simulation's command may take.
    static constexpr int kTimeoutMs = 30000;
    // How often the caller hears from a download while its command runs.
    static constexpr int kWorkingPeriodMs = 250;

    // Whether VQ_SIM_DIR names a simulation (set and not empty).
    static bool isActive();

    // One download to the device with the USB serial, or with "-1" to the
    // only device in download mode; call is the operation's name followed by
    // its arguments. A device that is missing or refuses gives the code and
    // text the simulation names; a command that cannot run or does not end
    // in time gives code 1 and a text that says so.
    //
    // The command runs in a process group of its own and dies with the
    // thread that started it. working (when set) is called on the calling
    // thread as the download begins, then every kWorkingPeriodMs while the
    // command runs.
    static Outcome download(const std::string& serial, const std::vector<std::string>& call,
                            const std::function<void()>& working);
};
