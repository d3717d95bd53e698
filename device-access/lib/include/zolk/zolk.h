// The header shared by libZOLK++ and the admin tool: records, udev property
// names, the throw functions and the classification metadata queries.
#pragma once

#include "errors.h"
#include "metadata.h"
#include "records.h"
#include "udev_names.h"
