#pragma once
// Names the calling thread, so `top -H`, `ps -L`, gdb and the fault tests
// tell the gateway's threads apart (/proc/<pid>/task/<tid>/comm).
#include <string_view>

namespace quelnet {

// At most 15 characters are kept (the kernel's limit).
void nameThisThread(std::string_view name);

}  // namespace quelnet
