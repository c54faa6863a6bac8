#!/usr/bin/env bash
# Checks that a Windows program built here runs on Windows 7 and needs no DLL
# shipped beside it.
#
# usage: scripts/check-win7-imports.sh <kelmot.exe> [allowed-imports-file]
#        scripts/check-win7-imports.sh --list <kelmot.exe>   (prints its imports)
#
# The rule, read from the import table that `objdump -p` prints:
#  1. Every imported DLL is a DLL that Windows 7 itself installs, one of
#     KERNEL32, ADVAPI32, USER32, SHELL32 and msvcrt (the system's C runtime). Anything
#     else fails, in particular the toolchain's runtime DLLs (libstdc++-6,
#     libgcc_s_*, libwinpthread-1: the program must be linked statically), the
#     universal C runtime and the API-set DLLs (ucrtbase, api-ms-win-*), which a
#     Windows 7 without updates lacks.
#  2. Every imported function is named in the allowed-imports file (default:
#     scripts/win7-imports.txt beside this script) as "DLL function": a reviewed
#     list of functions whose minimum supported client is Windows 7 or earlier.
#     A new import fails the check until someone has looked up that minimum and
#     added the function. Imports by ordinal fail (they cannot be reviewed).
#  3. Functions known to need Windows 8 or later are reported by name even if
#     someone added them to the list by mistake.
#  4. The subsystem version in the header is 6.1 or lower (a later one makes
#     the Windows 7 loader refuse the program).
set -euo pipefail

list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
exe=${1:?usage: check-win7-imports.sh <program.exe> [allowed-imports-file]}
allowed=${2:-"$(dirname "$0")/win7-imports.txt"}
[ -f "$exe" ] || { echo "check-win7-imports: no file $exe" >&2; exit 1; }
[ "$list_only" -eq 1 ] || [ -f "$allowed" ] || { echo "check-win7-imports: no list $allowed" >&2; exit 1; }

# The first objdump that reads the file (each mingw-w64 one knows its own
# target; the system's often knows both).
headers=""
for tool in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
  command -v "$tool" >/dev/null || continue
  if headers=$("$tool" -p "$exe" 2>/dev/null); then break; fi
  headers=""
done
[ -n "$headers" ] || { echo "check-win7-imports: no objdump reads $exe" >&2; exit 1; }
grep -q 'file format pei-' <<<"$headers" || { echo "$exe: not a Windows program" >&2; exit 1; }

# "dll function" for every import by name, "dll #ordinal" for one by ordinal.
imports=$(awk '
  /^[ \t]*DLL Name:/ { dll = tolower($3); next }
  dll != "" && /^[ \t]*$/ { dll = ""; next }
  dll != "" && /^[ \t]*vma:/ { next }
  dll != "" && NF >= 3 && $1 ~ /^[0-9a-fA-F]+$/ && $2 ~ /^[0-9]+$/ {
    print dll, ($3 == "<none>" ? "#" $2 : $3); next
  }
' <<<"$headers" | sort -u)
[ -n "$imports" ] || { echo "$exe: no imports found (objdump output not understood)" >&2; exit 1; }
if [ "$list_only" -eq 1 ]; then
  echo "$imports"
  exit 0
fi

system_dlls="kernel32.dll advapi32.dll user32.dll shell32.dll msvcrt.dll"
# Needs Windows 8 or later (or an update to Windows 7 that cannot be assumed).
later_than_win7="GetSystemTimePreciseAsFileTime CreateFile2 CopyFile2 WaitOnAddress
  WakeByAddressSingle WakeByAddressAll GetCurrentThreadStackLimits SetThreadDescription
  GetThreadDescription SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory
  GetProcessMitigationPolicy SetProcessMitigationPolicy InitializeSynchronizationBarrier
  EnterSynchronizationBarrier GetOverlappedResultEx CreateFileMappingFromApp
  PrefetchVirtualMemory DiscardVirtualMemory OfferVirtualMemory ReclaimVirtualMemory
  GetFirmwareType QueryUnbiasedInterruptTimePrecise GetSystemFirmwareTable2
  SetFileInformationByHandleEx GetFileInformationByName CreatePseudoConsole"

failed=0
fail() {
  echo "$exe: $*" >&2
  failed=1
}

declare -A allow=()
while read -r dll fn _; do
  [ -n "${dll:-}" ] && [ "${dll:0:1}" != "#" ] && allow["${dll,,} $fn"]=1
done <"$allowed"

declare -A foreign=()
for dll in $(awk '{print $1}' <<<"$imports" | sort -u); do
  case " $system_dlls " in
    *" $dll "*) ;;
    *)
      foreign["$dll"]=1
      fail "imports $dll, which Windows 7 does not install (link statically; use only system DLLs)"
      ;;
  esac
done

while read -r dll fn; do
  [ -z "${foreign["$dll"]:-}" ] || continue
  case "$fn" in
    \#*) fail "imports $dll by ordinal ($fn)"; continue ;;
  esac
  for late in $later_than_win7; do
    [ "$fn" = "$late" ] && fail "imports $dll $fn, which needs Windows 8 or later"
  done
  [ -n "${allow["$dll $fn"]:-}" ] || fail "imports $dll $fn, not in $allowed (check that Windows 7 has it, then add it)"
done <<<"$imports"

major=$(awk '/^MajorSubsystemVersion/ {print $2}' <<<"$headers")
minor=$(awk '/^MinorSubsystemVersion/ {print $2}' <<<"$headers")
if [ -z "$major" ] || [ $((major * 100 + ${minor:-0})) -gt 601 ]; then
  fail "subsystem version ${major:-?}.${minor:-?} is later than Windows 7 (6.1)"
fi

count=$(wc -l <<<"$imports")
if [ "$failed" -ne 0 ]; then
  echo "$exe: FAILED the Windows 7 import check" >&2
  exit 1
fi
echo "$exe: $count imports from $(awk '{print $1}' <<<"$imports" | sort -u | tr '\n' ' ')- all on Windows 7; statically linked"
