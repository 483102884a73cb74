// The application and window operations a page may call on its own window,
// once the grants have allowed them. User-interface thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/result.h"

namespace velna::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

// The answer as JSON text, an Error, or nullopt when the operation is not
// one of these.
std::optional<Result<std::string>> run_page_operation(GtkShellApp& app, GtkShellWindow& window,
                                                      const std::string& op, const nlohmann::json& args);

}  // namespace velna::shell::gtk
