#include "db/qor_db.h"

// Send-queue statements.
