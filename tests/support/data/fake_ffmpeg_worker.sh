#!/bin/sh
# Stands in for ffmpeg in worker tests. The last argument picks the behaviour.
for mode in "$@"; do :; done
case "$mode" in
lines30)
    # 30 numbered lines with blank lines between some of them, then exit status 1.
    i=1
    while [ "$i" -le 30 ]; do
        echo "line $i"
        [ $((i % 4)) -eq 0 ] && echo "   "
        i=$((i + 1))
    done
    exit 1
    ;;
progress)
    # Two progress blocks: 50 s at unknown speed, then 150 s at 1.53x.
    printf 'frame=10\r\nout_time_ms=50000000\r\nspeed=N/A\r\nprogress=continue\r\n'
    printf 'out_time_ms=N/A\nout_time_ms=150000000\nspeed=1.53x\nprogress=end\n'
    exit 0
    ;;
hang)
    echo "started"
    [ -n "$TVM_FAKE_STARTED" ] && : > "$TVM_FAKE_STARTED"
    exec sleep 30
    ;;
stubborn)
    # Ignores SIGTERM: only a kill ends it.
    trap '' TERM
    echo "started"
    [ -n "$TVM_FAKE_STARTED" ] && : > "$TVM_FAKE_STARTED"
    while :; do sleep 0.1; done
    ;;
esac
exit 2
