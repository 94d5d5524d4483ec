#include "CommandsTestSupport.h"

namespace {

// The kinds are registered before the first test, as the mains do before
// the first flash file loads.
::testing::Environment* const s_environment
    = ::testing::AddGlobalTestEnvironment(new commandstest::CommandsEnvironment());

} // namespace
