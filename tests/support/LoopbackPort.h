#pragma once

namespace bmr::test {

// A socket bound to a free 127.0.0.1 port, not listening; its port in port. The caller
// closes it (to hand the port on) or keeps it (to keep it refusing connections).
int boundLoopbackSocket(int& port);
// A 127.0.0.1 port on which nothing listens.
int deadPort();
// Whether something accepts connections on the 127.0.0.1 port.
bool acceptsConnections(int port);

}  // namespace bmr::test
