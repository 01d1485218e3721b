/*
 * Splits a command line into words, starts the program they name and collects its exit later.
 * commandWords yields the vector that spawnProcess takes, and the id that spawnProcess returns is
 * what reapProcess expects. Since reapProcess does not wait, a child that is still running stays
 * uncollected until a later call.
 */
#include "platform/process_spawn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quelnet {

std::optional<std::vector<std::string>> commandWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string word;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            // Quotes may open and close inside a word: ab"c d"e becomes abc de, and "" alone gives
            // an empty word.
            if (text[i] != '"') {
                word += text[i++];
                continue;
            }
            ++i;
            for (;;) {
                if (i >= text.size()) return std::nullopt;
                const char c = text[i++];
                if (c == '"') break;
                if (c == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) word += text[i++];
                else word += c;
            }
        }
        words.push_back(std::move(word));
    }
    if (words.empty()) return std::nullopt;
    return words;
}

pid_t spawnProcess(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "no program";
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The list must end with a null pointer; the other entries point into the strings of argv.
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    const int rc = searchPath ? ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ)
                              : ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The spawn functions return the error number instead of setting errno.
    if (rc != 0) {
        error = std::strerror(rc);
        return -1;
    }
    return pid;
}

void reapProcess(pid_t pid) {
    // waitpid takes 0 or a negative id to mean a group or any child, and could collect one started
    // elsewhere.
    if (pid <= 0) return;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
}

}  // namespace quelnet
