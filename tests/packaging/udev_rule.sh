#!/usr/bin/env bash
# Reads the udev rule as udev would (keys, operators, quoted values, GOTO and
# LABEL) and runs it on a table of devices: only the scanner's two products,
# as whole USB devices, get the seat's access (TAG+="uaccess"), and nothing in
# the rule gives anyone else access (no OWNER or GROUP, no world-writable MODE).
#
#   udev_rule.sh RULE_FILE
set -euo pipefail
rule_file=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

# One entry per rule line: its tokens "KEY<US>ATTR<US>OP<US>VALUE" (US the
# unit separator, which read does not fold as it folds tabs), each line's
# tokens separated by newlines.
us=$'\x1f'
rules=()
token_re='^[[:space:]]*([A-Z_]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"([^"]*)"[[:space:]]*(,|$)'
line_no=0
while IFS= read -r line || [[ -n $line ]]; do
  line_no=$((line_no + 1))
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  rest=$line
  tokens=""
  while [[ -n ${rest//[[:space:]]/} ]]; do
    [[ $rest =~ $token_re ]] || fail "$rule_file:$line_no: cannot read '$rest'"
    tokens+="${BASH_REMATCH[1]}$us${BASH_REMATCH[3]}$us${BASH_REMATCH[4]}$us${BASH_REMATCH[5]}"$'\n'
    rest=${rest:${#BASH_REMATCH[0]}}
  done
  rules+=("$tokens")
done <"$rule_file"
[[ ${#rules[@]} -gt 0 ]] || fail "$rule_file holds no rules"

# Every GOTO has its LABEL further down (udev drops a rule whose label is missing).
for ((i = 0; i < ${#rules[@]}; i++)); do
  while IFS=$us read -r key attr op value; do
    [[ $key == GOTO ]] || continue
    found=0
    for ((j = i + 1; j < ${#rules[@]}; j++)); do
      [[ ${rules[j]} == "LABEL$us$us=$us$value"$'\n' ]] && found=1
    done
    [[ $found == 1 ]] || fail "GOTO=\"$value\" has no LABEL after it"
  done <<<"${rules[i]%$'\n'}"
done

# glob match with udev's | alternatives
matches() {
  local actual=$1 pattern=$2 alt
  local IFS='|'
  for alt in $pattern; do
    # shellcheck disable=SC2053
    [[ $actual == $alt ]] && return 0
  done
  return 1
}

# run DEVICE...: the rule on one device given as KEY=VALUE words (ACTION,
# SUBSYSTEM, ENV_DEVTYPE, ATTR_idVendor, ...); prints its tags and mode.
run() {
  declare -A dev=()
  local word
  for word in "$@"; do dev[${word%%=*}]=${word#*=}; done
  local tags="" mode="" skip_to="" i key attr op value actual ok
  for ((i = 0; i < ${#rules[@]}; i++)); do
    if [[ -n $skip_to ]]; then
      [[ ${rules[i]} == "LABEL$us$us=$us$skip_to"$'\n' ]] && skip_to=""
      continue
    fi
    ok=1
    while IFS=$us read -r key attr op value; do
      [[ $op == "==" || $op == "!=" ]] || continue
      case $key in
        ACTION | SUBSYSTEM | KERNEL) actual=${dev[$key]:-} ;;
        ENV) actual=${dev[ENV_$attr]:-} ;;
        ATTR | ATTRS) actual=${dev[ATTR_$attr]:-} ;;
        *) fail "unexpected match key $key" ;;
      esac
      if matches "$actual" "$value"; then
        [[ $op == "!=" ]] && ok=0
      else
        [[ $op == "==" ]] && ok=0
      fi
    done <<<"${rules[i]%$'\n'}"
    [[ $ok == 1 ]] || continue
    while IFS=$us read -r key attr op value; do
      [[ $op == "==" || $op == "!=" ]] && continue
      case $key in
        TAG) if [[ $op == "+=" ]]; then tags+=" $value"; else tags=" $value"; fi ;;
        MODE) mode=$value ;;
        GOTO) skip_to=$value ;;
        LABEL) ;;
        *) fail "the rule assigns $key=\"$value\": only TAG, MODE, GOTO and LABEL belong in it" ;;
      esac
    done <<<"${rules[i]%$'\n'}"
  done
  echo "tags:${tags} mode:${mode}"
}

# device description | expected uaccess (1) or not (0)
cases=(
  "ACTION=add SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=0d04 ATTR_idProduct=2401|1"
  "ACTION=add SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=0d04 ATTR_idProduct=1201|1"
  "ACTION=change SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=0d04 ATTR_idProduct=2401|1"
  "ACTION=bind SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=0d04 ATTR_idProduct=1201|1"
  "ACTION=remove SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=0d04 ATTR_idProduct=2401|0"
  "ACTION=add SUBSYSTEM=usb ENV_DEVTYPE=usb_interface ATTR_idVendor=0d04 ATTR_idProduct=2401|0"
  "ACTION=add SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=0d04 ATTR_idProduct=2402|0"
  "ACTION=add SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=0d04 ATTR_idProduct=0000|0"
  "ACTION=add SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=046d ATTR_idProduct=2401|0"
  "ACTION=add SUBSYSTEM=usb ENV_DEVTYPE=usb_device ATTR_idVendor=1201 ATTR_idProduct=0d04|0"
  "ACTION=add SUBSYSTEM=hidraw ATTR_idVendor=0d04 ATTR_idProduct=2401|0"
)
for entry in "${cases[@]}"; do
  device=${entry%|*}
  want=${entry##*|}
  # shellcheck disable=SC2086
  result=$(run $device)
  got=0
  [[ " ${result#tags:} " == *" uaccess "* ]] && got=1
  [[ $got == "$want" ]] || fail "$device: uaccess expected $want, rule gives '$result'"
  mode=${result##*mode:}
  if [[ -n $mode ]]; then
    [[ $mode =~ ^0?[0-7]{3}$ ]] || fail "$device: MODE=\"$mode\" is not an octal mode"
    (((8#$mode & 8#002) == 0)) || fail "$device: MODE=\"$mode\" lets everyone write to the scanner"
  fi
  echo "ok: $device -> $result"
done
