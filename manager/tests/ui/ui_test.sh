#!/bin/bash
# Drives the real ostrel.exe of the test build under Wine, as a person would:
# keys, clicks and window titles through xdotool, the software key touched
# through its control port, and the users files, the installed module and
# the registry read from the Wine prefix afterwards.
#
# usage: ui_test.sh SCENARIO BIN_DIR RELAY_HOST_EXE PREFIX [HELPER_EXE]
#   SCENARIO: enrol | cancel | commands | install | install_checks | keys | e2e
#   HELPER_EXE: for e2e the logon-host simulation built with the provider,
#   for enrol and keys the list reader (list_reader.cpp), for
#   install_checks the holder (holder.cpp).
# Runs beside the software key (run_with_softkey.sh), always on an X display
# of its own (scripts/with-own-display.sh): windows of tests running at the
# same time would otherwise take the keyboard focus or share the title.
#
# What Wine does with the calls these scenarios reach (Wine 8, Debian 12):
# - CredUIPromptForWindowsCredentialsW returns ERROR_CALL_NOT_IMPLEMENTED at
#   once, so the test build's stand-in dialog "Secure Area" takes its place
#   (OSTREL_TEST_CREDENTIALS_DIALOG); the Remote enrolment types its fields.
# - LogonUserW accepts any account and password and returns a dummy token,
#   so a wrong password cannot be shown to reopen the prompt here.
# - WTSDisconnectSession returns TRUE and disconnects nothing.
# - TaskDialogIndirect shows command links as buttons 101 and 102; the
#   first has the focus, Tab moves to the second.
# - The list view draws no group headers; the items are there all the same.
# - Without a window manager, windows have no title bar; their titles are
#   still set and found by xdotool.
set -u
scenario=$1 bin=$2 relay=$3 prefix=$4 helper=${5:-}

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${OSTREL_OWN_DISPLAY:-}" ]; then
  exec "$here/../../../scripts/with-own-display.sh" "$0" "$@"
fi
. "$here/driver.sh"

. "$here/../../../cmake/wine-env.sh" "$prefix"
"$here/../../../cmake/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1

exe=$bin/ostrel.exe
local_file="$prefix/drive_c/windows/system32/Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml"
remote_file=$(ls -d "$prefix"/drive_c/users/*/AppData/Local 2>/dev/null | head -1)/"Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml"
module_file="$prefix/drive_c/windows/system32/Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.dll"
clsid='{69B51358-8181-4214-89C0-5104F42A39F8}'
provider_key="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\$clsid"
service_file="$prefix/drive_c/Program Files/Ostrel/ostrelsvc.exe"
service_key='HKLM\System\CurrentControlSet\Services\OstrelKeyService'
# The key service as an administrator sees it: running (sc query), from
# Program Files\Ostrel under a quoted path, or not there at all.
service_runs() { "$WINE" sc query OstrelKeyService 2>/dev/null | tr -d '\r' | grep -q 'RUNNING'; }
service_from_program_files() {
  "$WINE" reg query "$service_key" /v ImagePath 2>/dev/null | tr -d '\r' |
    grep -q -i -F '"C:\Program Files\Ostrel\ostrelsvc.exe"'
}
service_absent() { ! "$WINE" reg query "$service_key" >/dev/null 2>&1; }
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Ostrel'
event_message_file_expandable() {
  "$WINE" reg query "$event_key" /v EventMessageFile 2>/dev/null | tr -d '\r' |
    grep -qiE "EventMessageFile +REG_EXPAND_SZ +.*Ostrel\{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0\}\.dll$"
}
service_not_running() { ! service_runs; }

# Like check, but gives the program up to 20 s to get there (the entry is
# written after the touch prompt closes, once the key has answered).
check_soon() {  # check_soon DESCRIPTION COMMAND...
  local what=$1; shift
  if soon 200 "$@"; then pass "$what"; return 0; fi
  fail "$what"
  return 1
}

# Entries in a users file (0 when it does not exist).
entries() { if [ -f "$1" ]; then grep -o '<u ' "$1" | wc -l; else echo 0; fi; }
# True when users file $1 holds no entry. Checks that wait pass this
# function, not the count itself: a count in the arguments is taken once,
# before the wait starts, and would never change while it waits.
has_no_entries() { [ "$(entries "$1")" -eq 0 ]; }
has_entry() { [ -f "$1" ] && grep -q "<u d=\"$2\" u=\"$3\"" "$1"; }

# The manager's diagnostics channel (debugger output; Wine writes it on its
# warn+seh channel), shown when a check has failed.
diagnostics=$(mktemp "${TMPDIR:-/tmp}/ostrel-ui-diagnostics.XXXXXX")
relay_pid=
manager_pid=
cleanup() {
  [ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -k 2>/dev/null
  if [ "$failures" -ne 0 ]; then
    echo "the manager's diagnostics:"
    grep -a 'ostrel:' "$diagnostics" | sed 's/^/  /'
  fi
  rm -f "$diagnostics"
}
trap cleanup EXIT

start_key() {
  local name="ostrel-ui-$$"
  "$WINE" "$relay" "$name" >/dev/null 2>&1 &
  relay_pid=$!
  export OSTREL_SOFTU2F_DEVICE="\\\\.\\pipe\\$name"
  key_control clear >/dev/null
}

start_manager() {  # start_manager [COMMAND LINE]
  OSTREL_TEST_CREDENTIALS_DIALOG=1 WINEDEBUG=-all,warn+seh "$WINE" "$exe" "$@" \
    >/dev/null 2>>"$diagnostics" &
  manager_pid=$!
  main=$(focus_new Ostrel 60) || { fail "main window"; exit 1; }
  sleep 1
}

stop_manager() {
  focus "$main"
  keys alt+F4
  wait "$manager_pid"
  local rc=$?
  manager_pid=
  check "window closes with exit code 0" [ "$rc" -eq 0 ]
}

# Waits for the touch prompt, touches the key and confirms.
touch_and_confirm() {
  focus_box 40 || return 1
  key_control touch >/dev/null
  keys Return
  wait_count Ostrel 1 20
}

enrol_remote() {  # enrol_remote DOMAIN USER PASSWORD
  focus "$main"; keys F11
  focus_box || return 1
  keys Tab Return
  focus_new User >/dev/null || return 1
  type_text "$1"; keys Tab; type_text "$2"; keys Tab; type_text "$3"; keys Return
}

enrol_local() {  # enrol_local QUALIFIED_USER PASSWORD
  focus "$main"; keys F11
  focus_box || return 1
  keys Return
  focus_new "Secure Area" >/dev/null || return 1
  type_text "$1"; keys Tab; type_text "$2"; keys Return
}

# What list $1 (901 users, 902 keys) shows, read by the list reader: one line
# per item, its columns, its screen position and "selected" or "-", by tabs.
read_list() { "$WINE" "$helper" "$1" 2>/dev/null | tr -d '\r'; }

# Item $2 (1-based) of list $1 as "X Y SELECTION": the screen point where a
# click lands on it and "selected" or "-" (the reader's last three fields).
item_state() {
  read_list "$1" | sed -n "$2p" | awk -F'\t' 'NF >= 3 { print $(NF-2), $(NF-1), $NF }'
}

# Clicks item $2 of list $1 where the reader says it is on the screen, $3
# times in a row (default once).
click_item() {
  local x y selection
  read -r x y selection <<<"$(item_state "$1" "$2")"
  [ -n "$x" ] && [ "$x" -ge 0 ] || return 1
  focus "$main"
  # Not "mousemove --sync": it waits for the pointer to move, and when the
  # pointer already rests there (a second click on the same item) it stalls
  # for about 15 s before it gives up.
  xdotool mousemove "$x" "$y" 2>/dev/null
  soon 50 pointer_at "$x" "$y" || return 1
  xdotool click --repeat "${3:-1}" --delay 100 1 2>/dev/null
}

# True when the pointer is at $1,$2 on the screen.
pointer_at() {
  [ "$(xdotool getmouselocation 2>/dev/null | sed -E 's/^x:([0-9]+) y:([0-9]+).*/\1 \2/')" = "$1 $2" ]
}

# True when item $1 of the users list is shown selected.
user_selected() { [ "$(item_state 901 "$1" | cut -d' ' -f3)" = selected ]; }

# Clicks item $1 of the users list; true once the list shows it selected.
select_user() {
  click_item 901 "$1" && soon 50 user_selected "$1"
}

# Prints the users list as the reader sees it, after a failed check.
show_users_list() {
  echo "the users list (#, domain, user, x, y, selection):"
  read_list 901 | sed 's/^/  /'
}

# Prints both users files and what lies beside the Local one (a replacement
# left behind shows there), after a failed check.
show_users_files() {
  local file
  for file in "$local_file" "$remote_file"; do
    echo "$file:"
    if [ -f "$file" ]; then sed 's/^/  /' "$file"; echo; else echo "  (none)"; fi
  done
  echo "beside the Local users file:"
  ls -la --time-style=full-iso "$(dirname "$local_file")" | grep -i ostrel | sed 's/^/  /'
}

# The keys list as a person sees it, read by the list reader: one line per
# item, its four columns (#, VID, PID, Name) separated by tabs.
keys_list() { read_list 902 | cut -f1-4; }

# Double-clicks item $1 (1-based) of the keys list.
double_click_key() {
  click_item 902 "$1" 2 || return 1
  sleep 0.5
}

# True when the keys list shows exactly the lines given, one per argument.
keys_list_is() {
  [ "$(keys_list)" = "$(printf '%s\n' "$@")" ]
}

# True when the root element of users file $1 names $2 as the preferred key.
prefers() { [ -f "$1" ] && grep -q -F "hid=\"$2\"" "$1"; }

rm -f "$local_file" "$remote_file" "$module_file"
start_key

case $scenario in
enrol)
  start_manager
  enrol_remote MYPC alice 'pa55 word' && touch_and_confirm
  check_soon "Remote entry stored" has_entry "$remote_file" MYPC alice
  check "no Local entry from a Remote enrolment" [ "$(entries "$local_file")" -eq 0 ]

  enrol_local 'CORP\bob' 'b0b pass' && touch_and_confirm
  check_soon "Local entry stored with the split account" has_entry "$local_file" CORP bob

  # A key that registers without waiting for a touch ends the enrolment
  # without an entry and without the touch prompt.
  key_control touch >/dev/null
  enrol_remote MYPC carol pw
  if wait_count Ostrel 2 6 2>/dev/null; then fail "no touch prompt for a key that needs no touch"; keys Escape; else pass "no touch prompt for a key that needs no touch"; fi
  check "nothing stored for a key that needs no touch" [ "$(entries "$remote_file")" -eq 1 ]
  key_control clear >/dev/null

  # Delete: the first item is the Local entry; No keeps it, Yes removes it.
  select_user 1 || { fail "a click selects the first entry"; show_users_list; }
  keys Delete
  focus_box && keys n
  wait_count Ostrel 1
  check "No keeps the entry" [ "$(entries "$local_file")" -eq 1 ]
  select_user 1 || { fail "a click selects the first entry again"; show_users_list; }
  keys Delete
  focus_box && keys y
  wait_count Ostrel 1
  check_soon "Yes deletes the Local entry" has_no_entries "$local_file" ||
    { show_users_list; show_users_files; }
  check "the Remote entry stays" [ "$(entries "$remote_file")" -eq 1 ]
  stop_manager
  ;;

cancel)
  start_manager
  focus "$main"; keys F11; focus_box && keys Escape; wait_count Ostrel 1
  check "cancel at the credentials type writes nothing" [ ! -f "$remote_file" ] && [ ! -f "$local_file" ]
  focus "$main"; keys F11; focus_box && keys Tab Return
  focus_new User >/dev/null && keys Escape
  wait_count User 0
  check "cancel in the user dialog writes nothing" [ ! -f "$remote_file" ]
  # OK with an empty user name keeps the dialog open.
  focus "$main"; keys F11; focus_box && keys Tab Return
  focus_new User >/dev/null && type_text MYPC && keys Return
  sleep 1
  check "OK without a user name keeps the user dialog" [ "$(count_titled User)" -eq 1 ]
  keys Escape; wait_count User 0
  enrol_local 'CORP\bob' pw
  focus_box 40 && keys Escape
  wait_count Ostrel 1
  check "cancel at the touch prompt writes nothing" [ ! -f "$local_file" ]
  focus "$main"; keys F11; focus_box && keys Return
  focus_new "Secure Area" >/dev/null && keys Escape
  wait_count "Secure Area" 0; wait_count User 0
  check "cancel in the credentials prompt writes nothing" [ ! -f "$local_file" ]
  enrol_remote MYPC alice pw && focus_box 40 && keys Escape
  wait_count Ostrel 1
  check "cancel at the touch prompt (Remote) writes nothing" [ ! -f "$remote_file" ]
  stop_manager
  ;;

commands)
  start_manager
  # About, from the menu bar (Information, second item).
  focus "$main"; keys alt+n; sleep 0.5; keys Down Return
  check "About opens a box" focus_box
  keys Return; wait_count Ostrel 1
  # About, from the toolbar: its last button.
  focus "$main"; xdotool mousemove --window "$main" 502 40 click 1 2>/dev/null
  check "the toolbar's About button opens the box" focus_box
  keys Return; wait_count Ostrel 1
  # Test in UI with no Remote entries warns, then opens the prompt.
  focus "$main"; keys ctrl+t
  check "Test in UI warns without Remote entries" focus_box
  keys Return
  check "Test in UI then opens the prompt" focus_new "Secure Area"
  type_text 'CORP\bob'; keys Tab; type_text secret; keys Return
  check "Test in UI shows the account" focus_box
  keys Return; wait_count Ostrel 1
  # An entry written by another program counts only after Read users.
  mkdir -p "$(dirname "$remote_file")"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<e><users><u d="X" u="y" p="" k="" ke="2347"/></users></e>\n' >"$remote_file"
  focus "$main"; keys ctrl+t
  check "the count is the last rebuild's" focus_box 5
  keys Return; focus_new "Secure Area" >/dev/null && keys Escape; wait_count "Secure Area" 0
  focus "$main"; keys alt+r; sleep 0.5; keys Down Return; sleep 1
  focus "$main"; keys ctrl+t
  check "after Read users no warning, the prompt at once" focus_new "Secure Area" 10
  check "and no box" [ "$(count_titled Ostrel)" -eq 1 ]
  keys Escape; wait_count "Secure Area" 0
  # Test in Login with no Local entries warns; the disconnect does nothing.
  focus "$main"; keys ctrl+shift+t
  check "Test in Login warns without Local entries" focus_box
  keys Return; wait_count Ostrel 1
  stop_manager
  # A switch followed by a blank is no switch: the window opens.
  start_manager "/INSTALL "
  check "'/INSTALL ' opens the window and installs nothing" [ ! -f "$module_file" ]
  stop_manager
  ;;

install)
  for line in /install /INSTALL; do
    "$WINE" "$exe" "$line" >/dev/null 2>&1 &
    pid=$!
    focus_new Ostrel 60 >/dev/null
    check "$line shows one result box" wait_count Ostrel 1
    keys Return
    wait "$pid"
    check "$line exits with 0" [ $? -eq 0 ]
    check "$line writes the module" cmp -s "$module_file" "$bin/ostrelcp.dll"
    check "$line registers the provider" "$WINE" reg query "$provider_key"
    check "$line registers the class" "$WINE" reg query "HKCR\\CLSID\\$clsid\\InprocServer32"
    check "$line copies the key service" cmp -s "$service_file" "$bin/ostrelsvc.exe"
    check "$line registers the event source's message file as REG_EXPAND_SZ" event_message_file_expandable
    check "$line registers the key service from Program Files\\Ostrel, quoted" service_from_program_files
    check_soon "$line starts the key service (sc query)" service_runs
  done
  for round in 1 2; do
    "$WINE" "$exe" /UNINSTALL >/dev/null 2>&1 &
    pid=$!
    focus_new Ostrel 60 >/dev/null; keys Return; wait "$pid"
    check "/UNINSTALL ($round) removes the module" [ ! -f "$module_file" ]
    check "/UNINSTALL ($round) removes the provider entry" bash -c "! '$WINE' reg query '$provider_key' >/dev/null 2>&1"
    check "/UNINSTALL ($round) removes the class" bash -c "! '$WINE' reg query 'HKCR\\CLSID\\$clsid' >/dev/null 2>&1"
    check "/UNINSTALL ($round) deletes the key service" service_absent
    check "/UNINSTALL ($round): sc query finds no running key service" service_not_running
    check "/UNINSTALL ($round) removes the service's program" [ ! -f "$service_file" ]
  done
  # From the window: Ctrl+I starts an elevated instance that installs.
  start_manager
  focus "$main"; keys ctrl+i
  check "Install Provider starts the installing instance" focus_box 60
  keys Return
  wait_count Ostrel 1 20
  check "the module is installed" cmp -s "$module_file" "$bin/ostrelcp.dll"
  check_soon "Install Provider starts the key service" service_runs
  focus "$main"; keys ctrl+u
  focus_box 60 && keys Return
  wait_count Ostrel 1 20
  check "Uninstall Provider removes it" [ ! -f "$module_file" ]
  check "Uninstall Provider deletes the key service and its program" \
    bash -c "[ ! -f '$service_file' ]" && check "and sc query finds it no more" service_absent
  stop_manager
  ;;
install_checks)
  # The key service's program is checked before anything is installed: a
  # manager signed by a test publisher, beside a copy of ostrelsvc.exe
  # with one byte changed after signing, or signed by another publisher.
  # Wine's trust check verifies signatures and file digests but not the
  # chain's root (update/tests/wine_update_scenarios.sh), which is enough
  # here: both refusals come from the digest and from our publisher rule.
  for tool in osslsigncode openssl python3; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
  done
  certs=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-install-certs.XXXXXX")
  signed="$prefix/drive_c/ostrel-signed"
  rm -rf "$signed"; mkdir -p "$signed"
  (
    cd "$certs" || exit 1
    . "$here/../../../update/tests/test_publishers.sh"
    make_test_root && make_test_publisher publisher && make_test_publisher other || exit 1
    osslsigncode sign -certs publisher.pem -key publisher.key -in "$bin/ostrel.exe" -out "$signed/ostrel.exe" &&
      osslsigncode sign -certs publisher.pem -key publisher.key -in "$bin/ostrelsvc.exe" -out svc-good.exe &&
      osslsigncode sign -certs other.pem -key other.key -in "$bin/ostrelsvc.exe" -out svc-other.exe
  ) >/dev/null || { fail "signing the test programs"; rm -rf "$certs"; exit 1; }
  python3 -c "import sys; b=bytearray(open(sys.argv[1],'rb').read()); b[0x1000]^=0xFF; open(sys.argv[2],'wb').write(b)" \
    "$certs/svc-good.exe" "$certs/svc-changed.exe"
  install_log="$certs/install.log"
  # install_from EXE: /INSTALL of that manager; its diagnostics in $install_log.
  install_from() {
    WINEDEBUG=-all,warn+seh "$WINE" "$1" /INSTALL >/dev/null 2>"$install_log" &
    local pid=$!
    focus_new Ostrel 60 >/dev/null
    keys Return
    wait "$pid"
    grep -a 'ostrel:' "$install_log" | sed 's/^/  /'
  }
  said() { grep -aq "$1" "$install_log"; }
  nothing_installed() {
    [ ! -f "$module_file" ] && ! "$WINE" reg query "$provider_key" >/dev/null 2>&1 && service_absent &&
      [ ! -f "$service_file" ] && ! "$WINE" reg query "$event_key" >/dev/null 2>&1
  }
  for bad in changed other; do
    cp "$certs/svc-$bad.exe" "$signed/ostrelsvc.exe"
    install_from 'C:\ostrel-signed\ostrel.exe'
    check "service program $bad: Installation failed" said "installation failed"
    check "service program $bad: refused for the reason" \
      said "$([ $bad = changed ] && echo 'not trusted' || echo "not signed by the manager's publisher")"
    check "service program $bad: nothing installed" nothing_installed
  done

  cp "$certs/svc-good.exe" "$signed/ostrelsvc.exe"
  install_from 'C:\ostrel-signed\ostrel.exe'
  check "the manager's own service program: Installation completed" said "installation completed"
  check "and no restart pending" sh -c "! grep -aq 'a restart finishes' '$install_log'"
  check "the service program installed is the checked one" cmp -s "$service_file" "$certs/svc-good.exe"
  check "the module is installed" cmp -s "$module_file" "$bin/ostrelcp.dll"
  check "EventMessageFile reads back as REG_EXPAND_SZ" event_message_file_expandable
  check_soon "the key service runs" service_runs

  # The installed module held by another process while /INSTALL runs again:
  # the install completes and says that a restart finishes it.
  pending='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager'
  for how in load open; do
    "$WINE" "$helper" "$how" 'C:\windows\system32\Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.dll' 60 \
      >"$certs/holder.out" 2>/dev/null &
    holder=$!
    soon 100 grep -q "held=1" "$certs/holder.out"
    check "module held ($how)" grep -q "held=1" "$certs/holder.out"
    "$WINE" reg delete "$pending" /v PendingFileRenameOperations /f >/dev/null 2>&1
    install_from "$exe"
    check "module held ($how): Installation completed" said "installation completed"
    check "module held ($how): a restart is reported as pending" said "a restart finishes"
    check "module held ($how): the file operation waits for the restart" \
      sh -c "'$WINE' reg query '$pending' /v PendingFileRenameOperations 2>/dev/null | grep -qi 'Ostrel{7C968EA4'"
    check "module held ($how): the provider is registered" sh -c "'$WINE' reg query '$provider_key' >/dev/null 2>&1"
    check "module held ($how): the module path still holds a module" [ -f "$module_file" ]
    kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
  done
  "$WINE" reg delete "$pending" /v PendingFileRenameOperations /f >/dev/null 2>&1

  "$WINE" "$exe" /UNINSTALL >/dev/null 2>&1 &
  pid=$!
  focus_new Ostrel 60 >/dev/null; keys Return; wait "$pid"
  rm -f "$prefix/drive_c/windows/system32/Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.dll".*
  rm -rf "$signed" "$certs"
  ;;
keys)
  # One entry in each users file, no preferred key stored yet.
  mkdir -p "$(dirname "$remote_file")"
  for file in "$local_file" "$remote_file"; do
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<e><users><u d="X" u="y" p="" k="" ke="2347"/></users></e>\n' >"$file"
  done
  cp "$local_file" "$prefix/local.before"; cp "$remote_file" "$prefix/remote.before"
  key=$OSTREL_SOFTU2F_DEVICE
  tab=$(printf '\t')

  # One device: it is listed, but not marked, and choosing it stores nothing.
  start_manager
  check "one device: listed, not marked" keys_list_is "1${tab}4176${tab}288${tab}$key"
  check "one device: the item can be double-clicked" double_click_key 1
  check "one device: the double-click changes the list in nothing" \
    keys_list_is "1${tab}4176${tab}288${tab}$key"
  check "one device: the double-click leaves both users files as they were" \
    bash -c "cmp -s '$local_file' '$prefix/local.before' && cmp -s '$remote_file' '$prefix/remote.before'"
  stop_manager

  # Two devices, another vendor's listed first: the key vendor's is marked.
  other="\\\\.\\pipe\\ostrel-ui-other-$$"
  export OSTREL_TEST_OTHER_HID_DEVICE=$other
  start_manager
  check "two devices: the key vendor's is marked" \
    keys_list_is "1${tab}5824${tab}1503${tab}$other" "2 (Selected)${tab}4176${tab}288${tab}$key"
  # A double-click on the other device chooses it, for both users files.
  double_click_key 1
  check_soon "two devices: after a double-click the other is marked" \
    keys_list_is "1 (Selected)${tab}5824${tab}1503${tab}$other" "2${tab}4176${tab}288${tab}$key"
  check "the Local users file prefers the other device" prefers "$local_file" "$other"
  check "the Remote users file prefers the other device" prefers "$remote_file" "$other"
  check "the entries stay" [ "$(entries "$local_file")$(entries "$remote_file")" = 11 ]
  stop_manager
  unset OSTREL_TEST_OTHER_HID_DEVICE
  ;;
e2e)
  # Enrol a Local entry through the window, install from the command line,
  # then let the logon-host simulation find the provider through the
  # registry and log the entry on with a touch of the same key.
  start_manager
  enrol_local 'CORP\bob' 'b0b pass' && touch_and_confirm
  check_soon "Local entry enrolled through the window" has_entry "$local_file" CORP bob
  stop_manager
  "$WINE" "$exe" /INSTALL >/dev/null 2>&1 &
  pid=$!
  focus_new Ostrel 60 >/dev/null; keys Return; wait "$pid"
  check "installed" cmp -s "$module_file" "$bin/ostrelcp.dll"
  kill "$relay_pid" 2>/dev/null; relay_pid=
  logon=$("$WINE" "$helper" --registered --usage logon 2>/dev/null | tr -d '\r' | grep '^logon ')
  echo "$logon"
  check "the serialization carries the enrolled account and password" \
    [ "${logon%% type=*}" = "logon domain=CORP user=bob password=b0b%20pass" ]
  ;;
*)
  echo "unknown scenario $scenario"; exit 2 ;;
esac

echo "$scenario: $failures failure(s)"
[ "$failures" -eq 0 ]
