#!/usr/bin/env bash
# Installs a built package on a fresh Debian 12 (debootstrap minbase, nothing else installed)
# with "apt-get install ./tavimora_*.deb" and checks the installed programs: files in place,
# every shared library found, tavimora-data exporting a case with the ffprobe it finds itself,
# and tavimora starting offscreen with its resources and ffmpeg. Also leaves a screenshot of
# the first window under Xvfb in build-package/fresh-debian-window.png.
# Run as root from the project folder after scripts/package.sh:
#   bash packaging/check-on-fresh-debian.sh [path/to/tavimora_*.deb]
# The packages named by the checks alone (strace, xvfb, xauth) are installed after the
# package, so they cannot hide a missing dependency.
set -u
cd "$(dirname "$0")/.."
deb=${1:-$(ls build-package/tavimora_*.deb 2>/dev/null | head -n 1)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "no package: run scripts/package.sh first"; exit 1; }
deb=$(realpath "$deb")
out_dir=$(dirname "$deb")

cache=/tmp/tvm-fresh
mkdir -p "$cache"
if [ ! -f "$cache/base.tar" ]; then
  command -v debootstrap >/dev/null || apt-get install -y debootstrap >/dev/null 2>&1 \
    || { echo "no debootstrap"; exit 1; }
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  rm -rf "$cache/root"
  debootstrap --variant=minbase bookworm "$cache/root" "$mirror" >"$cache/deboot.log" 2>&1 \
    || { echo "debootstrap failed"; exit 1; }
  tar -C "$cache/root" -cf "$cache/base.tar" . && rm -rf "$cache/root"
fi

r=$(mktemp -d /tmp/tvm-pkgroot.XXXXXX)
cleanup() {
  for m in dev/pts dev proc sys; do umount -l "$r/$m" 2>/dev/null; done
  rm -rf --one-file-system "$r"
}
trap cleanup EXIT
tar -C "$r" -xf "$cache/base.tar"
cp /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null
mount --bind /dev "$r/dev" && mount --bind /dev/pts "$r/dev/pts" && mount -t proc proc "$r/proc" \
  && mount -t sysfs sys "$r/sys" || { echo "mounts failed"; exit 1; }
mkdir -p "$r/check"
cp "$deb" "$r/check/"

cat >"$r/check/run.sh" <<'CHECK'
set -u
fail=0
ok() { echo "ok    $*"; }
bad() { echo "FAIL  $*"; fail=1; }
export DEBIAN_FRONTEND=noninteractive

apt-get update -q >/tmp/apt-update.log 2>&1 || { tail -5 /tmp/apt-update.log; exit 1; }
if apt-get install -y -q ./check/tavimora_*.deb >/tmp/apt-install.log 2>&1; then
  ok "apt-get install ./$(basename /check/tavimora_*.deb) ($(grep -c '^Setting up' /tmp/apt-install.log) packages set up)"
else
  tail -20 /tmp/apt-install.log; bad "apt-get install"; exit 1
fi

for f in /usr/bin/tavimora /usr/bin/tavimora-data /usr/share/tavimora/procedure_presets.json \
  /usr/share/tavimora/security_config.json /usr/share/tavimora/security/default_admin.json \
  /usr/share/tavimora/tavimoralogo.png /usr/share/applications/tavimora.desktop \
  /usr/share/icons/hicolor/256x256/apps/tavimora.png; do
  [ -f "$f" ] && ok "$f" || bad "missing $f"
done
for p in /usr/bin/tavimora /usr/bin/tavimora-data; do
  missing=$(ldd "$p" | grep 'not found')
  [ -z "$missing" ] && ok "every library of $p found" || bad "$p: $missing"
done
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null && ok "ffmpeg and ffprobe installed" \
  || bad "ffmpeg not installed"
for font in DejaVuSans.ttf NotoColorEmoji.ttf DroidSansFallbackFull.ttf; do
  [ -n "$(find /usr/share/fonts -name "$font" | head -n 1)" ] && ok "font $font" || bad "font $font"
done

# The command-line tool: a plain case of 1 s at 25 fps, exported per frame.
tavimora-data --help >/tmp/help.txt && grep -q export-case /tmp/help.txt && ok "tavimora-data --help" \
  || bad "tavimora-data --help"
c=/tmp/data/Surgery_Analyses/case
mkdir -p "$c"
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p "$c/case.mp4"
cat >"$c/case.casedata" <<'JSON'
{"version": "1.0", "metadata": {"date": "2024-05-01", "name": "1", "eye": "OD"},
 "procedure": {"steps": ["Rhexis"], "csv_file": "all_cases.csv"},
 "video": {"path": "/elsewhere/case.mp4", "crop_start": 0.0, "crop_end": 1.0},
 "timing": {"current_step": 1, "step_start": 0.6,
            "records": [["2024-05-01", "OD", "", "Rhexis", 0.2, 0.6, 0.4]]}}
JSON
phases=$(tavimora-data export-case "$c/case.casedata" --format phases)
if [ "$(echo "$phases" | wc -l)" = 26 ] && [ "$(echo "$phases" | grep -c Rhexis)" = 10 ]; then
  ok "tavimora-data export-case: 25 frames, 10 of them in the step (ffprobe found)"
else
  bad "tavimora-data export-case gave: $(echo "$phases" | head -3)"
fi

# The application, offscreen: it must still run after 20 s (it waits at its first window),
# and it must have run ffmpeg (encoder trials) and copied its defaults from the resource folder.
apt-get install -y -q --no-install-recommends strace xvfb xauth >/tmp/apt-tools.log 2>&1 \
  || { tail -5 /tmp/apt-tools.log; bad "check tools"; exit 1; }
export TAVIMORA_DATA_DIR=/tmp/appdata
QT_QPA_PLATFORM=offscreen strace -f -qq -e trace=execve,openat -o /tmp/trace \
  timeout 20 tavimora >/tmp/app.out 2>&1
status=$?
[ $status = 124 ] && ok "tavimora still running offscreen after 20 s" \
  || { bad "tavimora ended with status $status:"; tail -5 /tmp/app.out; }
grep -q 'execve("/usr/bin/ffmpeg"' /tmp/trace && ok "tavimora ran /usr/bin/ffmpeg" \
  || bad "tavimora never ran ffmpeg"
grep -q 'openat(.*"/usr/share/tavimora/' /tmp/trace && ok "tavimora read /usr/share/tavimora" \
  || bad "tavimora never opened its resource folder"
if cmp -s /usr/share/tavimora/security_config.json /tmp/appdata/security_config.json; then
  ok "default security_config.json copied from the resource folder"
else
  bad "no security_config.json copied into the data directory"; ls -la /tmp/appdata
fi
grep -i -E 'could not|cannot|error' /tmp/app.out | grep -v -E 'XDG_RUNTIME_DIR|propagateSizeHints' \
  && bad "messages above from tavimora" || ok "no error messages from tavimora"

# A look at the first window on a real X server.
rm -rf /tmp/appdata
Xvfb :77 -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
sleep 2
DISPLAY=:77 tavimora >/tmp/app-x.out 2>&1 &
app=$!
sleep 12
ffmpeg -v error -f x11grab -video_size 1280x800 -i :77 -frames:v 1 /check/window.png \
  && ok "screenshot taken" || bad "no screenshot"
kill $app $xvfb 2>/dev/null
wait 2>/dev/null
exit $fail
CHECK

chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 /bin/bash /check/run.sh </dev/null 2>&1 | tee "$out_dir/fresh-debian-check.log"
rc=${PIPESTATUS[0]}
[ -f "$r/check/window.png" ] && cp "$r/check/window.png" "$out_dir/fresh-debian-window.png"
if [ $rc -eq 0 ]; then
  echo "fresh Debian 12: the package installed and every check passed"
else
  echo "fresh Debian 12: a check failed (log $out_dir/fresh-debian-check.log)"
fi
exit $rc
