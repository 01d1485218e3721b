#include "db/qor_db.h"

// Status and event tables.
