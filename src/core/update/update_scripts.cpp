/*
 * Builds, as text, the script that swaps the installed program for a downloaded version, along
 * with its file name and the command and arguments to run it. make_update_script() picks the
 * builder for the system; the builders only compute from the ApplyTarget, and neither write a file
 * nor start a process. Paths set into script text go through bash_quote() or batch_quote(), which
 * must match the shell that reads them. Each script refuses to install when the manifest is
 * missing from the installation, and after success deletes the download and, as its last step,
 * itself.
 */
#include "update_scripts.h"

#include <QFileInfo>

namespace tvm {

namespace {

// Backslashes whatever system writes the script.
QString windows_path(const QString &path)
{
    // QDir::toNativeSeparators() changes nothing on other systems, hence the explicit replacement.
    // It is done on a copy, because replace() edits the string in place.
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QByteArray bash_lines(const QStringList &lines)
{
    // join() puts line breaks only between lines; the added one ends the last line, so "a" and "b"
    // become "a\nb\n".
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// The manifest that marks a self-contained installation; empty (which no file answers to)
// when the target names none.
QString install_marker(const ApplyTarget &t)
{
    // Both parts are needed: with an empty root, a manifest "share/list.txt" would turn into
    // "/share/list.txt", a path outside the installation.
    if (t.install_root.isEmpty() || t.manifest.isEmpty())
        return {};
    return t.install_root + QLatin1Char('/') + t.manifest;
}

const QString REFUSED = QStringLiteral("Update refused: this copy of Tavimora was not installed "
                                       "as a self-contained program.");

// Windows replaces the executable file itself: wait until the program has quit, copy the
// download over it, start it again. A copy without its manifest is left alone.
UpdateScript windows_script(const ApplyTarget &t)
{
    const QString exe = batch_quote(windows_path(t.executable));
    const QString download = batch_quote(windows_path(t.downloaded));
    const QString script = batch_quote(windows_path(t.script_path));
    const QString script_path = t.script_path;
    // The copy line fills both markers in one arg() call, because a second call would also replace
    // a "%2" that is part of the first path. "if errorlevel 1" holds for 1 and every higher code,
    // and that branch leaves before the download is deleted. The empty quotes after start are the
    // window title; without them the quoted program path would be taken as the title. The script
    // deletes itself last, since cmd.exe reads a batch file from disk while running it.
    const QStringList lines = {
        QStringLiteral("@echo off"),
        // The paths below are written in UTF-8.
        QStringLiteral("chcp 65001 > nul"),
        QStringLiteral("if not exist %1 (").arg(batch_quote(windows_path(install_marker(t)))),
        QStringLiteral("    echo %1").arg(REFUSED),
        QStringLiteral("    exit 1"),
        QStringLiteral(")"),
        QStringLiteral("timeout /t 2 /nobreak > nul"),
        QStringLiteral("copy /y %1 %2 > nul").arg(download, exe),
        QStringLiteral("if errorlevel 1 ("),
        QStringLiteral("    echo Update failed. Press any key to exit."),
        QStringLiteral("    pause > nul"),
        QStringLiteral("    exit 1"),
        QStringLiteral(")"),
        QStringLiteral("start \"\" %1").arg(exe),
        QStringLiteral("del %1").arg(download),
        QStringLiteral("del %1").arg(script),
    };
    // cmd.exe reads batch files with CR LF line ends.
    const QByteArray text = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    // The script's path stands in the argument list here and not in batch text, so it gets
    // backslashes but neither quotes nor doubled percent signs.
    return {update_script_name(UpdateSystem::Windows),
            text,
            QStringLiteral("cmd.exe"),
            {QStringLiteral("/c"), windows_path(script_path)}};
}

// macOS replaces the application bundle with the one in the ZIP archive. The old bundle is
// moved aside rather than deleted, so that a failed unpack can put it back. A copy without
// its manifest is left alone.
UpdateScript mac_script(const ApplyTarget &t)
{
    const QString &downloaded = t.downloaded;
    const QString &script_path = t.script_path;
    // For "/Applications/T.app/Contents/MacOS/t" this is "/Applications/T.app", the backup is
    // "/Applications/T.app_backup" and the archive is unpacked in "/Applications". The backup lies
    // beside the bundle, so moving it is a plain rename. The archive must hold the bundle at its
    // top level under the same name for it to land in the old place.
    const QString bundle_path = mac_bundle_of(t.executable);
    const QString bundle = bash_quote(bundle_path);
    const QString backup = bash_quote(bundle_path + QStringLiteral("_backup"));
    const QString parent = bash_quote(QFileInfo(bundle_path).absolutePath());
    const QString archive = bash_quote(downloaded);
    // A backup left by an earlier run is removed first, because mv would otherwise put the bundle
    // inside that folder instead of renaming it. For the same reason a partly unpacked bundle is
    // deleted before the backup is moved back. The backup itself goes only after unzip has
    // succeeded; until then it is the only complete copy of the program.
    const QStringList lines = {
        QStringLiteral("#!/bin/bash"),
        QStringLiteral("if [[ ! -f %1 ]]; then").arg(bash_quote(install_marker(t))),
        QStringLiteral("    echo \"%1\"").arg(REFUSED),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("sleep 2"),
        QStringLiteral("rm -rf -- %1").arg(backup),
        QStringLiteral("if ! mv -- %1 %2; then").arg(bundle, backup),
        QStringLiteral("    echo \"Update failed.\""),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("if ! unzip -o -q %1 -d %2; then").arg(archive, parent),
        QStringLiteral("    echo \"Update failed.\""),
        QStringLiteral("    rm -rf -- %1").arg(bundle),
        QStringLiteral("    mv -- %1 %2").arg(backup, bundle),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("rm -rf -- %1").arg(backup),
        QStringLiteral("open %1").arg(bundle),
        QStringLiteral("rm -f -- %1").arg(archive),
        QStringLiteral("rm -f -- %1").arg(bash_quote(script_path)),
    };
    return {update_script_name(UpdateSystem::MacOS),
            bash_lines(lines),
            QStringLiteral("/bin/bash"),
            {script_path}};
}

// Linux replaces the files a self-contained installation owns, as listed in its manifest,
// with those of the new version, one by one; nothing else in the folder is touched. A file
// of the new version that would land on a file the installation does not own stops the
// update before anything changes. Every replaced or removed file is backed up first and put
// back when a later step fails; files and folders the update created are removed again.
UpdateScript linux_script(const ApplyTarget &t)
{
    // Unpacking, checks and backups all come before the first put_file, so give_up can stop there
    // with nothing to undo. Later, placed holds entries that are new and get deleted on failure,
    // while touched holds replaced or removed ones that come back from the backup. created_dirs
    // lists outer folders first and roll_back walks it backwards: for a and a/b it removes a/b,
    // then a, and rmdir spares a folder that is not empty. The manifest is written after the other
    // files, so a script stopped midway leaves the old list in place.
    const QString body = QStringLiteral(R"SH(
set -u
shopt -s nullglob dotglob

report() {
    printf '%s\n' "$@" >> "$state"
}
give_up() {
    echo "Update failed: $1"
    report "result=failed" "message=$1"
    rm -rf -- "$work"
    exit 1
}
valid_entry() {
    [[ $1 =~ ^[A-Za-z0-9._+@-]+(/[A-Za-z0-9._+@-]+)*$ ]] || return 1
    [[ /$1/ != */./* && /$1/ != */../* ]]
}
# read_manifest FILE ARRAY: the entries of a manifest, without comments and the manifest.
read_manifest() {
    local line
    local -n entries=$2
    entries=()
    [[ -f $1 ]] || return 1
    while IFS= read -r line || [[ -n $line ]]; do
        line="${line#"${line%%[![:space:]]*}"}"
        line="${line%"${line##*[![:space:]]}"}"
        [[ -z $line || $line == \#* ]] && continue
        valid_entry "$line" || return 1
        [[ $line == "$manifest" ]] && continue
        entries+=("$line")
    done < "$1"
    (( ${#entries[@]} > 0 ))
}
# put_file SOURCE ENTRY: copies SOURCE to the entry's place through a temporary file beside
# it, so that a program still running from the old file keeps it.
put_file() {
    local target="$root/$2" dir d tmp
    local missing=()
    dir=$(dirname -- "$target")
    if [[ ! -d $dir ]]; then
        d=$dir
        while [[ ! -e $d && ! -L $d ]]; do
            missing=("$d" "${missing[@]}")
            d=$(dirname -- "$d")
        done
        created_dirs+=("${missing[@]}")
        mkdir -p -- "$dir" || return 1
    fi
    tmp="$dir/.tvm-update-$$"
    [[ -e $tmp || -L $tmp ]] && return 1
    cp -p -- "$1" "$tmp" 2>/dev/null || { rm -f -- "$tmp"; return 1; }
    mv -f -T -- "$tmp" "$target" || { rm -f -- "$tmp"; return 1; }
}
roll_back() {
    local f i
    for f in "${!placed[@]}"; do
        rm -f -- "$root/$f"
    done
    for f in "${!touched[@]}"; do
        if [[ -e $work/backup/$f ]]; then
            if ! put_file "$work/backup/$f" "$f"; then
                echo "Could not restore $root/$f"
                restored=0
            fi
        fi
    done
    for ((i = ${#created_dirs[@]} - 1; i >= 0; i--)); do
        rmdir -- "${created_dirs[i]}" 2>/dev/null
    done
}

# The program must have ended before its files are replaced.
for ((i = 0; i < wait_steps; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
    give_up "Tavimora did not quit; nothing was changed."
fi

rm -rf -- "$work"
mkdir -p -- "$work/new" "$work/backup" || give_up "could not create $work; nothing was changed."
tar -xzf "$archive" -C "$work/new" --no-same-owner \
    || give_up "the archive could not be unpacked; nothing was changed."
tops=("$work/new"/*)
if (( ${#tops[@]} != 1 )) || [[ ! -d ${tops[0]} || -L ${tops[0]} ]]; then
    give_up "the archive does not hold one top-level folder; nothing was changed."
fi
new=${tops[0]}
new_real=$(realpath -e -- "$new") || give_up "the archive could not be read; nothing was changed."
read_manifest "$new/$manifest" new_files \
    || give_up "the archive holds no valid list of its files; nothing was changed."
read_manifest "$root/$manifest" old_files \
    || give_up "the list of installed files is missing or invalid; nothing was changed."

declare -A owned=() keep=() placed=() touched=()
created_dirs=()
for f in "${old_files[@]}"; do owned[$f]=1; done
for f in "${new_files[@]}"; do
    keep[$f]=1
    if [[ ! -f $new/$f || -L $new/$f ]]; then
        give_up "the archive lacks $f; nothing was changed."
    fi
    real=$(realpath -e -- "$new/$f")
    if [[ $real != "$new_real"/* ]]; then
        give_up "the archive's $f lies outside it; nothing was changed."
    fi
    if [[ -z ${owned[$f]+x} && ( -e $root/$f || -L $root/$f ) ]]; then
        give_up "$root/$f is not a file of this installation and would be overwritten; nothing was changed."
    fi
done

# Back up every installed file that may be replaced or removed.
for f in "${old_files[@]}" "$manifest"; do
    [[ -e $root/$f || -L $root/$f ]] || continue
    if [[ ! -f $root/$f || -L $root/$f ]]; then
        give_up "$root/$f is not a regular file; nothing was changed."
    fi
    mkdir -p -- "$work/backup/$(dirname -- "$f")" && cp -p -- "$root/$f" "$work/backup/$f" \
        || give_up "could not back up $root/$f; nothing was changed."
done

failed=""
# A step that fails leaves its file as it was, so only the steps that succeeded are undone.
for f in "${new_files[@]}"; do
    if ! put_file "$new/$f" "$f"; then
        failed="could not write $root/$f"
        break
    fi
    if [[ -n ${owned[$f]+x} ]]; then
        touched[$f]=1
    else
        placed[$f]=1
    fi
done
if [[ -z $failed ]]; then
    for f in "${old_files[@]}"; do
        [[ -n ${keep[$f]+x} ]] && continue
        [[ -e $root/$f ]] || continue
        if ! rm -f -- "$root/$f"; then
            failed="could not remove $root/$f"
            break
        fi
        touched[$f]=1
    done
fi
if [[ -z $failed ]]; then
    if put_file "$new/$manifest" "$manifest"; then
        touched[$manifest]=1
    else
        failed="could not write $root/$manifest"
    fi
fi
if [[ -n $failed ]]; then
    echo "Update failed, restoring the previous files..."
    restored=1
    roll_back
    if (( restored )); then
        give_up "$failed; the previous version was restored."
    fi
    give_up "$failed; the previous version could not be restored completely, reinstall Tavimora."
fi

report "result=installed"
rm -rf -- "$work"
rm -f -- "$archive"
"$program" > /dev/null 2>&1 &
rm -f -- "$script"
)SH");
    // The target's values reach the script as variables set here, so the body stays fixed text and
    // its own percent signs never pass through arg(). The waiting loop sleeps 0.2 seconds per
    // step, hence five steps for each second: a limit of 10 seconds would give 50.
    const QStringList head = {
        QStringLiteral("#!/bin/bash"),
        QStringLiteral("pid=%1").arg(t.pid),
        QStringLiteral("wait_steps=%1").arg(APPLY_WAIT_FOR_QUIT_SECONDS * 5),
        QStringLiteral("root=%1").arg(bash_quote(t.install_root)),
        QStringLiteral("manifest=%1").arg(bash_quote(t.manifest)),
        QStringLiteral("archive=%1").arg(bash_quote(t.downloaded)),
        QStringLiteral("work=%1").arg(bash_quote(t.work_dir)),
        QStringLiteral("state=%1").arg(bash_quote(t.state_file)),
        QStringLiteral("program=%1").arg(bash_quote(t.executable)),
        QStringLiteral("script=%1").arg(bash_quote(t.script_path)),
    };
    // No line break is added between the parts, because the raw literal begins with one; it ends
    // the assignment to script.
    return {update_script_name(UpdateSystem::Linux),
            (head.join(QLatin1Char('\n')) + body).toUtf8(),
            QStringLiteral("/bin/bash"),
            {t.script_path}};
}

} // namespace

UpdateSystem current_update_system()
{
#if defined(Q_OS_WIN)
    return UpdateSystem::Windows;
#elif defined(Q_OS_MACOS)
    return UpdateSystem::MacOS;
#else
    // Any system other than Windows and macOS gets the Linux script.
    return UpdateSystem::Linux;
#endif
}

QString update_script_name(UpdateSystem system)
{
    // macOS and Linux share a name, so the name alone does not tell which of the two scripts a
    // file holds.
    return system == UpdateSystem::Windows ? QStringLiteral("_update.bat")
                                           : QStringLiteral("_update.sh");
}

UpdateScript make_update_script(UpdateSystem system, const ApplyTarget &target)
{
    // Linux leaves the switch for the shared return at the end, so the function returns a script
    // for any value of system.
    switch (system) {
    case UpdateSystem::Windows:
        return windows_script(target);
    case UpdateSystem::MacOS:
        return mac_script(target);
    case UpdateSystem::Linux:
        break;
    }
    return linux_script(target);
}

QString mac_bundle_of(const QString &executable)
{
    // By name only: the bundle is found the same way whether or not the path exists here.
    QString dir = QFileInfo(executable).absolutePath();
    // Climbs one folder at a time, so the innermost folder ending in ".app" wins. At the top,
    // path() returns the folder itself, which ends the loop: "/opt/t/bin/t" passes "/opt/t/bin",
    // "/opt/t", "/opt" and "/", and then the executable's own path is returned.
    while (true) {
        if (dir.endsWith(QLatin1String(".app")))
            return dir;
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            return executable;
        dir = parent;
    }
}

QString bash_quote(const QString &text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. Dollar signs, spaces and
    // backslashes need no treatment there.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString batch_quote(const QString &text)
{
    QString quoted = text;
    // In a batch file a percent sign starts a variable even between double quotes, and a doubled
    // one stands for the character itself: a folder "50%" is written as "50%%". Double quotes are
    // not handled, as Windows does not allow them in file names.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace tvm
