/*
 * Holds the result texts of the service verbs in a table and fills in their placeholders.
 * serviceMessage fetches the text through serviceMessageText, which does the range check, and
 * copies it character by character, putting the caller's strings in place of the markers. The
 * table is constant, so there is no shared state to guard.
 */
#include "app/service/service_messages.h"

#include <iterator>

namespace quelnet {
namespace {

// Indexed by number; 0 has no text.
constexpr const char* kMessages[] = {
    nullptr,
    "CNTService::Install, Failed call to open SCM, Error:%1",  // 1
    "CNTService::Install, Failed call to lock SCM, Error:%1",  // 2
    "CNTService::Install, Failed call to CreateService, Error:%1",  // 3
    "CNTService::Install, Failed call to install service as an event log source, Error:%1",  // 4
    "CNTService::Uninstall, Failed call to open SCM, Error:%1",  // 5
    "CNTService::Uninstall, Failed call to OpenService, Error:%1",  // 6
    "CNTService::Uninstall, Failed call to WaitForStop, Error:%1",  // 7
    "CNTService::Uninstall, Failed call to DeleteService, Error:%1",  // 8
    "CNTService::Uninstall, Failed call to remove service as an event log source, Error:%1",  // 9
    "Failed to start the service, Error:%1",  // 10
    "Failed to stop the service, Error:%1",  // 11
    "Failed to continue the service, Error:%1",  // 12
    "Failed to pause the service, Error:%1",  // 13
    "Failed to start the service, Error:%1",  // 14
    "%1, %2",  // 15
    "CNTService::Uninstall, Failed to stop service, Error:%1",  // 16
    "CNTService::SetServiceToStatus, Failed call to open SCM, Error:%1",  // 17
    "CNTService::SetServiceToStatus, Failed call to OpenService, Error:%1",  // 18
    "CNTService::SetServiceToStatus, Failed to start the service, Error:%1",  // 19
    "CNTService::SetServiceToStatus, Failed to continue the service, Error:%1",  // 20
    "CNTService::SetServiceToStatus, Failed to pause the service, Error:%1",  // 21
    "CNTService::SetServiceToStatus, Failed to stop the service, Error:%1",  // 22
    "CNTService::SetServiceToStatus, Failed to wait for the service to change state, Error:%1",  // 23
    "CNTService::SetServiceToStatus, Failed to check the service status, Error:%1",  // 24
};

}  // namespace

// Entry 0 is a null pointer, which must not be turned into a string_view, so 0 is refused together
// with negative numbers and those past the table's end. The view points at a literal and stays
// valid.
std::string_view serviceMessageText(int number) {
    if (number <= 0 || number >= static_cast<int>(std::size(kMessages))) return {};
    return kMessages[number];
}

// An unknown number gives an empty string. Message 15 with "a" and "b" gives "a, b".
std::string serviceMessage(int number, std::string_view first, std::string_view second) {
    const std::string_view text = serviceMessageText(number);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            out.append(text[i + 1] == '1' ? first : second);
            // Skips the digit as well. The inserted text is not scanned again, so a "%2" inside an
            // error text comes out unchanged.
            ++i;
        } else {
            // A percent sign that is last, or is followed by something other than 1 or 2, is kept
            // as it is.
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace quelnet
