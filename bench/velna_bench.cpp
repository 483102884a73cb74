// Throughput of the pure functions that run on every page event and every
// page call: the payload readers and the grant matcher over the real grant
// table. Run: build/<dir>/bin/velna_bench
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bridge/events.h"
#include "config/config.h"
#include "shell/page/grants.h"

namespace {

using velna::SERVER_ORIGIN;

void BM_read_tray_update(benchmark::State& state, std::string_view payload) {
    for (auto _ : state) benchmark::DoNotOptimize(velna::read_tray_update(payload));
}
BENCHMARK_CAPTURE(BM_read_tray_update, object, std::string_view(R"({"unread": 3, "status": "online"})"));
BENCHMARK_CAPTURE(BM_read_tray_update, array, std::string_view(R"([4294967295, "busy"])"));
BENCHMARK_CAPTURE(BM_read_tray_update, extra_members,
                  std::string_view(R"({"status": "away", "conversation": {"id": 12, "title": "Équipe"},
                                       "unread": 42, "ts": 1718000000.5})"));
// Refused payloads: a repeated key must be seen, a mistyped count rejected.
BENCHMARK_CAPTURE(BM_read_tray_update, repeated_key,
                  std::string_view(R"({"unread": 1, "status": "online", "unread": 2})"));
BENCHMARK_CAPTURE(BM_read_tray_update, fractional_count, std::string_view(R"({"unread": 1.0, "status": "online"})"));
BENCHMARK_CAPTURE(BM_read_tray_update, not_json, std::string_view("unread=3&status=online"));

void BM_read_task_id(benchmark::State& state, std::string_view payload) {
    for (auto _ : state) benchmark::DoNotOptimize(velna::read_task_id(payload));
}
BENCHMARK_CAPTURE(BM_read_task_id, plain, std::string_view(R"({"taskId": 4294967295})"));
BENCHMARK_CAPTURE(BM_read_task_id, fraction, std::string_view(R"({"taskId": 42.0})"));
BENCHMARK_CAPTURE(BM_read_task_id, string, std::string_view(R"({"taskId": "42"})"));

void BM_read_enabled(benchmark::State& state, std::string_view payload) {
    for (auto _ : state) benchmark::DoNotOptimize(velna::read_enabled(payload));
}
BENCHMARK_CAPTURE(BM_read_enabled, false_literal, std::string_view(R"({"enabled": false})"));
BENCHMARK_CAPTURE(BM_read_enabled, string_false, std::string_view(R"({"enabled": "false"})"));
BENCHMARK_CAPTURE(BM_read_enabled, not_json, std::string_view("enabled"));

void BM_form_order_reference(benchmark::State& state, std::string_view raw) {
    for (auto _ : state) benchmark::DoNotOptimize(velna::form_order_reference(raw));
}
BENCHMARK_CAPTURE(BM_form_order_reference, plain, std::string_view("C12345"));
// U+00A0 and U+3000 around the reference: the Unicode trim has to decode them.
BENCHMARK_CAPTURE(BM_form_order_reference, unicode_spaces, std::string_view("\u00a0 c0012345678\u3000"));
BENCHMARK_CAPTURE(BM_form_order_reference, refused, std::string_view("  D12345  "));

// The matcher walks the whole table for a refusal, so the refused cases and
// the operations near the table's end are its slowest paths.
struct PermitCase {
    std::string operation;
    std::string label;
    std::string url;
};

void BM_is_permitted(benchmark::State& state, PermitCase c) {
    const velna::shell::Grants grants = velna::make_shell_config().grants;
    for (auto _ : state) benchmark::DoNotOptimize(velna::shell::is_permitted(grants, c.operation, c.label, c.url));
    state.counters["grants"] = static_cast<double>(grants.size());
}

const std::string MAIN_URL = std::string(SERVER_ORIGIN) + "/vuexy/app-chat/standalone";
const std::string TASK_URL = std::string(SERVER_ORIGIN) + "/taches/fenetre/42";

BENCHMARK_CAPTURE(BM_is_permitted, first_operation, PermitCase{"app.getName", "main", MAIN_URL});
BENCHMARK_CAPTURE(BM_is_permitted, event_emit, PermitCase{"event.emit", "main", MAIN_URL});
BENCHMARK_CAPTURE(BM_is_permitted, detail_window, PermitCase{"window.startDragging", "task-42", TASK_URL});
BENCHMARK_CAPTURE(BM_is_permitted, refused_label, PermitCase{"event.emit", "task-42", TASK_URL});
BENCHMARK_CAPTURE(BM_is_permitted, refused_origin,
                  PermitCase{"event.emit", "main", "https://elsewhere.example.com/vuexy/app-chat/standalone"});
BENCHMARK_CAPTURE(BM_is_permitted, unknown_operation, PermitCase{"fs.readFile", "main", MAIN_URL});

}  // namespace
