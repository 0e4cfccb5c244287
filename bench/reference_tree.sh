# Sourced by the benchmarks that compare the program with a reference commit.

# bench_reference_build SRC BUILD TARGET...: configures SRC's release build in
# BUILD and builds the TARGETs.
bench_reference_build() {
    local src=$1 bld=$2 target
    shift 2
    cmake -S "$src" -B "$bld" -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_TESTS=OFF >/dev/null || return 1
    for target in "$@"; do
        cmake --build "$bld" -j2 --target "$target" >/dev/null || return 1
    done
}

# bench_reference_tree ROOT DIR COMMIT TARGET...: builds the TARGETs of
# COMMIT's program in DIR/build and prints that directory. The reference's
# sources come out of git once; today's benchmarks and test helpers are
# copied beside them on every call (the build follows them), so both builds
# measure the same way. Today's headers for tests and benchmarks hold what the
# reference's public headers offered then: each missing one stands in for its
# area's header.
bench_reference_tree() {
    local root=$1 dir=$2 commit=$3 h name
    local src="$dir/src" bld="$dir/build"
    shift 3
    if [ ! -f "$src/CMakeLists.txt" ]; then
        rm -rf "$src"
        mkdir -p "$src/tests"
        git -C "$root" archive "$commit" CMakeLists.txt src cmake | tar -x -C "$src" || return 1
    fi
    cp -rp "$root/bench" "$src/"
    for h in "$root"/src/mini_*_test.h; do
        name=$(basename "$h")
        [ -f "$src/src/$name" ] || echo "#include \"${name%_test.h}.h\"" >"$src/src/$name"
    done
    # An older reference's build knows one helper source: today's two go into it.
    local fonts_src="$src/tests/test_support_fonts.cpp"
    cp -p "$root/tests/test_support.h" "$root/tests/test_support_fonts.cpp" "$src/tests/"
    if grep -q test_support_fonts.cpp "$src/CMakeLists.txt"; then
        cp -p "$root/tests/test_support.cpp" "$src/tests/"
    else
        fonts_src="$src/tests/test_support.cpp"
        cat "$root/tests/test_support.cpp" "$root/tests/test_support_fonts.cpp" >"$fonts_src"
    fi
    # A reference that drew text with SDL_ttf starts that library where
    # today's helpers start the font library.
    if ! grep -q text_init "$src/src/mini_gui.cpp"; then
        printf '%s\n' '#include <SDL_ttf.h>' 'int text_init(void) { return TTF_WasInit() || TTF_Init() == 0 ? 0 : -1; }' \
            'void text_quit(void) { text_close_fonts(); TTF_Quit(); }' >>"$fonts_src"
        grep -q text_init "$src/src/mini_gui.h" ||
            sed -i 's/^void text_close_fonts(void);.*/&\nint  text_init(void);\nvoid text_quit(void);/' "$src/src/mini_gui.h"
    fi
    bench_reference_build "$src" "$bld" "$@" && echo "$bld"
}

# bench_reference_own ROOT DIR COMMIT "FILE..." TARGET...: the same with the
# reference's own benchmarks and test helpers, which fit its program, and of
# today's only the FILEs named (paths from ROOT): a bench newer than the
# reference that reads nothing its helpers lack.
bench_reference_own() {
    local root=$1 dir=$2 commit=$3 files=$4 file
    local src="$dir/src" bld="$dir/build"
    shift 4
    if [ ! -f "$src/CMakeLists.txt" ]; then
        rm -rf "$src"
        mkdir -p "$src"
        git -C "$root" archive "$commit" CMakeLists.txt src cmake tests bench | tar -x -C "$src" || return 1
    fi
    for file in $files; do
        cp -p "$root/$file" "$src/$file" || return 1
    done
    bench_reference_build "$src" "$bld" "$@" && echo "$bld"
}
