#pragma once
// Whether this machine has a graphics device the web engine can composite on.

namespace vermole::platform {

// True when a hardware renderer is reachable. Without one, compositing runs through software
// GL, which costs the web view start-up time, memory and typing latency for nothing.
bool has_hardware_renderer();

}  // namespace vermole::platform
