#include "app/map_app.h"

// Filled in with the exports.
