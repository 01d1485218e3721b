/*
 * Forwards calls to a driver library that is loaded at run time, on the first call that needs it.
 * Each wrapper asks entry for its function pointer; entry loads the library if necessary, looks
 * the symbol up once and remembers whether it was found. setLibrary must have supplied a path
 * first, otherwise the wrappers return 0 or an empty string. Choosing another path unloads the old
 * library and discards the remembered lookups and load error.
 */
#include "transport/lon/ldv_binding.h"

namespace quelnet {

namespace {
// Indexed by Export, so the order must follow that enum; the assertion below checks only the
// count. The strings are looked up exactly as spelled here.
constexpr const char* kExportNames[] = {
    "getVersion",
    "registerAddTextCallback",
    "registerHandleServicePinCallback",
    "registerHandleExpliciteMessageCallback",
    "openLdvCall",
    "getMyLonIdCall",
    "sendExpMessageCall",
    "setNMConfigCall",
    "closeLdvCall",
};
static_assert(std::size(kExportNames) == static_cast<std::size_t>(LdvBinding::Export::Count));
}  // namespace

const char* LdvBinding::exportName(Export e) { return kExportNames[static_cast<std::size_t>(e)]; }

void LdvBinding::setLibrary(const std::string& name, const std::string& programDir) {
    const std::string path = libraryPathFor(name, programDir);
    // Setting the same path again keeps the loaded library, and also a recorded load error, so it
    // does not trigger another attempt.
    if (path == path_) return;
    unload();
    path_ = path;
    loadError_ = 0;
    loadErrorText_.clear();
}

bool LdvBinding::load() {
    if (library_.isOpen()) return true;
    // A failed load is remembered, so later calls return at once until setLibrary selects a
    // different path.
    if (path_.empty() || loadError_ != 0) return false;
    if (library_.open(path_)) return true;
    loadErrorText_ = library_.error();
    // The loader reports by text only: the failure gets the code of an unknown error.
    loadError_ = kLdvLoadErrorCode;
    return false;
}

void LdvBinding::unload() {
    std::lock_guard g(lookupMutex_);
    library_.close();
    // The pointers belong to the library just closed, so they are forgotten with it; the next call
    // loads and looks up again.
    states_.fill(kNotLookedUp);
    entries_.fill(nullptr);
}

template <class F>
F LdvBinding::entry(Export e) {
    const auto i = static_cast<std::size_t>(e);
    std::lock_guard g(lookupMutex_);
    if (states_[i] == kNotLookedUp) {
        // The state stays kNotLookedUp when loading fails, since nothing was learned about the
        // symbol itself.
        if (!load()) return nullptr;
        entries_[i] = library_.symbol(kExportNames[i]);
        states_[i] = entries_[i] ? kFound : kMissing;
    }
    return states_[i] == kFound ? reinterpret_cast<F>(entries_[i]) : nullptr;
}

std::string LdvBinding::getVersion() {
    // decltype takes only the declared signature, so the pointer type follows the declaration
    // without the function being referenced at link time.
    auto f = entry<decltype(&::getVersion)>(Export::GetVersion);
    if (!f) return {};
    const char* version = nullptr;
    f(&version);
    // A std::string must not be built from a null pointer, hence the fallback when the library
    // leaves version unset.
    return version ? version : "";
}

int LdvBinding::registerAddTextCallback(QuelnetLdvTextCallback callback, void* context) {
    auto f = entry<decltype(&::registerAddTextCallback)>(Export::RegisterAddText);
    return f ? f(callback, context) : 0;
}

int LdvBinding::registerHandleServicePinCallback(QuelnetLdvServicePinCallback callback, void* context) {
    auto f = entry<decltype(&::registerHandleServicePinCallback)>(Export::RegisterServicePin);
    return f ? f(callback, context) : 0;
}

int LdvBinding::registerHandleExpliciteMessageCallback(QuelnetLdvExplicitMessageCallback callback, void* context) {
    auto f = entry<decltype(&::registerHandleExpliciteMessageCallback)>(Export::RegisterExplicitMessage);
    return f ? f(callback, context) : 0;
}

int LdvBinding::openLdvCall(const std::string& device, bool logging) {
    auto f = entry<decltype(&::openLdvCall)>(Export::Open);
    return f ? f(device.c_str(), logging ? 1 : 0) : 0;
}

int LdvBinding::getMyLonIdCall(std::uint8_t (&id)[QUELNET_LDV_ID_LENGTH]) {
    auto f = entry<decltype(&::getMyLonIdCall)>(Export::GetMyLonId);
    return f ? f(id) : 0;
}

int LdvBinding::sendExpMessageCall(int serviceType, int authentication, int priority, const std::uint8_t* address,
                                   std::size_t addressLength, const std::uint8_t* data, std::size_t dataLength) {
    auto f = entry<decltype(&::sendExpMessageCall)>(Export::SendExpMessage);
    return f ? f(serviceType, authentication, priority, address, addressLength, data, dataLength) : 0;
}

// When the export is unavailable the result is 0 and neither result nor resultLength is written.
int LdvBinding::setNMConfigCall(const std::uint8_t* address, std::size_t addressLength, const std::uint8_t* data,
                                std::size_t dataLength, std::uint8_t* result, std::size_t* resultLength) {
    auto f = entry<decltype(&::setNMConfigCall)>(Export::SetNmConfig);
    return f ? f(address, addressLength, data, dataLength, result, resultLength) : 0;
}

int LdvBinding::closeLdvCall() {
    auto f = entry<decltype(&::closeLdvCall)>(Export::Close);
    return f ? f() : 0;
}

}  // namespace quelnet
