/*
 * Decodes and encodes through libpng's simplified png_image interface. The header is read before
 * any pixel buffer exists, so the side cap costs no memory. Encoding runs twice: once to learn the
 * file size, then to fill a buffer of that size.
 */
#include <png.h>

#include "shell/png.h"

namespace velna::shell {

std::optional<Image> decode_png(std::span<const uint8_t> png, uint32_t max_side) {
    if (png.empty()) return std::nullopt;
    png_image decoder{};
    decoder.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&decoder, png.data(), png.size())) return std::nullopt;
    if (decoder.width > max_side || decoder.height > max_side) {
        // Each return after a successful begin frees what the decoder holds.
        png_image_free(&decoder);
        return std::nullopt;
    }
    decoder.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = decoder.width;
    image.height = decoder.height;
    // With RGBA and a row stride of 0 (rows packed), this is width × height × 4: 32 × 32 gives
    // 4096 bytes.
    image.rgba.resize(PNG_IMAGE_SIZE(decoder));
    if (!png_image_finish_read(&decoder, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&decoder);
        return std::nullopt;
    }
    return image;
}

std::optional<std::vector<uint8_t>> encode_png(const Image& image) {
    // The product is taken in size_t, so large sides do not wrap in 32-bit arithmetic.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
        return std::nullopt;
    png_image encoder{};
    encoder.version = PNG_IMAGE_VERSION;
    encoder.width = image.width;
    encoder.height = image.height;
    encoder.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(encoder, size, 0, image.rgba.data(), 0, nullptr))
        return std::nullopt;
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&encoder, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
        return std::nullopt;
    // `size` now holds the bytes actually written.
    out.resize(size);
    return out;
}

}  // namespace velna::shell
