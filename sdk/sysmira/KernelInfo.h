// Reading the kernel's identification (uname) into version numbers and an
// architecture.
#pragma once

#include <cstdint>

namespace sysmira {

// The architecture code of a machine name: x86_64 and aarch64 are 64-bit (0),
// i386 to i686 and armv7 are 32-bit (1), anything else is not known (2).
int32_t architectureOfMachine(const char* machine);

// The leading "major.minor" of a kernel release ("6.1.0-18-amd64" gives 6 and
// 1). A part that is missing stays 0; returns false when there is no major.
bool parseKernelRelease(const char* release, uint32_t& major, uint32_t& minor);

} // namespace sysmira
