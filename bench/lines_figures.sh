#!/usr/bin/env bash
# The viewer on long inputs, this build against a reference build of the
# program from before the reader's window (a line store of 1,024 lines, a
# directory of 1,024 entries): a 1 GB text opened, read down to its last line
# and back up, with the memory it took; a directory of 10,000 files; a list
# of 50,000 texts; and "All songs" at 1,000, 10,000 and 50,000 songs (the
# library bench of each build). Round after round the two builds alternate
# which goes first. Prints every round's "figure:" lines, prefixed now_ or
# ref_, then the median and range of each figure and of the ratios the goals
# are about.
# The reader's first screen, and its presses near the top and deep in the
# text, are counted in instructions too (with valgrind).
# Usage: bench/lines_figures.sh BUILD_DIR   (needs git and python3)
#   VESK_LINES_REFERENCE: the reference commit (default below)
#   VESK_LINES_ROUNDS: rounds (default 3)
#   VESK_LINES_MB: the text's size in MB (default 1024)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:?usage: lines_figures.sh BUILD_DIR}" && pwd)"
reference=${VESK_LINES_REFERENCE:-213141979a2b04dac30b984e6df21f95783f0d03}
rounds=${VESK_LINES_ROUNDS:-3}
megabytes=${VESK_LINES_MB:-1024}
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk
export VESK_RES_DIR=${VESK_RES_DIR:-$root/res}

. "$here/reference_tree.sh"
ref_build=$(bench_reference_own "$root" "$build/lines-reference-$reference" "$reference" \
    "bench/bench_lines.cpp bench/proc.h" bench_lines bench_library) || exit 1

# The inputs, made once per build directory and kept.
data="$build/lines-data"
mkdir -p "$data"
book="$data/book-${megabytes}m.txt"
if [ ! -s "$book" ]; then
    # Paragraphs of 8 to 90 words, some longer than a 511-byte piece, as in a novel.
    python3 - "$book" "$megabytes" <<'PY' || exit 1
import random, sys
random.seed(7)
words = ("the river ran past mill and under old stone bridge nobody in village remembered who had "
         "built it or when spring water rose so high that touched arch children dropped sticks from "
         "one side watched them come out other").split()
paras = [" ".join(random.choice(words) for _ in range(random.randint(8, 90))).capitalize() + ".\n"
         for _ in range(2000)]
limit, size, i = int(sys.argv[2]) << 20, 0, 0
with open(sys.argv[1], "w") as f:
    while size < limit:
        f.write(paras[i % 2000]); size += len(paras[i % 2000]); i += 1
PY
fi
dir="$data/dir10000"
if [ ! -d "$dir" ]; then
    mkdir -p "$dir.new" &&
        python3 -c 'import os, sys
for i in range(10000):
    open(os.path.join(sys.argv[1], "track %05d.%s" % (i, ("mp3", "txt", "ogg", "jpg")[i % 4])), "w").close()' "$dir.new" &&
        mv "$dir.new" "$dir" || exit 1
fi

out="$(mktemp -d /tmp/vesk-lines-XXXXXX)"
trap 'rm -rf "$out"' EXIT
figures="$out/figures"
: >"$figures"

# One build's measurements, each in a process of its own: tag, build dir.
measure() {
    local tag=$1 bin=$2 what
    for what in "text $book" "dir $dir" "list 50000"; do
        # shellcheck disable=SC2086
        "$bin/bench_lines" $what 2>/dev/null | sed "s/^figure: /figure: ${tag}_/" | tee -a "$figures" ||
            return 1
    done
    "$bin/bench_library" 1 2>/dev/null | sed "s/^figure: /figure: ${tag}_/" | tee -a "$figures" || return 1
    command -v valgrind >/dev/null || return 0
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect=bench_counted_first_screen \
        "$bin/bench_lines" first "$book" >/dev/null 2>&1 || return 1
    awk -v tag="$tag" '$1 == "totals:" { printf "figure: %s_text_first_screen_instr = %.3f Minstr\n", tag, $2 / 1e6 }' \
        "$out/cg" | tee -a "$figures"
}

# Instructions per press of this build's reader, N downs then N ups at
# piece DEPTH: tag, depth.
presses=20000
press_instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect=bench_counted_presses \
        "$build/bench_lines" presses "$book" "$2" "$presses" >/dev/null 2>&1 || return 1
    awk -v name="$1" -v n=$((2 * presses)) '$1 == "totals:" { printf "figure: %s = %.1f instr (per press, %d presses)\n", name, $2 / n, n }' \
        "$out/cg" | tee -a "$figures"
}

failed=0
for round in $(seq 1 "$rounds"); do
    echo "# round $round of $rounds (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    if [ $((round % 2)) = 1 ]; then
        measure now "$build" && measure ref "$ref_build" || failed=1
    else
        measure ref "$ref_build" && measure now "$build" || failed=1
    fi
    # Deep: a screen's presses short of the end the text downs above reached.
    if command -v valgrind >/dev/null; then
        deep=$(awk '$2 == "now_text_downs" { d = $4 } END { print d - 2 * '"$presses"' }' "$figures")
        press_instructions now_press_instr_top 0 && press_instructions now_press_instr_deep "$deep" || failed=1
    fi
done

# Median and range of each figure over the rounds, then of each ratio or
# difference a goal is about, taken round by round.
summary() {
    awk '
        /^figure: / { name = $2; v[name, ++n[name]] = $4; unit[name] = $5; if (!(name in seen)) { seen[name] = 1; order[++k] = name } }
        function sortv(name, m,    i, j, t) { for (i = 1; i <= m; i++) s[i] = v[name, i] + 0
            for (i = 2; i <= m; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t } }
        function show(name, u, m) { sortv(name, m)
            printf "%-40s median %12.3f  range %12.3f .. %12.3f %s\n", name, (m % 2 ? s[(m + 1) / 2] : (s[m / 2] + s[m / 2 + 1]) / 2), s[1], s[m], u }
        function pair(label, a, b, how,    i, m) { m = n[a]; if (m == 0 || n[b] != m) return
            for (i = 1; i <= m; i++) v[label, i] = how == "ratio" ? v[a, i] / v[b, i] : v[a, i] - v[b, i]
            n[label] = m; show(label, how == "ratio" ? "x" : unit[a], m) }
        END {
            for (i = 1; i <= k; i++) show(order[i], unit[order[i]], n[order[i]])
            print ""
            pair("text_first_screen_ratio", "now_text_first_screen", "ref_text_first_screen", "ratio")
            pair("text_first_screen_instr_ratio", "now_text_first_screen_instr", "ref_text_first_screen_instr", "ratio")
            pair("text_peak_over_ref", "now_text_peak", "ref_text_peak", "diff")
            pair("text_down_deep_over_top", "now_text_down_deep", "now_text_down_top", "ratio")
            pair("text_up_deep_over_top", "now_text_up_deep", "now_text_up_top", "ratio")
            pair("press_instr_deep_over_top", "now_press_instr_deep", "now_press_instr_top", "ratio")
            pair("text_down_top_ratio", "now_text_down_top", "ref_text_down_top", "ratio")
            pair("dir_open_per_entry_ratio", "now_dir_open_per_entry", "ref_dir_open_per_entry", "ratio")
            pair("dir_down_top_ratio", "now_dir_down_top", "ref_dir_down_top", "ratio")
            pair("dir_down_end_over_top", "now_dir_down_end", "now_dir_down_top", "ratio")
            pair("list_down_end_over_top", "now_list_down_end", "now_list_down_top", "ratio")
            for (s2 = 1; s2 <= 3; s2++) { size = s2 == 1 ? 1000 : s2 == 2 ? 10000 : 50000
                pair("allsongs_open_ratio_" size, "now_allsongs_open_" size, "ref_allsongs_open_" size, "ratio")
                pair("allsongs_peak_over_ref_" size, "now_allsongs_peak_" size, "ref_allsongs_peak_" size, "diff") }
            pair("allsongs_open_instr_ratio_50000", "now_allsongs_open_instr_50000", "ref_allsongs_open_instr_50000", "ratio")
        }' "$figures"
}
echo
summary
exit "$failed"
