#!/usr/bin/env bash
# The handler as the agent and an administrator meet it, each part in a directory of its own
# under build/demo: a run before installing Notepad++ with its exit code and log, the rule
# list, a dry run, and a running product at two uptimes. Then the framework.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bin=$PWD/build/bin/ovravelin
demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/work"
cd "$demo/work"

# ---- the handler ------------------------------------------------------------------------
# On Linux the registry is a .reg file named by OVRAVELIN_REGISTRY (without the variable,
# /var/lib/ovravelin/registry.reg). This machine's holds the agent's settings and has
# hibernation on.
export OVRAVELIN_REGISTRY=$demo/registry.reg
registry='Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Velmora\Orvanta\OVAgent]
"OVAgentInstallDir"="C:\\Program Files (x86)\\Agent"
"OVAgentVersion"="11.0.2"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Power]
"HibernateEnabled"=dword:00000001
'
printf '%s' "$registry" >"$OVRAVELIN_REGISTRY"
log=$demo/logs/ovravelin.log
show_log() {
  echo "log file: $log  (the working directory's ../logs)"
  echo "---"
  cat "$log"
  echo "---"
}

echo "=== the registry file: \$OVRAVELIN_REGISTRY = $OVRAVELIN_REGISTRY"
cat "$OVRAVELIN_REGISTRY"
echo
echo "=== the agent's run before installing Notepad++"
echo "\$ cd $demo/work"
echo "\$ ovravelin -n notepad++ -t 20 -x 64"
set +e
"$bin" -n notepad++ -t 20 -x 64
code=$?
set -e
echo "exit code: $code (0: the installation may proceed; 33 is 20001 as Linux reports it)"
show_log

echo
echo "=== the rules, in the order -n is matched against them"
echo "\$ ovravelin --list-rules"
"$bin" --list-rules

echo
echo "=== a dry run: what -n skype would do, without doing it"
echo "\$ ovravelin --dry-run -n skype"
rm -f "$log"
set +e
"$bin" --dry-run -n skype
code=$?
set -e
echo "exit code: $code"
show_log
if [[ $(cat "$OVRAVELIN_REGISTRY"; echo .) == "$registry." ]]; then
  echo "the registry file is as it was: the dry run wrote nothing"
else
  echo "the registry file changed!"
  exit 1
fi

running_product_demo() {
# ---- a product that is running ---------------------------------------------------------
# A stand-in for Notepad++ (a copy of sleep named like the product's executable) runs while
# the handler is started twice: two hours after system start (outside the force-kill
# window: the product is left alone, the run is postponed and Fast Startup is switched off)
# and two minutes after start (inside the window: the product is terminated). The uptime
# each run sees is set with a time namespace (unshare --time --boottime).
echo
echo "=== Notepad++ is running"
apps=$demo/apps
mkdir -p "$apps"
cp "$(command -v sleep)" "$apps/notepad++.exe"
rm -f "$log"

# A time namespace needs root, or a user namespace mapping the caller to root.
timens=(unshare --time)
if ! "${timens[@]}" true 2>/dev/null; then timens=(unshare --user --map-root-user --time); fi
if ! "${timens[@]}" true 2>/dev/null; then
  echo "(this machine allows no time namespace: unshare --time fails; the demo ends here)"
  return 0
fi
# Runs the handler at an uptime of $1 seconds; the remaining arguments are its options.
at_uptime() {
  local uptime=$1; shift
  local now; now=$(cut -d. -f1 /proc/uptime)
  "${timens[@]}" --boottime $((uptime - now)) "$bin" "$@"
}

"$apps/notepad++.exe" 100000 &
app=$!
disown "$app"  # its end is reported below, not by the shell
sleep 0.2
running() { if kill -0 "$app" 2>/dev/null && ! grep -q '^State:.*Z' /proc/$app/status; then echo running; else echo terminated; fi; }

echo "\$ ovravelin -n notepad++        # two hours after system start"
set +e; at_uptime 7200 -n notepad++; code=$?; set -e
echo "exit code: $code (20001 as Linux reports it: postpone the installation); notepad++.exe is $(running)"
echo "\$ ovravelin -n notepad++        # two minutes after system start"
set +e; at_uptime 120 -n notepad++; code=$?; set -e
echo "exit code: $code (proceed); notepad++.exe is $(running)"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
echo
show_log
echo "registry file afterwards: $OVRAVELIN_REGISTRY"
echo "---"
cat "$OVRAVELIN_REGISTRY"
echo "---"
}
running_product_demo

# ---- the framework ----------------------------------------------------------------------
# The corbel tool on a copy of the example root: a shop's dictionary on the native SQLite
# provider, so no ODBC configuration is needed.
corbel=$top/build/bin/corbel
shop=$demo/shop
rm -rf "$shop"
cp -r "$top/examples/root" "$shop"
rm -f "$shop"/data/shop.db*
cd "$demo/work"
step() { echo; echo "=== $1"; echo "\$ ${*:2}"; }
# Runs a command that is meant to fail and shows its exit code.
failing() { set +e; "$@"; echo "exit code: $?"; set -e; }
step "the root's files are sound" corbel check "$shop"
"$corbel" check "$shop"
step "start on a fresh database: tables created, default data written" corbel init "$shop"
"$corbel" init "$shop"
step "a table as the dictionary defines it" corbel describe "$shop" Product
"$corbel" describe "$shop" Product
step "rows selected by a criteria" corbel dump "$shop" Product --where "\"stock > 100\"" --format table
"$corbel" dump "$shop" Product --where "stock > 100" --format table
step "SQL on the root's data source" corbel sql "$shop" "\"SELECT name, email FROM Customer\"" --format csv --null NULL
"$corbel" sql "$shop" "SELECT name, email FROM Customer" --format csv --null NULL
step "select queries kept as rows in the database, built and run" corbel stored-queries "$shop" --run --format table
"$corbel" stored-queries "$shop" --run --format table
step "an import the dictionary refuses: every refused row named, nothing written" corbel import "$shop" rows.xml
cat > rows.xml <<'XML'
<rows>
  <Product code="HOOK-S" title="S hook" price="0.35" stock="1200"/>
  <Product code="HOOK-M" title="M hook" price="cheap" stock="-5"/>
</rows>
XML
failing "$corbel" import "$shop" rows.xml
step "a C program (examples/shop.c): select, change a row, save, edit a data object" shop "$shop"
"$top/build/bin/shop" "$shop"
step "a dictionary with a fault: Product.price given the unknown type MONEY" corbel check "$shop"
sed -i 's|<data-type>ZEL_SQL_DOUBLE</data-type>|<data-type>MONEY</data-type>|' "$shop/data/catalog.xml"
failing "$corbel" check "$shop" >/dev/null
echo
echo "framework log: $shop/logs/corbel.log"
