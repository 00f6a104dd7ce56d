#!/usr/bin/env bash
# Installs what is missing, builds and starts the manager against the
# stand-in web services, with a demonstration home and a sample device.
# Extra arguments go to the manager. Without a display, runs under xvfb-run.
# DEMO_SCENARIO=demo/scenario-faults.json shows how the manager recovers from faults.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scenario=${DEMO_SCENARIO:-$root/demo/scenario.json}
# Each scenario has a home of its own: downloads kept from another one would hide its faults.
scenario_name=$(basename "$scenario" .json)
home=${DEMO_HOME:-$root/demo/home/$scenario_name}
# One demonstration per home: a second one would rewrite the device, the
# settings, the port file and the log of the one running. The lock goes with
# the last process of the demonstration that holds it (the stand-in and the
# manager inherit it), so a killed script leaves none behind.
mkdir -p "$home"
exec {demo_lock}> "$home/run-manager.lock"
if ! flock -n "$demo_lock"; then
    echo "a demonstration of $scenario_name already runs in $home: close its window first" >&2
    exit 1
fi

bash scripts/install-packages.sh
# The tests' build folder too (scripts/run-tests.sh): only what the demonstration runs is built here.
build=${BUILD_DIR:-build/dev}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target KestraneLumoManager kestrane-standin

# The faults show only on downloads made afresh: that demonstration starts from an empty home.
if [ -z "${DEMO_HOME:-}" ] && [ "$scenario_name" = scenario-faults ]; then
    rm -rf "$home/kestrane"
fi
mkdir -p "$home/kestrane"
# A fresh copy of the sample device at every start, so a demonstration can be repeated.
rm -rf "$home/device"
cp -R "$root/demo/device" "$home/device"

port_file="$home/standin.port"
rm -f "$port_file"
# The stand-in plays the sample device too: once the manager reports the
# program it copied, the device has restarted into it, as a real one does
# after its owner ejects it, so that "Relancer la détection" finds it updated.
"$build/standin/kestrane-standin" --scenario "$scenario" --port-file "$port_file" \
    --device "$home/device" > "$home/standin.log" 2>&1 &
standin_pid=$!
manager_pid=
screen_auth=
# Whatever ends this script ends the manager and the stand-in with it. The
# manager runs in a process group of its own, which the signal reaches whole:
# xvfb-run, its virtual screen and the manager under it. xvfb-run cleans up
# only when it ends by itself: its authority file lies in a folder of ours.
stop_all() {
    [ -z "$manager_pid" ] || kill -TERM -- "-$manager_pid" 2>/dev/null || true
    kill "$standin_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -z "$screen_auth" ] || rm -rf "$screen_auth"
}
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in $(seq 100); do
    [ -s "$port_file" ] && break
    kill -0 "$standin_pid" 2>/dev/null || { cat "$home/standin.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$port_file" ] || { echo "the stand-in services did not start" >&2; exit 1; }
port=$(cat "$port_file")
host="127.0.0.1:$port"

# The service password and the portal token's text are the scenario's: the stand-in checks them.
scenario_text() {
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$scenario" "$1"
}
# A value in double quotes, with \ and " escaped, reads back whole, blanks, commas and all.
ini_text() {
    local text=${1//\\/\\\\}
    printf '"%s"' "${text//\"/\\\"}"
}
cat > "$home/kestrane/services.ini" <<INI
web_service_host=$host
namespace_host=127.0.0.1
service_password=$(ini_text "$(scenario_text service_password)")
portal_token_text=$(ini_text "$(scenario_text portal_token_text)")
news_page_address=http://$host/news/
drive_roots=$(ini_text "$home/device")
INI
echo "stand-in services on http://$host (log: $home/standin.log)"

manager=("$build/app/KestraneLumoManager" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    screen_auth=$(mktemp -d)
    manager=(xvfb-run -a -f "$screen_auth/Xauthority" "${manager[@]}")
fi
# setsid: the manager leads a session and process group of its own, whose
# number is its pid (a background job here is no group leader, so setsid
# does not fork).
HOME="$home" setsid "${manager[@]}" &
manager_pid=$!
status=0
wait "$manager_pid" || status=$?
manager_pid=
exit "$status"
