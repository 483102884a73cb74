/*
 * Keeps one process per application identifier and forwards later launches' arguments and working
 * directory to it. claim_single_instance tries to create a named mutex with initial ownership. The
 * process that creates it builds a hidden message-only window that accepts WM_COPYDATA. A later
 * process finds that window by class and title and sends it the encoded handover, retrying until
 * it is acknowledged or the timeout passes. Received handovers are decoded at once and posted to
 * the UI loop. Those that arrive before start() are queued and replayed once a handler is set.
 * release() and destruction drop the window and the mutex.
 */
#include "shell/win32/single_instance.h"

#include <windows.h>

#include <thread>

#include "shell/text.h"
#include "shell/win32/ui_thread.h"
#include "shell/win32/wide.h"

namespace velna::shell::win32 {

namespace {

// The class name is the same for every identifier; the window title, set to the identifier, tells
// the receivers apart.
constexpr wchar_t CLASS_NAME[] = L"VelnaChatInstance";
// How long a later process waits between two looks for the first's window.
constexpr std::chrono::milliseconds kRetryPause{50};

// The text is valid only if decoding consumes all of it; an empty text passes.
bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        auto decoded = decode_utf8(text);
        if (!decoded) return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::wstring mutex_name(const std::string& identifier) { return L"Local\\" + widen(identifier) + L".instance"; }

}  // namespace

namespace detail {

// The layout is cwd, then each argument, each followed by one NUL byte: cwd "C:\x" with argument
// "a" gives "C:\x\0a\0".
std::optional<std::string> encode_handover(const std::vector<std::string>& args, const std::string& cwd) {
    std::string out;
    auto add = [&](const std::string& text) {
        // A NUL inside a text would split it on decoding, so such a text is refused. The size
        // check runs after each append, so the limit counts the terminators too.
        if (text.find('\0') != std::string::npos) return false;
        out += text;
        out += '\0';
        return out.size() <= kMaxHandoverBytes;
    };
    if (!add(cwd)) return std::nullopt;
    for (const auto& arg : args)
        if (!add(arg)) return std::nullopt;
    return out;
}

std::optional<Handover> decode_handover(std::string_view bytes) {
    // Requiring a final NUL means every text, the last included, is terminated, so find never
    // returns npos inside the loop.
    if (bytes.empty() || bytes.size() > kMaxHandoverBytes || bytes.back() != '\0') return std::nullopt;
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        const std::string_view text = bytes.substr(start, end - start);
        // Each piece must be valid UTF-8, so bytes from any sender cannot produce malformed
        // strings.
        if (!is_utf8(text)) return std::nullopt;
        texts.emplace_back(text);
        start = end + 1;
    }
    // At least cwd and one argument are required.
    if (texts.size() < 2) return std::nullopt;
    Handover handover;
    handover.cwd = std::move(texts.front());
    handover.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return handover;
}

}  // namespace detail

struct SingleInstance::Impl {
    HANDLE mutex = nullptr;
    HWND window = nullptr;
    Handler handler;
    std::vector<detail::Handover> waiting;  // received before start()

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        // GWLP_USERDATA holds the Impl only between create_receiver and release(). Outside that
        // span, messages get default handling, which the sender reads as a refusal.
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_COPYDATA && self) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            // FALSE tells the sender the handover was refused, and it keeps retrying until its
            // deadline.
            if (!data || data->dwData != detail::kHandoverMagic || !data->lpData) return FALSE;
            auto handover = detail::decode_handover(
                std::string_view(static_cast<const char*>(data->lpData), data->cbData));
            if (!handover) return FALSE;
            // The sender waits in SendMessage until this returns: the
            // handler runs afterwards, from the loop.
            post_to_ui([self, handover = std::move(*handover)]() mutable { self->receive(std::move(handover)); });
            return TRUE;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    void receive(detail::Handover handover) {
        if (!window) return;  // released meanwhile
        if (!handler) {
            waiting.push_back(std::move(handover));
            return;
        }
        handler(std::move(handover.args), std::move(handover.cwd));
    }

    // Cleans up whatever release() has not already dropped.
    ~Impl() {
        if (window) DestroyWindow(window);
        if (mutex) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::start(Handler handler) {
    impl_->handler = std::move(handler);
    // The queue is moved out and explicitly emptied before replay. If the new handler is empty,
    // receive() puts the handovers back into a clean queue.
    auto waiting = std::move(impl_->waiting);
    impl_->waiting.clear();
    for (auto& handover : waiting) impl_->receive(std::move(handover));
}

void SingleInstance::release() {
    if (impl_->window) {
        // USERDATA is cleared first, so no message arriving during destruction reaches this Impl.
        SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
        DestroyWindow(impl_->window);
        impl_->window = nullptr;
    }
    if (impl_->mutex) {
        ReleaseMutex(impl_->mutex);
        CloseHandle(impl_->mutex);
        impl_->mutex = nullptr;
    }
    // With the window gone, handovers still in the UI queue are dropped by receive().
    impl_->handler = nullptr;
}

namespace {

Result<HWND> create_receiver(const std::string& identifier, SingleInstance::Impl* impl) {
    if (auto registered = register_class(CLASS_NAME, SingleInstance::Impl::window_proc); !registered)
        return registered.error();
    // HWND_MESSAGE makes this a message-only window: never shown, yet FindWindowExW with
    // HWND_MESSAGE finds it.
    HWND hwnd = CreateWindowExW(0, CLASS_NAME, widen(identifier).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return Error{"cannot create the single-instance window: " + system_message(GetLastError())};
    // Until this pointer is stored, the window refuses handovers.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    return hwnd;
}

// One attempt to hand over to the first process's window: true once it
// has acknowledged.
bool hand_over(HWND first, const std::string& message, std::chrono::milliseconds timeout) {
    DWORD first_pid = 0;
    GetWindowThreadProcessId(first, &first_pid);
    // This process was started by the user, so it may give the foreground
    // away: the first one raises its main window with it.
    if (first_pid) AllowSetForegroundWindow(first_pid);
    COPYDATASTRUCT data{};
    data.dwData = detail::kHandoverMagic;
    data.cbData = static_cast<DWORD>(message.size());
    data.lpData = const_cast<char*>(message.data());
    // SMTO_ABORTIFHUNG gives up at once on a hung receiver. SMTO_BLOCK keeps this thread from
    // handling other messages while it waits.
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                             SMTO_ABORTIFHUNG | SMTO_BLOCK, static_cast<UINT>(timeout.count()),
                                             &answer);
    // Success needs both a delivered message and the receiver's TRUE.
    return sent != 0 && answer == TRUE;
}

}  // namespace

ClaimResult claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                  const std::string& cwd, std::chrono::milliseconds timeout) {
    // Refused before any mutex or window is created.
    if (identifier.empty()) return Error{"no application identifier"};
    // Encoded once, before the loop, so every retry sends the same bytes.
    auto message = detail::encode_handover(args, cwd);
    if (!message) return Error{"the arguments are too long to hand over"};
    const std::wstring name = mutex_name(identifier);
    const std::wstring title = widen(identifier);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // If the name is new, this process owns the mutex and is the first instance.
        // ERROR_ALREADY_EXISTS means another process made it, and this handle is closed.
        HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
        if (!mutex) return Error{"cannot create the single-instance mutex: " + system_message(GetLastError())};
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            auto impl = std::make_unique<SingleInstance::Impl>();
            impl->mutex = mutex;
            auto window = create_receiver(identifier, impl.get());
            // The unique_ptr destroys the Impl, which releases and closes the mutex so a later
            // process can claim it.
            if (!window) return window.error();
            impl->window = window.value();
            return std::make_unique<SingleInstance>(std::move(impl));
        }
        CloseHandle(mutex);

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        // One deadline covers all attempts, and each hand_over waits at most what is left of it.
        // With 2000 ms and no receiver window yet, this retries about every 50 ms until 2000 ms
        // pass.
        if (left.count() <= 0) return Error{"the running instance does not answer"};
        // The first process may hold the mutex before its window exists. Then nothing is found,
        // and the loop pauses and tries again.
        if (HWND first = FindWindowExW(HWND_MESSAGE, nullptr, CLASS_NAME, title.c_str())) {
            if (hand_over(first, *message, left)) return HandedOver{};
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace velna::shell::win32
