// The number of objects that operator new has handed out and operator
// delete not yet taken back, in this whole program: the test program
// replaces the global allocation operators to count them. A leak check
// repeats a step and looks at how the count moves.
#pragma once

namespace guitest {

long long liveAllocations();

} // namespace guitest
