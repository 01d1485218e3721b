#pragma once

namespace quelnet {

class QuelnetComm;

// Runs the service verbs of the command line; returns the exit code.
int runServiceMode(QuelnetComm& comm, int argc, char** argv);

}  // namespace quelnet
