// The engine configuration on the engine-start path: reading a file in the serialised
// form (strict reading only), a hand-written file (cleaning passes and a second
// reading), and a no-change edit over a full document, which is what every engine start
// after the first runs a few dozen times.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/engine_config/document.hpp"
#include "core/engine_config/migrations.hpp"
#include "core/engine_config/permissions.hpp"

namespace ec = tep_core::engine_config;

namespace {

std::string full_document() {
  setenv("TMPDIR", "/tmp", 1);
  return *ec::set_permission_mode("", "approve");
}

std::string hand_written(const std::string& text) {
  std::string out = "// written by hand\n";
  for (const char c : text) {
    out += c;
    if (c == ',') out += " /* c */";
  }
  out.insert(out.rfind('}'), ",");
  return out;
}

void BM_ParseSerialisedForm(benchmark::State& state) {
  const std::string text = full_document();
  for (auto _ : state) benchmark::DoNotOptimize(ec::parse_config(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSerialisedForm);

void BM_ParseHandWritten(benchmark::State& state) {
  const std::string text = hand_written(full_document());
  for (auto _ : state) benchmark::DoNotOptimize(ec::parse_config(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHandWritten);

void BM_NoChangeMigration(benchmark::State& state) {
  const std::string text = full_document();
  for (auto _ : state) benchmark::DoNotOptimize(ec::migrate_dangerous_bash(text));
}
BENCHMARK(BM_NoChangeMigration);

}  // namespace

BENCHMARK_MAIN();
