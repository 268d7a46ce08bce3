#pragma once
#include <cstdint>
#include <string>

namespace vermole::platform {

// `n` bytes from the system's secure random source.
std::string random_bytes(size_t n);

// `n` bytes from the system's secure random source, as lower-case hex.
std::string random_hex(size_t n);

// A number drawn uniformly from `low` to `high`, both included, from the secure source.
uint32_t random_between(uint32_t low, uint32_t high);

}  // namespace vermole::platform
