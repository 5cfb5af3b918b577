#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a small C program
# against it twice (through find_package from a project of C alone, and
# through pkg-config) and runs it; then builds the same program in a parent
# project of C that takes the libraries in as a part of its own
# (FetchContent; add_subdirectory is configured too, for the libraries alone).
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
src=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tessik lib/libpellorkit.a lib/libtoolbox.a include/pellorkit.h include/toolbox/toolbox.h include/toolbox/types.h \
         lib/cmake/pellorkit/pellorkitConfig.cmake lib/pkgconfig/pellorkit.pc share/man/man1/tessik.1 \
         share/doc/tessik/LICENSE share/doc/tessik/CHANGELOG.md share/doc/tessik/README.md \
         share/doc/tessik/schemas/settings.schema.json share/doc/tessik/schemas/movie.schema.json \
         share/doc/tessik/examples/video_settings.st share/doc/tessik/examples/sound_settings.st \
         share/doc/tessik/examples/sprite_key_frame.qtac \
         share/bash-completion/completions/tessik; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
"$prefix/bin/tessik" "$src/examples/video_settings.st" >/dev/null
for f in video_settings.st sound_settings.st sprite_key_frame.qtac; do
  "$prefix/bin/tessik" "$prefix/share/doc/tessik/examples/$f" >/dev/null
done
# The completion loads and offers the modes.
got=$(bash -c 'source "$1"; COMP_LINE="tessik --che"; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(tessik --che); COMP_CWORD=1
               _tessik; echo "${COMPREPLY[*]}"' _ "$prefix/share/bash-completion/completions/tessik")
[ "$got" = "--check" ] || { echo "the completion offered: $got"; exit 1; }

expect="iwdt 1280"

cmake -S "$src/tests/consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cm" >/dev/null
got=$("$work/cm/consumer" "$src/examples/video_settings.st" "$work/out1.st")
[ "$got" = "$expect" ] || { echo "find_package consumer printed: $got"; exit 1; }

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
got=$(pkg-config --modversion pellorkit)
[ "$got" = "$version" ] || { echo "pkg-config records version $got, not $version"; exit 1; }
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/pc-consumer" "$src/tests/consumer/consumer.c" \
   $(pkg-config --cflags --libs pellorkit)
got=$("$work/pc-consumer" "$src/examples/video_settings.st" "$work/out2.st")
[ "$got" = "$expect" ] || { echo "pkg-config consumer printed: $got"; exit 1; }

# The saved files list the new value.
report=$("$prefix/bin/tessik" "$work/out2.st")
grep -q '^+ \.\.iwdt\[1\]: 00 00 05 00 ' <<<"$report" || { echo "saved file lacks the value"; exit 1; }

# The headers compile on their own in C and C++ with warnings as errors.
printf '#include <pellorkit.h>\nint main(void) { return g_verbosity - 1; }\n' > "$work/h.c"
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$work/h.c" -o "$work/h.o"
cp "$work/h.c" "$work/h.cpp"
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$work/h.cpp" -o "$work/hpp.o"
# As a part of a parent project of C: the libraries build from source, no
# test of ours is built, and the consumer links and runs.
cmake -S "$src/tests/subproject" -B "$work/fc" -DTESSIK_SOURCE="$src" >/dev/null
cmake --build "$work/fc" -j 2 --target consumer >/dev/null
got=$("$work/fc/consumer" "$src/examples/video_settings.st" "$work/out3.st")
[ "$got" = "$expect" ] || { echo "FetchContent consumer printed: $got"; exit 1; }
# The add_subdirectory parent asks for the libraries alone (TESSIK_TOOL=OFF).
cmake -S "$src/tests/subproject" -B "$work/as" -DTESSIK_SOURCE="$src" -DWITH_ADD_SUBDIRECTORY=ON \
  -DTESSIK_TOOL=OFF >/dev/null
for d in "$work/fc/_deps/tessik-build" "$work/as/tessik"; do
  [ -f "$d/Makefile" ] || { echo "no build files in $d"; exit 1; }
  [ ! -e "$d/tests" ] || { echo "a subproject build configured the tests: $d/tests"; exit 1; }
done
[ -d "$work/fc/_deps/tessik-build/CMakeFiles/tessik.dir" ] || { echo "the FetchContent build has no tool"; exit 1; }
for t in tessik tessik_modes; do
  [ ! -e "$work/as/tessik/CMakeFiles/$t.dir" ] || { echo "TESSIK_TOOL=OFF configured $t"; exit 1; }
done
echo "install test passed"
