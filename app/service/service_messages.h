#pragma once
// Result texts of the service verbs (numbers 1-24). "%1" stands for the
// system's error text, "%2" for a second text.
#include <string>
#include <string_view>

namespace quelnet {

// The text of message `number`, or empty when there is none.
std::string_view serviceMessageText(int number);

// Message `number` with "%1" and "%2" filled in.
std::string serviceMessage(int number, std::string_view first, std::string_view second = {});

}  // namespace quelnet
