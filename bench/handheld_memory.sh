#!/usr/bin/env bash
# The handheld program's memory: the static build run whole under qemu-mipsel
# -cpu 4Kc with a plugin of our own (bench/handheld_pages.c) that follows the
# guest's pages. Its figure is the peak of the 4 KB pages the program has
# touched (loaded, stored, run code from, or had the kernel read into) and
# not unmapped since: what a kernel without swap must keep resident for it,
# short of the kernel's own share (page tables, the file cache, and the
# neighbouring pages a fault maps ahead). Beside it, the peak of the
# anonymous memory it mapped (its heap, touched or not), and the binary's
# own size. Scenarios, driven by vesk_drive: the start and its quit, the main
# menu idle, a song of each format playing (MP3, Ogg, MP2, FLAC at 44.1 kHz
# 16-bit and 96 kHz 24-bit, Opus and WAV; the MP3 also with a 1500x1500
# baseline and a progressive JPEG as its directory's picture), the reader on a 1 GB UTF-8 and a 1 GB
# Shift_JIS text (the UTF-8 one also with the places of 99 other books
# remembered, and as an 8 MB file), and the library
# scanned from trees of 300 and 3,000 tiny tagged songs with the list of all
# songs shown. Idle and playing run long enough for the caches to fill, and
# their growth over the last GROWTH_S seconds before the quit is growth with
# time, which a leak shows. Every run first checks the measure on vesk_touch, a
# program of known memory. Prints "figure:" lines with the median and range
# over RUNS runs, the cases alternated within each run.
#
#   bench/handheld_memory.sh [BUILD_DIR] [RUNS]    (default build-handheld, 3)
#
# VESK_MEMORY_CASES names the cases to run (default all of them, below).
#
# BUILD_DIR is what scripts/build-handheld made (vesk_drive, vesk_touch); the
# plugin is built there from the qemu source in the handheld cache.
# VESK_MEMORY_CASES names the cases to run (default: all).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build-handheld}" && pwd)"
runs=${2:-3}
res="$(cd "$root/res" && pwd)"
cache="${VESK_HANDHELD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesktrob-handheld}"
plugin="$build/libpages.so"
[ -x "$build/vesk_drive" ] && [ -x "$build/vesk_touch" ] && [ -x "$build/bench_cover" ] ||
    { echo "run scripts/build-handheld first" >&2; exit 2; }
. "$root/scripts/handheld/status-files.sh"
work=$(mktemp -d /tmp/vesk-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT

ram_kb=$((32 * 1024))
idle_s=40        # seconds of the idle run
play_s=70        # seconds of audio played: the player's text cache is full by 45 s
growth_s=20      # the seconds before the quit whose growth is reported
hold=6           # seconds down is held in the reader and the song list
place=60000      # the line the 1 GB texts open at, about 6 MB in
calibrate_mb=8

# The plugin, from the qemu-plugin.h of the source the instruction-count
# plugin is built from (scripts/handheld/stack.sh fetches it into the cache).
build_plugin() {
    [ -f "$plugin" ] && [ "$plugin" -nt "$here/handheld_pages.c" ] && return 0
    local tarball="$cache/src/qemu_7.2+dfsg.orig.tar.xz"
    if [ ! -f "$tarball" ]; then
        # stack.sh's fetch_source, with the few names it needs from its caller.
        say() { printf '== %s\n' "$*"; }
        sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
        apt_lock=(-o DPkg::Lock::Timeout=600)
        apt_update() { $sudo apt-get "${apt_lock[@]}" update -qq; }
        . "$root/scripts/handheld/stack.sh"
        fetch_source "$qemu_source"
    fi
    tar -xJf "$tarball" -C "$work" --strip-components=1 qemu-7.2.0/include/qemu/qemu-plugin.h
    gcc -shared -fPIC -O2 -Wall -Wextra -o "$plugin.tmp" "$here/handheld_pages.c" -I"$work/include/qemu" \
        $(pkg-config --cflags --libs glib-2.0) && mv "$plugin.tmp" "$plugin"
}
build_plugin

# The songs, 20 s of music-like sound each, alone in a directory so that
# play-on finds the same song again.
mkdir -p "$work/media"
songs="mp3_44k ogg_48k mp2_22k flac_44k flac_96k opus_128k wav_44k"
for kind in $songs; do mkdir -p "$work/media/$kind"; done
sox -n -r 44100 -c 2 -b 16 "$work/s44.wav" synth 20 sine 440 pinknoise vol 0.4
sox -n -r 48000 -c 2 -b 16 "$work/s48.wav" synth 20 sine 440 pinknoise vol 0.4
sox -n -r 22050 -c 2 -b 16 "$work/s22.wav" synth 20 sine 440 pinknoise vol 0.4
lame --quiet -b 128 "$work/s44.wav" "$work/media/mp3_44k/song.mp3"
oggenc -Q -q 3 -o "$work/media/ogg_48k/song.ogg" "$work/s48.wav"
twolame --quiet -b 96 "$work/s22.wav" "$work/media/mp2_22k/song.mp2"
sox -n -r 96000 -c 2 -b 24 "$work/s96.wav" synth 20 sine 440 pinknoise vol 0.4
flac --totally-silent -8 -o "$work/media/flac_44k/song.flac" "$work/s44.wav"
flac --totally-silent -8 -o "$work/media/flac_96k/song.flac" "$work/s96.wav"
opusenc --quiet --bitrate 128 "$work/s48.wav" "$work/media/opus_128k/song.opus"
cp "$work/s44.wav" "$work/media/wav_44k/song.wav"
rm -f "$work"/s*.wav
# The MP3 beside the pictures the cost benchmark decodes.
qemu-mipsel -cpu 4Kc "$build/bench_cover" --make "$work/covers" >/dev/null
for kind in jpeg1500 progressive1500; do
    mkdir -p "$work/media/cover_$kind"
    cp "$work/covers/$kind/cover.jpg" "$work/media/mp3_44k/song.mp3" "$work/media/cover_$kind/"
done
rm -rf "$work/covers"

# The texts: 8 MB of numbered Japanese and ASCII lines, in UTF-8 and in
# Shift_JIS, then the same files made 1 GB long by a hole (read as NUL bytes,
# no disk used).
mkdir -p "$work/text"
python3 - "$work/text/utf8_8m.txt" <<'EOF'
import random, sys
random.seed(1)
words = ["春の海", "ひねもすのたり", "古池や", "蛙飛び込む", "水の音", "夏草や", "兵どもが", "夢の跡",
         "閑さや", "岩にしみ入る", "蝉の声", "text", "line", "東京", "大阪"]
out, n, i = [], 0, 0
while n < 8 << 20:
    line = "%06d " % i + " ".join(random.choice(words) for _ in range(random.randint(3, 14))) + "\n"
    out.append(line)
    n += len(line.encode())
    i += 1
open(sys.argv[1], "w", encoding="utf-8").write("".join(out))
EOF
iconv -f UTF-8 -t SHIFT_JIS "$work/text/utf8_8m.txt" > "$work/text/sjis_1g.txt"
cp "$work/text/utf8_8m.txt" "$work/text/utf8_1g.txt"
truncate -s 1G "$work/text/utf8_1g.txt" "$work/text/sjis_1g.txt"

# The libraries: one tiny MP3 copied into artist/album/song trees, each copy
# tagged with its own artist, album and title.
sox -n -r 44100 -c 1 -b 16 "$work/tiny.wav" synth 0.1 sine 440
lame --quiet -b 32 "$work/tiny.wav" "$work/tiny.mp3"
make_tree() {
    local dir="$1" artists="$2" a b s f
    for a in $(seq -w 1 "$artists"); do
        for b in $(seq -w 1 10); do
            mkdir -p "$dir/lib/a$a/b$b"
            for s in $(seq -w 1 10); do
                f="$dir/lib/a$a/b$b/s$s.mp3"
                cp "$work/tiny.mp3" "$f"
                id3v2 -a "Artist $a" -A "Album $a-$b" -t "Song $a-$b-$s" -T "$s" "$f"
            done
        done
    done
}
make_tree "$work/lib300" 3
make_tree "$work/lib3000" 30

# The reader's places file as 99 other books left it.
for i in $(seq 1 99); do
    echo "10 0 12345 1700000000 0 /media/card/books/an author/a book with a longish title $i.txt"
done > "$work/places99"

# measure DIR PROGRAM ARGS...: "PEAK_KB ANON_KB CODE_KB HEAP_KB OTHER_KB
# GROWTH_KB" of one run of the program from BUILD_DIR in DIR, afresh: its
# settings, library and places go (places=FILE starts it with that places
# file). GROWTH_KB is how much the touched peak grew over the growth_s
# seconds before the last (the quit's), 0 for a shorter run. Fails when the program
# does.
measure() {
    local dir="$1" prog="$build/$2" log="$work/pages.log"
    shift 2
    status_files "$dir/jz"
    [ -e "$dir/res" ] || ln -s "$res" "$dir/res"
    rm -f "$dir"/vesktrob.* "$log"
    [ -z "${places:-}" ] || cp "$places" "$dir/vesktrob.places"
    (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
        SDL_DISKAUDIODELAY=46 VESK_PROC_DIR="$dir/jz" \
        qemu-mipsel -cpu 4Kc -plugin "$plugin" -d plugin -D "$log" "$prog" "$@" >"$work/out.txt" 2>&1) \
        || { echo "$prog $* failed:" >&2; cat "$work/out.txt" >&2; return 1; }
    rm -f "$work/audio.raw"
    awk -v g="$growth_s" '/^pages:/ { p = $3; a = $5 } /^at_peak_kb:/ { c = $3; h = $5; o = $7 }
        /^timeline_kb:/ {   # the peak so far at each second: a second may end below an earlier one
            for (i = 2; i <= NF; i++) { top = $i > top ? $i : top; upto[i] = top }
            grown = NF - 2 > g + 1 ? upto[NF - 1] - upto[NF - 1 - g] : 0 }
        END { if (p == "") exit 1; print p, a, c, h, o, grown }' "$log"
}

# The measure on a program of known memory: its peak is the megabytes it
# wrote, within the few pages its start takes, and its anonymous peak holds
# the 17 MB it mapped.
calibrate() {
    local got peak anon
    got=$(measure "$work/run" vesk_touch "$calibrate_mb") || return 1
    read -r peak anon _ <<<"$got"
    if [ "$peak" -lt $((calibrate_mb * 1024)) ] || [ "$peak" -gt $((calibrate_mb * 1024 + 256)) ] ||
        [ "$anon" -lt $((17 * 1024)) ]; then
        echo "the measure is off: a program that writes $calibrate_mb MB and maps 17 MB more shows $peak KB touched, $anon KB mapped" >&2
        return 1
    fi
    echo "$got"
}

cases=${VESK_MEMORY_CASES:-"calibrate start idle $songs cover_jpeg1500 cover_progressive1500 reader_utf8_1g reader_sjis_1g reader_places reader_utf8_8m library_300 library_3000"}
declare -A got did   # the figures of each run; what the last run's program reported doing
for ((r = 1; r <= runs; r++)); do
    for c in $cases; do
        case "$c" in
            calibrate) v=$(calibrate) ;;
            start) v=$(measure "$work/run" vesk_drive start) ;;
            idle) v=$(measure "$work/run" vesk_drive idle "$idle_s") ;;
            mp3_*|ogg_*|mp2_*|flac_*|opus_*|wav_*|cover_*) v=$(measure "$work/run" vesk_drive play "$(ls "$work/media/$c"/song.*)" "$play_s") ;;
            reader_places) v=$(places="$work/places99" measure "$work/run" vesk_drive read "$work/text/utf8_1g.txt" \
                "$hold" "$place") ;;
            reader_*) v=$(measure "$work/run" vesk_drive read "$work/text/${c#reader_}.txt" "$hold" "$place") ;;
            library_*) v=$(measure "$work/lib${c#library_}" vesk_drive library "$hold") ;;
        esac
        [ -n "$v" ] || exit 1
        got[$c]="${got[$c]:-}${got[$c]:+;}$v"
        did[$c]=$(grep -E '^(played|read to|listed|touched)' "$work/out.txt" | tail -1 || true)
    done
done

# field N of each run's figures: "median low high".
stats() {
    tr ';' '\n' | awk -v n="$1" '{ print $n }' | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%d %d %d\n", m, v[1], v[NR] }'
}

# The difference of the peaks of two cases, run by run: "median low high".
growth() {
    paste -d' ' <(echo "${got[$1]}" | tr ';' '\n' | awk '{ print $1 }') \
        <(echo "${got[$2]}" | tr ';' '\n' | awk '{ print $1 }') | awk '{ print $2 - $1 }' |
        sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%d %d %d\n", m, v[1], v[NR] }'
}

name_of() {
    case "$1" in
        calibrate) echo "check: a program that writes $calibrate_mb MB" ;;
        start) echo "start to the main menu and quit" ;;
        idle) echo "idle at the main menu, $idle_s s" ;;
        mp3_*|ogg_*|mp2_*|flac_*|opus_*|wav_*) echo "playing $1, $play_s s" ;;
        cover_*) echo "playing mp3_44k beside a ${1#cover_} JPEG as its picture, $play_s s" ;;
        reader_utf8_1g) echo "reader, 1 GB UTF-8 text, opened at line $place, down held $hold s" ;;
        reader_sjis_1g) echo "reader, 1 GB Shift_JIS text, opened at line $place, down held $hold s" ;;
        reader_places) echo "reader, 1 GB UTF-8 text as above, 99 other books' places remembered" ;;
        reader_utf8_8m) echo "reader, the same UTF-8 text as an 8 MB file, opened at line $place, down held $hold s" ;;
        library_*) echo "library of ${1#library_} songs scanned, all songs listed, down held $hold s" ;;
    esac
}

for c in $cases; do
    read -r med lo hi < <(echo "${got[$c]}" | stats 1)
    read -r anon _ _ < <(echo "${got[$c]}" | stats 2)
    read -r code _ _ < <(echo "${got[$c]}" | stats 3)
    read -r heap _ _ < <(echo "${got[$c]}" | stats 4)
    read -r other _ _ < <(echo "${got[$c]}" | stats 5)
    share=$(awk -v m="$med" -v r="$ram_kb" 'BEGIN { printf "%.1f", 100 * m / r }')
    echo "figure: handheld memory $(name_of "$c") = $med KB touched at the peak (range $lo-$hi, $runs runs;" \
        "$share % of 32 MB); code $code, heap $heap, other $other KB; anonymous mapped $anon KB${did[$c]:+ [${did[$c]}]}"
done
ran() { case " $cases " in *" $1 "*) return 0 ;; esac; return 1; }
for k in idle $songs; do
    ran "$k" || continue
    read -r med lo hi < <(echo "${got[$k]}" | stats 6)
    echo "figure: handheld memory growth, $(name_of "$k"), over the $growth_s s before the quit = $med KB" \
        "(range $lo-$hi, $runs runs)"
done
for k in cover_jpeg1500 cover_progressive1500; do
    ran "$k" && ran mp3_44k || continue
    read -r med lo hi < <(growth mp3_44k "$k")
    echo "figure: handheld memory of the picture, $(name_of "$k") over playing without one = $med KB" \
        "(range $lo-$hi, $runs runs)"
done
if ran library_300 && ran library_3000; then
    read -r med lo hi < <(growth library_300 library_3000)
    echo "figure: handheld memory per song of the library, 300 to 3,000 songs =" \
        "$((med * 1024 / 2700)) bytes (range $((lo * 1024 / 2700))-$((hi * 1024 / 2700)), $runs runs)"
fi
if ran reader_utf8_8m && ran reader_utf8_1g; then
    read -r med lo hi < <(growth reader_utf8_8m reader_utf8_1g)
    echo "figure: handheld memory of the reader, 1 GB text over the same as 8 MB = $med KB (range $lo-$hi, $runs runs)"
fi

# The binary itself: what it loads (code and data, then the zeroed bss).
read -r text data bss _ < <(mipsel-linux-gnu-size "$build/vesktrob" | tail -1)
mipsel-linux-gnu-strip -o "$work/stripped" "$build/vesktrob"
echo "figure: handheld binary = $(( $(stat -c %s "$work/stripped") / 1024 )) KB stripped; code and read-only data" \
    "$((text / 1024)) KB, data $((data / 1024)) KB, bss $((bss / 1024)) KB"
