// The process's external-tool registry as the programs set it up at
// start-up, for the targets whose settings files reach it: the command kinds
// registered, then a registry of the target's own set as the process's one
// (FlashUtils::m_pkManager), which the settings load hands the external-tools
// file to. Loading an input then registers, replaces and refuses its user
// tools as in a program.
#pragma once

class ExternalToolManager;

namespace fuzz {

// One input's registry: made before the settings load, checked and undone
// after it.
class ProcessToolRegistry
{
public:
    // Registers the command kinds (once per process) and sets a new registry
    // as the process's.
    ProcessToolRegistry();
    // Forgets the input's tools with their command kinds, brings back a
    // built-in kind a user tool replaced, and leaves the process without a
    // registry: each input starts from the same state, and the command
    // registry does not grow over millions of inputs.
    ~ProcessToolRegistry();

    ProcessToolRegistry(const ProcessToolRegistry&) = delete;
    ProcessToolRegistry& operator=(const ProcessToolRegistry&) = delete;

    // The checks once the settings are loaded: the registry holds the four
    // standard tools (the load completes them in the file), no id the load
    // refuses, and every configured tool that is not internal is a command
    // kind under its whole id.
    void check() const;

private:
    ExternalToolManager* m_pkRegistry;
};

} // namespace fuzz
