#!/usr/bin/env bash
# Vorlix.dll must run on every processor Windows XP runs on, Pentium, K6 and
# C3 among them, which have neither CMOV nor any SSE. Disassembles the built
# DLL with the toolchain's objdump and fails on every instruction those
# processors lack (CMOV, the P6's x87 compares and moves, MMX, SSE and later
# registers and instructions) outside the SIMD kernels the processor check
# chooses, naming the function it lies in. Functions are named from the
# symbols in the DLL's .debug file (the shipped DLL has none of its own).
# Also checks that the DLL has no static constructor, since it links no
# start-up code that would run one.
#
# Usage: instruction_set_test.sh DLL
# First the check is run on a small object with such instructions, to show
# that it finds them; then on the DLL.
set -euo pipefail
objdump=i686-w64-mingw32-objdump
nm=i686-w64-mingw32-nm
dll=$1

# The kernels that the processor check selects; only they may use SIMD
# (and prefetch: the conversion's span kernels ask for the next line's bytes).
kernels='Sse2Transform|Sse2Equal|Ssse3Transform|Ssse3Equal|Avx2Transform|Avx2Equal|Sse2Convert|Ssse3Convert|Avx2Convert'
# The check itself reads XCR0 (xgetbv), after cpuid said the system saves it.
check='FastestByteOrderPath'

# Prints "function: address: instruction" for each instruction the Pentium
# lacks outside the kernels, and writes the count of SIMD instructions inside
# them to the file $3; exit status 1 when there is one outside.
scan() {
  local code=$1 symbols=$2 allowed=$3
  awk -v kernels="$kernels" -v check="$check" -v allowed="$allowed" '
    function hex(text,   value, i) {
      value = 0
      for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return value
    }
    function owner(address,   lo, hi, mid) {
      if (n == 0 || address < at[1]) return "(before any symbol)"
      lo = 1; hi = n
      while (lo < hi) { mid = int((lo + hi + 1) / 2); if (at[mid] <= address) lo = mid; else hi = mid - 1 }
      return name[lo]
    }
    FNR == NR {
      # nm -n: address, type, name, by address; text symbols only.
      if ($2 ~ /^[Tt]$/) { n++; at[n] = hex($1); name[n] = $3 }
      next
    }
    /^ *[0-9a-f]+:\t/ {
      line = $0
      sub(/^ */, "", line)
      split(line, field, "\t")
      instruction = field[3]
      if (instruction == "") next
      mnemonic = instruction; sub(/[ \t].*/, "", mnemonic)
      later = instruction ~ /%(x|y|z)mm[0-9]/ || instruction ~ /%mm[0-7]/ || instruction ~ /%k[0-7]/ ||
              mnemonic ~ /^(cmov|fcmov)/ ||
              mnemonic ~ /^(fcomi|fcomip|fucomi|fucomip|emms|femms|sysenter|sysexit|fxsave|fxrstor|ldmxcsr|stmxcsr|prefetch|movnti|sfence|lfence|mfence|clflush|popcnt|lzcnt|tzcnt|movbe|crc32|xgetbv|xsave|xrstor|rdrand|rdseed|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|fisttp|monitor|mwait|rdtscp)/
      if (!later) next
      address = field[1]; sub(/:$/, "", address)
      function_name = owner(hex(address))
      if (function_name ~ ("(" kernels ")")) { inside++; next }
      if (mnemonic == "xgetbv" && function_name ~ check) next
      printf "%s: %s: %s\n", function_name, address, instruction
      found = 1
    }
    END { print inside + 0 > allowed; exit found ? 1 : 0 }
  ' <($nm -n "$symbols") <($objdump -d "$code")
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The fixture: a plain function with a CMOV and an SSE2 load, and a kernel
# with the same, which is allowed.
cat >"$work/fixture.s" <<'EOF'
	.text
	.globl	_PlainPath
_PlainPath:
	cmovne	%eax, %edx
	movdqu	(%eax), %xmm0
	ret
	.globl	__ZN12_GLOBAL__N_113Sse2TransformEPhPKhj
__ZN12_GLOBAL__N_113Sse2TransformEPhPKhj:
	movdqu	(%eax), %xmm0
	cmove	%eax, %edx
	ret
EOF
i686-w64-mingw32-as -o "$work/fixture.o" "$work/fixture.s"
if scan "$work/fixture.o" "$work/fixture.o" "$work/fixture.allowed" >"$work/fixture.out"; then
  echo "the check found nothing in a function with CMOV and SSE2 in it" >&2
  exit 1
fi
if ! grep -q '^_PlainPath: .*cmovne' "$work/fixture.out" || ! grep -q '^_PlainPath: .*xmm0' "$work/fixture.out" ||
   grep -q Sse2Transform "$work/fixture.out" || [ "$(cat "$work/fixture.allowed")" != 2 ]; then
  echo "the check did not name the fixture's instructions as it should:" >&2
  cat "$work/fixture.out" >&2
  exit 1
fi

symbols=$dll
[ -f "$dll.debug" ] && symbols=$dll.debug
if ! $nm "$symbols" | grep -E "($kernels)" >/dev/null; then
  echo "no symbols of the SIMD kernels in $symbols: functions cannot be named" >&2
  exit 1
fi
if ! scan "$dll" "$symbols" "$work/dll.allowed" >"$work/dll.out"; then
  echo "instructions a Pentium lacks, outside the kernels the processor check chooses:" >&2
  cat "$work/dll.out" >&2
  exit 1
fi
# The kernels must show SIMD, else the scan did not read the disassembly.
kernel_simd=$(cat "$work/dll.allowed")
if [ "$kernel_simd" -eq 0 ]; then
  echo "no SIMD instruction found in the kernels: the disassembly was not read as expected" >&2
  exit 1
fi
# Without the C runtime's start-up code no static constructor runs: the list
# of them must stay empty (its -1 head and 0 end, 8 bytes).
ctors=$($nm "$symbols" | awk '$3 == "__CTOR_LIST__" { c = $1 } $3 == "__DTOR_LIST__" { d = $1 } END { print c, d }')
read -r ctor_list dtor_list <<<"$ctors"
if [ -z "$ctor_list" ] || [ $((0x$dtor_list - 0x$ctor_list)) -ne 8 ]; then
  echo "the DLL has static constructors, which nothing runs without start-up code" >&2
  exit 1
fi
echo "no instruction a Pentium lacks outside the kernels ($kernel_simd SIMD instructions inside them)"
