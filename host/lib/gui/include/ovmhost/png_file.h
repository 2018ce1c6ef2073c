// Images written as PNG files through OutputFile, so that every write is
// checked and a failed one leaves no half image.
#pragma once

#include <cairo.h>

#include <string>

namespace ovmhost {

class OutputFile;

// The image encoded as PNG. Throws std::runtime_error with cairo's reason.
std::string encodePng(cairo_surface_t* image);

// Encodes `image`, writes it to `output` and commits it. Throws
// OutputError naming the file and the reason, and the file is then as it
// was.
void writePng(cairo_surface_t* image, OutputFile& output);

}  // namespace ovmhost
