// Runs a program to its end, with a time-out.
#pragma once

#include <string>
#include <vector>

namespace wdi {

class ChildRun
{
public:
    struct Result
    {
        // The program started and exited with code 0.
        bool succeeded = false;
        // Why it did not succeed: "cannot start: ...", "exit code N",
        // "killed by signal N" or "timed out after N s".
        std::string reason;
    };

    // Runs the program at program (a path, not looked up on PATH) with the
    // arguments (without the program's name), its standard input and output on
    // /dev/null and its standard error shared with ours. The program and every
    // process it starts in its process group are killed once timeoutMs passes.
    static Result run(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs);

    // The first executable file called name in the absolute folders of PATH,
    // empty when there is none. Empty and relative entries are passed over, so
    // the current folder is never searched.
    static std::string findOnPath(const std::string& name);
};

} // namespace wdi
