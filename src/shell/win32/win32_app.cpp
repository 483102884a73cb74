#include "shell/win32/win32_app.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "shell/external_url.h"
#include "shell/idle_ticks.h"
#include "shell/win32/autostart.h"
#include "shell/page/grants.h"
#include "shell/page/page_call.h"
#include "shell/win32/page_operations.h"
#include "shell/win32/page_scripts.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/ui_thread.h"
#include "shell/win32/wide.h"
#include "shell/win32/win32_tray.h"
#include "shell/win32/win32_window.h"

namespace velna::shell::win32 {

namespace {
// Page events are short handlers; a few workers keep one slow handler from
// holding up the others without costing much.
constexpr std::size_t WORKER_THREADS = 4;
constexpr const char* OPEN_OPERATION = "opener.openUrl";

bool is_json(const std::string& text) { return nlohmann::json::accept(text); }

const char* const KNOWN_OPERATIONS[] = {"event.emit", "event.emitTo", "event.listen", "event.unlisten",
                                        "opener.openUrl"};

bool is_known_operation(const std::string& op) {
    for (const char* known : KNOWN_OPERATIONS)
        if (op == known) return true;
    return false;
}

bool in_opener_scope(const std::vector<std::string>& scope, std::string_view url) {
    for (const auto& pattern : scope)
        if (scope_matches(pattern, url)) return true;
    return false;
}
}  // namespace

std::vector<std::string> command_line_args() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
    LocalFree(argv);
    return args;
}

Win32App::Win32App(ShellConfig config, std::vector<std::string> args, std::shared_ptr<ManagedState> state,
                   std::unique_ptr<WebHostFactory> hosts)
    : config_(std::move(config)),
      args_(std::move(args)),
      executable_(module_path()),
      state_(std::move(state)),
      hosts_(std::move(hosts)),
      pool_(WORKER_THREADS),
      taskbar_button_created_(RegisterWindowMessageW(L"TaskbarButtonCreated")) {}

Win32App::~Win32App() {
    if (taskbar_) taskbar_->Release();
}

void Win32App::set_single_instance(std::unique_ptr<SingleInstance> claim) { single_instance_ = std::move(claim); }

void Win32App::set_autostart(std::unique_ptr<Autostart> service) { autostart_ = std::move(service); }

ITaskbarList3* Win32App::taskbar() {
    if (taskbar_tried_) return taskbar_;
    taskbar_tried_ = true;
    ITaskbarList3* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&list))))
        return nullptr;
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    taskbar_ = list;
    return taskbar_;
}

std::string Win32App::page_script_for(const std::string& label) const {
    std::string script = PAGE_API_JS;
    if (opener_ && label_granted(config_.grants, OPEN_OPERATION, label)) script += LINK_OPENER_JS;
    return script;
}

Result<uint64_t> Win32App::user_idle_ms() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;  // 8, as the system wants it
    if (!GetLastInputInfo(&info)) return Error{"the system does not tell the last input"};
    return uint64_t{idle_ms_from_ticks(GetTickCount(), info.dwTime)};
}

Result<void> Win32App::open_url(const std::string& url) {
    if (!opener_) return Error{"no opener service"};
    // Whoever asks, the handler gets the address parsed and written anew,
    // never the caller's raw text.
    auto safe = external_url(url);
    if (!safe) return Error{"the address is refused: " + safe.error().message};
    // The shell's default handler for the address's scheme; it needs the
    // single-threaded apartment of the user-interface thread.
    return run_on_ui([&safe]() -> Result<void> {
        const std::wstring wide_url = widen(safe.value());
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide_url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) return Error{"no handler for the address"};
        return {};
    });
}

Result<void> Win32App::start_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        return Error{error.what()};
    }
    return {};
}

WindowPtr Win32App::get_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

Result<WindowPtr> Win32App::create_window(const WindowOptions& options) {
    return run_on_ui([this, options]() -> Result<WindowPtr> {
        if (!hosts_) return Error{"no web view host in this build"};
        auto window = std::make_shared<Win32Window>(*this, options);
        {
            std::lock_guard lock(windows_mutex_);
            if (!windows_.emplace(options.label, window).second)
                return Error{"a window labelled \"" + options.label + "\" already exists"};
        }
        Result<void> built = window->build(*hosts_);
        if (!built) {
            std::lock_guard lock(windows_mutex_);
            windows_.erase(options.label);
            return built.error();
        }
        return WindowPtr(window);
    });
}

Result<TrayPtr> Win32App::create_tray(TrayOptions options) {
    if (auto checked = check_tray_options(options); !checked) return checked.error();
    return run_on_ui([this, &options]() -> Result<TrayPtr> {
        std::lock_guard lock(trays_mutex_);
        auto taken = trays_.find(options.id);
        if (taken != trays_.end() && !taken->second->removed())
            return Error{"a tray icon \"" + options.id + "\" already exists"};
        const std::string id = options.id;
        auto tray = std::make_shared<Win32Tray>(std::move(options));
        if (auto started = tray->start(); !started) return started.error();
        trays_[id] = tray;
        return TrayPtr(tray);
    });
}

TrayPtr Win32App::get_tray(const std::string& id) {
    std::lock_guard lock(trays_mutex_);
    auto it = trays_.find(id);
    if (it == trays_.end() || it->second->removed()) return nullptr;
    return it->second;
}

void Win32App::window_destroyed(const std::string& label) {
    std::shared_ptr<Win32Window> last;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        last = std::move(it->second);
        windows_.erase(it);
    }
    // `last` may be the final reference: release it after the window
    // procedure that called this has returned.
    post_to_ui([last] {});
}

Result<void> Win32App::listen(const std::string& name, Listener listener) {
    if (!is_valid_event_name(name)) return Error{"invalid event name"};
    std::lock_guard lock(listeners_mutex_);
    listeners_.emplace(name, std::make_shared<Listener>(std::move(listener)));
    return {};
}

namespace {
// The program's emissions are ordered per emitting thread; a page's, per
// window (they all reach the bus on the user-interface thread).
uint64_t thread_sender() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }
uint64_t page_sender(const std::string& label) { return std::hash<std::string>{}("page:" + label); }
}  // namespace

Result<void> Win32App::emit(const std::string& name, const std::string& payload_json) {
    return emit_event(thread_sender(), name, payload_json, nullptr);
}

Result<void> Win32App::emit_to(const std::string& label, const std::string& name,
                               const std::string& payload_json) {
    return emit_event(thread_sender(), name, payload_json, &label);
}

Result<void> Win32App::emit_event(uint64_t sender, const std::string& name, const std::string& payload_json,
                                  const std::string* only_label) {
    if (!is_valid_event_name(name)) return Error{"invalid event name"};
    if (!is_json(payload_json)) return Error{"payload is not JSON"};
    const uint32_t id = next_event_id_.fetch_add(1);

    std::vector<std::shared_ptr<Listener>> targets;
    {
        std::lock_guard lock(listeners_mutex_);
        auto [first, last] = listeners_.equal_range(name);
        for (auto it = first; it != last; ++it) targets.push_back(it->second);
    }
    for (auto& listener : targets) {
        pool_.post_ordered(sender, [listener, event = Event{name, payload_json, id}] { (*listener)(event); });
    }

    std::optional<std::string> label;
    if (only_label) label = *only_label;
    if (!post_to_ui([this, name, payload_json, id, label] {
            deliver(name, payload_json, id, label ? &*label : nullptr);
        }))
        return Error{"the pages cannot be reached"};
    return {};
}

void Win32App::deliver(const std::string& name, const std::string& payload_json, uint32_t id,
                       const std::string* only_label) {
    std::vector<std::shared_ptr<Win32Window>> windows;
    {
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, window] : windows_) {
            if (only_label && label != *only_label) continue;
            windows.push_back(window);
        }
    }
    for (auto& window : windows) {
        if (!window->web_host()) continue;
        // Checked at delivery too: a page that has navigated elsewhere since
        // it listened hears nothing.
        if (!is_permitted(config_.grants, "event.listen", window->label(), window->page_uri())) continue;
        for (auto& [listener, event_name] : window->page_listeners()) {
            if (event_name != name) continue;
            nlohmann::json message{{"event", name}, {"payload", payload_json}, {"id", id}, {"listener", listener}};
            ignore(window->web_host()->deliver(message.dump()));
        }
    }
}

Result<std::string> Win32App::handle_page_call(Win32Window& window, const std::string& message) {
    nlohmann::json call = parse_page_call(message);
    if (call.is_discarded() || !call.is_object() || !call.contains("op") || !call["op"].is_string())
        return Error{"malformed call"};
    const std::string op = call["op"].get<std::string>();
    // An operation is known when the shell implements it or the grant
    // tables name it; a known one that the grants do not give is refused.
    bool named_by_grants = false;
    for (const auto& entry : config_.grants)
        if (entry.operation == op) named_by_grants = true;
    if (!is_known_operation(op) && !named_by_grants) return Error{"unknown operation: " + op};
    if (!is_permitted(config_.grants, op, window.label(), window.page_uri())) return Error{"refused: " + op};

    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& args = call.contains("args") && call["args"].is_object() ? call["args"] : empty;
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto payload_arg = [&]() -> std::string {
        auto it = args.find("payload");
        return it == args.end() ? "null" : it->dump();
    };

    if (op == "event.emit" || op == "event.emitTo") {
        auto name = text_arg("event");
        if (!name || !is_valid_event_name(*name)) return Error{"invalid event name"};
        std::optional<std::string> target;
        if (op == "event.emitTo") {
            target = text_arg("target");
            if (!target) return Error{"missing target"};
        }
        Result<void> sent =
            emit_event(page_sender(window.label()), *name, payload_arg(), target ? &*target : nullptr);
        if (!sent) return sent.error();
        return std::string("null");
    }
    if (op == "event.listen") {
        auto name = text_arg("event");
        if (!name || !is_valid_event_name(*name)) return Error{"invalid event name"};
        const uint64_t id = next_page_listener_++;
        window.page_listeners()[id] = *name;
        return std::to_string(id);
    }
    if (op == "event.unlisten") {
        auto it = args.find("id");
        if (it == args.end() || !it->is_number_unsigned()) return Error{"invalid listener id"};
        window.page_listeners().erase(it->get<uint64_t>());
        return std::string("null");
    }
    if (op == OPEN_OPERATION) {
        auto url = text_arg("url");
        if (!url) return Error{"missing url"};
        // Naming the program to open with would let a page start any program.
        if (auto with = args.find("with"); with != args.end() && !with->is_null())
            return Error{"refused: " + op + ": no program may be named"};
        if (!in_opener_scope(config_.opener_scope, *url)) return Error{"refused: " + op + ": address out of scope"};
        Result<void> opened = open_url(*url);
        if (!opened) return opened.error();
        return std::string("null");
    }
    if (auto answer = run_page_operation(config_, window, op, args)) return *answer;
    return Error{"not available: " + op};
}

void Win32App::run_exit_cleanup() {
    std::vector<std::shared_ptr<Win32Tray>> trays;
    {
        std::lock_guard lock(trays_mutex_);
        for (auto& [id, tray] : trays_) trays.push_back(tray);
    }
    // The notification area keeps showing an icon whose process is gone
    // until the pointer passes over it: the icons go first.
    for (auto& tray : trays) tray->shut_down();
    std::vector<std::shared_ptr<Win32Window>> windows;
    {
        std::lock_guard lock(windows_mutex_);
        for (auto& [label, window] : windows_) windows.push_back(window);
    }
    for (auto& window : windows)
        if (window->hwnd()) ShowWindow(window->hwnd(), SW_HIDE);
}

bool Win32App::request_exit(int code) {
    return post_to_ui([this, code] { exit_now(code); });
}

void Win32App::exit_now(int code) {
    // Window and tray objects belong to the user-interface thread; from any
    // other thread the process ends without touching them, and Explorer
    // drops the icon of a process that is gone.
    if (on_ui_thread()) run_exit_cleanup();
    std::fflush(nullptr);
    // Detached threads of the program may still run: end the process without
    // running static destructors under their feet.
    _exit(code);
}

Result<void> Win32App::restart(const std::vector<std::string>& args) {
    if (args.empty()) return Error{"no program path"};
    // The program is named by its path, which an update has renamed the new
    // version to; the arguments are the ones asked for, quoted so that the
    // new run reads them back as they are.
    std::vector<std::wstring> wide_args;
    for (std::size_t i = 1; i < args.size(); ++i) wide_args.push_back(widen(args[i]));
    std::wstring command_line = run_command_line(executable_, wide_args);
    auto run_restart = [this, &command_line]() -> Result<void> {
        // Checked before anything is torn down, so that a failure here
        // leaves the program running as it was.
        if (executable_.empty() || GetFileAttributesW(executable_.c_str()) == INVALID_FILE_ATTRIBUTES)
            return Error{"cannot start the new version: the program file is missing"};
        run_exit_cleanup();
        if (single_instance_) single_instance_->release();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(executable_.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            // Without its windows, tray icon and single-instance claim the
            // process cannot carry on; the next start runs the new version.
            std::fprintf(stderr, "cannot start the new version: %s\n", system_message(GetLastError()).c_str());
            std::fflush(nullptr);
            _exit(EXIT_FAILURE);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        std::fflush(nullptr);
        _exit(0);
    };
    if (on_ui_thread()) return run_restart();
    return run_on_ui(run_restart);
}

std::optional<std::string> Win32App::user_data_dir() const {
    // RoamingAppData, asked afresh each time: the user may move it.
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &path)) || !path) {
        if (path) CoTaskMemFree(path);
        return std::nullopt;
    }
    std::string folder = narrow(path);
    CoTaskMemFree(path);
    if (folder.empty()) return std::nullopt;
    return folder;
}

}  // namespace velna::shell::win32
