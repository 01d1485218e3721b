#pragma once
#include <string>
#include <vector>

namespace quelnet {

class QuelnetComm;
class ConsoleInput;

// The database selector and service name taken from the command line
// (arguments after the program name). Sets them in memory and stores them in
// the INI file.
void applyArguments(const std::vector<std::string>& args);

// Prepares the process: program directory, settings, log file. True when
// `Console` was found in the INI file.
bool initProcess(const char* argv0);

// Console mode when `Console` is 1 or was not found in the INI file.
bool consoleMode(bool consoleFound);

// The console run loop; returns when the run state drops below 1.
void runConsoleLoop(QuelnetComm& comm, ConsoleInput& keys);

// The whole program; returns the exit code.
int runMain(int argc, char** argv);

}  // namespace quelnet
