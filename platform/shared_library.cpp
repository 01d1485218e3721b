/*
 * Holds one dlopen handle at a time and picks the path to load from; pointers obtained from
 * symbol() must not be used after close().
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

namespace quelnet {

bool SharedLibrary::open(const std::string& path) {
    close();
    error_.clear();
    // RTLD_NOW makes unresolved symbols fail here, where the loader's text is kept, not at a later
    // call.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : "";
        return false;
    }
    return true;
}

void SharedLibrary::close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* SharedLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return ::dlsym(handle_, name);
}

std::string libraryPathFor(const std::string& name, const std::string& programDir) {
    if (name.find('/') != std::string::npos || name.empty()) return name;
    if (!programDir.empty()) {
        std::string candidate = programDir;
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        // Only a readable file wins; otherwise the bare name goes to the loader.
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return name;
}

}  // namespace quelnet
