#pragma once
// A library loaded at run time and the lookup of its exports: the one place
// the process calls the dynamic loader.
#include <string>

namespace quelnet {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary() { close(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads `path` (a name with a '/' is taken as it stands, a bare name is
    // searched on the loader path). False with error() set when it fails.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    // The export `name`; null when the library has none (or is not open).
    void* symbol(const char* name) const;
    // The loader's text of the last failed open.
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Where a library named `name` is loaded from: a name with a '/' as it
// stands; a bare name from `programDir` when a file of that name is there,
// else the bare name for the loader path (never the working directory).
std::string libraryPathFor(const std::string& name, const std::string& programDir);

}  // namespace quelnet
