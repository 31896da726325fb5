// Random bytes from the system's random source and random UUID texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace knife {

// Fills `output` from /dev/urandom; logs and returns false when it cannot.
bool RandBytes(void* output, size_t count);
// Aborts when the random source cannot be read.
uint64_t RandUint64();
// A random RFC 4122 version-4 UUID, 36 lower-case characters.
std::string GenerateUUID();

}  // namespace knife
