// PNG files to and from the shell's in-memory images. Each platform decodes
// with what it has: libpng on Linux, the Windows Imaging Component on
// Windows; the program and the tray payloads see only these two functions.
//
// Both may be called from any thread, take no lock of their own and keep
// nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shell/tray.h"

namespace velna::shell {

// A PNG file decoded to 8-bit RGBA, not premultiplied, rows top to bottom;
// nullopt when the bytes are not a PNG file that decodes whole, or when its
// header gives a side longer than `max_side` (checked before any pixel
// memory is taken).
std::optional<Image> decode_png(std::span<const uint8_t> png, uint32_t max_side);

// An image as PNG file bytes; nullopt if it cannot be encoded (an empty
// image, or a buffer whose length does not match its size).
std::optional<std::vector<uint8_t>> encode_png(const Image& image);

}  // namespace velna::shell
