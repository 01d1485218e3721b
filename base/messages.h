#pragma once
// The gateway's numbered message texts and printf-style formatting helpers.
#include <cstdarg>
#include <string>
#include <string_view>

namespace quelnet {

// The text of message `number`, or empty when there is none.
std::string_view messageText(int number);

std::string vformat(const char* fmt, va_list args);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Message `number` with its printf arguments filled in.
std::string formatMessage(int number, ...);

}  // namespace quelnet
