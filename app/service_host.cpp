#include "app/service_host.h"

#include "app/text_output.h"

namespace quelnet {

int runServiceMode(QuelnetComm&, int, char**) {
    AddTextNoDb("Service mode is not available in this build; set Console=1 in Quelnet.ini.");
    return 1;
}

}  // namespace quelnet
