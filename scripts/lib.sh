# Shared by the scripts: sourced, not run.

# The scripts run as the user who owns the clone and call sudo themselves for the one step that
# needs root (installing packages). Under "sudo ./scripts/..." the build trees and the compiler
# cache would belong to root, and the next plain run could not use them.
zoltbar_refuse_sudo() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
    echo "$(basename "$0"): do not run this under sudo: run it as $SUDO_USER (it calls sudo itself" \
      "to install packages), or as root in a root login." >&2
    exit 1
  fi
}
