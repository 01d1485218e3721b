#pragma once
// The binding to the LON wrapper library (include/quelnet/ldv_wrapper.h):
// the library is loaded on first use, each export is looked up by name on
// its first call and the outcome kept (not looked up, missing, found). A
// call of a missing export does nothing and gives 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "include/quelnet/ldv_wrapper.h"
#include "platform/shared_library.h"

namespace quelnet {

// The code recorded for a load failure the system gave no code for.
inline constexpr unsigned kLdvLoadErrorCode = 0x20000000;

class LdvBinding {
public:
    enum class Export : std::size_t {
        GetVersion,
        RegisterAddText,
        RegisterServicePin,
        RegisterExplicitMessage,
        Open,
        GetMyLonId,
        SendExpMessage,
        SetNmConfig,
        Close,
        Count
    };
    enum State : std::uint8_t { kNotLookedUp = 0, kMissing = 1, kFound = 2 };
    // The export's name in the library.
    static const char* exportName(Export e);

    // The library to load: a path, or a bare name looked for in `programDir`
    // and then on the loader path.
    void setLibrary(const std::string& name, const std::string& programDir);
    // Loads the library unless it is loaded or its load failed before. True when loaded.
    bool load();
    bool loaded() const { return library_.isOpen(); }
    // The loader's text and the code of the last failed load (0: none).
    const std::string& loadErrorText() const { return loadErrorText_; }
    unsigned loadError() const { return loadError_; }
    const std::string& path() const { return path_; }
    State state(Export e) const { return states_[static_cast<std::size_t>(e)]; }
    // Unloads the library and forgets every lookup.
    void unload();

    // The nine calls; each gives 0 (empty version) when its export is missing.
    std::string getVersion();
    int registerAddTextCallback(QuelnetLdvTextCallback callback, void* context);
    int registerHandleServicePinCallback(QuelnetLdvServicePinCallback callback, void* context);
    int registerHandleExpliciteMessageCallback(QuelnetLdvExplicitMessageCallback callback, void* context);
    int openLdvCall(const std::string& device, bool logging);
    int getMyLonIdCall(std::uint8_t (&id)[QUELNET_LDV_ID_LENGTH]);
    int sendExpMessageCall(int serviceType, int authentication, int priority, const std::uint8_t* address,
                           std::size_t addressLength, const std::uint8_t* data, std::size_t dataLength);
    int setNMConfigCall(const std::uint8_t* address, std::size_t addressLength, const std::uint8_t* data,
                        std::size_t dataLength, std::uint8_t* result, std::size_t* resultLength);
    int closeLdvCall();

private:
    template <class F>
    F entry(Export e);

    // Lookups happen on the send thread and on the LON thread.
    std::mutex lookupMutex_;
    SharedLibrary library_;
    std::string path_;
    std::string loadErrorText_;
    unsigned loadError_ = 0;
    std::array<State, static_cast<std::size_t>(Export::Count)> states_{};
    std::array<void*, static_cast<std::size_t>(Export::Count)> entries_{};
};

}  // namespace quelnet
