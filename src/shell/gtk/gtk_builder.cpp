// The GTK backend's builder: single-instance claim, toolkit start, the
// application object, the setup hook and the event loop, in that order.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "shell/backend.h"
#include "shell/gtk/autostart.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/idle.h"
#include "shell/gtk/rendering.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/ui_thread.h"

namespace velna::shell::gtk {

namespace {

std::string working_directory() {
    g_autofree gchar* cwd = g_get_current_dir();
    return cwd ? cwd : "";
}

void set_default_icons(const ShellConfig& config) {
    GList* icons = nullptr;
    for (const auto& png : config.icon_pngs) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        }
        g_object_unref(loader);
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

class GtkBuilder final : public Builder {
public:
    GtkBuilder(int argc, char** argv) : state_(std::make_shared<ManagedState>()) {
        for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i] ? argv[i] : "");
    }

    ManagedState& state() override { return *state_; }
    void single_instance(SecondInstanceHandler handler) override { second_ = std::move(handler); }
    void autostart(std::vector<std::string> launch_args) override { autostart_args_ = std::move(launch_args); }
    void opener() override { opener_ = true; }
    void notification() override { notification_ = true; }
    void setup(SetupHook hook) override { setup_ = std::move(hook); }

    Error run(ShellConfig config) override {
        // The claim comes before anything else starts, so that a second
        // process hands over without opening a display or a web process.
        std::unique_ptr<SingleInstance> claim;
        if (second_) {
            auto outcome = claim_single_instance(config.identifier, args_, working_directory());
            if (std::holds_alternative<HandedOver>(outcome)) {
                std::fflush(nullptr);
                _exit(0);
            }
            if (auto* error = std::get_if<Error>(&outcome)) return *error;
            claim = std::move(std::get<std::unique_ptr<SingleInstance>>(outcome));
        }

        // Positions are part of the program's job (the popup's corner, the
        // shake), which only X11 gives to a GTK 3 client; under Wayland this
        // runs through XWayland.
        gdk_set_allowed_backends("x11");
        choose_rendering_mode();
        g_set_prgname(config.identifier.c_str());
        g_set_application_name(config.product_name.c_str());
        if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
        mark_ui_thread();
        set_default_icons(config);

        auto app = std::make_unique<GtkShellApp>(std::move(config), args_, state_);
        GtkShellApp* self = app.get();
        if (claim) {
            claim->start([self, handler = second_](std::vector<std::string> args, std::string cwd) {
                handler(*self, args, cwd);
                // The pages hear of it after the program has acted on it
                // (raised the main window, unless told to start minimized),
                // with the arguments but not the program's path or the
                // folder it was started in.
                nlohmann::json rest = nlohmann::json::array();
                for (std::size_t i = 1; i < args.size(); ++i) rest.push_back(args[i]);
                self->app_event("app:second-instance",
                                nlohmann::json{{"args", rest}}.dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace));
            });
            self->set_single_instance(std::move(claim));
        }
        if (notification_) self->set_notifications();
        if (opener_) self->set_opener();
        if (autostart_args_) {
            self->set_autostart(std::make_unique<XdgAutostart>(self->config().identifier,
                                                               self->config().product_name, *autostart_args_));
        }
        self->set_desktop_idle(std::make_unique<DesktopIdle>(gdk_display_get_name(gdk_display_get_default())));

        // A logout or `kill` ends the program the way its own quit does.
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
            g_unix_signal_add(signal_number, [](gpointer data) -> gboolean {
                static_cast<GtkShellApp*>(data)->exit_now(0);
            }, self);
        }

        struct SetupRun {
            GtkShellApp* app;
            SetupHook* hook;
            std::optional<Error> failure;
        } setup_run{self, &setup_, std::nullopt};
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
            auto* run = static_cast<SetupRun*>(data);
            if (*run->hook) {
                Result<void> done = (*run->hook)(*run->app);
                if (!done) {
                    run->failure = Error{"setup failed: " + done.error().message};
                    gtk_main_quit();
                }
            }
            return G_SOURCE_REMOVE;
        }, &setup_run, nullptr);

        gtk_main();
        if (setup_run.failure) {
            // Threads the setup started before it failed (the idle watch)
            // may still use the application: it is left alive, and the
            // caller ends the process without running destructors.
            (void)app.release();
            return *setup_run.failure;
        }
        // The loop only ends through an exit request, which ends the process
        // itself; getting here means the loop was stopped from elsewhere.
        app->exit_now(0);
    }

private:
    std::vector<std::string> args_;
    std::shared_ptr<ManagedState> state_;
    SecondInstanceHandler second_;
    std::optional<std::vector<std::string>> autostart_args_;
    bool opener_ = false;
    bool notification_ = false;
    SetupHook setup_;
};

}  // namespace

}  // namespace velna::shell::gtk

namespace velna::shell {
std::unique_ptr<Builder> make_builder(int argc, char** argv) {
    return std::make_unique<gtk::GtkBuilder>(argc, argv);
}
}  // namespace velna::shell
