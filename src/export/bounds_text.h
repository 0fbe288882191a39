#pragma once

#include <QString>

#include <string>

#include "export/tile_ranges.h"

// The shortest decimal text that reads back to the same double, in the familiar short form:
// 126.978, 127.0 (a whole number keeps one decimal), 0.0001, 1e-05, 1e+16, -0.0, nan, inf.
// Exponent form is used below 1e-4 and from 1e16 up, with a sign and at least two digits.
std::string shortest_number_text(double value);

// "{left},{bottom},{right},{top}" with each number in the form above.
QString bounds_text(const TileExtent& extent);
