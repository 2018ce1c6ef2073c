/*
 * Encodes a cairo image as PNG in memory, then writes it out. Encoding finishes before the output
 * is touched, so an encoding failure writes and commits nothing.
 */
#include "ovmhost/png_file.h"

#include <stdexcept>

#include "ovmhost/output_file.h"

namespace ovmhost {

std::string encodePng(cairo_surface_t* image) {
    std::string bytes;
    cairo_surface_flush(image);
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        image,
        [](void* closure, const unsigned char* data, unsigned int length) {
            // An exception must not pass through cairo's C code, so it becomes a status that cairo
            // returns to encodePng, which throws.
            try {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            } catch (...) {
                return CAIRO_STATUS_NO_MEMORY;
            }
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cannot encode the image as PNG: ") + cairo_status_to_string(status));
    return bytes;
}

void writePng(cairo_surface_t* image, OutputFile& output) {
    const std::string bytes = encodePng(image);
    output.writeAll(bytes.data(), bytes.size());
    output.commit();
}

}  // namespace ovmhost
