# wine prefixes for test runs: one template per build tree, booted once,
# cloned for every run. Sourced by scripts/wine-run and tests/gui/run.sh.
#
#   kiv_wine_template ROOT       boots ROOT/template unless it is ready for
#                                this wine; prints nothing, fails on error
#   kiv_wine_clone ROOT DEST     DEST becomes a private prefix cloned from
#                                ROOT/template
#   kiv_wine_null_graphics DEST  makes prefix DEST use wine's null graphics
#                                driver (dialogs work without a display)
#
# The template is what every program under test finds on a fresh machine:
# - wineboot runs with HOME inside ROOT, and the special folders it links
#   into the Unix home (Desktop, Documents, ...) become real folders, so that
#   nothing a test does reaches the real home;
# - no menu entries or file associations (winemenubuilder), no Mono/Gecko
#   installers (they would be downloaded, and nothing here needs them);
# - the dialog fonts map to a CJK font (fonts-wqy-microhei), so that Chinese
#   texts render instead of empty boxes;
# - wine draws the windows' frames and captions itself: the test display has
#   no window manager, and screenshots should show the captions;
# - wine's own fonts (package fonts-wine) are in the prefix's Fonts folder:
#   this wine does not find them in its data folder, and without Marlett the
#   caption buttons show the letters "0 1 r" instead of their symbols.
# It is rebuilt when the wine version or this recipe changes.

KIV_WINE=/usr/lib/wine/wine64
KIV_WINESERVER=/usr/lib/wine/wineserver
# Bump when the template's recipe below changes.
KIV_WINE_TEMPLATE_RECIPE=4

export WINEDEBUG=-all
export WINEARCH=win64
# No winedbg: with it attached, a crashed program's exit code is sometimes 0;
# without it, wine ends the process with the exception code (low byte: an
# access violation 0xC0000005 exits with 5).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"

kiv_wine_stamp() {
  printf '%s recipe %s\n' "$("$KIV_WINE" --version 2>/dev/null)" "$KIV_WINE_TEMPLATE_RECIPE"
}

# Boots the template under ROOT/template; the lock keeps parallel first runs
# from racing, and a half-built template is never marked ready.
kiv_wine_template() {
  local root=$1
  if [ ! -x "$KIV_WINE" ]; then
    echo "wine: $KIV_WINE not found (Debian package wine64)" >&2
    return 127
  fi
  mkdir -p "$root"
  (
    flock 9
    local template=$root/template stamp
    stamp=$(kiv_wine_stamp)
    if [ -f "$template/.kiv-ready" ] && [ "$(cat "$template/.kiv-ready")" = "$stamp" ]; then
      exit 0
    fi
    rm -rf "$template" "$root/home"
    mkdir -p "$root/home"
    local log=$root/wineboot.log
    : >"$log"
    kiv_template_wine() { HOME=$root/home WINEPREFIX=$template "$KIV_WINE" "$@" >>"$log" 2>&1; }
    local subst='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
    if ! { kiv_template_wine wineboot --init &&
           kiv_template_wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d '' /f &&
           kiv_template_wine reg add 'HKCU\Software\Wine\DllOverrides' /v mshtml /d '' /f &&
           kiv_template_wine reg add 'HKCU\Software\Wine\DllOverrides' /v mscoree /d '' /f &&
           kiv_template_wine reg add "$subst" /v 'MS Shell Dlg' /d 'WenQuanYi Micro Hei' /f &&
           kiv_template_wine reg add "$subst" /v 'MS Shell Dlg 2' /d 'WenQuanYi Micro Hei' /f &&
           kiv_template_wine reg add "$subst" /v 'Tahoma' /d 'WenQuanYi Micro Hei' /f &&
           kiv_template_wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f; }; then
      echo "wine: building the template prefix failed, see $log" >&2
      exit 1
    fi
    WINEPREFIX=$template "$KIV_WINESERVER" -w
    local fonts=/usr/share/wine/fonts
    if [ -d "$fonts" ] && ! cp "$fonts"/* "$template/drive_c/windows/Fonts/"; then
      echo "wine: copying $fonts into the template failed" >&2
      exit 1
    fi
    # Special folders that wineboot linked to the (Unix) home become folders.
    local link
    for link in "$template"/drive_c/users/*/*; do
      if [ -L "$link" ]; then
        rm -f "$link" && mkdir "$link"
      fi
    done
    rm -rf "$root/home"
    printf '%s\n' "$stamp" >"$template/.kiv-ready"
  ) 9>"$root/.lock"
}

# Hard links share the ~700 MB of the template's files (they are replaced,
# never rewritten in place); the registry files, which wineserver rewrites,
# are private copies so that nothing flows back into the template.
kiv_wine_clone() {
  local root=$1 dest=$2 reg
  cp -al "$root/template" "$dest" || return 1
  for reg in "$dest"/*.reg; do
    cp --remove-destination "$root/template/$(basename "$reg")" "$reg" || return 1
  done
  rm -f "$dest/.kiv-ready"
}

# Written straight into the registry file of a prefix whose wineserver is not
# running: cheaper than starting wine for `reg add`.
kiv_wine_null_graphics() {
  local dest=$1
  printf '\n[Software\\\\Wine\\\\Drivers] %s\n"Graphics"="null"\n' "$(date +%s)" >>"$dest/user.reg"
}
