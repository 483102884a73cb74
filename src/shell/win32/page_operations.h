// The application and window operations a page may call on its own window,
// once the grants have allowed them. User-interface thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/config.h"
#include "shell/result.h"

namespace velna::shell::win32 {

class Win32Window;

// The answer as JSON text, an Error, or nullopt when the operation is not
// one of these.
std::optional<Result<std::string>> run_page_operation(const ShellConfig& config, Win32Window& window,
                                                      const std::string& op, const nlohmann::json& args);

}  // namespace velna::shell::win32
