# Shared by the scripts: sourced, not run.

# The scripts run as the user who owns the clone and call sudo themselves for the one step that
# needs root (installing packages). Run as anyone else ("sudo ./scripts/...", say) the build trees
# and the compiler cache would belong to that user, and the owner's next run could not use them.
# A root login on a clone root owns ("sudo -i", a container) is the owner's own run.
zoltbar_refuse_sudo() {
  local clone owner
  clone=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  owner=$(stat -c %u "$clone")
  if [ "$(id -u)" -ne "$owner" ]; then
    echo "$(basename "$0"): run this as $(stat -c %U "$clone"), who owns $clone, not as" \
      "$(id -un)${SUDO_USER:+ under sudo} (it calls sudo itself to install packages)." >&2
    exit 1
  fi
}
