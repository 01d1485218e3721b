#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace quelnet {

void nameThisThread(std::string_view name) {
    const std::string kept(name.substr(0, 15));
    // A name is a help for people looking on; failing to set it changes nothing.
    (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace quelnet
