#!/usr/bin/env bash
# Builds the "bench" preset into build-bench/ and prints a table of measurements of the
# verified download and the image step against the standard tools on the same files.
# BENCH_RUNS (default 3) runs per measurement, best kept; BENCH_IMAGE_MIB (default 2048)
# the size of the image the step fetches in 20 parts; BENCH_TMPDIR holds the data (about
# three times the image at the peak, removed at exit). BENCH_BUILD_DIR: a build folder
# whose bench_image and vbox-sim are already built, used as it is.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-3}
image_mib=${BENCH_IMAGE_MIB:-2048}
build_dir=${BENCH_BUILD_DIR:-$root/build-bench}
if [ -z "${BENCH_BUILD_DIR:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null)
  if ! build_log=$(cmake --build "$build_dir" --target bench_image vbox-sim -- -j2 2>&1); then
    printf '%s\n' "$build_log" >&2
    exit 1
  fi
fi
bin="$build_dir/bench/bench_image"
vbox_sim="$build_dir/tools/vbox-sim/vbox-sim"

mkdir -p "${BENCH_TMPDIR:-$build_dir}"
data=$(mktemp -d "${BENCH_TMPDIR:-$build_dir}/bench-data.XXXXXX")
trap 'rm -rf "$data"' EXIT

MiB=1048576
now() { date +%s.%N; }
# Wall seconds of a command, started with no dirty pages left by the previous one.
seconds() {
  local start end
  sync
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
min() { awk 'NR == 1 || $1 < m { m = $1 } END { printf "%.3f", m }'; }
random_file() { openssl rand -out "$1" "$2"; }

rows=()
row() { rows+=("$(printf '%-44s | %12s | %12s | %-26s | %s' "$@")"); }

# 1. fileMD5 against md5sum, 1 GiB.
random_file "$data/big" $((1024 * MiB))
cat "$data/big" >/dev/null
ours=() theirs=()
for _ in $(seq "$runs"); do
  read -r t digest <<<"$("$bin" md5 "$data/big")"
  ours+=("$t")
  theirs+=("$(seconds md5sum "$data/big")")
done
[ "$digest" = "$(md5sum "$data/big" | cut -d' ' -f1)" ] || { echo "md5 differs" >&2; exit 1; }
o=$(printf '%s\n' "${ours[@]}" | min); t=$(printf '%s\n' "${theirs[@]}" | min)
ratio=$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", t / o }')
row "fileMD5 1 GiB (MiB/s) vs md5sum" "$(awk -v s="$o" 'BEGIN{printf "%.0f", 1024/s}')" \
    "$(awk -v s="$t" 'BEGIN{printf "%.0f", 1024/s}')" "throughput x$ratio (>= 0.9)" \
    "$(awk -v r="$ratio" 'BEGIN{print (r >= 0.9 ? "ok" : "MISSED")}')"
rm -f "$data/big"

# An image of $1 bytes in 20 random parts and its manifest, in $data/image.
publish_image() {
  local dir="$data/image"
  mkdir -p "$dir"
  local lines=""
  for i in $(seq 1 20); do
    random_file "$dir/zrvm1.ova.$i" "$(($1 / 20))"
    lines+="$(md5sum "$dir/zrvm1.ova.$i" | cut -d' ' -f1)  zrvm1.ova.$i"$'\n'
  done
  local whole
  whole=$(for i in $(seq 1 20); do cat "$dir/zrvm1.ova.$i"; done | md5sum | cut -d' ' -f1)
  printf '%s  zrvm1.ova\n%s' "$whole" "$lines" >"$dir/zrvm1.ova.md5"
}

# 2. The whole image step (manifest, 20 parts five at a time into the image, verified and
# synced) over loopback against curl --parallel of the same parts followed by a sync of
# them, and against the hand-made sequence, all from one server process. Wall seconds of
# the client alone.
publish_image $((image_mib * MiB))
coproc SERVER { "$bin" serve "$data/image"; }
read -r base <&"${SERVER[0]}"
curl_args=()
for i in $(seq 1 20); do curl_args+=(-o "$data/out/zrvm1.ova.$i" "$base/zrvm1.ova.$i"); done
# Wall seconds of a command run with an empty $data/out.
client() {
  rm -rf "$data/out"; mkdir -p "$data/out"
  sync
  /usr/bin/time -f '%e' -o "$data/time" "$@" >/dev/null
  rm -rf "$data/out"
  awk '{ printf "%.3f", $1 }' "$data/time"
}
ours=() durable=() hand=()
for _ in $(seq "$runs"); do
  ours+=("$(client "$bin" step "$data/out/work" "$base")")
  durable+=("$(client sh -c 'out=$0; curl -sS --no-progress-meter --fail --parallel --parallel-max 5 "$@" &&
      sync "$out"/zrvm1.ova.*' "$data/out" "${curl_args[@]}")")
  hand+=("$(client sh -c 'out=$0; curl -sS --no-progress-meter --fail --parallel --parallel-max 5 "$@" &&
      for i in $(seq 1 20); do md5sum "$out/zrvm1.ova.$i"; done &&
      for i in $(seq 1 20); do cat "$out/zrvm1.ova.$i"; done > "$out/zrvm1.ova" &&
      sync "$out/zrvm1.ova" && md5sum "$out/zrvm1.ova"' "$data/out" "${curl_args[@]}")")
done
exec {SERVER[1]}>&-
wait "$SERVER_PID" || true
o=$(printf '%s\n' "${ours[@]}" | min); t=$(printf '%s\n' "${durable[@]}" | min)
row "image step, $image_mib MiB in 20 (s) vs curl -Z 5 + sync" "$o" "$t" \
    "x$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", o / t }') (<= 1.4)" \
    "$(awk -v o="$o" -v t="$t" 'BEGIN{print (o <= 1.4 * t ? "ok" : "MISSED")}')"
t=$(printf '%s\n' "${hand[@]}" | min)
row "  same vs curl -Z 5, md5sum, cat, sync, md5sum" "$o" "$t" \
    "x$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", o / t }') (<= 0.5)" \
    "$(awk -v o="$o" -v t="$t" 'BEGIN{print (o <= 0.5 * t ? "ok" : "MISSED")}')"

# 3. The same image served at 100 MB/s in all: what is left to do once the last byte has
# come (hashing behind the network, the one sync).
read -r tail_s tail_total <<<"$("$bin" tail "$data/image" "$data/work" 100)"
rm -rf "$data/work"
row "last byte to step end at 100 MB/s (s)" "$tail_s" "1" "under 1 s (${tail_total}s run)" \
    "$(awk -v s="$tail_s" 'BEGIN{print (s < 1 ? "ok" : "MISSED")}')"

# 4. The step killed once half of the image was served, then run again to the end: the
# bytes it had on disk and fetched again, against 1 MiB for each part the kill cut off.
# The server's own count of bytes sent twice adds what was still in the sockets.
read -r twice inflight sent_twice <<<"$("$bin" killhalf "$data/image" "$data/work")"
rm -rf "$data/work"
row "bytes fetched twice after a kill at half (MiB)" \
    "$(awk -v b="$twice" 'BEGIN{printf "%.2f", b/1048576}')" "$inflight" \
    "<= 1 MiB x $inflight parts cut" \
    "$(awk -v b="$twice" -v n="$inflight" 'BEGIN{print (b <= n * 1048576 ? "ok" : "MISSED")}')"
row "  sent twice by the server, sockets included" \
    "$(awk -v b="$sent_twice" 'BEGIN{printf "%.2f", b/1048576}')" "" "(context)" ""

# 5. The service's GetStatus with vbox-sim as VBoxManage, called over and over while a run
# (the image step) is in flight.
export VBOXSIM_HOME="$data/vboxsim"
mkdir -p "$VBOXSIM_HOME"
read -r p50 p95 calls <<<"$("$bin" status "$data/image" "$data/app" "$vbox_sim")"
rm -rf "$data/app" "$VBOXSIM_HOME" "$data/image"
row "GetStatus during a run, p95 (ms)" "$p95" "100" "p50 $p50 ms, $calls calls" \
    "$(awk -v p="$p95" 'BEGIN{print (p < 100 ? "ok" : "MISSED")}')"

# 6. Peak RSS of the whole image step (20 parts) for 200 MiB and 2 GiB images.
image_rss() {  # <image size in bytes> -> "<peak KiB> <seconds>"
  publish_image "$1"
  "$bin" rss "$data/image" "$data/work"
  rm -rf "$data/image" "$data/work"
}
# Command substitution, not < <(...): the next run must wait for this one's clean-up.
read -r small small_s <<<"$(image_rss $((200 * MiB)))"
read -r large large_s <<<"$(image_rss $((2048 * MiB)))"
row "image step peak RSS, 2 GiB (MiB)" "$(awk -v k="$large" 'BEGIN{printf "%.1f", k/1024}')" "64" \
    "under 64 MiB (${large_s}s run)" \
    "$(awk -v k="$large" 'BEGIN{print (k < 64 * 1024 ? "ok" : "MISSED")}')"
row "image step peak RSS, 2 GiB vs 200 MiB (MiB)" \
    "$(awk -v k="$large" 'BEGIN{printf "%.1f", k/1024}')" \
    "$(awk -v k="$small" 'BEGIN{printf "%.1f", k/1024}')" \
    "x$(awk -v a="$large" -v b="$small" 'BEGIN{printf "%.2f", a/b}') (<= 1.10)" \
    "$(awk -v a="$large" -v b="$small" 'BEGIN{print (a <= 1.1 * b ? "ok" : "MISSED")}')"

printf '%-44s | %12s | %12s | %-26s | %s\n' "measurement" "ours" "reference" "ratio (goal)" "result"
printf '%s\n' "${rows[@]}"
