#!/usr/bin/env bash
# product_checkthenact: a jox written in bash. Each message is a file in
# $QEV_HOME/joxery/<name>/queue/; the listener looks at its queue every pulse, and
# hook-check looks at it once, each in its own process with the shell's own tests and
# reads. Each side checks that a message is there, reads it, works on it for 3 ms, removes
# it and prints it: when both sides looked before either removed it, both print it.
#
#   JOX_MECHANISM_CORRECT=1     a side takes a message by moving it into a folder of its
#                               own, and prints it only when the move succeeded
#   JOX_MECHANISM_RENDEZVOUS=1  between its look and its claim each side leaves a marker
#                               and waits (2 s at most) for the other side's
set -u

me=${0##*/}

fail() {
  printf '%s: %s\n' "$me" "$*" >&2
  exit 1
}

[[ ${QEV_HOME:-} == /* ]] || fail "QEV_HOME must name a folder by its absolute path"
joxery=$QEV_HOME/joxery

valid_name() {
  [[ $1 =~ ^[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}$ ]]
}

# Sets `now` to the microseconds on the wall clock, read from the shell's own clock
# variable (no child process).
now_us() {
  now=${EPOCHREALTIME/[.,]/}
  now=$((10#$now))
}

# Leaves this side's marker for message `id` in folder `dir` and waits, 2 s at most, for
# the other side's.
meet() {
  local dir=$1 id=$2 side=$3 other
  if [[ $side == listener ]]; then other=hook; else other=listener; fi
  : >"$dir/rendezvous/$id.$side"
  local now
  now_us
  local give_up=$((now + 2000000))
  while [[ ! -e $dir/rendezvous/$id.$other ]] && ((now < give_up)); do
    sleep 0.001
    now_us
  done
}

# What side `side` does with the message file `msg` of the listener folder `dir`.
deliver() {
  local dir=$1 msg=$2 side=$3 body id
  [[ -e $msg ]] || return 0
  IFS= read -r body <"$msg" || [[ -n $body ]] || return 0
  sleep 0.003
  id=${msg##*/}
  id=${id%.msg}
  if [[ ${JOX_MECHANISM_RENDEZVOUS:-} == 1 ]]; then meet "$dir" "$id" "$side"; fi
  if [[ ${JOX_MECHANISM_CORRECT:-} == 1 ]]; then
    local own=$dir/claimed/$side.$$
    mkdir -p "$own"
    mv "$msg" "$own/" 2>/dev/null || return 0
  else
    rm -f "$msg"
  fi
  printf '%s\n' "$body"
}

listen() {
  local name=$1 pulse_ms=10
  shift
  while (($# > 0)); do
    case $1 in
      --setup) shift ;;
      --pulse-interval)
        [[ ${2:-} =~ ^[0-9]{1,5}$ ]] || fail "--pulse-interval takes milliseconds"
        pulse_ms=$((10#$2))
        shift 2
        ;;
      *) fail "unknown option $1" ;;
    esac
  done
  local dir=$joxery/$name
  mkdir -p "$dir/queue" "$dir/claimed" "$dir/tmp" "$dir/rendezvous" || fail "cannot make $dir"
  rm -f "$dir/stop"
  local pulse
  printf -v pulse '%d.%03d' $((pulse_ms / 1000)) $((pulse_ms % 1000))
  local session now
  now_us
  printf -v session 'sess_%s_%s' "$now" "$$"
  printf '{"session_id":"%s"}\n' "$session" >"$dir/tmp/info.$$" &&
    mv -f "$dir/tmp/info.$$" "$dir/info.json" || fail "cannot write $dir/info.json"
  local msg
  while :; do
    for msg in "$dir"/queue/*.msg; do
      deliver "$dir" "$msg" listener
    done
    [[ -e $dir/stop ]] && return 0
    sleep "$pulse"
  done
}

send() {
  local dir=$joxery/$1 body
  [[ -f $dir/info.json ]] || fail "no listener named $1"
  IFS= read -r body || [[ -n $body ]] || fail "no message on standard input"
  body=${body%$'\r'}
  local now
  now_us
  local id=$now-$$
  printf '%s\n' "$body" >"$dir/tmp/$id.part" && mv "$dir/tmp/$id.part" "$dir/queue/$id.msg" ||
    fail "cannot queue the message"
}

hook_check() {
  local document='' session=${JOX_SESSION_ID:-}
  IFS= read -r -d '' document || true
  if [[ -z $session && $document =~ \"session_id\"[[:space:]]*:[[:space:]]*\"([^\"]*)\" ]]; then
    session=${BASH_REMATCH[1]}
  fi
  if [[ -z $session ]]; then
    printf '%s: hook-check: no session id on standard input or in JOX_SESSION_ID\n' "$me" >&2
    exit 0
  fi
  local info
  info=$(grep -lF -- "\"session_id\":\"$session\"" "$joxery"/*/info.json 2>/dev/null)
  info=${info%%$'\n'*}
  [[ -n $info ]] || exit 0
  local dir=${info%/info.json} msg
  for msg in "$dir"/queue/*.msg; do
    deliver "$dir" "$msg" hook
  done
  exit 0
}

stop() {
  local dir=$joxery/$1
  [[ -d $dir ]] || fail "no listener named $1"
  : >"$dir/stop" || fail "cannot ask listener $1 to stop"
}

usage() {
  printf 'usage: %s poll <name> listen [--setup] [--pulse-interval MS]\n' "$me" >&2
  printf '       %s send <name> <sender>   (the message on standard input)\n' "$me" >&2
  printf '       %s hook-check             (the session on standard input)\n' "$me" >&2
  printf '       %s stop <name>\n' "$me" >&2
  exit 2
}

case ${1:-} in
  poll)
    (($# >= 3)) && [[ $3 == listen ]] && valid_name "$2" || usage
    name=$2
    shift 3
    listen "$name" "$@"
    ;;
  send)
    (($# == 3)) && valid_name "$2" || usage
    send "$2"
    ;;
  hook-check)
    (($# == 1)) || usage
    hook_check
    ;;
  stop)
    (($# == 2)) && valid_name "$2" || usage
    stop "$2"
    ;;
  *) usage ;;
esac
