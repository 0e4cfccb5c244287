#!/usr/bin/env bash
# scripts/setup when installs meet: two set-ups of one clone started together,
# while another install holds apt's locks, must both succeed, and the packages
# must be installed once. apt-get, dpkg-query and sudo are stand-ins that keep
# apt's locking rules: dpkg's lock is waited for only with DPkg::Lock::Timeout,
# the package lists' lock never; nothing on the machine is installed.
set -u
SRC=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d /tmp/vesk-setup-XXXXXX)
trap 'rm -rf "$T"' EXIT
FAILS=0

check() {
    local what=$1
    shift
    if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; FAILS=$((FAILS + 1)); fi
}

# A clone with the set-up script and an empty res/.
mkdir -p "$T/clone/scripts" "$T/clone/res" "$T/bin" "$T/installed"
cp "$SRC/scripts/setup" "$SRC/scripts/make-ui-image" "$T/clone/scripts/"

# dpkg-query -W -f=... PKG: installed when a mark of the stand-in apt-get says so.
cat >"$T/bin/dpkg-query" <<EOF
#!/bin/sh
for p; do :; done
[ -e "$T/installed/\$p" ] && printf 'install ok installed' && exit 0
exit 1
EOF

# apt-get [-qq] [-o DPkg::Lock::Timeout=N] update | install -y ... PKGS: each
# step takes 1 s with its lock held, like a real one, and logs what it did.
cat >"$T/bin/apt-get" <<EOF
#!/bin/bash
wait=""
args=()
while [ \$# -gt 0 ]; do
    case \$1 in
        -o) case \$2 in DPkg::Lock::Timeout=*) wait=\${2#*=} ;; esac; shift 2 ;;
        -qq | -y | --no-install-recommends) shift ;;
        *) args+=("\$1"); shift ;;
    esac
done
case \${args[0]} in
    update)
        exec 8>"$T/lists.lock"
        flock -n 8 || { echo "E: Could not get lock $T/lists.lock. It is held by another process" >&2; exit 100; }
        sleep 1
        echo update >>"$T/apt.log"
        ;;
    install)
        exec 8>"$T/dpkg.lock"
        if [ -n "\$wait" ]; then flock -w "\$wait" 8; else flock -n 8; fi ||
            { echo "E: Could not get lock $T/dpkg.lock. It is held by another process" >&2; exit 100; }
        sleep 1
        for p in "\${args[@]:1}"; do
            [ -e "$T/installed/\$p" ] && echo "reinstalled \$p" >>"$T/apt.log"
            : >"$T/installed/\$p"
        done
        echo install >>"$T/apt.log"
        ;;
esac
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$T/bin/sudo"
chmod +x "$T/bin/"*
export PATH="$T/bin:$PATH" VESK_SETUP_LOCK="$T/setup.lock"

# Another install holds both locks for 3 s; two set-ups start meanwhile.
(exec 7>"$T/dpkg.lock" 6>"$T/lists.lock"; flock 7; flock 6; sleep 3) &
other=$!
sleep 0.3
"$T/clone/scripts/setup" --test >"$T/one.txt" 2>&1 &
one=$!
"$T/clone/scripts/setup" --test >"$T/two.txt" 2>&1 &
two=$!
wait "$one"
rc1=$?
wait "$two"
rc2=$?
wait "$other"

check "the first set-up succeeds" test "$rc1" = 0
check "the second set-up succeeds" test "$rc2" = 0
[ "$rc1" = 0 ] && [ "$rc2" = 0 ] || sed 's/^/# /' "$T/one.txt" "$T/two.txt"
check "every package was installed" test "$(ls "$T/installed" | wc -l)" -ge 20
check "by one install, none twice" test "$(grep -c '^install$' "$T/apt.log")" = 1
check "nothing was installed twice" test "$(grep -c '^reinstalled' "$T/apt.log")" = 0
check "the font is in res/" cmp -s "$T/clone/res/VL-Gothic-Regular.ttf" /usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf
check "the UI image was drawn into res/" test -s "$T/clone/res/vesk_ui.png"

# With everything there, a set-up installs nothing.
before=$(cat "$T/apt.log" 2>/dev/null)
"$T/clone/scripts/setup" --test >"$T/three.txt" 2>&1
check "a third set-up succeeds" test "$?" = 0
check "and installs nothing" test "$(cat "$T/apt.log" 2>/dev/null)" = "$before"

[ "$FAILS" -eq 0 ] && echo "all checks passed" || echo "$FAILS check(s) failed"
exit $((FAILS > 0))
