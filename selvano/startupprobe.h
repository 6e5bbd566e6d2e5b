#pragma once

#include <functional>

// For the start-up benchmark (bench/startup_bench.cpp): with SELVANO_STARTUP_PROBE set in the
// environment, the program prints "login window shown" once the login window's first frame has
// been swapped to the screen, and ends there. Without it, an empty function: the normal start-up
// pays one environment lookup.
std::function<void()> startupProbe();
