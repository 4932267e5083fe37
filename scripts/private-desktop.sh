#!/usr/bin/env bash
# Runs a command inside a private test desktop and tears it down afterwards:
# its own HOME and XDG_RUNTIME_DIR, a D-Bus session, Xvfb (plus openbox), an
# unlocked gnome-keyring, PipeWire + WirePlumber with a null sink as default
# output and a paced virtual microphone ("test-mic") behind ALSA's default.
#
#   scripts/private-desktop.sh [--no-wm] [--no-audio] COMMAND [ARGS...]
#
# It also gets a network namespace of its own with only a loopback, so the
# fakes can listen on fixed ports while other desktops run in parallel.
# Inside, TF_DESKTOP_ROOT names the scratch directory, and
# TF_MIC_SINK=mic-in is where `pw-play --target mic-in FILE` feeds the mic.
# When run as root the desktop also gets a mount namespace of its own
# (TF_DESKTOP_OWN_MOUNTS=1): what a test mounts there goes with the desktop.
# TF_DESKTOP_CPUS_ONLINE=0-1 (needs those mounts) shows the desktop a
# machine with two processors online.
#
# It never fails silently: a step of setting up the desktop that fails says
# which step and which command failed, and prints the desktop's log, before
# the desktop is torn down (and its log with it).
set -Eeuo pipefail

if [[ "${1:-}" != "--inside" ]]; then
  trap 'echo "private desktop: preparing the desktop failed at line $LINENO: $BASH_COMMAND" >&2' ERR
  root=$(mktemp -d /tmp/tf-desktop.XXXXXX)
  export TF_DESKTOP_ROOT=$root
  export HOME=$root/home XDG_RUNTIME_DIR=$root/run
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PULSE_SERVER
  status=0
  # Its own network namespace too (when we may make one): the loopback fakes
  # listen on the fixed ports the test build names, so parallel desktops must
  # not share a loopback.
  netns=()
  if [[ $(id -u) -eq 0 ]] && unshare --net --mount true 2>/dev/null; then
    netns=(unshare --net --mount sh -c 'ip link set lo up && exec "$0" "$@"')
    export TF_DESKTOP_OWN_MOUNTS=1
  elif [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
    netns=(unshare --net sh -c 'ip link set lo up && exec "$0" "$@"')
  fi
  trap - ERR
  "${netns[@]}" dbus-run-session -- "$0" --inside "$@" || status=$?
  # A desktop that ended before its command ran, without saying why (killed,
  # or its bus gone): say so here, while its log still exists.
  if ((status != 0)) && [[ ! -e $root/.command-started && ! -e $root/.failure-reported ]]; then
    echo "private desktop: the desktop ended with status $status before its command ran; desktop log follows" >&2
    cat "$root/desktop.log" >&2 2>/dev/null || echo "(no desktop log)" >&2
  fi
  # Whatever is left (services the bus started, an app a killed WebDriver
  # left behind) still holds our output open: end every process that carries
  # this desktop's marker in its environment.
  for dir in /proc/[0-9]*; do
    if { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qx "TF_DESKTOP_ROOT=$root"; then
      kill -9 "${dir#/proc/}" 2>/dev/null || true
    fi
  done
  rm -rf "$root"
  exit $status
fi
shift

log=$TF_DESKTOP_ROOT/desktop.log
: >>"$log"
step="reading the options"
# Any command of the set-up that fails ends here: it names the step and the
# command, and prints the log (the desktop's directory goes with it).
report_failure() {  # report_failure STATUS LINE COMMAND
  # (A command substitution fails on to the script, which then reports.)
  [[ $BASHPID == "$$" ]] || exit "$1"
  echo "private desktop: step \"$step\" failed (status $1, line $2: $3); desktop log follows" >&2
  cat "$log" >&2
  touch "$TF_DESKTOP_ROOT/.failure-reported"
  exit "$1"
}
trap 'report_failure $? $LINENO "$BASH_COMMAND"' ERR

wm=1 audio=1
while [[ "${1:-}" == --no-* ]]; do
  case "$1" in
    --no-wm) wm=0 ;;
    --no-audio) audio=0 ;;
    *) echo "private desktop: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# Opt-in, for tests of a small machine: TF_DESKTOP_CPUS_ONLINE=0-1 makes
# /sys/devices/system/cpu/online read "0-1" for every process of the desktop
# (a file bind-mounted over it in the desktop's own mount namespace), so what
# sizes itself by the processors online sees two. Limit the command's own
# affinity too (taskset -c 0,1), which the processors' count also follows.
if [[ -n ${TF_DESKTOP_CPUS_ONLINE:-} ]]; then
  step="showing processors $TF_DESKTOP_CPUS_ONLINE as the ones online"
  if [[ ${TF_DESKTOP_OWN_MOUNTS:-} != 1 ]]; then
    echo "private desktop: TF_DESKTOP_CPUS_ONLINE needs a mount namespace of the desktop's own (run as root)" >&2
    false
  fi
  echo "$TF_DESKTOP_CPUS_ONLINE" >"$TF_DESKTOP_ROOT/cpu-online"
  mount --bind "$TF_DESKTOP_ROOT/cpu-online" /sys/devices/system/cpu/online
  [[ $(</sys/devices/system/cpu/online) == "$TF_DESKTOP_CPUS_ONLINE" ]]
fi

pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
trap 'trap - ERR; cleanup; [[ -z ${display_number:-} ]] || release_display' EXIT
trap 'exit 130' INT TERM

# Asks again every 0.1 s until COMMAND succeeds; fails (and so reports the
# step) when it has not within SECONDS.
wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local secs=$1 what=$2
  shift 2
  for _ in $(seq $((secs * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "private desktop: $what did not come up within $secs s" >&2
  return 1
}

step="claiming an X display number"
# A number of our own, claimed with an atomic mkdir. Desktops in their own
# network namespaces do not see each other's X sockets, so Xvfb's own choice
# would give them all :0 and one shared compiled-keymap file.
display_number=
for n in $(shuf -i 100-899); do
  if mkdir "/tmp/.tf-display-$n" 2>/dev/null; then
    display_number=$n
    echo "$TF_DESKTOP_ROOT" >"/tmp/.tf-display-$n/owner"
    break
  fi
done
[[ -n $display_number ]]
release_display() { rm -rf "/tmp/.tf-display-$display_number"; }

step="starting Xvfb on :$display_number"
exec 3<> <(:)
Xvfb ":$display_number" -noreset -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >>"$log" 2>&1 &
pids+=($!)
read -r -t 30 _ <&3
exec 3<&-
export DISPLAY=:$display_number
export XDG_SESSION_TYPE=x11 GDK_BACKEND=x11 NO_AT_BRIDGE=1

if ((wm)); then
  step="starting openbox"
  openbox --sm-disable >>"$log" 2>&1 &
  pids+=($!)
fi

step="unlocking the keyring"
# Unlocked with a password of our own, secrets component only.
keyring_env=$(printf 'tf-private-desktop' | gnome-keyring-daemon --unlock --components=secrets 2>>"$log")
eval "$keyring_env"
export GNOME_KEYRING_CONTROL
# The daemon forks away from us; find ours by the runtime directory it inherited.
for pid in $(pgrep -u "$(id -u)" gnome-keyring-d || true); do
  if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"; then
    pids+=("$pid")
  fi
done

if ((audio)); then
  step="starting PipeWire"
  # The daemon itself makes the test devices at start (no client process to
  # race or lose its connection under load): a null sink as the default
  # output (what plays there is "the system's audio") and a paced virtual
  # microphone, test-mic, that plays whatever is sent to mic-in.
  mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/tf-test-devices.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = test-sink
             node.description = "Test Output" media.class = Audio/Sink
             object.linger = true audio.rate = 48000 audio.position = [ FL FR ] } }
]
context.modules = [
  { name = libpipewire-module-loopback
    args = { capture.props = { media.class = Audio/Sink node.name = mic-in
                                node.description = "Test Microphone Feed" audio.position = [ MONO ] }
             playback.props = { media.class = Audio/Source node.name = test-mic
                                node.description = "Test Microphone" audio.position = [ MONO ] } } }
]
CONF
  pipewire >>"$log" 2>&1 &
  pids+=($!)
  node_id() { timeout 5 pw-cli ls Node 2>/dev/null | awk -v name="$1" '/^[[:space:]]*id [0-9]+/{id=$2; sub(",","",id)} $0 ~ "node.name = \""name"\"" {print id; exit}'; }
  # (Functions, so every try asks again.)
  has_node() { [[ -n $(node_id "$1") ]]; }
  # Makes NODE the default of its kind and checks that WirePlumber took it.
  make_default() {  # make_default SINK|SOURCE NODE
    local id
    id=$(node_id "$2")
    [[ -n $id ]] && wpctl set-default "$id" &&
      timeout 5 wpctl inspect "@DEFAULT_AUDIO_$1@" | grep -q "node.name = \"$2\""
  }
  step="waiting for the test devices"
  wait_for 30 "the test output" has_node test-sink
  wait_for 30 "the test microphone" has_node test-mic
  step="starting WirePlumber"
  wireplumber >>"$log" 2>&1 &
  pids+=($!)
  wait_for 30 "WirePlumber" timeout 5 wpctl status
  step="making the test devices the defaults"
  wait_for 30 "test-sink as the default output" make_default SINK test-sink
  wait_for 30 "test-mic as the default input" make_default SOURCE test-mic
  export TF_MIC_SINK=mic-in
fi

# The desktop is up: from here on the command speaks for itself.
trap - ERR
set +e
touch "$TF_DESKTOP_ROOT/.command-started"
"$@"
exit $?
