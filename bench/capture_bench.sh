#!/bin/sh
# Capture path benchmark at 1920x1080 and 1280x720 on a private Xvfb, pinned to two cores, and the
# yardstick: a plain gst-launch ximagesrc ! videoconvert ! x264enc pipeline with the publisher's
# encoder settings on the same display, frames per second over a fixed number of frames.
# Usage: bench/capture_bench.sh <build dir>
set -eu
build=${1:-build}
bench="$build/bench/capture_path_bench"
frames=600
for size in 1920x1080 1280x720; do
  tmp=$(mktemp -d)
  Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp -noreset 5>"$tmp/display" 2>/dev/null &
  xvfb=$!
  while [ ! -s "$tmp/display" ]; do sleep 0.05; done
  export DISPLAY=":$(cat "$tmp/display")"
  echo "== $size: capture path (XShm grab, BGRA->NV12, x264)"
  taskset -c 0,1 "$bench" --benchmark_counters_tabular=true
  echo "== $size: yardstick gst-launch ximagesrc ! videoconvert ! x264enc ($frames frames)"
  start=$(date +%s.%N)
  taskset -c 0,1 gst-launch-1.0 -q ximagesrc use-damage=false show-pointer=false num-buffers=$frames \
    ! video/x-raw,framerate=240/1 ! videoconvert ! video/x-raw,format=I420 \
    ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=120 bframes=0 bitrate=50000 \
    ! video/x-h264,profile=constrained-baseline ! fakesink sync=false
  end=$(date +%s.%N)
  echo "$frames $start $end" | awk '{ t = $3 - $2; printf "yardstick: %.1f fps, %.2f ms/frame\n", $1 / t, 1000 * t / $1 }'
  kill $xvfb; wait $xvfb 2>/dev/null || true
  rm -rf "$tmp"
done
