#!/bin/sh
# Runs a test program in a user and network namespace of its own:
#   zynbNetNs.sh <program> [arguments...]
#
# Multicast tests need a loopback interface that carries multicast and a
# route for 224.0.0.0/4; the host's interfaces have neither in a container,
# and a test must not send to the host's networks anyway. A fresh network
# namespace has only its own "lo", which the script brings up with multicast
# and the route, so the groups of the tests never leave it. `unshare -rn`
# needs no privilege where unprivileged user namespaces are allowed.
#
# The program learns the outcome from ZYN_NETNS: "1" inside the prepared
# namespace, otherwise the reason why there is none (the tests then skip and
# print it). The line "zynbNetNs: no network namespace" on standard output
# marks such a run for ctest as skipped.
set -u

if [ $# -lt 1 ]; then
  echo "usage: zynbNetNs.sh <program> [arguments...]" >&2
  exit 2
fi

if [ "${ZYN_NETNS_STAGE:-}" != inside ]; then
  if ! command -v unshare >/dev/null 2>&1; then
    reason="unshare (util-linux) is not installed"
  elif ! command -v ip >/dev/null 2>&1; then
    reason="ip (iproute2) is not installed"
  elif ! probe=$(unshare -rn true 2>&1); then
    reason="unshare -rn failed: ${probe:-no reason given}"
  else
    ZYN_NETNS_STAGE=inside exec unshare -rn "$0" "$@"
  fi
  echo "zynbNetNs: no network namespace: $reason"
  ZYN_NETNS="$reason" exec "$@"
fi

# Inside the new namespace (as its root user).
unset ZYN_NETNS_STAGE
if ! out=$(ip link set lo up multicast on 2>&1); then
  reason="ip link set lo up multicast on failed: $out"
elif ! out=$(ip route add 224.0.0.0/4 dev lo 2>&1); then
  reason="ip route add 224.0.0.0/4 dev lo failed: $out"
else
  ZYN_NETNS=1 exec "$@"
fi
echo "zynbNetNs: no network namespace: $reason"
ZYN_NETNS="$reason" exec "$@"
