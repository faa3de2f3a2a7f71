#!/usr/bin/env bash
# The install as a user does it: cmake --install of the build into a fresh
# prefix, then, with PREFIX/bin first on PATH, every installed program and
# tool answers --version with the project's version, and they work from
# there: mkdeck builds a transport1d deck, darcy2d and transport1d run decks,
# msh2vtu converts both results and plot1d draws the 1D one. The scripts run
# from the source tree and gendeck give the same version.
#   test_install.sh BUILD_DIR VERSION GENDECK
set -uo pipefail
build=$(realpath "$1") version=$2 gendeck=$(realpath "$3")
src=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
passed=0 failed=0
check() { # check WHAT COMMAND...: the command succeeds
  if "${@:2}" >"$prefix/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1: $(head -c 2000 "$prefix/out")"
  fi
}
same() { # same WHAT GOT EXPECTED
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1: '$2', expected '$3'"; fi
}

check "cmake --install $build --prefix PREFIX" cmake --install "$build" --prefix "$prefix/usr"
export PATH=$prefix/usr/bin:$PATH
for p in darcy2d transport2d transport1d mkdeck msh2vtu plot1d plotobs; do
  same "installed $p" "$(command -v $p)" "$prefix/usr/bin/$p"
  same "$p --version" "$($p --version 2>&1)" "$p (femsuite) $version"
done
same "tools/msh2vtu --version" "$("$src/tools/msh2vtu" --version 2>&1)" "msh2vtu (femsuite) $version"
same "tools/plot1d --version" "$("$src/tools/plot1d" --version 2>&1)" "plot1d (femsuite) $version"
same "tools/plotobs --version" "$("$src/tools/plotobs" --version 2>&1)" "plotobs (femsuite) $version"
same "gendeck --version" "$("$gendeck" --version 2>&1)" "gendeck (femsuite) $version"

cd "$prefix"
cat >column.toml <<'EOF'
program = "transport1d"

[mesh]
segment = { n = 10, length = 1.0 }

[materials.domain]
porosity = 0.4
velocity = 0.5
dispersion = 0.005

[boundaries.left]
type = "D"
value = 1.0

[time]
end = 0.2
step = 0.05
output = 0.1
EOF
check "mkdeck column.toml" mkdeck column.toml
check "transport1d in the deck of mkdeck" sh -c 'cd column && transport1d'
check "msh2vtu of the transport1d run" msh2vtu column
check "a .vtu of each output time" test -f column/post/post_0003.vtu
if command -v gnuplot >/dev/null; then
  check "plot1d of the transport1d run" plot1d column
fi
check "gendeck darcy2d" "$gendeck" darcy2d 3 flow
check "darcy2d" sh -c 'cd flow && darcy2d'
check "msh2vtu of the darcy2d run" msh2vtu flow/post.msh
check "the .vtu of the darcy2d run" test -f flow/post/post_0001.vtu
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
