#pragma once
// The login settings as a start reads them from the INI file; the gateway's
// connection and the installation check build their connection strings from
// the same values.
#include "db/qor_db.h"

namespace quelnet {

LoginSettingsView readLoginSettingsOfIni();

}  // namespace quelnet
