// Start at logon on Linux: an XDG autostart entry, the file
// <config home>/autostart/<identifier>.desktop, whose Exec starts this
// executable by its absolute path with the launch arguments.
//
// The config home is $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config, resolved afresh on every call (GLib's own answer is cached
// for the life of the process). The entry is in effect when it exists and
// says neither Hidden=true, which is how a user's entry hides one of the
// same name, nor X-GNOME-Autostart-enabled=false, which is how GNOME's
// "Startup Applications" switches it off; an entry that exists but cannot be
// read as a key file is reported as an error, so that it gets rewritten
// rather than trusted. The entry written says X-GNOME-Autostart-enabled=true,
// so that the desktop's tool shows it switched on.
#pragma once

#include <string>
#include <vector>

#include "shell/autostart.h"

namespace velna::shell::gtk {

class XdgAutostart final : public Autostart {
public:
    XdgAutostart(std::string identifier, std::string name, std::vector<std::string> launch_args);

    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

private:
    std::string identifier_;
    std::string name_;
    std::vector<std::string> launch_args_;
    // Resolved when the service is made, at start, before an update can
    // replace the file.
    Result<std::string> program_;
};

// The autostart folder under the config home, or an error when neither
// variable gives an absolute path.
Result<std::string> autostart_dir();

}  // namespace velna::shell::gtk
