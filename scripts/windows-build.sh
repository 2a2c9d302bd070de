#!/usr/bin/env bash
# Cross-builds the system (src/) and the platform interface headers for 64-bit Windows with
# MinGW-w64, warnings as errors: a POSIX call, a Linux-only header or a `long` taken for 64 bits
# shows up here rather than on the server. The platform implementation is not part of it, so the
# system is archived as a static library and nothing is linked.
set -euo pipefail
cd "$(dirname "$0")/.."

# The posix thread model has the whole standard library (std::thread, std::mutex) in GCC 12.
cxx=""
for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null 2>&1; then cxx="$c"; break; fi
done
if [ -z "$cxx" ]; then
  bash scripts/setup.sh --packages-only
  cxx=x86_64-w64-mingw32-g++-posix
fi
ar=x86_64-w64-mingw32-ar

# MinGW brings its own unistd.h, dirent.h and pthread.h, so a compile alone lets some POSIX
# through: the system may include only the standard library, the interface and itself.
standard=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
 chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
 coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
 cwctype deque exception execution filesystem format forward_list fstream functional future
 initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory
 memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
 scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
 stop_token streambuf string string_view syncstream system_error thread tuple type_traits
 typeindex typeinfo unordered_map unordered_set utility valarray variant vector version "
standard=" $(echo $standard) "
bad=0
while IFS=: read -r file header; do
  case "$standard" in *" $header "*) ;; *) echo "$file: <$header> is not a standard header" >&2; bad=1 ;; esac
done < <(grep -rHo '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*>' src | sed 's/:.*</:/; s/>$//')
while IFS=: read -r file header; do
  [ -f "$(dirname "$file")/$header" ] || [ -f "src/$header" ] || [ -f "platform/include/$header" ] \
    || { echo "$file: \"$header\" is neither the system's nor the platform interface's" >&2; bad=1; }
done < <(grep -rHo '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' src | sed 's/:[^"]*"/:/; s/"$//')
[ "$bad" -eq 0 ] || exit 1

out=build-windows
rm -rf "$out"
mkdir -p "$out/obj" "$out/headers"

flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Werror -O2 -pipe -Isrc -Iplatform/include)

# Each interface header on its own, so that one that leans on another's includes is caught too.
for h in platform/include/plat/*.h; do
  printf '#include "plat/%s"\n' "$(basename "$h")" >"$out/headers/$(basename "$h" .h).cpp"
done

# One object per source; the object's name keeps its folder so equal file names do not clash.
jobs=$(nproc 2>/dev/null || echo 2)
{
  find src -name '*.cpp' | sort
  find "$out/headers" -name '*.cpp' | sort
} | while read -r f; do
  o="$out/obj/$(echo "${f%.cpp}" | tr '/' '_').o"
  printf '%s\0%s\0' "$f" "$o"
done | CXX="$cxx" FLAGS="${flags[*]}" xargs -0 -n 2 -P "$jobs" sh -c 'exec $CXX $FLAGS -c "$0" -o "$1"' 2>&1 \
  | tee "$out/errors.txt" >&2 || true

objects=$(find "$out/obj" -name 'src_*.o' | sort)
expected=$(find src -name '*.cpp' | wc -l)
headers=$(find "$out/headers" -name '*.cpp' | wc -l)
built=$(echo "$objects" | grep -c . || true)
built_headers=$(find "$out/obj" -name "${out//\//_}_headers_*.o" | wc -l)
if [ "$built" -ne "$expected" ] || [ "$built_headers" -ne "$headers" ] || [ -s "$out/errors.txt" ]; then
  echo "windows-build: $built of $expected sources and $built_headers of $headers interface headers compiled for Windows" >&2
  exit 1
fi
# shellcheck disable=SC2086
"$ar" rcs "$out/libquorvel_system.a" $objects
echo "windows-build: $built sources and $headers interface headers compiled with $cxx; $out/libquorvel_system.a"
