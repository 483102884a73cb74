// The strict reader of "velna://update-tray": whatever it accepts is JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    if (velna::read_tray_update(payload) && !nlohmann::json::accept(payload)) std::abort();
    return 0;
}
