#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Without
# VARNOSK_TARGET it talks to the simulated device inside the process.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
export VARNOSK_TARGET=${VARNOSK_TARGET:-sim}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop session found: starting on a virtual X display (xvfb-run)." >&2
  exec xvfb-run -a "$here/build/varnosk" "$@"
fi
exec "$here/build/varnosk" "$@"
