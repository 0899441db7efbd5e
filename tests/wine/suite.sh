# End-to-end scenarios of the Windows program under Wine: the agent's view (exit codes,
# log lines, registry, processes). Run by scripts/wine-tests.sh, which prepares the prefix
# template and the environment.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

AGENT='HKLM\SOFTWARE\Wow6432Node\Velmora\Orvanta\OVAgent'

# Scenarios that need no clock of their own share one machine.
machine desk

# ---- the platform backend on the system's own calls ----

scenario platform-backend
cp "$OVR_WINE_BUILD/bin/platform_check.exe" "$OVR_WINE_BUILD/bin/sleeper.exe" "$drive_c/tools/"
out=$(wine_out 'C:\tools\platform_check.exe' 'C:\tools\sleeper.exe' 'probe-marker_%')
status=$?
[[ -z $out ]] || echo "$out" | sed 's/^/  /'
expect_eq "backend checks' status" "$status" 0
# What the backend wrote, seen from outside: the 32-bit view is Wow6432Node.
expect_key 'HKLM\SOFTWARE\Wow6432Node\OvrProbe\Entry'
expect_no_key 'HKLM\SOFTWARE\OvrProbe'
expect_key 'HKLM\SOFTWARE\OvrProbe64'
expect_eq "REG_SZ written wide" \
  "$(reg_export 'HKLM\SOFTWARE\Wow6432Node\OvrProbe\Entry' | grep '^"Name"=')" '"Name"="café"'

# ---- the run ----

scenario run-without-product
handler
expect_eq "exit code" "$rc" 0
# A bare run also shows a person the usage.
expect_eq "usage's first line" "$(head -1 <<<"$out")" "Usage: ovravelin -n PRODUCT [OPTION VALUE]..."
# The log sits in "..\logs" of the working directory, lines in the log's own format.
expect_log_re '^\[ [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \] \[ [0-9]+ \] \[INFO\] Log open time: '
expect_log "] [INFO] product name is null"
expect_no_log "Log close time"

# ---- for a person at the console: usage, version, the rule list ----

# These print and touch nothing: no log, no registry.
scenario usage-version-rules
handler --help
expect_eq "exit code (--help)" "$rc" 0
expect_eq "usage's first line" "$(head -1 <<<"$out")" "Usage: ovravelin -n PRODUCT [OPTION VALUE]..."
expect_eq "where the log goes" "$(grep -A1 '^Log: ' <<<"$out")" \
  'Log: every run appends to ovravelin.log in ..\logs of the current directory, here
  C:\runs\usage-version-rules\work\..\logs\ovravelin.log'
expect_eq "where the registry is" "$(grep '^Registry: ' <<<"$out")" "Registry: the system's registry"
handler --version
expect_eq "exit code (--version)" "$rc" 0
[[ $out =~ ^ovravelin\ [0-9]+\.[0-9]+\.[0-9]+$ ]] && check_pass || check_fail "version: '$out'"
handler --list-rules SKYPE
expect_eq "exit code (--list-rules)" "$rc" 0
expect_eq "the rule" "$(grep -A2 '^-n SKYPE' <<<"$out")" '-n SKYPE selects the rule skype:
skype                         checks skype.exe
                              runs MsiExec.exe /X{4E76FF7E-AEBA-4C87-B788-CD47E5425B9D} /qn (20 min)'
# Every rule's key at the start of a line, after the notes and a blank line: 84 and the
# generic rule.
expect_eq "rules listed" "$(handler --list-rules; sed '1,/^$/d' <<<"$out" | grep -c '^[^ ]')" 85
expect_eq "log written" "$([[ -e $drive_c/runs/usage-version-rules/logs ]] && echo yes)" ""

# ---- the log: exit code, no log said once, values escaped ----

# A plain file where the logs directory should be: the run goes on, says so once.
scenario no-log
: >"$drive_c/runs/no-log/logs"
handler -n notepad++
expect_eq "exit code" "$rc" 0
expect_eq "standard error" "$(tr -d '\r' <"$scenario_dir/errors.txt" | grep ovravelin)" \
  'ovravelin: no log: cannot write ovravelin.log in C:\runs\no-log\work\..\logs: No such file or directory; the run goes on without a log'

# Control characters in values never start a log line of their own.
scenario escaped-values
handler -n $'My\nApp' -p $'p\r[ 2026-01-01 00:00:00:000 ] [ 1 ] [INFO] forged' -e $'e\x01.exe'
expect_eq "exit code" "$rc" 0
expect_every_log_line_an_entry
expect_log 'productName : My\nApp'
expect_log 'Process Name : p\r[ 2026-01-01 00:00:00:000 ] [ 1 ] [INFO] forged'
expect_log 'e\x01.exe listOfExe'
expect_log "Exit code: 0"

# ---- App-detection records ----

scenario skype-clear-record
reg_import "$here/fixtures/agent.reg"
expect_key "$AGENT\\AppDetection\\skype"
handler -n skype -c 1
expect_eq "exit code" "$rc" 0
expect_no_key "$AGENT\\AppDetection\\skype"
expect_key "$AGENT\\AppDetection"
expect_no_log "MsiExec.exe"

# ---- the generic rule: an uninstall command named by -k, in either view ----

scenario generic-uninstall-by-value
reg_text "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\FooApp]" \
  '"UninstallString"="C:\\tools\\uninstaller.exe /view=32 /exit=3010"' \
  "[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\FooApp]" \
  '"UninstallString"="C:\\tools\\uninstaller.exe /view=64 /exit=3010"'
# First as a dry run: the same rule, nothing launched or written, the actions named.
handler --dry-run -n FooApp -k 'FooApp\UninstallString' -s /S -s /norestart
expect_eq "exit code (dry run)" "$rc" 0
expect_eq "dry run's actions" "$(dry_actions)" \
  'create the registry key HKEY_LOCAL_MACHINE\SOFTWARE\Velmora\Orvanta\OVAgent\AppDetection\FooApp
launch C:\tools\uninstaller.exe /view=32 /exit=3010 /S /norestart  (working directory C:\windows\system32, time limit 40 minutes)'
expect_eq "calls of the dry run" "$(cat "$drive_c/tools/calls.txt" 2>/dev/null)" ""
expect_no_key "$AGENT\\AppDetection\\FooApp"
handler -n FooApp -k 'FooApp\UninstallString' -s /S -s /norestart
expect_eq "exit code (32-bit view)" "$rc" 0
handler -n FooApp -k 'FooApp\UninstallString' -x 64
expect_eq "exit code (64-bit view)" "$rc" 0
calls=$(tr -d '\r' <"$drive_c/tools/calls.txt" 2>/dev/null)
expect_eq "uninstaller calls" "$calls" 'C:\tools\uninstaller.exe /view=32 /exit=3010 /S /norestart 
C:\windows\system32
C:\tools\uninstaller.exe /view=64 /exit=3010
C:\windows\system32'
expect_log "execute : Exit code for the application : 3010"
expect_log "The return value is 0"
expect_key "$AGENT\\AppDetection\\FooApp"
expect_no_key 'HKLM\SOFTWARE\Velmora\Orvanta\OVAgent\AppDetection\FooApp'

# -k naming a value that is no text: nothing runs.
scenario generic-uninstall-value-not-text
reg_text "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\FooApp]" \
  '"UninstallString"=dword:00000001'
handler -n FooApp -k 'FooApp\UninstallString'
expect_eq "exit code" "$rc" 0
expect_log "Reading from registry failed with error 13."
expect_eq "uninstaller calls" "$(cat "$drive_c/tools/calls.txt" 2>/dev/null)" ""

# An uninstall command whose program does not exist: reported, and the run goes on.
scenario generic-uninstall-missing-program
reg_text "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\GoneApp]" \
  '"UninstallString"="C:\\tools\\unins000.exe /SILENT"'
handler -n GoneApp -k 'GoneApp\UninstallString'
expect_eq "exit code" "$rc" 0
expect_log "execute : Failed to Create the Process for the application"
expect_log_re '\[ERROR\] Error Code : 2 , Error Message : .+'
expect_log "The return value is 2"
expect_key "$AGENT\\AppDetection\\GoneApp"

# ---- uninstall by display name: every HipChat entry ----

scenario hipchat-two-entries
UNINSTALL='HKLM\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
reg_text "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\HipChat]" \
  '"DisplayName"="HipChat"' \
  '"QuietUninstallString"="C:\\tools\\uninstaller.exe /entry=quiet"' \
  "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{0A1B2C3D-HIPCHAT}]" \
  '"DisplayName"="hipchat"' \
  '"UninstallString"="C:\\tools\\uninstaller.exe /entry=plain /exit=1603"' \
  "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Other]" \
  '"DisplayName"="HipChat Helper"' \
  '"UninstallString"="C:\\tools\\uninstaller.exe /entry=other"'
handler --dry-run -n hipchat
expect_eq "exit code (dry run)" "$rc" 0
expect_eq "dry run's actions" "$(dry_actions)" \
  'create the registry key HKEY_LOCAL_MACHINE\SOFTWARE\Velmora\Orvanta\OVAgent\AppDetection\hipchat
delete the registry key HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\HipChat
delete the registry key HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{0A1B2C3D-HIPCHAT}
launch C:\tools\uninstaller.exe /entry=plain /exit=1603 /qn /norestart ALLUSERS=1 (working directory C:\windows\system32, time limit 40 minutes)
launch C:\tools\uninstaller.exe /entry=quiet (working directory C:\windows\system32, time limit 40 minutes)'
expect_key "$UNINSTALL\\HipChat"
expect_key "$UNINSTALL\\{0A1B2C3D-HIPCHAT}"
expect_eq "calls of the dry run" "$(cat "$drive_c/tools/calls.txt" 2>/dev/null)" ""
handler -n hipchat
expect_eq "exit code" "$rc" 0
calls=$(grep -v '^C:\\windows' "$drive_c/tools/calls.txt" 2>/dev/null | tr -d '\r')
# In the registry's order of names: "HipChat" before "{0A1B2C3D-HIPCHAT}".
expect_eq "uninstaller calls" "$calls" 'C:\tools\uninstaller.exe /entry=quiet
C:\tools\uninstaller.exe /entry=plain /exit=1603 /qn /norestart ALLUSERS=1'
expect_no_key "$UNINSTALL\\HipChat"
expect_no_key "$UNINSTALL\\{0A1B2C3D-HIPCHAT}"
expect_key "$UNINSTALL\\Other"
expect_key "$AGENT\\AppDetection\\hipchat"
expect_eq "records created" "$(grep -c 'RegCreateKeyEx: returns : 0' "$(log_file)")" 2

# ---- edition records: inkscape ----

scenario inkscape-32-bit-edition
reg_text "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Inkscape]" \
  '"UninstallString"="C:\\tools\\uninstaller.exe /edition=32"'
handler -n inkscape -x 32
expect_eq "exit code" "$rc" 0
expect_eq "uninstaller calls" "$(head -1 "$drive_c/tools/calls.txt" 2>/dev/null | tr -d '\r')" \
  'C:\tools\uninstaller.exe /edition=32 /S'
expect_key "$AGENT\\AppDetection\\inkscape_32"
handler -n inkscape -x 32 -c 1
expect_eq "exit code (clear)" "$rc" 0
expect_no_key "$AGENT\\AppDetection\\inkscape_32"

# ---- a process found through its command line (WMI) ----

# Wine fills in no other process's command line, so the query finds nothing here; the
# chain runs and the texts reach a redirected standard output.
scenario pdfsam-wmi-chain
handler -n PDFsamBasic
expect_eq "exit code" "$rc" 0
# The texts carry no line ends of their own.
expect_eq "standard output" "$out" "Pdfsam not Runningbefore closing wmiclosed wmi"
expect_log "GetValuesUsingWMIQuery : Connected to ROOT\\CIMV2 WMI namespace"
expect_no_log "The required Value is given by"

# ---- a check-only rule: running program, the force-kill window, Fast Startup ----

machine two-hours 7200

# alwaysKillApps set (the agent's export has it): the running program is terminated even
# two hours after start.
scenario check-only-always-kill
reg_import "$here/fixtures/agent.reg"
start_program notepad++.exe
handler --dry-run -n notepad++
expect_eq "exit code (dry run)" "$rc" 0
expect_running notepad++.exe
[[ $(dry_actions) =~ ^terminate\ process\ [0-9]+\ \(notepad\+\+\.exe\)$ ]] && check_pass ||
  check_fail "dry run's actions: '$(dry_actions)'"
handler -n notepad++
expect_eq "exit code" "$rc" 0
expect_not_running notepad++.exe
expect_log "Exit code: 0"
expect_log "alwaysKillApps is set so we are setting the uptime as 1"
expect_log "This ia a startup event hence killing the products exe"
expect_log "App Killed......"

# Two hours after start without alwaysKillApps: postponed, the program left alone, and
# Fast Startup switched off because hibernation is on.
scenario check-only-outside-window
reg_import "$here/fixtures/power.reg"
reg_text "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Velmora\Orvanta\OVAgent\Patch]" \
  '"alwaysKillApps"=dword:00000000'
start_program notepad++.exe
hiberboot() { reg_value 'HKLM\System\CurrentControlSet\Control\Session Manager\Power' HiberbootEnabled; }
marker() { reg_value "$AGENT\\Settings" ovDisabledFastStartup; }
values_before="$(hiberboot) $(marker)"
handler --dry-run -n NOTEPAD++ -t 20
expect_eq "exit code (dry run)" "$rc" 20001
expect_eq "dry run's actions" "$(dry_actions)" \
  'set the value HiberbootEnabled of the registry key HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager\Power to 0 (REG_DWORD)
set the value ovDisabledFastStartup of the registry key HKEY_LOCAL_MACHINE\Software\Velmora\Orvanta\OVAgent\Settings to 1 (REG_DWORD)'
expect_eq "HiberbootEnabled and ovDisabledFastStartup after the dry run" "$(hiberboot) $(marker)" \
  "$values_before"
expect_eq "HiberbootEnabled before the real run" "$(hiberboot)" ""
handler -n NOTEPAD++ -t 20
expect_eq "exit code" "$rc" 20001
expect_log "Exit code: 20001"
expect_running notepad++.exe
expect_log "Not a startup event hence not killing the product exe"
expect_log "Force Kill Timeout : 20 mins."
expect_log "!!! Fast Startup has been disabled"
expect_eq "HiberbootEnabled" \
  "$(reg_value 'HKLM\System\CurrentControlSet\Control\Session Manager\Power' HiberbootEnabled)" 0x0
expect_eq "ovDisabledFastStartup" "$(reg_value "$AGENT\\Settings" ovDisabledFastStartup)" 0x1
expect_no_key 'HKLM\SOFTWARE\Velmora\Orvanta\OVAgent\Settings'

# Ten minutes after start, alwaysKillApps 0: inside the window of 15 minutes.
# -f: only a process whose executable lies there counts; the path is the process's own.
scenario check-only-directory-filter
start_program notepad++.exe
handler -n notepad++ -f 'C:\elsewhere'
expect_eq "exit code (elsewhere)" "$rc" 0
expect_running notepad++.exe
expect_log 'Module filename is: C:\apps\notepad++.exe'
handler -n notepad++ -f 'C:\apps'
expect_eq "exit code (its directory)" "$rc" 20001
expect_running notepad++.exe

# -f with a program whose path is longer than 260 characters: its whole path is read, so
# a directory near its end is found.
scenario check-only-directory-filter-long-path
reg_text "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Velmora\Orvanta\OVAgent\Patch]" \
  '"alwaysKillApps"=dword:00000000'
long=$(printf 'level-%02d-abcdefghijklmnopqrstuvwxyz/' $(seq 12))  # 432 characters
start_program "${long}vlc.exe"
long_dir='C:\apps\'"${long//\//\\}"
handler -n vlc -f "${long_dir%\\}"
expect_eq "exit code" "$rc" 20001
expect_running "${long}vlc.exe"
expect_log "Module filename is: ${long_dir}vlc.exe"

machine ten-minutes 600
scenario check-only-inside-window
reg_text "[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Velmora\Orvanta\OVAgent\Patch]" \
  '"alwaysKillApps"=dword:00000000'
start_program notepad++.exe
handler -n notepad++
expect_eq "exit code" "$rc" 0
expect_not_running notepad++.exe
# (The log's lines end in CR LF on Windows.)
expect_log_re 'the tick count is (59[0-9]|6[0-4][0-9])[0-9]{3}[^0-9]'
expect_log "Force Kill Timeout : 15 mins."

summary
