# Helpers of the tests of the real program: a scratch folder, waits with
# deadlines, a virtual display, and pixel checks of screenshots; sourced.
# The caller defines fail() and keeps the pids it starts in the array
# children.

# Makes the scratch folder $work; at the end, however the test ends, every
# process in children is ended and waited for, then the folder goes.
make_work() {
  work=$(mktemp -d)
  children=()
  trap end_work EXIT
  trap 'exit 1' INT TERM HUP
}
end_work() {
  local child
  for child in "${children[@]}"; do kill "$child" 2>/dev/null || true; done
  for child in "${children[@]}"; do wait "$child" 2>/dev/null || true; done
  rm -rf "$work"
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  while :; do
    if eval "$1"; then return 0; fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Waits up to $2 seconds for process $1 to end; its exit code in $code.
wait_exit() {
  wait_for "! kill -0 $1 2>/dev/null" "$2" || return 1
  code=0
  wait "$1" || code=$?
}

# Every call to the X tools is bounded: one was seen to wait for an answer
# for ever on a loaded machine, and a test must fail rather than hang.

# Waits up to $2 seconds for a visible window named exactly $1; prints its id.
wait_window() {
  local id="" name=$1
  wait_for 'id=$(timeout 5 xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -1) && [ -n "$id" ]' "$2" ||
    return 1
  echo "$id"
}

# Answers the message box window $1 of process $2 with Return until the
# process ends, for up to $3 seconds; its exit code in $code. Each try is
# bounded: a focus request made while the box is still being mapped can be
# lost, and xdotool's --sync would then wait for it for ever.
answer_box() {
  wait_for "timeout 2 xdotool windowfocus --sync $1 key Return >/dev/null 2>&1; ! kill -0 $2 2>/dev/null" "$3" ||
    return 1
  code=0
  wait "$2" || code=$?
}

# Starts Xvfb on a free display number of its own choosing (no lock races
# between tests running side by side) and exports DISPLAY. $1 is a folder
# for the server's log; the other arguments go to Xvfb. A test in a network
# namespace of its own passes "-nolisten unix": the socket folder
# /tmp/.X11-unix is shared with every namespace, so a server there would
# replace the socket of a server outside that took the same number.
start_xvfb() {
  local folder=$1
  shift
  mkfifo "$folder/displayfd"
  # -noreset: a server whose last client leaves resets itself and refuses
  # connections meanwhile, and the helpers' clients come and go.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset "$@" 3>"$folder/displayfd" 2>"$folder/xvfb.log" &
  children+=("$!")
  local display
  display=$(timeout 10 head -n 1 "$folder/displayfd") && [ -n "$display" ] ||
    fail "Xvfb gave no display number: $(cat "$folder/xvfb.log")"
  export DISPLAY=":$display"
  wait_for "timeout 5 xdotool getmouselocation >/dev/null 2>&1" 10 || fail "display $DISPLAY does not answer"
}

# Whether pixel $2,$3 of picture $1 has the colour "$4 $5 $6" within the
# rounding of a 16-bit screen; prints the colour shown when it has not.
near_colour() {
  local shown
  shown=$(convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:)
  read -r r g b <<<"$shown"
  local d
  for d in $((r - $4)) $((g - $5)) $((b - $6)); do
    [ "${d#-}" -le 8 ] || { echo "$shown"; return 1; }
  done
}

# Takes screenshots into $2 until the function $3 (given the picture) finds
# what it looks for, for up to $1 seconds: a window shows its first paint a
# moment after it is mapped, later on a loaded machine. The function's last
# complaint is in $screen_complaint when it never does.
wait_screen() {
  local deadline=$((SECONDS + $1))
  while :; do
    timeout 10 import -window root "$2" || true
    if screen_complaint=$("$3" "$2"); then return 0; fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
