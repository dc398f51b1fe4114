#!/usr/bin/env bash
# Reads built programs with readelf and fails when one lacks a hardening mark:
#   full RELRO      a GNU_RELRO segment and BIND_NOW (linked with -z relro -z now)
#   PIE             ELF type DYN (position-independent executable)
#   stack protector __stack_chk_fail is imported (-fstack-protector-strong)
#   fortified libc  at least one __*_chk function is imported (-D_FORTIFY_SOURCE=2 with optimisation)
#   CF protection   main begins with endbr64 (-fcf-protection; x86 only). The IBT/SHSTK property
#                   note is no test here: the linker keeps it only when every linked object has
#                   it, and Debian 12's C start-up files do not.
#   compile flags   every C++ unit's recorded options (DW_AT_producer, present with debug info)
#                   include -fstack-protector-strong, -fstack-clash-protection and -fcf-protection
#   bash scripts/check-hardening.sh PROGRAM...
set -uo pipefail
if (($# == 0)); then
  echo "usage: $0 PROGRAM..." >&2
  exit 2
fi
for tool in readelf objdump; do
  command -v $tool >/dev/null || { echo "check-hardening: $tool not found" >&2; exit 2; }
done

x86=0
case "$(uname -m)" in x86_64 | i?86) x86=1 ;; esac

status=0
for program in "$@"; do
  missing=()
  if [ ! -f "$program" ]; then
    echo "FAIL $program: no such file"
    status=1
    continue
  fi
  header="$(readelf -hW "$program" 2>/dev/null)" || { echo "FAIL $program: not an ELF file"; status=1; continue; }
  segments="$(readelf -lW "$program")"
  dynamic="$(readelf -dW "$program")"
  symbols="$(readelf --dyn-syms -W "$program")"

  grep -q 'GNU_RELRO' <<<"$segments" || missing+=("GNU_RELRO segment (-z relro)")
  grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || missing+=("BIND_NOW (-z now)")
  grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || missing+=("PIE (ELF type DYN)")
  grep -Eq '[[:space:]]__stack_chk_fail(@|$)' <<<"$symbols" || missing+=("__stack_chk_fail (-fstack-protector-strong)")
  grep -Eq '[[:space:]]__[A-Za-z0-9_]+_chk(@|$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
    missing+=("__*_chk functions (-D_FORTIFY_SOURCE=2)")
  if ((x86)); then
    objdump -d --no-show-raw-insn --disassemble=main "$program" 2>/dev/null | grep -A1 '<main>:' |
      grep -q endbr64 || missing+=("endbr64 at main (-fcf-protection)")
  fi

  # Options recorded by the compiler for each translation unit (GCC records them by default).
  producers="$(readelf -p .debug_str "$program" 2>/dev/null | grep -o 'GNU C++[^]]*' | sort -u)"
  checked_units="no debug information: compile flags not checked"
  if [ -n "$producers" ]; then
    flags=(-fstack-protector-strong -fstack-clash-protection)
    ((x86)) && flags+=(-fcf-protection)
    for flag in "${flags[@]}"; do
      if grep -v -e "$flag" <<<"$producers" | grep -q .; then missing+=("$flag on every unit"); fi
    done
    checked_units="$(wc -l <<<"$producers") distinct compile option sets checked"
  fi

  if ((${#missing[@]})); then
    status=1
    echo "FAIL $program: missing $(IFS=';'; echo "${missing[*]}" | sed 's/;/; /g')"
  else
    echo "ok   $program ($checked_units)"
  fi
done
exit $status
