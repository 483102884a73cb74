// The lenient payload readers of the page events, on one text each time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    (void)velna::read_enabled(payload);
    // Any size the resize reader accepts must have a height of at least one; the negated
    // comparison also aborts on a NaN height.
    if (auto size_asked = velna::read_notif_resize(payload)) {
        if (!(size_asked->height >= 1)) std::abort();
    }
    if (auto task = velna::read_task_id(payload)) {
        if (*task == 0) std::abort();
    }
    // A reference that reads and then forms must start with 'C' and hold at least five characters.
    if (auto reference = velna::read_order_reference(payload)) {
        if (auto formed = velna::form_order_reference(*reference)) {
            if (formed->size() < 5 || (*formed)[0] != 'C') std::abort();
        }
    }
    (void)velna::form_order_reference(payload);
    return 0;
}
