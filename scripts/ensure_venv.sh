#!/usr/bin/env bash
# Creates the project's virtual environment in the directory given (default .venv) with the first
# python3 on PATH, for use outside an active virtual environment: system interpreters such as
# Debian's and Ubuntu's refuse pip installs into themselves. Packages already installed for that
# interpreter stay visible, so nothing is downloaded twice.
set -euo pipefail
dir="${1:-.venv}"
[ -x "$dir/bin/python" ] && exit 0
if ! python3 -c 'import ensurepip, venv' >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing python3-venv"
    apt-get update -qq && apt-get install -y -qq python3-venv >/dev/null
  else
    echo "python3 cannot create virtual environments: install your distribution's venv package" >&2
    echo "(Debian/Ubuntu: sudo apt-get install python3-venv), or activate a virtual environment" >&2
    echo "and run make again." >&2
    exit 1
  fi
fi
echo "== creating the virtual environment $dir"
python3 -m venv --system-site-packages "$dir"
