// Prints the default Quelnet.ini: every setting commented out at its default.
#include <cstdio>

#include "base/settings.h"

int main() {
    const std::string text = quelnet::defaultIniText();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
