// A stand-in application for the single-instance tests: it claims the given
// identifier and writes what it became to a file.
//
//   si_probe --id ID --out FILE [--handovers N] [-- ARGS...]
//
// First line written: "first", "handed-over" (exit 0) or "error MESSAGE"
// (exit 3). A first process then writes one line per hand-over it receives,
// "args A|B|..." with the whole argument list, and ends with status 0 after
// N of them (1 by default). Arguments after "--" are only carried along.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/win32/single_instance.h"
#include "shell/win32/ui_thread.h"
#include "shell/win32/wide.h"

namespace win32 = velna::shell::win32;

namespace {

std::vector<std::string> arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; argv && i < count; ++i) args.push_back(win32::narrow(argv[i]));
    if (argv) LocalFree(argv);
    return args;
}

void write_line(const std::string& path, const std::string& line) {
    FILE* file = _wfopen(win32::widen(path).c_str(), L"ab");
    if (!file) return;
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
}

}  // namespace

int main() {
    const auto args = arguments();
    std::string id, out;
    int handovers = 1;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--") break;
        if (args[i] == "--id" && i + 1 < args.size()) id = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (args[i] == "--handovers" && i + 1 < args.size()) handovers = std::atoi(args[++i].c_str());
    }
    if (!win32::start_ui_thread()) return 4;
    auto outcome = win32::claim_single_instance(id, args, "C:\\probe");
    if (std::holds_alternative<win32::HandedOver>(outcome)) {
        write_line(out, "handed-over");
        return 0;
    }
    if (auto* error = std::get_if<velna::shell::Error>(&outcome)) {
        write_line(out, "error " + error->message);
        return 3;
    }
    write_line(out, "first");
    auto claim = std::move(std::get<std::unique_ptr<win32::SingleInstance>>(outcome));
    int received = 0;
    claim->start([&](std::vector<std::string> handed, std::string) {
        std::string line = "args";
        for (std::size_t i = 0; i < handed.size(); ++i) line += (i ? "|" : " ") + handed[i];
        write_line(out, line);
        if (++received >= handovers) PostQuitMessage(0);
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
