#!/usr/bin/env bash
# The settings file of the real program under Xvfb: a file with a larger font and
# a lower volume is read at start (the main menu comes up in the 24-pixel font)
# and written back byte for byte at quit; without a file, the quit writes the
# ten default lines.
. "$(dirname "$0")/lib.sh"

bar_height_is() {
    [ "$(bb_run_down "$1" 314 16 $BB_BAR)" = "$2" ]
}

# inner_height_is FILE N: the darker upper half of the bar, set in by 2 pixels, is N rows.
inner_height_is() {
    [ "$(bb_run_down "$1" 300 16 60 220 0)" = "$2" ] && [ "$(bb_run_down "$1" 1 16 $BB_BAR)" -ge "$2" ]
}

same_file() {
    cmp -s "$1" "$2"
}

bb_init
bb_quiet_x11_leak
CFG="$BB_DIR/work/vesktrob.cfg"

# ---- a settings file with FONTSIZE=1 and VOL=40 ----
printf ';Last played file\nLASTPLAY=""\n;Music volume\nVOL=40\n;Font size\nFONTSIZE=1\n;Path list\nPATHLIST=".;./res;/usr/local/etc/fonts"\n;Fontfile\nFONTFILE="VL-Gothic-Regular.ttf"\n' >"$CFG"
cp "$CFG" "$BB_DIR/written.cfg"
bb_start || exit 1
bb_check "the main menu comes up" bb_wait 10 bb_list_up "$BB_DIR/big.png"
bb_check "the cursor bar is 24 rows tall: the 24-pixel font was read" bar_height_is "$BB_DIR/big.png" 24
bb_check "its darker upper half is 12 rows" inner_height_is "$BB_DIR/big.png" 12
bb_quit_ok "run with the file"
bb_check "the quit wrote the same ten lines back" same_file "$CFG" "$BB_DIR/written.cfg"

# ---- no settings file: the defaults ----
bb_fresh
bb_start || exit 1
bb_check "the main menu comes up without a settings file" bb_wait 10 bb_list_up "$BB_DIR/small.png"
bb_check "the cursor bar is 16 rows tall: the default font" bar_height_is "$BB_DIR/small.png" 16
bb_quit_ok "run without a file"
printf ';Last played file\nLASTPLAY=""\n;Music volume\nVOL=128\n;Font size\nFONTSIZE=0\n;Path list\nPATHLIST=".;./res;/usr/local/etc/fonts"\n;Fontfile\nFONTFILE="VL-Gothic-Regular.ttf"\n' >"$BB_DIR/defaults.cfg"
bb_check "the quit wrote the ten default lines" same_file "$CFG" "$BB_DIR/defaults.cfg"

bb_done
