// Images a page creates: RGBA pixels it gives, or encoded bytes decoded by
// gdk-pixbuf (PNG, JPEG and the other formats its loaders read). Never from
// a file: a remote page must not read local files.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {

// Encoded bytes as large as a page call can carry.
constexpr std::size_t MAX_ENCODED_BYTES = 1 << 20;
// The loader is fed at most this many bytes per write. A 1 MiB input therefore takes up to 256
// writes, and the size check gets a chance to stop it between any two of them.
constexpr std::size_t DECODE_CHUNK = 4096;

// Carries the verdict of the size-prepared handler back to decode_image. An empty problem means
// the announced size passed; any text stops the feeding loop.
struct SizeCheck {
    std::string problem;
};

// Negative sizes are clamped to 0 before the check, so image_size_problem only ever sees
// non-negative dimensions.
void on_size_prepared(GdkPixbufLoader*, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    check->problem = image_size_problem(width < 0 ? 0 : width, height < 0 ? 0 : height);
}

}  // namespace

// Decodes in three stages. First it feeds the bytes chunk by chunk, watching the announced size.
// Then it closes the loader and picks one error to report. Finally it copies the decoded pixbuf,
// with an alpha channel added, into a tightly packed RGBA buffer.
Result<Image> decode_image(const std::vector<uint8_t>& bytes) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    SizeCheck check;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    g_autoptr(GError) error = nullptr;
    // Fed in small pieces, so that a header announcing an image over the
    // caps stops the decoding before its pixels are read.
    bool fed = true;
    // The loop ends when every byte is written, when a write fails, or when the size check has
    // reported a problem, whichever comes first.
    for (std::size_t at = 0; at < bytes.size() && fed && check.problem.empty(); at += DECODE_CHUNK) {
        const std::size_t n = std::min(DECODE_CHUNK, bytes.size() - at);
        fed = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, &error);
    }
    g_autoptr(GError) close_error = nullptr;
    // Close runs even when feeding stopped early, and its error is kept apart from the write
    // error. Then the handler holding the address of the local check is disconnected before
    // anything else can emit on the loader.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &close_error);
    g_signal_handlers_disconnect_by_data(loader.get(), &check);
    // A size problem is reported ahead of decoding errors. Stopping early leaves the loader with a
    // truncated image, and the size is the real cause.
    if (!check.problem.empty()) return Error{"the image " + check.problem};
    if (!fed || !closed) {
        // The write error wins over the close error. When neither was set, the message falls back
        // to an unknown format.
        const GError* reason = error ? error : close_error;
        return Error{std::string("cannot decode the image: ") + (reason ? reason->message : "unknown format")};
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return Error{"cannot decode the image: no pixels"};
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    // The size is checked again on the pixbuf that was actually produced, not only on the size
    // that was announced.
    if (auto problem = image_size_problem(width, height); !problem.empty()) return Error{"the image " + problem};
    // As RGBA, whatever the channels of the file.
    GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    if (!rgba) return Error{"cannot decode the image: out of memory"};
    Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    // The buffer is packed with no row padding: a 3x2 image takes 3*2*4 = 24 bytes.
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    // A pixbuf row may be longer than width*4 bytes, so each row is copied on its own, stepping
    // through the source by the stride and through the destination by width*4.
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    for (uint32_t y = 0; y < image.height; ++y)
        std::copy_n(pixels + std::size_t(y) * stride, std::size_t{image.width} * 4,
                    image.rgba.begin() + std::ptrdiff_t(y) * image.width * 4);
    return image;
}

// Returns a new pixbuf that the caller must unref, or nullptr. It holds the image unchanged when
// both sides fit within side. Otherwise it is scaled by side over the longer side, with rounding.
// For example, 64x32 at side 16 gives scale 0.25 and 16x8, and 1000x1 gives a height of max(1, 0)
// = 1.
GdkPixbuf* pixbuf_fitting(const Image& image, int side) {
    GdkPixbuf* full = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height));
    // Allocation failure gives nullptr before any copying.
    if (!full) return nullptr;
    const int stride = gdk_pixbuf_get_rowstride(full);
    guchar* pixels = gdk_pixbuf_get_pixels(full);
    for (uint32_t y = 0; y < image.height; ++y)
        std::copy_n(image.rgba.begin() + std::ptrdiff_t(y) * image.width * 4, std::size_t{image.width} * 4,
                    pixels + std::size_t(y) * stride);
    if (int(image.width) <= side && int(image.height) <= side) return full;
    const double scale = double(side) / std::max(image.width, image.height);
    const int w = std::max(1, int(image.width * scale + 0.5));
    const int h = std::max(1, int(image.height * scale + 0.5));
    // The scaled pixbuf replaces the full one, which is released whether or not scaling produced a
    // result.
    GdkPixbuf* small = gdk_pixbuf_scale_simple(full, w, h, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    return small;
}

// The result is always a separate shared copy, so the caller keeps no tie to the source image. A
// copy that already fits is taken whole; otherwise the scaled pixbuf is read back into packed
// RGBA. It returns nullptr when the pixbuf could not be made.
std::shared_ptr<const Image> image_fitting(const Image& image, int side) {
    if (int(image.width) <= side && int(image.height) <= side) return std::make_shared<const Image>(image);
    GdkPixbuf* pixbuf = pixbuf_fitting(image, side);
    if (!pixbuf) return nullptr;
    auto out = std::make_shared<Image>();
    out->width = uint32_t(gdk_pixbuf_get_width(pixbuf));
    out->height = uint32_t(gdk_pixbuf_get_height(pixbuf));
    out->rgba.resize(std::size_t{out->width} * out->height * 4);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (uint32_t y = 0; y < out->height; ++y)
        std::copy_n(pixels + std::size_t(y) * stride, std::size_t{out->width} * 4,
                    out->rgba.begin() + std::ptrdiff_t(y) * out->width * 4);
    g_object_unref(pixbuf);
    return out;
}

namespace {

// Turns the table's Result into an answer: the new id as a JSON number, or the table's error
// message.
PageAnswer added(const PageCall& call, Result<uint64_t> id) {
    if (!id) return call.error(id.error().message);
    return nlohmann::json(id.value());
}

// Each side is limited to 1..MAX_IMAGE_SIDE, and the pair is then checked as a whole. A combined
// problem is reported under "width".
PageAnswer image_new(const PageCall& call) {
    ArgReader in = call.reader();
    const auto width = in.integer("width", 1, MAX_IMAGE_SIDE);
    const auto height = in.integer("height", 1, MAX_IMAGE_SIDE);
    if (in.ok())
        if (auto problem = image_size_problem(width, height); !problem.empty()) in.fail("width", problem);
    // The byte cap is exactly the size expected. It is 0 once an argument has failed, so no large
    // read happens for a call that is already rejected.
    std::vector<uint8_t> rgba = read_bytes(in, "rgba", in.ok() ? std::size_t(width * height * 4) : 0);
    // The length must match exactly. For 2x3 that is 24 bytes, and 23 or 25 are both refused.
    if (in.ok() && rgba.size() != std::size_t(width * height * 4))
        in.fail("rgba", "must hold width x height x 4 bytes (" + std::to_string(width * height * 4) + ")");
    if (!in.ok()) return in.error();
    Image image{uint32_t(width), uint32_t(height), std::move(rgba)};
    return added(call, call.document->resources.add_image(std::move(image)));
}

// Only encoded bytes are accepted, up to MAX_ENCODED_BYTES. An empty input is refused before
// decoding is tried.
PageAnswer image_from_bytes(const PageCall& call) {
    ArgReader in = call.reader();
    std::vector<uint8_t> bytes = read_bytes(in, "bytes", MAX_ENCODED_BYTES);
    if (in.ok() && bytes.empty()) in.fail("bytes", "is empty");
    if (!in.ok()) return in.error();
    auto image = decode_image(bytes);
    if (!image) return call.error(image.error().message);
    return added(call, call.document->resources.add_image(std::move(image.value())));
}

// Returns nullptr both when the argument is bad and when the id is unknown. Callers tell the two
// apart with in.ok(): a bad argument is an argument error, and an unknown id is an unknown
// resource.
const Image* read_image(const PageCall& call, ArgReader& in, uint64_t& id) {
    id = read_resource_id(in, "image");
    return in.ok() ? call.document->resources.image(id) : nullptr;
}

PageAnswer image_rgba(const PageCall& call) {
    ArgReader in = call.reader();
    uint64_t id = 0;
    const Image* image = read_image(call, in, id);
    if (!in.ok()) return in.error();
    if (!image) return unknown_resource(call, id);
    // The pixels go back as base64 of the packed buffer, alongside the dimensions needed to read
    // it.
    return nlohmann::json{{"width", image->width}, {"height", image->height}, {"rgba", encode_base64(image->rgba)}};
}

PageAnswer image_size(const PageCall& call) {
    ArgReader in = call.reader();
    uint64_t id = 0;
    const Image* image = read_image(call, in, id);
    if (!in.ok()) return in.error();
    if (!image) return unknown_resource(call, id);
    return nlohmann::json{{"width", image->width}, {"height", image->height}};
}

// Closes whatever resource the id names in this document's table. A false from the table means the
// id was not there.
PageAnswer resources_close(const PageCall& call) {
    ArgReader in = call.reader();
    const uint64_t id = read_resource_id(in, "id");
    if (!in.ok()) return in.error();
    if (!call.document->resources.close(id)) return unknown_resource(call, id);
    return nlohmann::json(nullptr);
}

constexpr PageOperation IMAGE_OPERATIONS[] = {
    {"image.new", image_new},
    {"image.fromBytes", image_from_bytes},
    {"image.rgba", image_rgba},
    {"image.size", image_size},
};

constexpr PageOperation RESOURCE_OPERATIONS[] = {
    {"resources.close", resources_close},
};

}  // namespace

// The two spans expose the constant tables, which live for the whole program.
std::span<const PageOperation> image_operations() { return IMAGE_OPERATIONS; }
std::span<const PageOperation> resource_operations() { return RESOURCE_OPERATIONS; }

}  // namespace velna::shell::gtk
