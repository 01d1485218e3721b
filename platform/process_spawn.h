#pragma once
// Starting a helper program without a shell: the command line is split into
// its words here, and no word is ever interpreted by a shell.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quelnet {

// Words separated by blanks or tabs; a word may be put in double quotes to
// hold blanks, and \" or \\ inside quotes stand for " and \. Nullopt for an
// unterminated quote or an empty command.
std::optional<std::vector<std::string>> commandWords(std::string_view text);

// Starts argv[0] (searched in PATH when it has no '/') with the other words
// as its arguments and standard input from /dev/null. The child's id, or -1
// with `error` set.
pid_t spawnProcess(const std::vector<std::string>& argv, std::string& error);

// Collects the exit of a child started above if it has ended (never waits).
void reapProcess(pid_t pid);

}  // namespace quelnet
