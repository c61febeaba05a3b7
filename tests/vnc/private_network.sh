#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up,
# so that a program that listens on every interface (a viewer's -listen
# mode, which has no choice of address) is reachable from this machine's
# tests alone. VORLIX_PRIVATE_NET=1 tells the command it is there; without
# the means (unshare refused) the command runs as it is, without it.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && VORLIX_PRIVATE_NET=1 exec "$@"' sh "$@"
fi
exec "$@"
