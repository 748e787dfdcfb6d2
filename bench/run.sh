#!/usr/bin/env bash
# Builds the "bench" preset into build-bench/ and prints a table of measurements of the
# verified download and the image step against the standard tools on the same files.
# BENCH_RUNS (default 3) runs per measurement, best kept; BENCH_TMPDIR holds the data
# (about 6 GB at the peak, removed at exit).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-3}
(cd "$root" && cmake --preset bench >/dev/null)
if ! build_log=$(cmake --build "$root/build-bench" --target bench_image -- -j2 2>&1); then
  printf '%s\n' "$build_log" >&2
  exit 1
fi
bin="$root/build-bench/bench/bench_image"

mkdir -p "${BENCH_TMPDIR:-$root/build-bench}"
data=$(mktemp -d "${BENCH_TMPDIR:-$root/build-bench}/bench-data.XXXXXX")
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

# 2. mergeParts against cat, 10 x 100 MiB.
mkdir "$data/merge"
parts=()
for i in $(seq 0 9); do
  random_file "$data/merge/part.$i" $((100 * MiB))
  parts+=("$data/merge/part.$i")
done
cat "${parts[@]}" >/dev/null
ours=() theirs=() synced=()
for _ in $(seq "$runs"); do
  theirs+=("$(seconds sh -c 'out=$1; shift; cat "$@" > "$out"' sh "$data/merge/image" "${parts[@]}")")
  rm -f "$data/merge/image"
  synced+=("$(seconds sh -c 'out=$1; shift; cat "$@" > "$out" && sync "$out"' sh "$data/merge/image" "${parts[@]}")")
  rm -f "$data/merge/image"
  sync
  ours+=("$("$bin" merge "$data/merge/image" "${parts[@]}")")
  rm -f "$data/merge/image"
done
o=$(printf '%s\n' "${ours[@]}" | min); t=$(printf '%s\n' "${theirs[@]}" | min)
ts=$(printf '%s\n' "${synced[@]}" | min)
row "mergeParts 10 x 100 MiB (s) vs cat" "$o" "$t" \
    "x$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", o / t }') (<= 1.0)" \
    "$(awk -v o="$o" -v t="$t" 'BEGIN{print (o <= t ? "ok" : "MISSED")}')"
row "mergeParts (with its fsync) vs cat + sync" "$o" "$ts" \
    "x$(awk -v o="$o" -v t="$ts" 'BEGIN { printf "%.2f", o / t }') (<= 1.0)" \
    "$(awk -v o="$o" -v t="$ts" 'BEGIN{print (o <= t ? "ok" : "MISSED")}')"
rm -rf "$data/merge"

# 3. Parts over loopback, 20 x 50 MiB, five at a time, against curl --parallel, both from
# one server process. Wall and CPU seconds (user + system) of the client alone.
mkdir "$data/dl"
names=() entries=()
for i in $(seq -w 1 20); do
  random_file "$data/dl/$i.part" $((50 * MiB))
  names+=("$i.part")
  entries+=("$i.part=$(md5sum "$data/dl/$i.part" | cut -d' ' -f1)")
done
coproc SERVER { "$bin" serve "$data/dl"; }
read -r base <&"${SERVER[0]}"
curl_args=()
for n in "${names[@]}"; do curl_args+=(-o "$data/out/$n" "$base/$n"); done
# "<wall> <cpu>" of a command run with an empty $data/out.
client() {
  rm -rf "$data/out"; mkdir -p "$data/out"
  sync
  /usr/bin/time -f '%e %U %S' -o "$data/time" "$@" >/dev/null
  rm -rf "$data/out"
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$data/time"
}
ours=() oursc=() theirs=() theirsc=() oursv=() theirsv=()
for _ in $(seq "$runs"); do
  read -r w c <<<"$(client "$bin" fetch "$base" "$data/out" 5 "${names[@]}")"
  ours+=("$w"); oursc+=("$c")
  read -r w c <<<"$(client curl -sS --no-progress-meter --fail --parallel --parallel-max 5 "${curl_args[@]}")"
  theirs+=("$w"); theirsc+=("$c")
  read -r w c <<<"$(client "$bin" fetch "$base" "$data/out" 5 "${entries[@]}")"
  oursv+=("$w")
  read -r w c <<<"$(client sh -c 'curl -sS --no-progress-meter --fail --parallel --parallel-max 5 "$@" &&
      for f in "$0"/*.part; do md5sum "$f"; done' "$data/out" "${curl_args[@]}")"
  theirsv+=("$w")
done
exec {SERVER[1]}>&-
wait "$SERVER_PID" || true
o=$(printf '%s\n' "${ours[@]}" | min); t=$(printf '%s\n' "${theirs[@]}" | min)
row "20 x 50 MiB parts, limit 5 (s) vs curl -Z" "$o" "$t" \
    "x$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", o / t }') (<= 1.25)" \
    "$(awk -v o="$o" -v t="$t" 'BEGIN{print (o <= 1.25 * t ? "ok" : "MISSED")}')"
o=$(printf '%s\n' "${oursc[@]}" | min); t=$(printf '%s\n' "${theirsc[@]}" | min)
row "  same, client CPU seconds" "$o" "$t" \
    "x$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", o / t }') (context)" ""
o=$(printf '%s\n' "${oursv[@]}" | min); t=$(printf '%s\n' "${theirsv[@]}" | min)
row "  with MD5 checks (s) vs curl -Z + md5sum" "$o" "$t" \
    "x$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", o / t }') (<= 1.25)" \
    "$(awk -v o="$o" -v t="$t" 'BEGIN{print (o <= 1.25 * t ? "ok" : "MISSED")}')"
rm -rf "$data/dl"

# 4. Peak RSS of the whole image step (20 parts) for 200 MiB and 2 GiB images.
image_rss() {  # <part size in bytes> -> "<peak KiB> <seconds>"
  local dir="$data/image" work="$data/work"
  mkdir -p "$dir"
  local lines=""
  for i in $(seq 1 20); do
    random_file "$dir/zrvm1.ova.$i" "$1"
    lines+="$(md5sum "$dir/zrvm1.ova.$i" | cut -d' ' -f1)  zrvm1.ova.$i"$'\n'
  done
  local whole
  whole=$(for i in $(seq 1 20); do cat "$dir/zrvm1.ova.$i"; done | md5sum | cut -d' ' -f1)
  printf '%s  zrvm1.ova\n%s' "$whole" "$lines" >"$dir/zrvm1.ova.md5"
  "$bin" rss "$dir" "$work"
  rm -rf "$dir" "$work"
}
# Command substitution, not < <(...): the next run must wait for this one's clean-up.
read -r small small_s <<<"$(image_rss $((10 * MiB)))"
read -r large large_s <<<"$(image_rss $((2048 * MiB / 20)))"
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
