/*
 * Implements BodySink's bounded append, which the HTTP transfer code calls once for each chunk it
 * receives.
 */
#include "shell/updater/http.h"

#include <algorithm>
#include <new>

namespace velna::shell::updater {

bool BodySink::append(const char* data, std::size_t size) {
    // The space left is the limit minus the stored size, clamped at zero so it never wraps. With
    // limit 10 and 8 bytes stored, a 3-byte chunk is refused.
    if (size > limit_ - std::min(limit_, body_.size())) {
        too_large_ = true;
        return false;
    }
    try {
        body_.insert(body_.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
        return false;
    }
    return true;
}

}  // namespace velna::shell::updater
