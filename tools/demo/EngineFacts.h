#pragma once

#include <ostream>

// What the demo game records about how the launcher started it, beyond its
// environment and working directory; one file per system.
void writeProcessFacts(std::ostream& out);
