// Loopback ports for tests: a port that is free at the moment of the call.
#pragma once

namespace quelnet::test {

// A port on 127.0.0.1 that no socket of `type` (SOCK_STREAM or SOCK_DGRAM) holds now.
int freeLoopbackPort(int type);

}  // namespace quelnet::test
