// The tray's drawing and one whole page tray update, which run on every
// "velna://update-tray" event: the icon is decoded and the images drawn
// afresh each time, so these figures are the per-event cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bridge/events.h"
#include "fake_shell.h"
#include "tray/tray.h"
#include "tray/tray_data.h"
#include "tray/tray_render.h"

namespace {

void BM_render_tray_image(benchmark::State& state, std::string status) {
    for (auto _ : state) benchmark::DoNotOptimize(velna::render_tray_image(status));
}
BENCHMARK_CAPTURE(BM_render_tray_image, online, std::string("online"));
BENCHMARK_CAPTURE(BM_render_tray_image, away, std::string("away"));

void BM_render_badge_icon(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(velna::render_badge_icon(count));
}
BENCHMARK(BM_render_badge_icon)->Arg(7)->Arg(42)->Arg(100);

void BM_render_badged_window_icon(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(velna::render_badged_window_icon(42));
}
BENCHMARK(BM_render_badged_window_icon);

void BM_tray_tooltip(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(velna::tray_tooltip(count));
}
BENCHMARK(BM_tray_tooltip)->Arg(0)->Arg(1)->Arg(4294967295);

// The whole handler against the recording fake shell: strict read, state,
// tray image and tooltip, the badged window icon and the launcher count.
void BM_handle_update_tray(benchmark::State& state, std::string payload) {
    velna::testing::FakeApp app;
    app.managed.manage(std::make_shared<velna::TrayData>());
    velna::shell::WindowOptions main_options;
    main_options.label = "main";
    if (!app.create_window(main_options).ok() || !velna::build_tray(app).ok()) {
        state.SkipWithError("cannot set up the fake shell");
        return;
    }
    const velna::shell::Event event{velna::EVENT_UPDATE_TRAY, payload, 1};
    // Each update decodes the icon twice, so the fakes' call records grow by
    // only a few thousand entries over a run.
    for (auto _ : state) velna::handle_update_tray(app, event);
}
BENCHMARK_CAPTURE(BM_handle_update_tray, unread, std::string(R"({"unread": 3, "status": "away"})"));
BENCHMARK_CAPTURE(BM_handle_update_tray, cleared, std::string(R"({"unread": 0, "status": "online"})"));
BENCHMARK_CAPTURE(BM_handle_update_tray, rejected, std::string(R"({"unread": -1, "status": "away"})"));

}  // namespace
