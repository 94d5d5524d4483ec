// Enters the command kinds of this layer into the command registry of the
// flash-file model and hands the external-tool registry the factory of
// outside-program commands. The program and test mains call it once, before
// the first flash file loads; the model itself never links this layer.
#pragma once

class CommandRegistration
{
public:
    CommandRegistration() = delete;

    // Registers every built-in kind under its toolId(), in the registry's
    // order; a kind already registered under an id stays. Calling it again
    // changes nothing.
    static void initFactories();
};
