#include "windows/detail_windows.h"

#include <string>
#include <utility>

#include "bridge/events.h"
#include "bridge/links.h"
#include "config/config.h"
#include "core/labels.h"
#include "core/lifecycle.h"
#include "windows/worker.h"

namespace velna {

namespace {

void raise_window(shell::Window& window) {
    shell::ignore(window.unminimize());
    shell::ignore(window.show());
    shell::ignore(window.set_focus());
}

}  // namespace

void handle_open_conversation(shell::App& app, const shell::Event&) {
    const auto main_window = app.get_window(MAIN_LABEL);
    if (!main_window) return;
    raise_window(*main_window);
}

void handle_open_task(shell::App& app, const shell::Event& event) {
    const auto task_id = read_task_id(event.payload);
    if (!task_id) return;
    const std::string id = std::to_string(*task_id);
    open_detail_window(app, TASK_LABEL_PREFIX + id, task_page_url(*task_id), TASK_TITLE_PREFIX + id,
                       TASK_WINDOW_WIDTH, TASK_WINDOW_HEIGHT, TASK_WINDOW_MIN_WIDTH, TASK_WINDOW_MIN_HEIGHT);
}

void handle_open_order(shell::App& app, const shell::Event& event) {
    const auto raw = read_order_reference(event.payload);
    if (!raw) return;
    const auto reference = form_order_reference(*raw);
    if (!reference) return;
    open_detail_window(app, ORDER_LABEL_PREFIX + *reference, order_page_url(*reference),
                       ORDER_TITLE_PREFIX + *reference, ORDER_WINDOW_WIDTH, ORDER_WINDOW_HEIGHT,
                       ORDER_WINDOW_MIN_WIDTH, ORDER_WINDOW_MIN_HEIGHT);
}

void open_detail_window(shell::App& app, std::string label, std::string url, std::string title, double width,
                        double height, double min_width, double min_height) {
    if (const auto existing = app.get_window(label)) {
        // An open record keeps its page and its title: it is only brought
        // forward.
        raise_window(*existing);
        return;
    }
    DetailWindowRequest request{&app,  std::move(label), std::move(url), std::move(title),
                                width, height,           min_width,      min_height};
    start_worker(app, [request = std::move(request)]() mutable { build_detail_window(std::move(request)); });
}

void build_detail_window(DetailWindowRequest request) {
    shell::App& app = *request.app;
    shell::WindowOptions options;
    options.label = request.label;
    options.url = request.url;
    options.title = request.title;
    options.inner_size = {request.width, request.height};
    options.min_inner_size = shell::LogicalSize{request.min_width, request.min_height};
    options.decorations = false;
    options.shadow = false;
    options.drag_drop_handler = false;
    // Zoom by the keys, for this window's life only; Ctrl + W closes it as
    // its close command does, and Ctrl + Q quits as the tray menu does.
    options.zoom_keys = true;
    options.close_key = true;
    options.on_quit_key = [&app] { quit_app(app); };
    options.on_new_window = [&app](const std::string& url) { return handle_new_window_request(app, url); };
    // The window is found again by its label: the handler must not keep the
    // window alive, and the label names this window for as long as it lives.
    options.on_document_title = [&app, label = request.label](const std::string& title) {
        if (const auto window = app.get_window(label)) handle_document_title(*window, title);
    };

    const auto created = app.create_window(options);
    if (created) {
        raise_window(*created.value());
        return;
    }
    // Two requests for the same record may both have started a worker; the
    // label is taken by whichever built first, and that window is raised.
    if (const auto existing = app.get_window(request.label)) raise_window(*existing);
}

void handle_document_title(shell::Window& window, const std::string& title) {
    shell::ignore(window.set_title(title));
}

}  // namespace velna
