// The platform backend's entry: the one function the program calls to get a
// builder. Each backend (GTK today) provides it.
#pragma once

#include <memory>

#include "shell/app.h"

namespace velna::shell {

std::unique_ptr<Builder> make_builder(int argc, char** argv);

}  // namespace velna::shell
