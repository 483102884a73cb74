// Carrying work over to the user-interface thread: the thread that runs the
// Win32 message loop and owns every window and the tray icon.
//
// Work is posted as a message to a message-only window of that thread, so it
// runs between the messages of the loop, in the order it was posted.
// `post_to_ui` never waits. `run_on_ui` waits for the answer, running the
// work directly when the caller already is the user-interface thread, so a
// handler on that thread can query a window without deadlocking; it never
// runs a nested message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "shell/result.h"

namespace velna::shell::win32 {

// Registers a window class of this executable with the given procedure;
// registering one that exists already succeeds.
Result<void> register_class(const wchar_t* name, WNDPROC procedure);

// Makes the calling thread the user-interface thread and creates its
// message window. Fails when the window cannot be made.
Result<void> start_ui_thread();
bool on_ui_thread();

// Queues `work` for the user-interface thread. Returns false when it could
// not be queued (no loop runs, or the queue is full); `work` is then
// dropped without running.
bool post_to_ui(std::function<void()> work);

template <class F>
auto run_on_ui(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_ui_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto answer = task->get_future();
    if (!post_to_ui([task] { (*task)(); })) return R(Error{"the user-interface thread cannot be reached"});
    return answer.get();
}

}  // namespace velna::shell::win32
