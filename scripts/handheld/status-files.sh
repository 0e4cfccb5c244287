# Stand-ins for the handheld kernel's status files, written as the device
# writes them, for a run of the program with VESK_PROC_DIR naming their folder:
# the battery in millivolts, GPIO port 3's levels in hex with a 0x prefix (bit
# 22 high while the lock switch is off, low while it is on) and the backlight
# level. Sourced by scripts/build-handheld and the handheld benchmarks.
#
#   status_files DIR [locked]

status_pins_unlocked=0x00400000
status_pins_locked=0x00000000

status_files() {
    local pins=$status_pins_unlocked
    [ "${2:-}" = locked ] && pins=$status_pins_locked
    mkdir -p "$1"
    echo 3900 > "$1/battery"
    echo "$pins" > "$1/gpio3_pxpin"
    echo 80 > "$1/lcd_backlight"
}
