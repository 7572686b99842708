#!/usr/bin/env bash
# Builds the configuration-reader fuzzer with clang's libFuzzer and runs it for a bounded
# time. Usage: run.sh <build folder> [seconds]. Without clang++ it says so and succeeds,
# so machines without clang skip the smoke run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:?build folder}"
seconds="${2:-3}"
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzz smoke run skipped"
  exit 0
fi
mkdir -p "$out/corpus"
bin="$out/parse_config_fuzz"
sources=("$here/parse_config_fuzz.cpp" "$root/core/engine_config/document.cpp"
         "$root/core/base/json.cpp" "$root/core/base/text.cpp")
if [[ ! -x "$bin" ]] || [[ -n "$(find "${sources[@]}" "$root/core/base/json.hpp" \
      "$root/core/engine_config/document.hpp" -newer "$bin" 2>/dev/null)" ]]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${sources[@]}" -o "$bin"
fi
cp -n "$here"/corpus/parse_config/* "$out/corpus/" 2>/dev/null || true
"$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$out/corpus"

# Path containment of the workspace file layer.
mkdir -p "$out/paths-corpus"
paths_bin="$out/workspace_paths_fuzz"
paths_sources=("$here/workspace_paths_fuzz.cpp" "$root/core/workspace_files/beneath.cpp"
               "$root/core/base/os_error.cpp" "$root/core/base/text.cpp")
if [[ ! -x "$paths_bin" ]] || [[ -n "$(find "${paths_sources[@]}" \
      "$root/core/workspace_files/paths.hpp" -newer "$paths_bin" 2>/dev/null)" ]]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${paths_sources[@]}" -o "$paths_bin"
fi
cp -n "$here"/corpus/workspace_paths/* "$out/paths-corpus/" 2>/dev/null || true
"$paths_bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$out/paths-corpus"

# The one request-head reader of the local servers (core/base/http_server).
mkdir -p "$out/head-corpus"
head_bin="$out/request_head_fuzz"
head_sources=("$here/request_head_fuzz.cpp" "$root/core/base/http_server.cpp"
              "$root/core/base/json.cpp" "$root/core/base/text.cpp"
              "$root/core/base/os_error.cpp" "$root/core/base/process.cpp")
if [[ ! -x "$head_bin" ]] || [[ -n "$(find "${head_sources[@]}" \
      "$root/core/base/http_server.hpp" -newer "$head_bin" \
      2>/dev/null)" ]]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${head_sources[@]}" -lfmt -o "$head_bin"
fi
cp -n "$here"/corpus/request_head/* "$out/head-corpus/" 2>/dev/null || true
"$head_bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$out/head-corpus"

# The computer-use helper's request lines, over its fake backend.
mkdir -p "$out/computer-use-corpus"
cu_bin="$out/computer_use_request_fuzz"
cu_sources=("$here/computer_use_request_fuzz.cpp"
            "$root/native/computer-use-macos/app/provider.cpp"
            "$root/native/computer-use-macos/app/socket_listener.cpp"
            "$root/native/computer-use-macos/app/line_reader.cpp"
            "$root/native/computer-use-macos/app/window_selection.cpp"
            "$root/native/computer-use-macos/app/tree_reader.cpp"
            "$root/native/computer-use-macos/app/tree_renderer.cpp"
            "$root/native/computer-use-macos/app/snapshot.cpp"
            "$root/native/computer-use-macos/app/window_capture.cpp"
            "$root/native/computer-use-macos/app/actions.cpp"
            "$root/native/computer-use-macos/app/testing/fake_backend.cpp"
            "$root/core/base/json.cpp" "$root/core/base/text.cpp" "$root/core/base/crypto.cpp"
            "$root/core/base/os_error.cpp")
for f in "$root"/native/computer-use-macos/core/*.cpp; do
  [[ "$f" == *_test.cpp ]] || cu_sources+=("$f")
done
if [[ ! -x "$cu_bin" ]] || [[ -n "$(find "${cu_sources[@]}" "$root"/native/computer-use-macos/*/*.hpp \
      "$root"/native/computer-use-macos/app/testing/*.hpp -newer "$cu_bin" 2>/dev/null)" ]]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${cu_sources[@]}" -lcrypto -lpng -o "$cu_bin"
fi
cp -n "$here"/corpus/computer_use_request/* "$out/computer-use-corpus/" 2>/dev/null || true
exec "$cu_bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$out/computer-use-corpus"
