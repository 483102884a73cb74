// The task and order windows: one frameless window per business record,
// served by the chat server and known only by its label ("task-42",
// "order-C12345"). Asking again for an open record raises its window.
// "velna://open-conversation" belongs here too: it raises the main window.
#pragma once

#include <string>

#include "shell/app.h"

namespace velna {

inline constexpr char TASK_TITLE_PREFIX[] = "VELNA — Tâche T";
inline constexpr char ORDER_TITLE_PREFIX[] = "VELNA — Commande ";

inline constexpr double TASK_WINDOW_WIDTH = 1180;
inline constexpr double TASK_WINDOW_HEIGHT = 860;
inline constexpr double TASK_WINDOW_MIN_WIDTH = 640;
inline constexpr double TASK_WINDOW_MIN_HEIGHT = 480;
inline constexpr double ORDER_WINDOW_WIDTH = 700;
inline constexpr double ORDER_WINDOW_HEIGHT = 800;
inline constexpr double ORDER_WINDOW_MIN_WIDTH = 420;
inline constexpr double ORDER_WINDOW_MIN_HEIGHT = 420;

// What a worker needs to build one detail window; the worker owns it.
struct DetailWindowRequest {
    shell::App* app = nullptr;
    std::string label;
    std::string url;
    std::string title;
    double width = 0;
    double height = 0;
    double min_width = 0;
    double min_height = 0;
};

// Listener of "velna://open-conversation": raises the main window. The
// payload is not read.
void handle_open_conversation(shell::App& app, const shell::Event& event);
// Listener of "velna://open-task" ({"taskId": 1 to 4294967295}).
void handle_open_task(shell::App& app, const shell::Event& event);
// Listener of "velna://open-order" ({"reference": "C" and 4 or more digits}).
void handle_open_order(shell::App& app, const shell::Event& event);

// Raises the window with this label if it exists; otherwise hands the build
// to a new detached worker and returns at once. Never builds on the calling
// thread.
void open_detail_window(shell::App& app, std::string label, std::string url, std::string title, double width,
                        double height, double min_width, double min_height);

// The worker's body: creates the window and raises it. When the creation
// fails because another request built the same window meanwhile, that
// window is raised instead.
void build_detail_window(DetailWindowRequest request);

// Title handler of every detail window: the page's document title, as it is,
// becomes the window's title.
void handle_document_title(shell::Window& window, const std::string& title);

}  // namespace velna
