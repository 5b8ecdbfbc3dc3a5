#!/usr/bin/env bash
# Installs what is missing, builds the release program in build/ and starts it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh run
cmake --preset release >/dev/null
cmake --build build --target quillo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No display: start a virtual one so the program (and its console lines) still run.
  display_number=99
  while [ -e "/tmp/.X11-unix/X${display_number}" ] || [ -e "/tmp/.X${display_number}-lock" ]; do
    display_number=$((display_number + 1))
  done
  Xvfb ":${display_number}" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display_number}" ] && break
    sleep 0.1
  done
  export DISPLAY=":${display_number}"
  echo "没有图形显示: 程序在 Xvfb 虚拟显示 DISPLAY=${DISPLAY} 中运行 (Ctrl+C 结束)"
fi

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
build/bin/quillo
