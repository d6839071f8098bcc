#!/usr/bin/env bash
# Installs a built Tavimora as a self-contained program below PREFIX (its own folder such as
# /opt/tavimora, or a shared one such as ~/.local) and marks it as such: the manifest
# <resource folder>/install_manifest.txt lists every file this installation owns, relative to
# PREFIX. Only an installation with this manifest updates itself, and only the files it lists;
# the Debian package (scripts/package.sh) has none and is updated by the package manager.
#   usage: scripts/install-self-contained.sh PREFIX [BUILD_DIR (default: build)]
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 PREFIX [BUILD_DIR]" >&2
  exit 2
fi
prefix=$(realpath -m -- "$1")
build=${2:-build}

cmake --install "$build" --prefix "$prefix"

installed="$build/install_manifest.txt"
presets=$(grep -m1 '/procedure_presets\.json$' "$installed") || {
  echo "The installation holds no resource folder." >&2
  exit 1
}
manifest="$(dirname -- "$presets")/install_manifest.txt"
rel_manifest=${manifest#"$prefix"/}

{
  echo "# Files of this self-contained Tavimora installation, relative to its folder."
  while IFS= read -r path || [[ -n $path ]]; do
    rel=${path#"$prefix"/}
    if [[ $rel == "$path" || ! $rel =~ ^[A-Za-z0-9._+@-]+(/[A-Za-z0-9._+@-]+)*$ ]]; then
      echo "Cannot list $path in the manifest." >&2
      exit 1
    fi
    [[ $rel == "$rel_manifest" ]] || echo "$rel"
  done < "$installed"
} > "$manifest.tmp"
mv -f -- "$manifest.tmp" "$manifest"
echo "Installed a self-contained Tavimora in $prefix ($(($(wc -l < "$manifest") - 1)) files)"
