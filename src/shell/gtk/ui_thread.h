// Carrying work over to the user-interface thread (the GTK main loop).
//
// `post_to_ui` never waits. `run_on_ui` waits for the answer, running the
// work directly when the caller already is the user-interface thread, so a
// handler on that thread can query a window without deadlocking; it never
// spins a nested main loop.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace velna::shell::gtk {

// Marks the calling thread as the user-interface thread.
void mark_ui_thread();
bool on_ui_thread();

// Queues `work` on the GTK main context. Returns false when it could not be
// queued (no main context is running any more).
bool post_to_ui(std::function<void()> work);
// Likewise, run `delay_ms` milliseconds from now at the earliest.
bool post_to_ui_after(unsigned delay_ms, std::function<void()> work);

// What the program holds back for a turn of the loop (deliveries to the
// pages, see PageDeliveries) goes out before any other posted work runs:
// `before` runs ahead of each piece of work that post_to_ui and
// post_to_ui_after queue, so that none overtakes what was held back before
// it. Set on the user-interface thread before the loop runs; an empty
// function clears it.
void set_before_posted_work(std::function<void()> before);
// As post_to_ui, without `before`: for the work that holds back.
bool post_to_ui_held(std::function<void()> work);

template <class F>
auto run_on_ui(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_ui_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto answer = task->get_future();
    post_to_ui([task] { (*task)(); });
    return answer.get();
}

}  // namespace velna::shell::gtk
