/*
 * Decides whether the command line asks only for the version or for help, and builds that text.
 * command_line_answer scans the arguments after the program path. The usage text names the program
 * as typed, stripped of its folder.
 */
#include "core/command_line.h"

#include "config/config.h"
#include "core/labels.h"

namespace velna {

namespace {

std::string version_text() {
    return std::string(PRODUCT_NAME) + " " + std::string(APP_VERSION) + "\n";
}

std::string help_text(const std::string& program) {
    return "Utilisation : " + program + " [" + MINIMIZED_ARG + " | " + VERSION_ARG + " | " + HELP_ARG + "]\n" +
           std::string(PACKAGE_DESCRIPTION) +
           ".\n"
           "\n"
           "  " + MINIMIZED_ARG + "   démarrer dans la zone de notification, fenêtre principale cachée\n"
           "                (sauf si « démarrer au premier plan » a été choisi)\n"
           "  " + VERSION_ARG + "     afficher la version et quitter\n"
           "  " + HELP_ARG + "        afficher cette aide et quitter\n"
           "\n"
           "Une seule instance tourne à la fois : un nouveau lancement affiche la fenêtre\n"
           "de celle qui tourne déjà.\n";
}

// The name the user typed, without its folder, for the usage line.
std::string program_name(const std::vector<std::string>& args) {
    // Falls back to PACKAGE_NAME when there is no path or the path ends in a slash; for example,
    // "/usr/bin/" leaves an empty name.
    if (args.empty() || args[0].empty()) return std::string(PACKAGE_NAME);
    const auto slash = args[0].rfind('/');
    const std::string name = slash == std::string::npos ? args[0] : args[0].substr(slash + 1);
    return name.empty() ? std::string(PACKAGE_NAME) : name;
}

}  // namespace

std::optional<std::string> command_line_answer(const std::vector<std::string>& args) {
    // Index 0 is skipped, so a program file that is itself named "--help" is never taken for the
    // request.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == VERSION_ARG) return version_text();
        if (args[i] == HELP_ARG) return help_text(program_name(args));
    }
    return std::nullopt;
}

}  // namespace velna
