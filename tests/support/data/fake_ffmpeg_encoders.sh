#!/bin/sh
# Stands in for ffmpeg during encoder selection.
#   -encoders: prints a listing (exit status FAKE_LIST_STATUS, default 0)
#   otherwise: a trial encode; reads the frame from stdin, logs the encoder to
#   FAKE_TRIAL_LOG, sleeps FAKE_TRIAL_SLEEP seconds and fails for every encoder named in
#   FAKE_FAILING_ENCODERS.
case " $* " in
*" -encoders "*)
    if [ -n "$FAKE_LIST_STATUS" ] && [ "$FAKE_LIST_STATUS" != 0 ]; then
        echo "listing broken" >&2
        exit "$FAKE_LIST_STATUS"
    fi
    cat <<'LIST'
Encoders:
 V..... = Video
 A..... = Audio
 ------
 V....D a64multi             Multicolor charset for Commodore 64 (codec a64_multi)
 V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)
 V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)
 V..... h264_qsv             H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (Intel Quick Sync Video acceleration) (codec h264)
 A....D aac                  AAC (Advanced Audio Coding)
 A....D libopenh264          not a video encoder in this listing
LIST
    exit 0
    ;;
esac
enc=""
prev=""
for a in "$@"; do
    [ "$prev" = "-c:v" ] && enc="$a"
    prev="$a"
done
cat >/dev/null
[ -n "$FAKE_TRIAL_LOG" ] && echo "$enc" >>"$FAKE_TRIAL_LOG"
[ -n "$FAKE_TRIAL_SLEEP" ] && sleep "$FAKE_TRIAL_SLEEP"
case " $FAKE_FAILING_ENCODERS " in
*" $enc "*)
    echo "Cannot open encoder $enc" >&2
    exit 1
    ;;
esac
exit 0
