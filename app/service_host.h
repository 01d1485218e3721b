#pragma once

namespace quelnet {

class QuelnetComm;

// Service mode: parses the service verbs of the command line and runs the
// verb (by default: run as a systemd service); returns the exit code. The
// run body drives `comm`, which must not be connected yet.
int runServiceMode(QuelnetComm& comm, int argc, char** argv);

}  // namespace quelnet
