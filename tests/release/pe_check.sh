#!/usr/bin/env bash
# Reads a shipped DLL (Vorlix.dll, VorlixHost.dll) with binutils' objdump
# as a host developer would, and checks what its PE header promises:
# loadable on Windows XP (subsystem version 5.01 at most), DYNAMIC_BASE and
# NX_COMPAT, a version resource, no debug sections, only system DLLs
# imported, exactly the exports of its .def at their ordinals (as many
# slots as the highest ordinal); and that the .gnu_debuglink names the debug
# file beside it, with its checksum, and that file holds the debug data of
# this very build.
#
#     pe_check.sh VORLIX_DLL DEBUG_FILE SOURCE_DEF
set -u
dll=$1 debug=$2 def=$3
objdump=i686-w64-mingw32-objdump
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

headers=$($objdump -p "$dll") || { echo "FAILED: objdump cannot read $dll"; exit 1; }
field() { awk -v name="$1" '$1 == name { print $2; exit }' <<<"$headers"; }

major=$(field MajorSubsystemVersion) minor=$(field MinorSubsystemVersion)
echo "subsystem version $major.$minor, OS version $(field MajorOSystemVersion).$(field MinorOSystemVersion)"
[ -n "$major" ] && [ $((major * 100 + minor)) -le 501 ] || fail "subsystem version $major.$minor is above 5.01"
for flag in DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<<"$headers" || fail "DllCharacteristics lack $flag"
done
grep -qE "Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation" <<<"$headers" ||
  fail "no base relocations, so DYNAMIC_BASE cannot move the image"

# Resource type 16 is RT_VERSION.
grep -q "Entry: ID: 0x000010" <<<"$headers" || fail "no version resource"

sections=$($objdump -h "$dll")
if grep -qE " \.(debug|zdebug)" <<<"$sections"; then
  fail "debug sections left in the DLL: $(grep -oE '\.(z?debug)[a-z_]*' <<<"$sections" | tr '\n' ' ')"
fi

# Imports: only system DLLs that Windows XP has.
allowed="ADVAPI32.dll GDI32.dll KERNEL32.dll msvcrt.dll USER32.dll WINMM.DLL"
for name in $(awk '/DLL Name:/ { print $3 }' <<<"$headers"); do
  grep -qiw "$name" <<<"$allowed" || fail "imports $name"
done

# Exports: "[index] Name" with index = ordinal - 1 (the base is 1).
expected=$(sed -nE 's/^ *([A-Za-z0-9]+) = [A-Za-z0-9@]+ @([0-9]+).*/\2 \1/p' "$def" |
           awk '{ printf "%d %s\n", $1 - 1, $2 }' | sort)
actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
         sed -nE 's/^\s*\[ *([0-9]+)\] (\S+)$/\1 \2/p' | sort)
listed=$(grep -cE '^ *[A-Za-z0-9]+ = [A-Za-z0-9@]+ @[0-9]+' "$def")
[ "$(wc -l <<<"$expected")" -eq "$listed" ] || fail "$def's exports could not all be read"
[ "$expected" = "$actual" ] || fail "export table differs from $def:$(diff <(echo "$expected") <(echo "$actual") | sed 's/^/ /')"
grep -q "Export Address Table -- Ordinal Base 1" <<<"$headers" || fail "ordinal base is not 1"
slots=$(awk '/\[Name Pointer\/Ordinal\] Table|Export Address Table/ && /0000/ { print }' <<<"$headers" | head -1)
highest=$(awk '{ print $1 + 1 }' <<<"$expected" | sort -n | tail -1)
grep -q "$(printf '%08x' "$highest")" <<<"$slots" || fail "the export address table does not have $highest slots: $slots"

# The debug link: file name, then NUL padding to four bytes, then the CRC-32
# of the debug file, little-endian.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/link" "$dll" "$work/copy" 2>/dev/null
if [ ! -s "$work/link" ]; then
  fail "no .gnu_debuglink section"
else
  read -r linked_name linked_crc < <(perl -e '
    local $/; my $data = <STDIN>;
    my ($name) = $data =~ /^([^\0]*)/;
    printf "%s %08x\n", $name, unpack("V", substr($data, length($data) - 4));' <"$work/link")
  actual_crc=$(perl -e '
    my @table = map { my $c = $_; $c = $c & 1 ? 0xEDB88320 ^ ($c >> 1) : $c >> 1 for 1 .. 8; $c } 0 .. 255;
    local $/; my $data = <STDIN>; my $crc = 0xFFFFFFFF;
    $crc = $table[($crc ^ $_) & 0xFF] ^ ($crc >> 8) for unpack("C*", $data);
    printf "%08x\n", $crc ^ 0xFFFFFFFF;' <"$debug")
  echo "debug link: $linked_name, CRC-32 $linked_crc; $(basename "$debug"): CRC-32 $actual_crc"
  [ "$linked_name" = "$(basename "$debug")" ] || fail "the debug link names $linked_name"
  [ "$linked_crc" = "$actual_crc" ] || fail "the debug link's checksum does not match $debug"
fi
# The debug file describes this build: the same code at the same address.
text_of() { $objdump -h "$1" | awk '$2 == ".text" { print $3, $4 }'; }
[ -n "$(text_of "$dll")" ] && [ "$(text_of "$dll")" = "$(text_of "$debug")" ] ||
  fail "the debug file's .text ($(text_of "$debug")) is not the DLL's ($(text_of "$dll"))"
$objdump -h "$debug" | grep -q " \.debug_info " || fail "$debug holds no .debug_info"

[ "$failures" -eq 0 ] && echo "$(basename "$dll"): $(stat -c %s "$dll") bytes, $(basename "$debug"): $(stat -c %s "$debug") bytes"
[ "$failures" -eq 0 ]
